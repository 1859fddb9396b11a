// The one conversion between the guest register file (GuestCpuState) and the
// reference interpreter's (armv4t::CpuState), used by the forced step, the
// interpreter bridge and the tests that compare the two.
#pragma once

#include "armv4t/interpreter/cpu_state.h"
#include "runtime/core/guest_cpu.h"

// Copies src into dst: the registers and banks as they are, the CPSR into
// the interpreter's status form (mode bits unchanged, the bits psr carries
// along kept) and the thumb flag from the T bit.
void runtime_cpu_to_interp(const GuestCpuState& src, armv4t::CpuState& dst);
// Copies src into dst: the registers and banks as they are, the status word
// back in the CPSR layout (bits 8-27 clear); src's thumb flag is not read.
void runtime_cpu_from_interp(const armv4t::CpuState& src, GuestCpuState& dst);

// The forced step's exchange for an instruction that cannot reach the banks
// or the saved status words (runtime_interp_reaches_banks is 0): R0-R15 and
// the status word alone; dst's banks are left as they were.
inline void runtime_cpu_to_interp_current(const GuestCpuState& src, armv4t::CpuState& dst) {
    static_assert(sizeof src.R == sizeof dst.R, "R0-R15 are one block in both files");
    __builtin_memcpy(dst.R, src.R, sizeof src.R);
    dst.load_cpsr(src.cpsr);
}
inline void runtime_cpu_from_interp_current(const armv4t::CpuState& src, GuestCpuState& dst) {
    __builtin_memcpy(dst.R, src.R, sizeof src.R);
    dst.cpsr = src.cpsr();
}

// 1 when running `insn` in the interpreter may read or write a register bank
// or a saved status word: the status transfers, a block transfer with the S
// bit (User bank or exception return), and a data-processing operation with
// Rd = R15 and the S bit (exception return, or the compare's status copy).
inline int runtime_interp_reaches_banks(const armv4t::DecodedInstruction& insn) {
    const uint16_t op = insn.op;
    if (op == armv4t::Mrs || op == armv4t::Msr) return 1;
    if (op == armv4t::Ldm || op == armv4t::Stm) return insn.block.user_bank != 0;
    if (op >= armv4t::And && op <= armv4t::Mvn) return insn.rd == 15 && insn.set_flags != 0;
    return 0;
}
