// The frame of one instruction: condition, dispatch by operation, R15
// advance and the cycle count.
//
// Cycles of an executed instruction = data + class + shift + refill + fetch
// + refill fetch + prefetch correction, never below zero:
//   data        memory-access or multiply cycles the operation reports
//   class       op_timing_class (1, 2 or 3)
//   shift       1 for a register shifted by a register
//   refill      2 when R15 was written by anything but a branch operation
//   fetch       fetch_waits at the instruction (non-sequential for ops whose
//               cycles depend on run-time values)
//   refill fetch  non-sequential plus sequential fetch at the new R15
// The prefetch corrections are asked by the operations themselves, at the
// moment the bus's prefetch model expects, whether or not cycles are wanted.
#include "armv4t/interpreter/cpu_state.h"

namespace armv4t {

namespace {

bool is_branch_op(uint16_t op) { return op >= B && op <= BlLo; }

}  // namespace

ExecResult CpuState::execute(Bus& bus, const DecodedInstruction& insn, uint32_t* cycles_out) {
    const uint32_t size = insn.thumb ? 2 : 4;
    const bool thumb_insn = insn.thumb != 0;

    if (!condition_passes(insn.cond, static_cast<uint8_t>(psr & 0xFF))) {
        R[15] += size;
        if (cycles_out) *cycles_out = 1 + bus.fetch_waits(insn.address, thumb_insn, true);
        return ExecResult::Continue;
    }
    if (insn.is_undefined) {
        if (cycles_out) *cycles_out = 1;
        return ExecResult::Undefined;
    }

    StepCost cost;
    ExecResult result;
    const uint16_t op = insn.op;
    if (op >= And && op <= Mvn) {
        result = exec_data_processing(bus, insn);
    } else {
        switch (op) {
            case B:
            case Bl:
            case Bx:
            case BlHi:
            case BlLo:
                result = exec_branch(insn);
                break;
            case Ldr:
            case Str:
            case Ldrb:
            case Strb:
            case Ldrh:
            case Strh:
            case Ldrsb:
            case Ldrsh:
                result = exec_single_transfer(bus, insn, cost);
                break;
            case Ldm:
            case Stm:
                result = exec_block_transfer(bus, insn, cost);
                break;
            case Swp:
            case Swpb:
                result = exec_swap(bus, insn, cost);
                break;
            case Mul:
            case Mla:
            case Umull:
            case Umlal:
            case Smull:
            case Smlal:
                result = exec_multiply(bus, insn, cost);
                break;
            case Mrs:
            case Msr:
                result = exec_status_transfer(insn);
                break;
            case Swi:
                if (cycles_out)
                    *cycles_out =
                        op_timing_class(op) + bus.fetch_waits(insn.address, thumb_insn, true);
                return ExecResult::Swi;
            default:  // Und without the undefined mark, Blx, unknown ids
                if (cycles_out) *cycles_out = 1;
                return ExecResult::NotImplemented;
        }
    }

    const bool wrote_pc = result == ExecResult::Branch || result == ExecResult::PsrRestored;
    if (!wrote_pc) R[15] += size;

    if (cycles_out) {
        uint32_t total = cost.data + op_timing_class(op);
        if (insn.operand.kind == OperandKind::Register && insn.operand.shift.by_register)
            total += 1;
        if (wrote_pc && !is_branch_op(op)) total += 2;
        total += bus.fetch_waits(insn.address, thumb_insn, !op_has_dynamic_cycles(op));
        if (wrote_pc) {
            total += bus.fetch_waits(R[15], thumb != 0, false);
            total += bus.fetch_waits(R[15], thumb != 0, true);
        }
        // The correction is asked with the waits before the operation, the
        // fetch with the waits after it: a store that lowers them (WAITCNT)
        // can bring the sum below zero, which must not wrap.
        const int32_t count = static_cast<int32_t>(total) + cost.correction;
        *cycles_out = count > 0 ? static_cast<uint32_t>(count) : 0u;
    }
    return result;
}

}  // namespace armv4t
