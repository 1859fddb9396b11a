// The frame step: every console whose CPU has caught up with the session
// clock runs one guest instruction, then the devices of all consoles advance
// together to the earliest point where something can happen. All cable
// ports therefore see the same clock at every session time.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <stdexcept>

#include "gba/console/device_clock.h"
#include "runtime/core/dispatch.h"
#include "runtime/core/memory_entry.h"
#include "runtime/multiplayer/multiplayer_session.h"

namespace gbaostrel {

namespace {

using SteadyClock = std::chrono::steady_clock;

bool profile_switch() {
    static const bool on = std::getenv("GBA_SESSION_PROFILE") != nullptr;
    return on;
}
uint64_t g_profiled_calls = 0;

uint64_t since_ns(SteadyClock::time_point start) {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now() - start).count());
}

void charge_dma_stall(GbaMultiplayerSession::Machine& m) {
    m.clock.cycles += m.bus.io.dma_stolen_cycles;
    m.bus.io.dma_stolen_cycles = 0;
}

// Runs a parked machine's devices without making it current. Device code
// (the console model below the core, and the core's device listener) reads
// and writes no row of the execution context or the clock but the VBlank
// count, so only that is swapped in and out; a full activate and park around
// every device phase of every machine cost more than the devices themselves.
void run_parked_devices(GbaMultiplayerSession::Machine& m, uint32_t delta) {
    struct VblankSwap {
        uint64_t& parked;
        const uint64_t running = g_runtime_vblank_count;
        explicit VblankSwap(uint64_t& count) : parked(count) { g_runtime_vblank_count = count; }
        ~VblankSwap() {
            parked = g_runtime_vblank_count;
            g_runtime_vblank_count = running;
        }
    } swap(m.clock.vblank_count);
    runtime_advance_devices(m.bus, m.ppu, delta);
}

// Whatever was current before the call, put back on every way out.
struct CallerContext {
    gba::GbaBus* bus = runtime_active_bus();
    gba::GbaPpu* ppu = runtime_active_ppu();
    CpuContinuation cpu;
    RuntimeClockState clock{};
    bool armed = false;

    void arm() {
        cpu.capture();
        if (cpu.irq_depth != 0) {
            throw std::logic_error("session execution from a legacy IRQ handler");
        }
        runtime_clock_capture(&clock);
        runtime_set_lockstep(1);
        armed = true;
    }
    ~CallerContext() {
        if (!armed) return;
        runtime_set_session_context(nullptr);
        runtime_set_lockstep(0);
        cpu.restore();
        runtime_clock_restore_and_reset(&clock);
        runtime_set_active_bus(bus);
        runtime_set_active_ppu(ppu);
    }
};

}  // namespace

struct SessionProfile {
    uint64_t cpu_ns = 0, schedule_ns = 0, devices_ns = 0, binding_ns = 0;
    uint64_t dispatches = 0, passes = 0;
};

void GbaMultiplayerSession::run_frame(const uint16_t* row, size_t count) {
    if (count != config_.seats.size()) {
        throw std::invalid_argument("input row does not cover every session seat");
    }
    if (clock_ > std::numeric_limits<uint64_t>::max() - kSessionFrameCycles) {
        throw std::overflow_error("GBA session cycle overflow");
    }
    for (size_t i = 0; i < count; ++i) {
        Machine& m = machine(config_.seats[i]);
        m.bus.io.set_touch_keyinput(0x3FF);
        m.bus.io.set_keyinput(static_cast<uint16_t>(~row[i] & 0x3FF));
    }
    run_until(clock_ + kSessionFrameCycles);
}

void GbaMultiplayerSession::run_until(uint64_t target) {
    if (target < clock_) throw std::invalid_argument("session clock cannot run backwards");
    CallerContext caller;
    if (runtime_has_session_context()) {
        throw std::logic_error("nested multiplayer session execution");
    }
    caller.arm();
    bool profiled = false;
    if (profile_switch()) profiled = ++g_profiled_calls % 60 == 0;
    if (!profiled) {
        run_passes(target, nullptr);
        return;
    }
    const auto start = SteadyClock::now();
    SessionProfile profile;
    run_passes(target, &profile);
    const double ms = 1.0 / 1000000.0;
    std::fprintf(
        stderr,
        "[session:profile] machines=%zu frame=%llu total_ms=%.3f cpu_ms=%.3f "
        "schedule_ms=%.3f devices_ms=%.3f binding_ms=%.3f dispatches=%llu passes=%llu\n",
        machines_.size(), static_cast<unsigned long long>(g_profiled_calls),
        static_cast<double>(since_ns(start)) * ms, static_cast<double>(profile.cpu_ns) * ms,
        static_cast<double>(profile.schedule_ns) * ms, static_cast<double>(profile.devices_ns) * ms,
        static_cast<double>(profile.binding_ns) * ms,
        static_cast<unsigned long long>(profile.dispatches),
        static_cast<unsigned long long>(profile.passes));
}

void GbaMultiplayerSession::run_passes(uint64_t target, SessionProfile* profile) {
    uint32_t stalls = 0;
    // Times one bracketed step into `into` when profiling.
    const auto timed = [profile](uint64_t* into, auto&& step) {
        if (profile == nullptr) {
            step();
            return;
        }
        const auto start = SteadyClock::now();
        step();
        *into += since_ns(start);
    };
    while (clock_ < target) {
        const uint64_t now = clock_;
        timed(profile ? &profile->cpu_ns : nullptr, [&] {
            for (const auto& owned : machines_) {
                Machine& m = *owned;
                if (m.clock.cycles > now) continue;
                if (m.bus.io.halted != 0) {
                    if ((m.bus.io.interrupt_enable() & m.bus.io.interrupt_flags()) != 0) {
                        m.bus.io.halted = 0;
                        m.clock.cycles = now + kSessionWakeDelay;
                    }
                    continue;
                }
                m.clock.cycles = now;
                timed(profile ? &profile->binding_ns : nullptr, [&] { activate(m); });
                runtime_lockstep_single();
                // Returning: the next instruction boundary (or the RAM gate)
                // leaves a yield pending and every host frame returns. Code
                // that runs with yields forbidden (a RAM dispatch hook) still
                // ends its slice by throwing; both leave the same state.
                runtime_set_yield_allowed(slice_end_ == SliceEnd::Return ? 1 : 0);
                try {
                    runtime_dispatch(g_cpu.R[15]);
                } catch (const RuntimeDispatchYield&) {
                } catch (...) {
                    park(m);
                    throw;
                }
                // The pc the yield was asked at, as a throw would have left it.
                runtime_yield_pending();
                runtime_set_yield_allowed(0);
                slices_ += 1;
                if (profile != nullptr) profile->dispatches += 1;
                timed(profile ? &profile->binding_ns : nullptr, [&] { park(m); });
                charge_dma_stall(m);
            }
        });

        uint64_t e = target;
        timed(profile ? &profile->schedule_ns : nullptr, [&] {
            for (const auto& owned : machines_) {
                const Machine& m = *owned;
                if (m.bus.io.halted == 0 && m.clock.cycles < e) e = m.clock.cycles;
                const uint64_t d = gba::cycles_to_next_device_event(m.bus, m.ppu);
                if (now + d < e) e = now + d;
            }
        });
        if (e == now) {
            if (++stalls > kSessionStallLimit) {
                throw std::logic_error("GBA dispatch made no cycle progress");
            }
            continue;
        }
        if (e < now) throw std::logic_error("GBA session lost cycle debt");

        const uint32_t delta = static_cast<uint32_t>(e - now);
        timed(profile ? &profile->devices_ns : nullptr, [&] {
            for (const auto& owned : machines_) {
                Machine& m = *owned;
                run_parked_devices(m, delta);
                m.bus.rtc.advance_cycles(delta);
                charge_dma_stall(m);
            }
        });
        if (profile != nullptr) profile->passes += 1;
        clock_ = e;
        stalls = 0;
    }
}

}  // namespace gbaostrel
