// The sixteen data-processing operations, including writes of R15 and the
// exception return of the S forms.
#pragma once

#include "armv4t/interpreter/cpu_state.h"
#include "armv4t/interpreter/shifter.h"
#include "armv4t/interpreter/step_form.h"

namespace armv4t {

namespace data_processing_detail {

inline bool is_compare(uint16_t op) { return op >= Tst && op <= Cmn; }

struct AluResult {
    uint32_t value;
    bool carry;
    bool overflow;
    bool logical;  // V stays, C is the shifter carry
    // N and Z of an arithmetic result (logical ones take them from value).
    bool negative = false;
    bool zero = false;
};

// a + b + carry_in in 33 bits; V from the signs of the two addends.
inline AluResult add_with_carry(uint32_t a, uint32_t b, uint32_t carry_in) {
    const uint64_t wide = uint64_t{a} + b + carry_in;
    const uint32_t result = static_cast<uint32_t>(wide);
    return {result, (wide >> 32) != 0,   ((~(a ^ b) & (a ^ result)) >> 31) != 0,
            false,  (result >> 31) != 0, result == 0};
}

// a + b and a - b with no carry in: the carry and overflow as the host's
// own addition and subtraction leave them (for a - b, ARM's carry is the
// absence of a borrow: a + ~b + 1 carries out exactly where a >= b).
// On x86-64 the carry and the overflow are read from the flags of the one
// host addition or subtraction: with the two built-ins GCC made the
// operation twice, once for each flag.
inline AluResult add(uint32_t a, uint32_t b) {
#if defined(__x86_64__) && defined(__GCC_ASM_FLAG_OUTPUTS__)
    uint32_t result = a;
    bool carry;
    bool overflow;
    bool negative;
    bool zero;
    asm("addl %[b], %[r]"
        : [r] "+r"(result), "=@ccc"(carry), "=@cco"(overflow), "=@ccs"(negative), "=@ccz"(zero)
        : [b] "r"(b));
    return {result, carry, overflow, false, negative, zero};
#else
    uint32_t result;
    int32_t signed_result;
    const bool carry = __builtin_add_overflow(a, b, &result);
    const bool overflow =
        __builtin_add_overflow(static_cast<int32_t>(a), static_cast<int32_t>(b), &signed_result);
    return {result, carry, overflow, false, (result >> 31) != 0, result == 0};
#endif
}
inline AluResult subtract(uint32_t a, uint32_t b) {
#if defined(__x86_64__) && defined(__GCC_ASM_FLAG_OUTPUTS__)
    uint32_t result = a;
    bool borrow;
    bool overflow;
    bool negative;
    bool zero;
    asm("subl %[b], %[r]"
        : [r] "+r"(result), "=@ccc"(borrow), "=@cco"(overflow), "=@ccs"(negative), "=@ccz"(zero)
        : [b] "r"(b));
    return {result, !borrow, overflow, false, negative, zero};
#else
    uint32_t result;
    int32_t signed_result;
    const bool borrow = __builtin_sub_overflow(a, b, &result);
    const bool overflow =
        __builtin_sub_overflow(static_cast<int32_t>(a), static_cast<int32_t>(b), &signed_result);
    return {result, !borrow, overflow, false, (result >> 31) != 0, result == 0};
#endif
}

}  // namespace data_processing_detail

template <uint16_t kOp, StepForm kForm>
[[gnu::always_inline]] inline ExecResult CpuState::exec_data_processing(
    const DecodedInstruction& insn) {
    constexpr uint16_t op = kOp;
    using F = Form<kForm>;
    const ShifterResult shifted = shifter_operand<kForm>(insn);
    const uint32_t b = shifted.value;

    uint32_t a = 0;
    if (op != Mov && op != Mvn) {
        if (F::is_pc(insn.rn) && F::thumb(insn) && F::immediate(insn)) {
            a = (insn.address + 4) & ~3u;  // add Rd, PC, #imm
        } else if (F::is_pc(insn.rn) && !F::thumb(insn) && F::by_register(insn)) {
            a = insn.address + 12;
        } else {
            a = F::is_pc(insn.rn) ? read_register(15, insn) : R[insn.rn & 15];
        }
    }

    const uint32_t c_in = flag(psr_bits::kC) ? 1 : 0;
    data_processing_detail::AluResult r{};
    switch (op) {
        case And:
        case Tst:
            r = {a & b, shifted.carry, false, true};
            break;
        case Eor:
        case Teq:
            r = {a ^ b, shifted.carry, false, true};
            break;
        case Orr:
            r = {a | b, shifted.carry, false, true};
            break;
        case Mov:
            r = {b, shifted.carry, false, true};
            break;
        case Bic:
            r = {a & ~b, shifted.carry, false, true};
            break;
        case Mvn:
            r = {~b, shifted.carry, false, true};
            break;
        case Sub:
        case Cmp:
            r = data_processing_detail::subtract(a, b);
            break;
        case Rsb:
            r = data_processing_detail::subtract(b, a);
            break;
        case Add:
        case Cmn:
            r = data_processing_detail::add(a, b);
            break;
        case Adc:
            r = data_processing_detail::add_with_carry(a, b, c_in);
            break;
        case Sbc:
            r = data_processing_detail::add_with_carry(a, ~b, c_in);
            break;
        default:
            r = data_processing_detail::add_with_carry(b, ~a, c_in);
            break;  // Rsc
    }

    // In ARM state a compare with Rd = 15 and the S bit is the old "P" form:
    // it sets the flags and then, in a mode with a saved status word, copies
    // that word into the CPSR (switching the register bank) and goes on with
    // the next instruction. In Thumb state Rd is the first operand, so R15
    // there is an ordinary compare.
    const bool privileged = mode_has_spsr(mode());
    if (data_processing_detail::is_compare(op) && !F::set_flags(insn)) return ExecResult::Continue;
    if (!data_processing_detail::is_compare(op) && F::is_pc(insn.rd) && F::set_flags(insn) &&
        privileged) {
        exception_return(r.value);
        return ExecResult::PsrRestored;
    }

    if (F::set_flags(insn)) {
        if (r.logical) {
            set_nzcv(r.value, r.carry, flag(psr_bits::kV));
        } else {
            set_flags_nzcv(r.negative, r.zero, r.carry, r.overflow);
        }
    }
    if (data_processing_detail::is_compare(op)) {
        if (F::is_pc(insn.rd) && !F::thumb(insn) && privileged) restore_cpsr_from_spsr();
        return ExecResult::Continue;
    }
    if (F::is_pc(insn.rd)) {
        R[15] = r.value & (F::thumb(insn) ? ~1u : ~3u);
        return ExecResult::Branch;
    }
    R[insn.rd & 15] = r.value;
    return ExecResult::Continue;
}

}  // namespace armv4t
