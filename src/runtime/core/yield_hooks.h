// Hook slots of the yield poll and the device scheduler, the present-in-place
// limits, the host-stack guard and the idle-loop sites.
#pragma once

#include <cstddef>
#include <functional>
#include <unordered_map>

#include "runtime/core/runtime_clock.h"
#include "runtime/core/yield_poll.h"

struct IdleLoopSite {
    uint32_t regs[15];
    uint32_t cpsr;
    uint32_t prefetch_state;
    uint64_t cycles;
    uint64_t access_count;
    uint64_t period;
    int32_t repeat;
    uint8_t period_valid;
    uint8_t valid;
};

extern std::function<bool()> g_runtime_present_hook;
extern std::function<void()> g_runtime_host_pump_hook;
extern std::function<void()> g_runtime_vblank_hook;
extern std::function<void()> g_runtime_frame_start_hook;
extern std::unordered_map<uint32_t, IdleLoopSite> g_runtime_idle_sites;
extern uintptr_t g_runtime_host_stack_base;

// Set while frames are shown from inside an interrupt handler that has kept
// the guest out of the frame loop's reach; cleared when the outermost handler
// is left.
extern uint8_t g_runtime_frames_from_handler;

// A new frame is overdue inside an interrupt handler when a whole frame has
// begun since the last one the frame loop or the present hook handled, or
// when frames are already being shown from inside the handler. Only then do
// the IRQ entry, the bridge and the poll hand frames back from a handler, so
// handlers that end within a frame run exactly as before.
inline bool runtime_frame_overdue_in_handler() {
    const uint64_t behind = g_runtime_vblank_count - g_runtime_last_yield_vblank;
    return behind >= 2 || (behind != 0 && g_runtime_frames_from_handler != 0);
}

void runtime_set_present_hook(std::function<bool()> hook);
void runtime_request_present_unwind();
void runtime_set_host_pump_hook(std::function<void()> hook);
void runtime_set_frame_start_hook(std::function<void()> hook);
void runtime_set_vblank_hook(std::function<void()> hook);
void runtime_mark_host_stack_base();
size_t runtime_host_stack_used();
uint32_t runtime_present_in_place_depth_limit();
size_t runtime_present_in_place_stack_budget();
void host_stack_guard_init(size_t reserve);
bool host_stack_below_soft_limit(uintptr_t address);
bool host_stack_below_hard_limit(uintptr_t address);
void runtime_hang_report();
// Removes every idle-loop site (clock restores).
void runtime_idle_sites_clear();
