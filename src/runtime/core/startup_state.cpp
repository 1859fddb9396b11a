// Process-wide slots and switches of the core, in their start-up order, and
// the reports that run when the process exits normally (atexit runs them in
// the reverse order of registration).
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <unordered_map>

#include "runtime/core/env_switches.h"
#include "runtime/core/idle_switches.h"
#include "runtime/core/runtime_clock.h"
#include "runtime/core/runtime_support.h"
#include "runtime/core/translated_code.h"
#include "runtime/core/yield_hooks.h"

// 1. The hook slots of the device scheduler.
std::function<void()> g_runtime_host_pump_hook;
std::function<void()> g_runtime_frame_start_hook;
std::function<void()> g_runtime_vblank_hook;

// 2. Line-render profiling.
uint8_t g_runtime_phase_prof = [] {
    if (!gbaostrel::core::env_default_on("GBAOSTREL_PHASE_PROF") ||
        std::getenv("GBAOSTREL_PHASE_PROF") == nullptr) {
        return uint8_t{0};
    }
    std::atexit(runtime_phase_report);
    return uint8_t{1};
}();

// 3. g_runtime_waits is defined with the wait-state tables and starts reset.

// 4. The PC sampler thread.
std::thread g_runtime_sampler_thread;

// 5. Hash maps.
static std::unordered_map<uint32_t, uint64_t> make_map() {
    std::unordered_map<uint32_t, uint64_t> m;
    m.max_load_factor(1.0f);
    return m;
}
std::unordered_map<uint32_t, uint64_t> g_runtime_pc_histogram = make_map();
std::unordered_map<uint32_t, IdleLoopSite> g_runtime_idle_sites = [] {
    std::unordered_map<uint32_t, IdleLoopSite> m;
    m.max_load_factor(1.0f);
    return m;
}();

// 6. Idle elision.
uint8_t g_runtime_idle_elision = [] {
    if (!gbaostrel::core::env_default_on("GBAOSTREL_IDLE_ELISION")) return uint8_t{0};
    std::atexit(runtime_idle_report);
    return uint8_t{1};
}();
// Initialised after the switch (same unit, in order); lock-step and a
// detached clock start off.
uint8_t g_runtime_idle_off = g_runtime_idle_elision != 0 ? 0 : RUNTIME_IDLE_OFF_SWITCH;

// 7. The present-in-place hook.
std::function<bool()> g_runtime_present_hook;

RuntimeFnEntryHookFn g_runtime_fn_entry_hook = nullptr;
RuntimeValueHookFn g_runtime_value_hook = nullptr;

void runtime_idle_report() {
    if (g_runtime_idle_cycles == 0) return;
    std::fprintf(stderr,
                 "[idle] elided %llu loop iterations (%llu cycles) over %llu skip ops across %zu "
                 "site(s)\n",
                 static_cast<unsigned long long>(g_runtime_idle_iterations),
                 static_cast<unsigned long long>(g_runtime_idle_cycles),
                 static_cast<unsigned long long>(g_runtime_idle_skip_ops),
                 g_runtime_idle_sites.size());
}

void runtime_phase_report() {
    const double avg = g_runtime_render_line_calls == 0
                           ? 0.0
                           : static_cast<double>(g_runtime_render_line_ns) /
                                 static_cast<double>(g_runtime_render_line_calls);
    std::fprintf(stderr, "[phase] render_scanline: %llu ns over %llu calls (avg %.1f ns/call)\n",
                 static_cast<unsigned long long>(g_runtime_render_line_ns),
                 static_cast<unsigned long long>(g_runtime_render_line_calls), avg);
}
