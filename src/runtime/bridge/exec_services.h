// Installs the SWI/IRQ entry, the exception return, the dispatch-miss
// handler, the interpreter bridge, the fatal stop of unsupported operations
// and the lock-step locality test into the core's slots
// (runtime/core/pending_services.h). runtime_reset_stacks_for_bus installs
// them too, so a session that makes its machine active has them in place.
// Installing reads the environment switches of this library afresh.
#pragma once

#include "runtime/core/guest_cpu.h"

namespace gba {
class GbaBus;
}

void runtime_install_exec_services();

// True when the instruction at the CPU's R15 touches nothing that another
// linked machine could see; false for anything it cannot read or classify.
bool runtime_lockstep_insn_is_local(const gba::GbaBus& bus, const GuestCpuState& cpu);
