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
