// Status word packing, register banking, exception entry and return.
#include "armv4t/interpreter/cpu_state.h"

#include <array>

namespace armv4t {

namespace {

// For each condition, bit f is set when the condition passes with the flag
// nibble f (bit 0 N, 1 Z, 2 C, 3 V, as in the low bits of CpuState::psr),
// taken from the one condition rule (arm_rules.h), whose nibble has the
// CPSR's order (N bit 3 down to V bit 0).
constexpr std::array<uint16_t, 16> build_condition_table() {
    std::array<uint16_t, 16> table{};
    for (uint32_t cond = 0; cond < 16; ++cond) {
        for (uint32_t f = 0; f < 16; ++f) {
            const uint32_t nzcv = (f & 1u) << 3 | (f & 2u) << 1 | (f & 4u) >> 1 | (f & 8u) >> 3;
            if (arm_condition_holds(cond, nzcv))
                table[cond] = static_cast<uint16_t>(table[cond] | (1u << f));
        }
    }
    return table;
}

constexpr std::array<uint16_t, 16> kConditionTable = build_condition_table();

}  // namespace

int condition_passes(uint8_t cond, uint8_t psr_low) {
    return (kConditionTable[cond & 0xF] >> (psr_low & 0xF)) & 1;
}

namespace {

// The seven flag bits of psr (N Z C V I F T, bits 0-6) and the CPSR bits they
// stand for, as tables of their packed value: the exchange with the CPSR
// layout runs at every interpreted instruction.
constexpr uint32_t kFlagCpsrBit[7] = {1u << 31, 1u << 30, 1u << 29, 1u << 28,
                                      1u << 7,  1u << 6,  1u << 5};

constexpr std::array<uint32_t, 128> build_flags_to_cpsr() {
    std::array<uint32_t, 128> table{};
    for (uint32_t f = 0; f < 128; ++f) {
        for (uint32_t b = 0; b < 7; ++b) {
            if ((f >> b) & 1) table[f] |= kFlagCpsrBit[b];
        }
    }
    return table;
}

// psr flags of CPSR bits 28-31 (indexed by value >> 28) and of bits 5-7
// (indexed by (value >> 5) & 7).
constexpr std::array<uint8_t, 16> build_nzcv_to_flags() {
    std::array<uint8_t, 16> table{};
    for (uint32_t v = 0; v < 16; ++v) {
        for (uint32_t b = 0; b < 4; ++b) {
            if ((v << 28) & kFlagCpsrBit[b]) table[v] = static_cast<uint8_t>(table[v] | (1u << b));
        }
    }
    return table;
}

constexpr std::array<uint8_t, 8> build_ift_to_flags() {
    std::array<uint8_t, 8> table{};
    for (uint32_t v = 0; v < 8; ++v) {
        for (uint32_t b = 4; b < 7; ++b) {
            if ((v << 5) & kFlagCpsrBit[b]) table[v] = static_cast<uint8_t>(table[v] | (1u << b));
        }
    }
    return table;
}

constexpr std::array<uint32_t, 128> kFlagsToCpsr = build_flags_to_cpsr();
constexpr std::array<uint8_t, 16> kNzcvToFlags = build_nzcv_to_flags();
constexpr std::array<uint8_t, 8> kIftToFlags = build_ift_to_flags();

}  // namespace

uint32_t CpuState::cpsr() const { return kFlagsToCpsr[psr & 0x7Fu] | mode(); }

void CpuState::set_cpsr_bits(uint32_t value) {
    // The ARM7TDMI has no 26-bit modes: bit 4 of the mode field always reads 1.
    load_cpsr(value | 0x10u);
}

void CpuState::load_cpsr(uint32_t value) {
    using namespace psr_bits;
    psr = static_cast<uint16_t>((psr & kCarried) | kNzcvToFlags[value >> 28] |
                                kIftToFlags[(value >> 5) & 7u] | ((value & 0x1Fu) << kModeShift));
    thumb = (value >> 5) & 1;
}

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
    if (new_mode != old_mode && mode_bank(new_mode) != mode_bank(old_mode)) {
        switch_registers(old_mode, new_mode);
    }
}

void CpuState::restore_cpsr_from_spsr() {
    const uint32_t old_mode = mode();
    if (!mode_has_spsr(old_mode)) return;
    set_cpsr_bits(spsr[mode_bank(old_mode)]);
    switch_registers(old_mode, mode());
}

void CpuState::exception_return(uint32_t value) {
    restore_cpsr_from_spsr();
    R[15] = value;
}

void CpuState::enter_irq(uint32_t return_address) {
    const uint32_t old_mode = mode();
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
    R[14] = return_address;
    R[15] = 0x08;
    psr = static_cast<uint16_t>((psr & ~(psr_bits::kModeMask | psr_bits::kT)) | psr_bits::kI |
                                (kModeSupervisor << psr_bits::kModeShift));
    thumb = 0;
}

void CpuState::set_nz(uint32_t result) {
    psr = static_cast<uint16_t>((psr & ~(psr_bits::kN | psr_bits::kZ)) |
                                ((result >> 31) ? psr_bits::kN : 0) |
                                (result == 0 ? psr_bits::kZ : 0));
}

void CpuState::set_nzcv(uint32_t result, bool carry, bool overflow) {
    using namespace psr_bits;
    psr = static_cast<uint16_t>((psr & ~(kN | kZ | kC | kV)) | ((result >> 31) ? kN : 0) |
                                (result == 0 ? kZ : 0) | (carry ? kC : 0) | (overflow ? kV : 0));
}

uint32_t& CpuState::user_register(uint32_t index) {
    index &= 15;
    const uint32_t m = mode();
    if (index >= 8 && index <= 12 && m == kModeFiq) return usr_r8_r12[index - 8];
    if ((index == 13 || index == 14) && mode_has_spsr(m)) {
        return index == 13 ? banked_sp[0] : banked_lr[0];
    }
    return R[index];
}

uint32_t CpuState::read_register(uint8_t r, const DecodedInstruction& insn) const {
    if (r != 15) return R[r & 15];
    return insn.address + (insn.thumb ? 4u : 8u);
}

uint32_t CpuState::stored_pc_value(const DecodedInstruction& insn) const {
    if (insn.thumb) return ((insn.address + 4) & ~2u) + 4;
    return read_register(15, insn) + 4;
}

}  // namespace armv4t
