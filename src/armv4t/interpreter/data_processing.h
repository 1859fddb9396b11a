// The sixteen data-processing operations, including writes of R15 and the
// exception return of the S forms.
#pragma once

#include <array>
#include <cstdint>

#include "armv4t/interpreter/cpu_state.h"
#include "armv4t/interpreter/shifter.h"
#include "armv4t/interpreter/step_form.h"

namespace armv4t {

namespace data_processing_detail {

inline bool is_compare(uint16_t op) { return op >= Tst && op <= Cmn; }

// The flag nibble of CpuState::psr: N bit 0, Z bit 1, C bit 2, V bit 3.
constexpr uint8_t flag_nibble(bool negative, bool zero, bool carry, bool overflow) {
    return static_cast<uint8_t>((negative ? psr_bits::kN : 0) | (zero ? psr_bits::kZ : 0) |
                                (carry ? psr_bits::kC : 0) | (overflow ? psr_bits::kV : 0));
}

struct AluResult {
    uint32_t value;
    bool carry;    // a logical result's C: the shifter carry
    bool logical;  // V stays, C is the shifter carry, N and Z come from value
    // An arithmetic result's four flags (flag_nibble).
    uint8_t flags = 0;
};

// a + b + carry_in in 33 bits; V from the signs of the two addends.
inline AluResult add_with_carry(uint32_t a, uint32_t b, uint32_t carry_in) {
    const uint64_t wide = uint64_t{a} + b + carry_in;
    const uint32_t result = static_cast<uint32_t>(wide);
    return {result, false, false,
            flag_nibble((result >> 31) != 0, result == 0, (wide >> 32) != 0,
                        ((~(a ^ b) & (a ^ result)) >> 31) != 0)};
}

#if defined(__x86_64__) && defined(__GNUC__)
// N, Z and C of the status byte lahf leaves after a host addition (SF bit
// 7, ZF bit 6, CF bit 0), in flag_nibble's bits; for a subtraction ARM's
// carry is the absence of the host's borrow.
constexpr std::array<uint8_t, 256> build_lahf_flags(bool subtract) {
    std::array<uint8_t, 256> table{};
    for (uint32_t ah = 0; ah < 256; ++ah) {
        const bool carry = (ah & 1u) != 0;
        table[ah] = flag_nibble((ah & 0x80u) != 0, (ah & 0x40u) != 0, carry != subtract, false);
    }
    return table;
}
inline constexpr std::array<uint8_t, 256> kLahfAddFlags = build_lahf_flags(false);
inline constexpr std::array<uint8_t, 256> kLahfSubtractFlags = build_lahf_flags(true);

// b added to or subtracted from a, and the four flags it leaves (`flags`):
// lahf puts SF, ZF and CF in AH, seto the overflow in AL (shifted to V's
// bit), and one lookup in the table gives the nibble's N, Z and C beside V.
template <bool kSubtract>
[[gnu::always_inline]] inline uint32_t host_add_or_subtract(uint32_t a, uint32_t b,
                                                            uint8_t& flags) {
    uint32_t status;
    if constexpr (kSubtract)
        asm("subl %[b], %[r]\n\tlahf\n\tseto %%al\n\tshlb $3, %%al"
            : [r] "+r"(a), "=a"(status)
            : [b] "r"(b)
            : "cc");
    else
        asm("addl %[b], %[r]\n\tlahf\n\tseto %%al\n\tshlb $3, %%al"
            : [r] "+r"(a), "=a"(status)
            : [b] "r"(b)
            : "cc");
    const std::array<uint8_t, 256>& table = kSubtract ? kLahfSubtractFlags : kLahfAddFlags;
    flags = static_cast<uint8_t>(table[(status >> 8) & 0xFFu] | (status & 0xFFu));
    return a;
}

// N and Z of value in flag_nibble's bits: test leaves SF and ZF (and no
// carry), which lahf puts in AH, and the addition's table reads them; the
// two flags found one by one took three more instructions.
[[gnu::always_inline]] inline uint8_t nz_nibble(uint32_t value) {
    uint32_t status;
    asm("testl %[v], %[v]\n\tlahf" : "=a"(status) : [v] "r"(value) : "cc");
    return kLahfAddFlags[(status >> 8) & 0xFFu];
}
#else
constexpr uint8_t nz_nibble(uint32_t value) {
    return flag_nibble((value >> 31) != 0, value == 0, false, false);
}
#endif

// a + b and a - b with no carry in: the flags as the host's own addition
// and subtraction leave them (for a - b, ARM's carry is the absence of a
// borrow: a + ~b + 1 carries out exactly where a >= b).
// On x86-64 all four are read from the host's flags of the one addition or
// subtraction, through lahf and seto (lahf runs in 64-bit mode on the
// x86-64 processors made since 2005): read one by one (setcc), putting
// them together took four more instructions.
inline AluResult add(uint32_t a, uint32_t b) {
#if defined(__x86_64__) && defined(__GNUC__)
    AluResult r{0, false, false};
    r.value = host_add_or_subtract<false>(a, b, r.flags);
    return r;
#else
    uint32_t result;
    int32_t signed_result;
    const bool carry = __builtin_add_overflow(a, b, &result);
    const bool overflow =
        __builtin_add_overflow(static_cast<int32_t>(a), static_cast<int32_t>(b), &signed_result);
    return {result, false, false, flag_nibble((result >> 31) != 0, result == 0, carry, overflow)};
#endif
}
inline AluResult subtract(uint32_t a, uint32_t b) {
#if defined(__x86_64__) && defined(__GNUC__)
    AluResult r{0, false, false};
    r.value = host_add_or_subtract<true>(a, b, r.flags);
    return r;
#else
    uint32_t result;
    int32_t signed_result;
    const bool borrow = __builtin_sub_overflow(a, b, &result);
    const bool overflow =
        __builtin_sub_overflow(static_cast<int32_t>(a), static_cast<int32_t>(b), &signed_result);
    return {result, false, false, flag_nibble((result >> 31) != 0, result == 0, !borrow, overflow)};
#endif
}

}  // namespace data_processing_detail

template <uint16_t kOp, StepForm kForm>
[[gnu::always_inline]] inline ExecResult CpuState::exec_data_processing(
    const DecodedInstruction& insn) {
    constexpr uint16_t op = kOp;
    using F = Form<kForm>;
    // In Thumb state only the shifts (ids Mov) shift a register operand:
    // the others read it as it is, with no test of an amount.
    constexpr bool kUnshifted = kForm.thumb == 1 && op != Mov;
    const ShifterResult shifted = shifter_operand<kForm, kUnshifted>(insn);
    const uint32_t b = shifted.value;

    uint32_t a = 0;
    if (op != Mov && op != Mvn) {
        if (F::is_pc(insn.rn) && F::thumb(insn) && F::immediate(insn)) {
            a = (insn.address + 4) & ~3u;  // add Rd, PC, #imm
        } else if (F::is_pc(insn.rn) && !F::thumb(insn) && F::by_register(insn)) {
            a = insn.address + 12;
        } else {
            a = F::is_pc(insn.rn) ? read_register(15, insn) : R[register_index(insn.rn)];
        }
    }

    const uint32_t c_in = flag(psr_bits::kC) ? 1 : 0;
    data_processing_detail::AluResult r{};
    switch (op) {
        case And:
        case Tst:
            r = {a & b, shifted.carry, true};
            break;
        case Eor:
        case Teq:
            r = {a ^ b, shifted.carry, true};
            break;
        case Orr:
            r = {a | b, shifted.carry, true};
            break;
        case Mov:
            r = {b, shifted.carry, true};
            break;
        case Bic:
            r = {a & ~b, shifted.carry, true};
            break;
        case Mvn:
            r = {~b, shifted.carry, true};
            break;
        // A form that sets no flags takes the sum alone.
        case Sub:
        case Cmp:
            r = kForm.set_flags == 0 ? data_processing_detail::AluResult{a - b, false, false}
                                     : data_processing_detail::subtract(a, b);
            break;
        case Rsb:
            r = kForm.set_flags == 0 ? data_processing_detail::AluResult{b - a, false, false}
                                     : data_processing_detail::subtract(b, a);
            break;
        case Add:
        case Cmn:
            r = kForm.set_flags == 0 ? data_processing_detail::AluResult{a + b, false, false}
                                     : data_processing_detail::add(a, b);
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
        // A Thumb immediate and an unshifted register leave the shifter's
        // carry as C was: a Thumb logical operation on them keeps C.
        constexpr bool kKeepsCarry =
            kForm.thumb == 1 &&
            (kForm.operand == static_cast<uint8_t>(OperandForm::Immediate) ||
             (kUnshifted && kForm.operand == static_cast<uint8_t>(OperandForm::RegisterLsl)));
        // So does a Thumb lsl #0 (mov rd, rm): the shifter's carry is C.
        constexpr bool kMayKeepCarry =
            kForm.thumb == 1 && kForm.operand == static_cast<uint8_t>(OperandForm::RegisterLsl);
        const bool keeps_carry =
            kKeepsCarry || (kMayKeepCarry && immediate_shift_amount(insn.operand.shift) == 0);
        if (r.logical && keeps_carry) {
            set_nz_nibble(data_processing_detail::nz_nibble(r.value));
        } else if (r.logical) {
            set_logical_flags(data_processing_detail::nz_nibble(r.value), r.carry);
        } else {
            set_flag_nibble(r.flags);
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
    R[register_index(insn.rd)] = r.value;
    return ExecResult::Continue;
}

}  // namespace armv4t
