// The CPU continuation record: one parked machine's guest execution state
// inside a session snapshot. Writer and reader apply the same validity rules
// in the same order, with the same texts (std::invalid_argument).
#pragma once

#include "gba/state/sim_state_stream.h"
#include "runtime/core/cpu_continuation.h"

namespace gbaostrel {

void write_cpu_continuation(SimStateWriter& w, const CpuContinuation& c);
// Fills the carried fields of `c`; the interrupt entry count and the hook
// slots stay as they were. A failure leaves `c` partly overwritten.
void read_cpu_continuation(SimStateReader& r, CpuContinuation& c);

}  // namespace gbaostrel
