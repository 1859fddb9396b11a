// The per-instruction yield poll: host-stack guard, lock-step control,
// forced interpretation, present-in-place at each new frame, the hang
// watchdog and the debug break point.
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "gba/bus/gba_bus.h"
#include "runtime/core/dispatch.h"
#include "runtime/core/env_switches.h"
#include "runtime/core/guest_cpu.h"
#include "runtime/core/memory_entry.h"
#include "runtime/core/pending_services.h"
#include "runtime/core/runtime_clock.h"
#include "runtime/core/runtime_trace.h"
#include "runtime/core/yield_hooks.h"

using gbaostrel::core::is_power_of_two;

uint32_t g_runtime_break_pc = 0;
uint8_t g_runtime_present_stop = 0;
uint8_t g_runtime_in_present_hook = 0;
uint8_t g_runtime_present_unwind = 0;
uint8_t g_runtime_frames_from_handler = 0;
uintptr_t g_runtime_host_stack_base = 0;
GBAOSTREL_THREAD_LOCAL uintptr_t g_runtime_stack_floor = 0;
uint8_t g_runtime_poll_direct = 0;
uint32_t g_runtime_poll_gate = RUNTIME_POLL_GATE_DUE;

namespace {

constexpr uintptr_t kStackFloorMargin = 4096;

struct HostStackLimits {
    uintptr_t soft = 0;
    uintptr_t hard = 0;
    bool set = false;  // host_stack_guard_init ran on this thread
};
thread_local HostStackLimits t_stack_limits;

// The process's main thread gets the guard at its first check, with the
// reserve the stepped core thread uses: nested interrupt entries recurse on
// the host stack, and without limits a deep enough nest would run off its end.
constexpr size_t kMainThreadStackReserve = size_t{2} << 20;

void guard_main_thread_once() {
    if (t_stack_limits.set) return;
    t_stack_limits.set = true;
    if (static_cast<pid_t>(syscall(SYS_gettid)) == getpid()) {
        host_stack_guard_init(kMainThreadStackReserve);
    }
}

struct UnwindCounters {
    uint64_t guard = 0;
    uint64_t depth = 0;
    uint64_t stack = 0;
} g_unwinds;

// The VBlank count a poll inside an interrupt handler last handed back.
uint64_t g_handler_seen_vblank = 0;

// Switches, read at the first poll.
struct PollSwitches {
    bool loaded = false;
    bool yield_on_vblank = true;
    bool hang_watchdog = false;
    uint64_t hang_seconds = 4;
} g_switches;

void load_switches() {
    g_switches.loaded = true;
    g_switches.yield_on_vblank = gbaostrel::core::env_default_on("GBAOSTREL_YIELD_ON_VBLANK");
    g_switches.hang_watchdog = gbaostrel::core::env_switch_on("GBAOSTREL_HANG_WATCHDOG");
    const int64_t seconds = gbaostrel::core::env_signed("GBAOSTREL_HANG_SECONDS", 4);
    g_switches.hang_seconds = seconds < 1 ? 4 : static_cast<uint64_t>(seconds);
    runtime_poll_bind();
}

struct HangWatchdog {
    bool started = false;
    bool reported = false;
    std::chrono::steady_clock::time_point progress;
    uint64_t vblank = 0;
    uint64_t spin_elisions = 0;
    uint64_t polls = 0;
} g_hang;

void hang_watchdog_poll(bool halted) {
    const auto now = std::chrono::steady_clock::now;
    if (!g_hang.started) {
        g_hang.started = true;
        g_hang.progress = now();
        g_hang.vblank = g_runtime_vblank_count;
    }
    if (halted) {
        g_hang.progress = now();
    } else if (g_runtime_vcount_spin_elisions != g_hang.spin_elisions &&
               g_runtime_vblank_count != g_hang.vblank) {
        g_hang.spin_elisions = g_runtime_vcount_spin_elisions;
        g_hang.vblank = g_runtime_vblank_count;
        g_hang.progress = now();
    } else if (!g_hang.reported) {
        if ((++g_hang.polls & 0xFFFFF) == 0) {
            const auto ns =
                std::chrono::duration_cast<std::chrono::nanoseconds>(now() - g_hang.progress);
            if (static_cast<uint64_t>(ns.count()) / 1000000000ull >= g_switches.hang_seconds) {
                runtime_hang_report();
                g_hang.reported = true;
            }
        }
    }
}

inline void refresh_bios_latch(gba::GbaBus* bus) {
    if (bus != nullptr && g_cpu.R[15] <= 0x3FFF) {
        bus->bios_latch = bus->open_bus_value(g_cpu.R[15], (g_cpu.cpsr & CPSR_T_BIT) != 0);
    }
}

inline bool irq_deliverable(gba::GbaBus* bus) {
    return bus->io.irq_pending() && !(g_cpu.cpsr & CPSR_I_BIT);
}

uint8_t lockstep_poll() {
    if (runtime_yield_pending()) return 1;
    gba::GbaBus* bus = runtime_active_bus();
    // Decoding the instruction matters only to a run-ahead slice.
    const auto local = [] {
        return g_runtime_lockstep_insn_is_local != nullptr && g_runtime_lockstep_insn_is_local();
    };
    if (!g_runtime_lockstep_started) {
        const bool ahead = g_runtime_lockstep_run_ahead && local();  // before any IRQ entry
        if (bus == nullptr) {
            g_runtime_lockstep_started = 1;
            g_runtime_lockstep_stop = 1;
            return 0;
        }
        if (irq_deliverable(bus)) {
            runtime_irq(g_cpu.R[15]);
            if (runtime_yield_pending()) return 1;
        }
        g_runtime_lockstep_started = 1;
        if (!ahead) g_runtime_lockstep_stop = 1;
        refresh_bios_latch(bus);
        return 0;
    }
    if (g_runtime_lockstep_run_ahead && !g_runtime_lockstep_stop &&
        g_runtime_cycles < g_runtime_lockstep_target && local()) {
        if (bus != nullptr && irq_deliverable(bus)) {
            runtime_irq(g_cpu.R[15]);
            if (runtime_yield_pending()) return 1;
        }
        refresh_bios_latch(bus);
        return 0;
    }
    return static_cast<uint8_t>(runtime_request_yield());
}

// The new-frame step: present-in-place hook or a return to the frame loop.
uint8_t new_frame_poll() {
    g_runtime_last_yield_vblank = g_runtime_vblank_count;
    if (!g_runtime_present_hook) return 1;
    g_runtime_in_present_hook = 1;
    const bool stop = g_runtime_present_hook();
    g_runtime_in_present_hook = 0;
    if (stop) {
        g_runtime_present_stop = 1;
        return 1;
    }
    if (g_runtime_present_unwind) {
        g_runtime_present_unwind = 0;
        return 1;
    }
    const uint32_t depth = runtime_call_depth();
    const uint32_t limit = runtime_present_in_place_depth_limit();
    if (depth >= limit) {
        if (is_power_of_two(++g_unwinds.depth)) {
            std::fprintf(stderr,
                         "runtime: present-in-place call-depth unwind depth=%u limit=%u count=%llu "
                         "pc=0x%08X\n",
                         depth, limit, static_cast<unsigned long long>(g_unwinds.depth),
                         g_cpu.R[15]);
        }
        return 1;
    }
    const size_t used = runtime_host_stack_used();
    const size_t budget = runtime_present_in_place_stack_budget();
    if (used < budget) return 0;
    if (is_power_of_two(++g_unwinds.stack)) {
        std::fprintf(stderr,
                     "runtime: present-in-place host-stack unwind used=%zu budget=%zu "
                     "guest_depth=%u count=%llu pc=0x%08X\n",
                     used, budget, depth, static_cast<unsigned long long>(g_unwinds.stack),
                     g_cpu.R[15]);
    }
    return 1;
}

uint8_t break_point_hit() {
    const char* path = std::getenv("GBAOSTREL_BREAK_FP");
    if (path != nullptr && path[0] != '\0') {
        const uint32_t records = runtime_insn_fp_dump(path);
        std::fprintf(stderr,
                     "runtime_break: pc=0x%08X \u2014 instruction ring dumped to %s (%u records)\n",
                     g_cpu.R[15], path, records);
    }
    return 1;
}

}  // namespace

namespace {

// kGateClear: the poll gate read 0 just before (yield_poll.h), so none of its
// sources is set: the switches are read, the clock is not in lock-step, the
// watchdog, the forced-interpretation hook, the stop, the break point and the
// trace are off, the CPU is not halted and the VBlank count is the last
// yield's (so no frame is new, nor overdue inside a handler). What stands
// then is the host-stack guard and the BIOS latch.
template <bool kGateClear>
uint8_t full_poll() {
    if (!kGateClear && !g_switches.loaded) load_switches();
    const uintptr_t here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    const bool nested = g_runtime_irq_depth != 0;
    if (nested ? host_stack_below_hard_limit(here) : host_stack_below_soft_limit(here)) {
        const uint64_t count = ++g_unwinds.guard;
        if (count <= 4 || is_power_of_two(count)) {
            std::fprintf(stderr, "runtime: host-stack guard unwind count=%llu pc=0x%08X%s\n",
                         static_cast<unsigned long long>(count), g_cpu.R[15],
                         nested ? " (nested)" : "");
        }
        return 1;
    }
    if constexpr (kGateClear) {
        refresh_bios_latch(runtime_active_bus());
        return 0;
    }
    if (g_runtime_lockstep) return lockstep_poll();

    gba::GbaBus* bus = runtime_active_bus();
    refresh_bios_latch(bus);
    if (!g_runtime_interp_active && g_runtime_force_interp_hook &&
        g_runtime_force_interp_hook(g_cpu.R[15] & ~1u, (g_cpu.cpsr & CPSR_T_BIT) ? 1 : 0, &g_cpu)) {
        return 1;
    }
    if (g_runtime_present_stop) return 1;
    const uint8_t halted = bus != nullptr ? bus->io.halted : 0;
    if (g_switches.yield_on_vblank && g_runtime_irq_depth == 0 &&
        g_runtime_vblank_count != g_runtime_last_yield_vblank &&
        runtime_mode_is_user_or_system(g_cpu.cpsr & CPSR_MODE_MASK)) {
        return new_frame_poll();
    }
    // Inside an interrupt handler an overdue frame goes back to the IRQ entry,
    // once, which shows it to the present hook between handler steps: a
    // handler that never returns cannot keep frames from the frame loop.
    if (g_switches.yield_on_vblank && g_runtime_irq_depth != 0 &&
        g_runtime_vblank_count != g_handler_seen_vblank && runtime_frame_overdue_in_handler()) {
        g_handler_seen_vblank = g_runtime_vblank_count;
        return 1;
    }
    if (g_switches.hang_watchdog) {
        hang_watchdog_poll(halted != 0);
    }
    if (g_runtime_break_pc != 0 && g_runtime_break_pc == g_cpu.R[15]) return break_point_hit();
    return halted;
}

}  // namespace

extern "C" uint8_t runtime_should_yield(void) {
    // What the poll consumed (a new frame) or set (a stop) shows in the gate,
    // also when a hook or a lock-step yield leaves by an exception.
    struct RefreshGate {
        ~RefreshGate() { runtime_poll_gate_refresh(); }
    } refresh;
    return full_poll<false>();
}

// The gate-clear poll changes none of the gate's sources (the guard only
// answers; the latch is no source), so the gate stays 0.
extern "C" uint8_t runtime_should_yield_gate_clear(void) { return full_poll<true>(); }

namespace {
// The gate's trace and break-point parts, kept by their setters.
uint32_t g_poll_gate_kept = 0;

void keep_gate_part(uint32_t part, bool on) {
    g_poll_gate_kept = on ? (g_poll_gate_kept | part) : (g_poll_gate_kept & ~part);
    runtime_poll_gate_refresh();
}
}  // namespace

void runtime_poll_gate_refresh(void) {
    // The machine's halt is asked last: it takes two loads, and a forced
    // interpretation (its hook set) always finds the gate due before it.
    bool due = !g_runtime_poll_direct || g_runtime_present_stop ||
               g_runtime_force_interp_hook != nullptr ||
               g_runtime_vblank_count != g_runtime_last_yield_vblank;
    if (!due) {
        const gba::GbaBus* bus = runtime_active_bus();
        due = bus != nullptr && bus->io.halted != 0;
    }
    g_runtime_poll_gate = (due ? RUNTIME_POLL_GATE_DUE : 0u) | g_poll_gate_kept;
}

uint8_t runtime_poll_gate_only_handler_frame(void) {
    // The full poll with these sources clear: the guard, the latch, no
    // present-in-place at a handler's depth, and the handler's one yield for
    // an overdue frame only where the frame is overdue.
    if (g_runtime_irq_depth == 0 || g_poll_gate_kept != 0 || !g_runtime_poll_direct ||
        g_runtime_present_stop || g_runtime_force_interp_hook != nullptr ||
        runtime_frame_overdue_in_handler())
        return 0;
    const gba::GbaBus* bus = runtime_active_bus();
    return bus != nullptr && bus->io.halted == 0 ? 1 : 0;
}

void runtime_set_break_pc(uint32_t pc) {
    g_runtime_break_pc = pc;
    keep_gate_part(RUNTIME_POLL_GATE_BREAK, pc != 0);
}

void runtime_poll_gate_keep_trace(int on) { keep_gate_part(RUNTIME_POLL_GATE_TRACE, on != 0); }

void runtime_set_present_hook(std::function<bool()> hook) {
    g_runtime_present_hook = std::move(hook);
    g_runtime_present_stop = 0;
    g_runtime_present_unwind = 0;
    runtime_poll_gate_refresh();
}

void runtime_request_present_unwind() {
    if (g_runtime_in_present_hook) g_runtime_present_unwind = 1;
}

void runtime_set_host_pump_hook(std::function<void()> hook) {
    g_runtime_host_pump_hook = std::move(hook);
}
void runtime_set_frame_start_hook(std::function<void()> hook) {
    g_runtime_frame_start_hook = std::move(hook);
}
void runtime_set_vblank_hook(std::function<void()> hook) {
    g_runtime_vblank_hook = std::move(hook);
}

void runtime_mark_host_stack_base() {
    g_runtime_host_stack_base = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
}

size_t runtime_host_stack_used() {
    const uintptr_t here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    if (g_runtime_host_stack_base == 0 || g_runtime_host_stack_base <= here) return 0;
    return g_runtime_host_stack_base - here;
}

uint32_t runtime_present_in_place_depth_limit() {
    static const uint32_t limit = [] {
        uint64_t v = 0;
        if (gbaostrel::core::env_number("GBAOSTREL_PRESENT_IN_PLACE_CALL_DEPTH", &v) && v >= 1 &&
            v <= 1023) {
            return static_cast<uint32_t>(v);
        }
        return 512u;
    }();
    return limit;
}

size_t runtime_present_in_place_stack_budget() {
    static const size_t budget = [] {
        uint64_t v = 0;
        if (gbaostrel::core::env_number("GBAOSTREL_PRESENT_IN_PLACE_STACK_KB", &v) && v >= 64 &&
            v <= 65536) {
            return static_cast<size_t>(v) * 1024;
        }
        return size_t{1048576};
    }();
    return budget;
}

void runtime_poll_bind(void) {
    g_runtime_poll_direct =
        g_switches.loaded && !g_switches.hang_watchdog && !g_runtime_lockstep ? 1 : 0;
    runtime_poll_gate_refresh();
}

void host_stack_guard_init(size_t reserve) {
    t_stack_limits = HostStackLimits{};
    t_stack_limits.set = true;
    g_runtime_stack_floor = 0;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return;
    void* low = nullptr;
    size_t size = 0;
    const int rc = pthread_attr_getstack(&attr, &low, &size);
    pthread_attr_destroy(&attr);
    if (rc != 0 || low == nullptr) return;
    const uintptr_t lowest = reinterpret_cast<uintptr_t>(low);
    t_stack_limits.soft = lowest + (reserve < size ? reserve : size / 2);
    t_stack_limits.hard = lowest + (size < (size_t{8} << 20) ? size / 16 : size_t{512} << 10);
    // The inline poll tests its caller's frame, which lies above the poll's
    // own: the margin sends every frame near a limit to the exact test.
    g_runtime_stack_floor = std::max(t_stack_limits.soft, t_stack_limits.hard) + kStackFloorMargin;
}

bool host_stack_below_soft_limit(uintptr_t address) {
    guard_main_thread_once();
    return t_stack_limits.soft != 0 && address < t_stack_limits.soft;
}

bool host_stack_below_hard_limit(uintptr_t address) {
    guard_main_thread_once();
    return t_stack_limits.hard != 0 && address < t_stack_limits.hard;
}
