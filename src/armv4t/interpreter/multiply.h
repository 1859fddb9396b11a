// mul, mla and the four long multiplies. Registers are read from R directly.
#pragma once

#include "armv4t/interpreter/cpu_state.h"

namespace armv4t {

// The internal cycles of multiply `op` whose Rm and Rs hold `rm` and `rs`:
// they follow the multiplier (Thumb mul times by the old value of its
// destination), plus the accumulate and long forms' own.
[[gnu::always_inline]] inline uint32_t multiply_internal_cycles(uint16_t op, bool thumb,
                                                                uint32_t rm, uint32_t rs) {
    uint32_t timing_value = rs;
    bool timing_signed = true;
    uint32_t base = 1;
    switch (op) {
        case Mul:
            base = 0;
            if (thumb) timing_value = rm;
            break;
        case Mla:
            break;
        case Umull:
            timing_signed = false;
            break;
        case Umlal:
            timing_signed = false;
            base = 2;
            break;
        case Smull:
            break;
        default:
            base = 2;
            break;  // Smlal
    }
    return multiply_cycles(timing_value, timing_signed, base);
}

template <class BusT, uint16_t kOp>
[[gnu::always_inline]] inline ExecResult CpuState::exec_multiply(BusT& bus,
                                                                 const DecodedInstruction& insn,
                                                                 StepCost& cost) {
    constexpr uint16_t op = kOp;
    const uint32_t rm = R[insn.rm & 15];
    const uint32_t rs = R[insn.rs & 15];

    cost.data = multiply_internal_cycles(op, insn.thumb != 0, rm, rs);
    cost.correction += bus.prefetch_adjust(cost.data, insn.address, insn.thumb != 0) -
                       static_cast<int32_t>(cost.data);

    if (op == Mul || op == Mla) {
        uint32_t result = rm * rs;
        if (op == Mla) result += R[insn.rn & 15];
        R[insn.rd & 15] = result;
        if (insn.set_flags) set_nz(result);
        return ExecResult::Continue;
    }

    uint64_t product;
    if (op == Umull || op == Umlal) {
        product = uint64_t{rm} * rs;
    } else {
        product =
            static_cast<uint64_t>(int64_t{static_cast<int32_t>(rm)} * static_cast<int32_t>(rs));
    }
    if (op == Umlal || op == Smlal) {
        product += (uint64_t{R[insn.rd & 15]} << 32) | R[insn.rn & 15];
    }
    R[insn.rn & 15] = static_cast<uint32_t>(product);
    R[insn.rd & 15] = static_cast<uint32_t>(product >> 32);
    if (insn.set_flags) {
        psr = static_cast<uint16_t>((psr & ~(psr_bits::kN | psr_bits::kZ)) |
                                    ((product >> 63) ? psr_bits::kN : 0) |
                                    (product == 0 ? psr_bits::kZ : 0));
    }
    return ExecResult::Continue;
}

}  // namespace armv4t
