// Status word packing, register banking, exception entry and return.
#include "armv4t/interpreter/cpu_state.h"

#include <array>

namespace armv4t {

// Saves the live registers under `from` before loading those of `to`, so a switch within one bank
// reloads what it just stored. R8 to R12 have just two sets, one for FIQ and one shared by all
// other modes.
void CpuState::switch_registers(uint32_t from, uint32_t to) {
    const uint32_t a = mode_bank(from);
    const uint32_t b = mode_bank(to);
    banked_sp[a] = R[13];
    banked_lr[a] = R[14];
    uint32_t* saved = from == kModeFiq ? fiq_r8_r12 : usr_r8_r12;
    for (int i = 0; i < 5; ++i) saved[i] = R[8 + i];
    R[13] = banked_sp[b];
    R[14] = banked_lr[b];
    const uint32_t* loaded = to == kModeFiq ? fiq_r8_r12 : usr_r8_r12;
    for (int i = 0; i < 5; ++i) R[8 + i] = loaded[i];
}

void CpuState::set_cpsr_with_rebank(uint32_t value) {
    const uint32_t old_mode = mode();
    set_cpsr_bits(value);
    const uint32_t new_mode = mode();
    // Modes that share a bank also share their live registers, so nothing has to move.
    if (new_mode != old_mode && mode_bank(new_mode) != mode_bank(old_mode)) {
        switch_registers(old_mode, new_mode);
    }
}

void CpuState::restore_cpsr_from_spsr() {
    const uint32_t old_mode = mode();
    if (!mode_has_spsr(old_mode)) return;
    // The saved word is picked by the old mode, which this call replaces; hence `old_mode` is read
    // first and passed on to the register switch.
    set_cpsr_bits(spsr[mode_bank(old_mode)]);
    switch_registers(old_mode, mode());
}

void CpuState::exception_return(uint32_t value) {
    restore_cpsr_from_spsr();
    R[15] = value;
}

// R14 gets the return address plus 4, because handlers return with subs pc,lr,#4: for 0x08000100
// it holds 0x08000104.
void CpuState::enter_irq(uint32_t return_address) {
    const uint32_t old_mode = mode();
    // Taken before psr changes below, so the saved word keeps the interrupted mode and T bit.
    spsr[2] = cpsr();
    banked_sp[mode_bank(old_mode)] = R[13];
    banked_lr[mode_bank(old_mode)] = R[14];
    R[13] = banked_sp[2];
    R[14] = return_address + 4;
    R[15] = 0x18;
    psr = static_cast<uint16_t>((psr & ~(psr_bits::kModeMask | psr_bits::kT)) | psr_bits::kI |
                                (kModeIrq << psr_bits::kModeShift));
    thumb = 0;
}

void CpuState::enter_swi(uint32_t return_address) {
    const uint32_t old_mode = mode();
    spsr[3] = cpsr();
    banked_sp[mode_bank(old_mode)] = R[13];
    banked_lr[mode_bank(old_mode)] = R[14];
    R[13] = banked_sp[3];
    // Unlike in enter_irq, nothing is added: a handler returns with movs pc,lr.
    R[14] = return_address;
    R[15] = 0x08;
    psr = static_cast<uint16_t>((psr & ~(psr_bits::kModeMask | psr_bits::kT)) | psr_bits::kI |
                                (kModeSupervisor << psr_bits::kModeShift));
    thumb = 0;
}

// Returns a reference to where the user-mode value lives now, the live register or its banked
// copy, so callers can both read and write through it.
uint32_t& CpuState::user_register(uint32_t index) {
    index &= 15;
    const uint32_t m = mode();
    if (index >= 8 && index <= 12 && m == kModeFiq) return usr_r8_r12[index - 8];
    if ((index == 13 || index == 14) && mode_has_spsr(m)) {
        return index == 13 ? banked_sp[0] : banked_lr[0];
    }
    return R[index];
}

}  // namespace armv4t
