// Readers of what a machine's devices made, from outside the device walk.
#pragma once

namespace gba {
class GbaApu;
}  // namespace gba

// Before a reader takes what the sound unit made (its output ring, its
// capture ring, its counts) from outside the device walk: when `apu` is the
// active machine's, its devices catch up with the cycles still pending
// (runtime_flush_pending_cycles). The sound unit's sample events do not end
// the CPU's budget, as nothing the CPU can see changes at them, so events due
// by now may not have run yet. A machine that is not active, one in
// lock-step and one on a detached clock are left as they are: their devices
// are not behind the runtime's pending cycles.
void runtime_catch_up_for_reader(const gba::GbaApu& apu);
