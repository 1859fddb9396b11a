// Branches (b, bl, bx, the two halves of the Thumb long branch) and the
// status-register transfers mrs and msr.
#pragma once

#include "armv4t/interpreter/cpu_state.h"

namespace armv4t {

template <uint16_t kOp>
[[gnu::always_inline]] inline ExecResult CpuState::exec_branch(const DecodedInstruction& insn) {
    switch (kOp) {
        case B:
            R[15] = insn.target;
            return ExecResult::Branch;
        case Bl:
            R[14] = insn.address + (insn.thumb ? 2u : 4u);
            R[15] = insn.target;
            return ExecResult::Branch;
        case Bx: {
            // An ARM-state target keeps only whole words: the word fetches of the
            // new state never see address bit 1.
            uint32_t value = read_register(insn.rm, insn);
            if ((value & 1) == 0) value &= ~3u;
            thumb = value & 1;
            psr = static_cast<uint16_t>(thumb ? psr | psr_bits::kT : psr & ~psr_bits::kT);
            R[15] = value & ~1u;
            return ExecResult::Branch;
        }
        case BlHi:
            R[14] = insn.target;
            return ExecResult::Continue;
        default:  // BlLo
            R[15] = (R[14] + insn.extra_imm) & ~1u;
            R[14] = (insn.address + 2) | 1;
            return ExecResult::Branch;
    }
}

inline ExecResult CpuState::exec_status_transfer(const DecodedInstruction& insn) {
    // User and System mode have no saved status word: there an MRS of the SPSR
    // reads the CPSR and an MSR to it changes nothing.
    const uint32_t bank = mode_bank(mode());
    const bool has_spsr = mode_has_spsr(mode());
    if (insn.op == Mrs) {
        R[insn.rd & 15] = insn.use_spsr && has_spsr ? spsr[bank] : cpsr();
        return ExecResult::Continue;
    }
    const uint32_t value = insn.operand.kind == OperandKind::Immediate
                               ? insn.operand.imm
                               : R[insn.operand.shift.rm & 15];
    uint32_t mask = 0;
    for (int field = 0; field < 4; ++field) {
        if (insn.psr_mask & (1u << field)) mask |= 0xFFu << (8 * field);
    }
    if (insn.use_spsr) {
        if (has_spsr) spsr[bank] = (spsr[bank] & ~mask) | (value & mask);
        return ExecResult::Continue;
    }
    if (mode() == kModeUser) mask &= 0xFF000000u;
    set_cpsr_with_rebank((cpsr() & ~mask) | (value & mask));
    return ExecResult::Continue;
}

}  // namespace armv4t
