// The stepped run mode: the debug server runs on the session's thread and
// the guest on a core thread that runs only when a request asks it to (a
// step to the next frame boundary, or a free run until paused). Everything
// that touches the machine is done by the core thread, between its batches
// or while it is parked, so the two threads never share the machine.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "runtime/core/guest_cpu.h"
#include "runtime/core/pending_services.h"
#include "runtime/core/runtime_clock.h"
#include "runtime/core/yield_hooks.h"
#include "runtime/debug_server/tcp_debug_server.h"
#include "runtime/session/frame_traces.h"
#include "runtime/session/save_file.h"
#include "runtime/session/save_flush.h"
#include "runtime/session/session_diagnostics.h"
#include "runtime/session/session_state.h"
#include "runtime/session/tcp_debug_session.h"

namespace gbaostrel {

namespace {

constexpr size_t kCoreStackReserve = 2097152;
constexpr uint32_t kBatchSliceBudget = 2000000;
constexpr auto kParkedWait = std::chrono::milliseconds(4);
constexpr auto kPauseWait = std::chrono::seconds(2);

enum Command : int32_t { kPark = 0, kRun = 1, kStep = 2, kQuit = 3 };

// Shared by the core thread and the server's callbacks; every field under
// `mutex`, `wake` notified after each change.
struct TcpCoreControl {
    std::mutex mutex;
    int32_t command = kPark;
    bool parked = true;
    bool step_done = false;
    bool step_reached_frame = true;
    std::condition_variable wake;
    std::thread thread;
    // Machine work handed over by the server thread, done by the core.
    const std::function<void()>* work = nullptr;
    bool work_done = false;
};

struct SteppedRun {
    explicit SteppedRun(Session& session)
        : s(session),
          writer{&session.bus->save, &session.config, nullptr, &session.save_refusal_reported},
          flush{&session.save_flush_state, &session.bus->save,
                [this] { return write_save_file(writer); }, nullptr} {}

    Session& s;
    TcpCoreControl core;
    SaveWriter writer;
    SaveFlushContext flush;
    uint64_t zero_counter = 0;  // SWI entries and VBlank IRQs: not counted
    uint64_t frames = 0;        // the frame number after the last slice
};

// Slices until the VBlank-start count moves (a frame boundary, true) or
// the budget runs out (false). The save flush policy and a pass of the
// memory-write trace run at each boundary.
bool run_batch(SteppedRun& r) {
    const uint64_t start = g_runtime_vblank_count;
    for (uint32_t budget = kBatchSliceBudget; budget > 0; --budget) {
        r.frames = run_guest_slice(r.s);
        if (g_runtime_vblank_count != start) {
            wram_trace_diff(r.s.wram_trace);
            audio_pump(r.s);
            save_flush(r.flush, r.frames);
            return true;
        }
    }
    return false;
}

void core_thread_main(SteppedRun& r) {
    host_stack_guard_init(kCoreStackReserve);
    runtime_mark_host_stack_base();
    TcpCoreControl& c = r.core;
    std::unique_lock<std::mutex> lock(c.mutex);
    for (;;) {
        if (c.work) {
            const std::function<void()>* work = c.work;
            lock.unlock();
            (*work)();
            lock.lock();
            c.work = nullptr;
            c.work_done = true;
            c.wake.notify_all();
            continue;
        }
        c.parked = c.command == kPark;
        if (c.parked) {
            c.wake.notify_all();
            c.wake.wait_for(lock, kParkedWait, [&c] { return c.command != kPark || c.work; });
        }
        const int32_t command = c.command;
        if (command == kQuit) return;
        if (command == kPark) continue;
        c.parked = false;
        lock.unlock();
        const bool reached = run_batch(r);
        lock.lock();
        if (command == kStep) {
            c.step_reached_frame = reached;
            c.step_done = true;
            c.command = kPark;
            c.wake.notify_all();
        } else if (!reached && c.command == kRun) {
            // A wedged free run parks itself; a step asked meanwhile is
            // still carried out on the next pass.
            c.command = kPark;
            c.wake.notify_all();
        }
    }
}

bool step_request(TcpCoreControl& c) {
    std::unique_lock<std::mutex> lock(c.mutex);
    c.step_done = false;
    c.command = kStep;
    c.wake.notify_all();
    c.wake.wait(lock, [&c] { return c.step_done; });
    return c.step_reached_frame;
}

// Turns a run into a park and waits up to two seconds for the core to be
// idle; true when it is parked.
bool pause_request(TcpCoreControl& c) {
    std::unique_lock<std::mutex> lock(c.mutex);
    if (c.command == kRun) c.command = kPark;
    c.wake.notify_all();
    return c.wake.wait_for(lock, kPauseWait, [&c] { return c.parked && c.command == kPark; });
}

bool on_core_thread(TcpCoreControl& c, const std::function<void()>& work) {
    std::unique_lock<std::mutex> lock(c.mutex);
    c.work_done = false;
    c.work = &work;
    c.wake.notify_all();
    c.wake.wait(lock, [&c] { return c.work_done; });
    return true;
}

std::string run_status(TcpCoreControl& c, const Session& s) {
    int32_t command = 0;
    bool parked = false;
    {
        std::lock_guard<std::mutex> lock(c.mutex);
        command = c.command;
        parked = c.parked;
    }
    const char* run = command == kRun    ? "running"
                      : command == kStep ? "stepping"
                      : command == kQuit ? "quit"
                                         : "paused";
    char text[192];
    std::snprintf(text, sizeof text,
                  "{\"ok\":true,\"run\":\"%s\",\"parked\":%s,\"pc\":\"0x%08X\",\"cpsr\":\"0x%08X\","
                  "\"frame\":%llu,\"vblank_starts\":%llu}",
                  run, parked ? "true" : "false", g_cpu.R[15], g_cpu.cpsr,
                  static_cast<unsigned long long>(s.frame_counter()),
                  static_cast<unsigned long long>(g_runtime_vblank_count));
    return text;
}

constexpr const char* kNotParked = "core not parked (running/wedged) \xE2\x80\x94 pause first";

void fill_callbacks(SteppedRun& r, TcpDebugCallbacks& cb) {
    Session& s = r.s;
    fill_common_tcp_callbacks(s, cb);
    TcpCoreControl* c = &r.core;
    SteppedRun* run = &r;
    cb.step = [c] { return step_request(*c); };
    cb.step_inst = [run] {
        run->frames = run_guest_slice(run->s);
        return true;
    };
    cb.savestate_save = [c, run](const std::string& name, std::string& error) {
        if (!pause_request(*c)) {
            error = kNotParked;
            return false;
        }
        return tcp_save_state_named(run->s, name, error);
    };
    cb.savestate_load = [c, run](const std::string& name, std::string& error) {
        if (!pause_request(*c)) {
            error = kNotParked;
            return false;
        }
        if (!tcp_load_state_named(run->s, name, error)) return false;
        run->frames = run->s.frame_counter();
        return true;
    };
    cb.fp_save = [run](const std::string& name) { return tcp_fp_save_named(run->s, name); };
    cb.irq_entries = &g_runtime_irq_entries;
    cb.swi_entries = &r.zero_counter;
    cb.halt_steps = &s.slices.halted_slices;
    cb.vblank_irqs_raised = &r.zero_counter;
    cb.steps = &s.slices.slices;
    cb.cycles_elapsed = &g_runtime_cycles;
    cb.last_step_cycles = &s.slices.last_slice_cycles;
    cb.sync_frames = &r.frames;
    cb.on_continue = [c] {
        std::lock_guard<std::mutex> lock(c->mutex);
        c->command = kRun;
        c->wake.notify_all();
    };
    cb.on_pause = [c] { pause_request(*c); };
    cb.run_status = [c, run] { return run_status(*c, run->s); };
    cb.on_guest_thread = [c](const std::function<void()>& work) {
        return on_core_thread(*c, work);
    };
}

}  // namespace

int run_tcp_stepped_mode(Session& s) {
    // The other modes open the trace in their run preparation.
    wram_trace_setup(s.wram_trace, *s.bus);
    SteppedRun r(s);
    r.frames = s.frame_counter();
    TcpDebugCallbacks callbacks;
    fill_callbacks(r, callbacks);
    TcpDebugServerControl control;
    control.reset();
    s.loop_start = std::chrono::steady_clock::now();
    r.core.thread = std::thread([&r] { core_thread_main(r); });
    const bool served = tcp_debug_server(control, s.config.tcp_port, callbacks);
    {
        std::lock_guard<std::mutex> lock(r.core.mutex);
        r.core.command = kQuit;
        r.core.wake.notify_all();
    }
    if (r.core.thread.joinable()) r.core.thread.join();
    s.loop_end = std::chrono::steady_clock::now();
    s.end_frame = s.frame_counter();

    std::string save_error;
    const int save_result =
        write_save_file({&s.bus->save, &s.config, &save_error, &s.save_refusal_reported});
    write_session_diagnostics(s.options, "exit", s.frame_counter());
    dump_trace_rings(s);
    runtime_reset_stacks();
    runtime_set_frame_start_hook({});
    runtime_set_vblank_hook({});
    return served && save_result != 2 ? 0 : 1;
}

}  // namespace gbaostrel
