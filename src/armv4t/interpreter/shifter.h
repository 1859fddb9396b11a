// The barrel shifter, shared by the second operand of data processing and the
// register offsets of single transfers. Inline: most operations shift.
#pragma once

#include <cassert>
#include <cstdint>

#include "armv4t/interpreter/cpu_state.h"
#include "armv4t/interpreter/step_form.h"

namespace armv4t {

// Shifts `value` by `amount` with the shift `type` (ShiftType). With
// `immediate_form`, an amount of 0 carries its encoded meaning (lsl: none,
// lsr/asr: 32); a register amount of 0 leaves value and carry alone. Rrx
// ignores the amount. `carry_in` is the C flag.
[[gnu::always_inline]] inline ShifterResult barrel_shift(uint8_t type, uint32_t value,
                                                         uint32_t amount, bool immediate_form,
                                                         bool carry_in) {
    if (type == Rrx) return {(carry_in ? 0x80000000u : 0u) | (value >> 1), (value & 1) != 0};
    if (amount == 0) {
        if (!immediate_form || type == Lsl || type == Ror) return {value, carry_in};
        amount = 32;  // lsr #0 and asr #0 encode a shift by 32
    }
    switch (type) {
        case Lsl:
            if (amount < 32) return {value << amount, ((value >> (32 - amount)) & 1) != 0};
            if (amount == 32) return {0, (value & 1) != 0};
            return {0, false};
        case Lsr:
            if (amount < 32) return {value >> amount, ((value >> (amount - 1)) & 1) != 0};
            if (amount == 32) return {0, (value >> 31) != 0};
            return {0, false};
        case Asr:
            if (amount < 32) {
                const uint32_t shifted =
                    static_cast<uint32_t>(static_cast<int32_t>(value) >> amount);
                return {shifted, ((value >> (amount - 1)) & 1) != 0};
            }
            return {(value >> 31) ? 0xFFFFFFFFu : 0u, (value >> 31) != 0};
        default: {  // Ror
            const uint32_t n = amount & 31;
            const uint32_t rotated = n == 0 ? value : (value >> n) | (value << (32 - n));
            return {rotated, (rotated >> 31) != 0};
        }
    }
}

// The amount of a shift by an immediate amount: the decoders give 0-31, and
// the compiler is told so (checked in builds with assertions), so a shift
// by it needs no test for amounts of 32 and more.
[[gnu::always_inline]] inline uint32_t immediate_shift_amount(const RegisterShift& shift) {
    const uint32_t amount = shift.amount;
    assert(amount <= 31);
    if (amount > 31) __builtin_unreachable();
    return amount;
}

template <StepForm kForm, bool kUnshifted>
[[gnu::always_inline]] inline ShifterResult CpuState::shifter_operand(
    const DecodedInstruction& insn) const {
    using F = Form<kForm>;
    const ShifterOperand& operand = insn.operand;
    const bool c = flag(psr_bits::kC);
    if (F::immediate(insn)) {
        const bool carry =
            operand.imm_carry == ImmCarry::Unchanged ? c : operand.imm_carry == ImmCarry::One;
        return {operand.imm, carry};
    }
    const RegisterShift& shift = operand.shift;
    uint32_t value = F::is_pc(shift.rm) ? read_register(15, insn) : R[register_index(shift.rm)];
    if constexpr (kUnshifted && kForm.operand == static_cast<uint8_t>(OperandForm::RegisterLsl))
        return {value, c};
    if (!F::by_register(insn))
        return barrel_shift(F::shift_type(shift), value, immediate_shift_amount(shift), true, c);
    if (!F::thumb(insn) && F::is_pc(shift.rm)) value += 4;  // R15 reads address + 12
    const uint32_t amount_source =
        F::is_pc(shift.amount) ? read_register(15, insn) + 4 : R[register_index(shift.amount)];
    return barrel_shift(shift.type, value, amount_source & 0xFF, false, c);
}

}  // namespace armv4t
