// Guest register file, flags, condition test, shifters and mode changes.
#include "runtime/core/guest_cpu.h"

#include "runtime/core/guest_flags.h"
#include "runtime/core/runtime_clock.h"

GuestCpuState g_cpu;

namespace {

// Bank of mode m, indexed by m - 0x11 (FIQ .. Undefined).
constexpr uint8_t kModeBankIndex[11] = {1, 2, 3, 0, 0, 0, 4, 0, 0, 0, 5};

inline void set_carry(uint32_t carry) {
    g_cpu.cpsr = (g_cpu.cpsr & ~CPSR_C_BIT) | (carry ? CPSR_C_BIT : 0u);
}

inline uint32_t current_mode() { return g_cpu.cpsr & CPSR_MODE_MASK; }

uint32_t byte_mask(uint32_t field_mask) {
    uint32_t mask = 0;
    for (uint32_t i = 0; i < 4; ++i) {
        if (field_mask & (1u << i)) mask |= 0xFFu << (8 * i);
    }
    return mask;
}

void save_mode_registers(uint32_t mode) {
    const uint32_t bank = runtime_mode_bank(mode);
    g_cpu.banked_sp[bank] = g_cpu.R[13];
    g_cpu.banked_lr[bank] = g_cpu.R[14];
    uint32_t* dst = (mode == ARM_MODE_FIQ) ? g_cpu.fiq_r8_r12 : g_cpu.usr_r8_r12;
    for (int i = 0; i < 5; ++i) dst[i] = g_cpu.R[8 + i];
}

void load_mode_registers(uint32_t mode) {
    const uint32_t bank = runtime_mode_bank(mode);
    g_cpu.R[13] = g_cpu.banked_sp[bank];
    g_cpu.R[14] = g_cpu.banked_lr[bank];
    const uint32_t* src = (mode == ARM_MODE_FIQ) ? g_cpu.fiq_r8_r12 : g_cpu.usr_r8_r12;
    for (int i = 0; i < 5; ++i) g_cpu.R[8 + i] = src[i];
}

}  // namespace

extern "C" {

uint32_t runtime_mode_bank(uint32_t mode) {
    if (mode < 0x11 || mode > 0x1B) return 0;
    return kModeBankIndex[mode - 0x11];
}

int runtime_mode_is_user_or_system(uint32_t mode) {
    return mode < 32 && ((0x80010000u >> mode) & 1u) ? 1 : 0;
}

void runtime_rebank(uint32_t from_mode, uint32_t to_mode) {
    save_mode_registers(from_mode);
    load_mode_registers(to_mode);
}

void arm_set_nz(uint32_t result) { arm_set_nz_inline(result); }

void arm_set_nzc_logic(uint32_t result, uint32_t carry) { arm_set_nzc_logic_inline(result, carry); }

void arm_set_nzcv_add(uint32_t a, uint32_t b, uint32_t result) {
    arm_set_nzcv_add_inline(a, b, result);
}

void arm_set_nzcv_adc(uint32_t a, uint32_t b, uint32_t carry_in, uint32_t result) {
    arm_set_nzcv_adc_inline(a, b, carry_in, result);
}

void arm_set_nzcv_sub(uint32_t a, uint32_t b, uint32_t result) {
    arm_set_nzcv_sub_inline(a, b, result);
}

void arm_set_nzcv_sbc(uint32_t a, uint32_t b, uint32_t carry_in, uint32_t result) {
    arm_set_nzcv_sbc_inline(a, b, carry_in, result);
}

int arm_cond_passes(uint32_t cond) { return arm_cond_passes_inline(cond); }

uint32_t arm_shift_lsl(uint32_t value, uint32_t amount, int carry_out) {
    if (amount == 0) return value;
    if (amount < 32) {
        if (carry_out) set_carry((value >> (32 - amount)) & 1u);
        return value << amount;
    }
    if (carry_out) set_carry(amount == 32 ? (value & 1u) : 0u);
    return 0;
}

uint32_t arm_shift_lsr(uint32_t value, uint32_t amount, int carry_out) {
    if (amount == 0) return value;
    if (amount < 32) {
        if (carry_out) set_carry((value >> (amount - 1)) & 1u);
        return value >> amount;
    }
    if (carry_out) set_carry(amount == 32 ? (value >> 31) : 0u);
    return 0;
}

uint32_t arm_shift_asr(uint32_t value, uint32_t amount, int carry_out) {
    if (amount == 0) return value;
    if (amount < 32) {
        if (carry_out) set_carry((value >> (amount - 1)) & 1u);
        return static_cast<uint32_t>(static_cast<int32_t>(value) >> amount);
    }
    if (carry_out) set_carry(value >> 31);
    return (value & 0x80000000u) ? 0xFFFFFFFFu : 0u;
}

uint32_t arm_shift_ror(uint32_t value, uint32_t amount, int carry_out) {
    if (amount == 0) return value;
    const uint32_t n = amount & 31;
    const uint32_t result = n == 0 ? value : (value >> n) | (value << (32 - n));
    if (carry_out) set_carry(result >> 31);
    return result;
}

uint32_t runtime_mrs_cpsr(void) { return g_cpu.cpsr; }

// User and System mode have no saved status word: an MRS of it reads the CPSR
// there (an MSR to it is ignored, below).
uint32_t runtime_mrs_spsr(void) {
    const uint32_t mode = current_mode();
    if (runtime_mode_is_user_or_system(mode)) return g_cpu.cpsr;
    return g_cpu.spsr[runtime_mode_bank(mode)];
}

void runtime_msr_cpsr(uint32_t value, uint32_t field_mask) {
    const uint32_t mask = byte_mask(field_mask);
    const uint32_t old_mode = current_mode();
    if (old_mode == ARM_MODE_USER) {
        const uint32_t flags = mask & 0xFF000000u;
        g_cpu.cpsr = (value & flags) | (g_cpu.cpsr & ~flags);
        return;
    }
    // Bit 4 of the mode field always reads 1 (there are no 26-bit modes).
    const uint32_t old = g_cpu.cpsr;
    g_cpu.cpsr = ((value & mask) | (old & ~mask)) | 0x10u;
    if (g_cpu.cpsr & ~old & CPSR_I_BIT) {
        g_runtime_irq_mask_lag = 1;
        runtime_tick_attend();
    }
    const uint32_t new_mode = current_mode();
    if (runtime_mode_bank(old_mode) != runtime_mode_bank(new_mode)) {
        runtime_rebank(old_mode, new_mode);
    }
}

void runtime_msr_spsr(uint32_t value, uint32_t field_mask) {
    const uint32_t bank = runtime_mode_bank(current_mode());
    if (bank == 0) return;
    const uint32_t mask = byte_mask(field_mask);
    g_cpu.spsr[bank] = (value & mask) | (g_cpu.spsr[bank] & ~mask);
}

uint32_t runtime_read_user_reg(uint32_t index) {
    const uint32_t i = index & 15;
    const uint32_t mode = current_mode();
    if (i >= 8 && i <= 12) return mode == ARM_MODE_FIQ ? g_cpu.usr_r8_r12[i - 8] : g_cpu.R[i];
    if (i == 13 || i == 14) {
        if (runtime_mode_is_user_or_system(mode)) return g_cpu.R[i];
        return i == 13 ? g_cpu.banked_sp[0] : g_cpu.banked_lr[0];
    }
    return g_cpu.R[i];
}

void runtime_write_user_reg(uint32_t index, uint32_t value) {
    const uint32_t i = index & 15;
    const uint32_t mode = current_mode();
    if (i >= 8 && i <= 12) {
        (mode == ARM_MODE_FIQ ? g_cpu.usr_r8_r12[i - 8] : g_cpu.R[i]) = value;
    } else if ((i == 13 || i == 14) && !runtime_mode_is_user_or_system(mode)) {
        (i == 13 ? g_cpu.banked_sp[0] : g_cpu.banked_lr[0]) = value;
    } else {
        g_cpu.R[i] = value;
    }
}

void runtime_restore_cpsr_from_spsr(void) {
    const uint32_t mode = current_mode();
    if (runtime_mode_is_user_or_system(mode)) return;
    save_mode_registers(mode);
    const uint32_t old = g_cpu.cpsr;
    g_cpu.cpsr = g_cpu.spsr[runtime_mode_bank(mode)] | 0x10u;
    if (g_cpu.cpsr & ~old & CPSR_I_BIT) {
        g_runtime_irq_mask_lag = 1;
        runtime_tick_attend();
    }
    load_mode_registers(current_mode());
}

uint32_t runtime_current_pc(void) { return g_cpu.R[15]; }

}  // extern "C"
