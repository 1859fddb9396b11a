// The implementations behind the core's dispatch-miss and bridge slots.
#pragma once

#include <cstdint>

namespace gbaostrel::exec {

void dispatch_miss(uint32_t target);
int32_t interp_bridge(uint32_t pc, uint8_t thumb, uint32_t stop_override, uint64_t budget_override);

// The miss's work before the bridge (the RAM copies asked for, the strict
// check, the record and its first-miss reports, the recompiler's request):
// true when a healed function took the miss and ran.
bool miss_taken_by_heal(uint32_t pc, uint32_t thumb);
// The same work up to the recompiler's request, which it returns: true when
// a healed function may take the miss (self_heal_dispatch then runs it).
// Nothing of it reads g_cpu.
bool miss_recorded_heal_asked(uint32_t pc, uint32_t thumb);

struct SliceWatch;
// The slice runner's watch when this bridge entry is its own miss's, else
// null; taking it withdraws the offer too.
const SliceWatch* take_slice_watch();

// Instructions a bridge run may interpret before it counts as a runaway.
inline constexpr uint64_t kBridgeBudget = 200000000;

}  // namespace gbaostrel::exec
