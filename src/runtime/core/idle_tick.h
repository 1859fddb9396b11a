// The halted CPU's tick: runtime_tick for a caller that knows the devices'
// next event, so the idle loop asks for it once per event.
#pragma once

#include <cstdint>

// The answer of runtime_idle_tick when the devices' next event is not known.
inline constexpr uint64_t kNextUnknown = UINT64_MAX;

// runtime_tick(cycles), where `next` is what gba::cycles_to_next_cpu_event
// answers for the active machine now, with no cycles pending. Returns the
// devices' next event after the tick when the tick's settle computed it and
// nothing but its catch-up touched the machine (nothing pending, no DMA, no
// wake, no interrupt taken, no host hook), else kNextUnknown.
extern "C" uint64_t runtime_idle_tick(uint32_t cycles, uint32_t next);

// The halted CPU's idle through up to `max_cycles` (at least one step), `next`
// as for runtime_idle_tick: the same as calling runtime_idle_tick(step, next)
// step by step with each answer as the next step's `next`, while the answers
// are known. A step is min(next, cycles left), at least 1, except that a
// quiet run steps on to the next event that can raise a request (sample
// events raise none; the tick's walk runs them in place, see device_clock.h).
// Quiet steps, whose settle has nothing to do beyond the devices' walk (no
// DMA, no interrupt request, no wake, no host pump, no VBlank or frame-start
// hook, the same active machine), are taken in one loop without the
// per-tick bookkeeping. A quiet run's settle that leaves the same machine
// halted with cycles to go (a sound FIFO refill) does not end the call: it
// goes on as the halted loop's next turn would start (idle_while_halted: the
// known answer with nothing pending, else the flush and a fresh answer). A
// lone refill's pending cycles, short of the devices' next event, go to the
// next walk as its first cycles instead of their own flush.
// Returns the cycles idled; *known is the last step's answer.
extern "C" uint64_t runtime_idle_run(uint64_t max_cycles, uint32_t next, uint64_t* known);
