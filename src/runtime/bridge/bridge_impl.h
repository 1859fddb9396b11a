// The implementations behind the core's dispatch-miss and bridge slots.
#pragma once

#include <cstdint>

namespace gbaostrel::exec {

void dispatch_miss(uint32_t target);
int32_t interp_bridge(uint32_t pc, uint8_t thumb, uint32_t stop_override, uint64_t budget_override);

// Instructions a bridge run may interpret before it counts as a runaway.
inline constexpr uint64_t kBridgeBudget = 200000000;

}  // namespace gbaostrel::exec
