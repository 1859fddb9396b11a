// Run-mode selection, the headless set-up and the frame loop.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "runtime/bridge/force_interp.h"
#include "runtime/core/dispatch.h"
#include "runtime/core/guest_cpu.h"
#include "runtime/core/native_code_run.h"
#include "runtime/core/pending_services.h"
#include "runtime/core/runtime_clock.h"
#include "runtime/core/yield_hooks.h"
#include "runtime/exceptions/exception_state.h"
#include "runtime/recompiler/heal/self_heal.h"
#include "runtime/session/demo_input.h"
#include "runtime/session/environment.h"
#include "runtime/session/frame_hooks.h"
#include "runtime/session/png_writer.h"
#include "runtime/session/run_preparation.h"
#include "runtime/session/save_file.h"
#include "runtime/session/save_flush.h"
#include "runtime/session/session_state.h"
#include "runtime/session/shutdown.h"
#include "runtime/session/tcp_debug_session.h"
#include "runtime/session/windowed_menu.h"

namespace gbaostrel {

namespace {

uint64_t parse_u64_any_base(const char* text, uint64_t fallback, int base) {
    if (!text || !*text) return fallback;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, base);
    return (end != text && *end == '\0') ? value : fallback;
}

void read_frame_dump_settings(Session& s) {
    FrameDumpSettings& dump = s.run.frame_dump;
    if (const char* dir = env_text("GBAOSTREL_FRAMEDUMP_DIR")) dump.directory = dir;
    dump.first_frame = parse_u64_any_base(env_text("GBAOSTREL_FRAMEDUMP_START"), 0, 0);
    dump.count = parse_u64_any_base(env_text("GBAOSTREL_FRAMEDUMP_COUNT"), 200, 10);
    s.frame_phase = frame_phase_setup();
}

// Writes the presented frame when it is one of the frames asked for.
void dump_frame(Session& s, uint64_t frame) {
    FrameDumpSettings& dump = s.run.frame_dump;
    if (dump.directory.empty() || frame < dump.first_frame || dump.written >= dump.count) return;
    const uint8_t* pixels = s.ppu->presented_frame();
    if (!pixels) return;
    char name[4096];
    std::snprintf(name, sizeof name, "%s/f_%06llu.png", dump.directory.c_str(),
                  static_cast<unsigned long long>(frame));
    if (!write_png_rgb24(name, pixels, s.view_width(), s.view_height()))
        std::fprintf(stderr, "[gbaostrel:runtime] failed to write %s\n", name);
    if (++dump.written >= dump.count) s.run.quit = true;
}

// Headless frame dumps are taken when the picture processor completes a
// picture (at VBlank start of the frame it names), not when the loop next
// gets control: the loop may see a new frame counter before that frame's
// picture exists, at a moment that depends on the CPU backend.
class FrameDumpObserver final : public gba::GbaPpu::PresentationObserver {
public:
    explicit FrameDumpObserver(Session& s) : s_(s) {}
    void on_scanline(gba::GbaPpu&, uint32_t, uint16_t, const uint8_t*, const uint8_t*,
                     const uint8_t*, const uint8_t*) override {}
    void on_frame_complete() override { dump_frame(s_, s_.frame_counter()); }
    void on_state_restored() override {}

private:
    Session& s_;
};

// The per-frame work of a headless pass: once per frame counter value.
void headless_frame_work(Session& s, uint64_t frame) {
    if (frame == s.run.last_handled_frame) return;
    s.run.last_handled_frame = frame;
    audio_pump(s);
    widened_view_frame_work(s);
}

// The replay work of a headless replay verification, once per frame counter
// value, from the present hook ('h') or the loop ('l'). The frame is marked
// handled before the input step, so that a checkpoint the step loads (which
// marks the restored frame handled) is not handled once more. The frame's
// checkpoint comes before the audio drain, as in the windowed run that
// recorded it: the drain catches the devices up first.
bool replay_frame_step(Session& s, char source) {
    RunState& run = s.run;
    const uint64_t frame = s.frame_counter();
    if (frame == run.last_handled_frame) return run.quit;
    run.last_handled_frame = frame;
    s.replay.end_frame();
    audio_pump(s);
    s.replay.frame_input(source);
    if (s.replay.ended() || s.replay.failed()) run.quit = true;
    if (s.config.frames >= 0 &&
        headless_stop_hook(s.frame_counter(), run.start_frame, s.config.frames))
        run.quit = true;
    return run.quit;
}

// A recorded view on the headless picture unit.
void apply_headless_view(Session& s, const DiagnosticFrameInput& input) {
    gba::GbaPpu& ppu = *s.ppu;
    if (ppu.margin_left() == input.margin_left && ppu.margin_right() == input.margin_right &&
        ppu.margin_top() == input.margin_top && ppu.margin_bottom() == input.margin_bottom)
        return;
    ppu.set_view_margins(input.margin_left, input.margin_right, input.margin_top,
                         input.margin_bottom);
    if (s.options.touch_handler) init_touch_layout(s);
}

// The outside input of a pass: the key-input trace, else the demo bot.
void drive_input(Session& s, DemoInput& demo, uint64_t frame) {
    if (s.key_trace.replaying()) {
        apply_input_replay(s);
    } else if (demo.on && frame != demo.last_frame) {
        s.bus->io.set_keyinput(demo_input_keys(demo, frame));
        demo.last_frame = frame;
    }
}

void frame_loop(Session& s, DemoInput& demo) {
    RunConfig& config = s.config;
    RunState& run = s.run;
    runtime_mark_host_stack_base();
    if (s.key_trace.replaying()) apply_input_replay(s);
    s.loop_start = std::chrono::steady_clock::now();
    if (run.step_limit == 0) return;
    SaveWriter writer{&s.bus->save, &s.config, nullptr, &s.save_refusal_reported};
    SaveFlushContext flush{&s.save_flush_state, &s.bus->save,
                           [writer] { return write_save_file(writer); },
                           s.autosave_state.enabled ? &s.autosave_state : nullptr};
    // A pass per instruction stays where the loop counts passes (--steps) or
    // replays the key trace, which it applies at every pass.
    const bool forced_run = run.step_limit < 0 && !s.key_trace.replaying();
    uint64_t passes = 0;
    while (!run.quit) {
        const uint64_t frame = run_guest_slice(s, forced_run);
        // From here on the loop's work has run for the frame the next slice
        // begins with.
        s.slices.between_done = forced_run;
        drive_input(s, demo, frame);
        if (s.replay.replaying())
            replay_frame_step(s, 'l');
        else
            headless_frame_work(s, frame);
        wram_trace_frame(s.wram_trace, s.frame_counter());
        save_flush(flush, frame);
        if (config.frames >= 0 && headless_stop_hook(frame, run.start_frame, config.frames)) break;
        ++passes;
        if (run.step_limit > 0 && passes == static_cast<uint64_t>(run.step_limit)) break;
    }
}

// A slice's first and last work: the one place a slice is counted, so the
// slice runner and a bridge run that begins the next slices in place count
// alike.
void begin_slice(Session& s) {
    s.slices.last_slice_cycles = 0;
    self_heal_drain_results();
}

void end_slice(Session& s) {
    ++s.slices.slices;
    s.slices.last_frame = s.frame_counter();
}

// What the frame loop's work between slices reads, as a slice began: the
// CPU not halted, the frame counter, the save media's writes and the quit
// flag. While none of it changed that work does nothing. Of the save's
// writes only the flush's note of them (the save dirty and tracked, nothing
// due): where that is all the work would do, it is done here and the slice
// goes on.
struct SliceStart {
    uint64_t frame;
    // The write count the flush has seen (noted here or before the slice).
    mutable uint64_t save_writes;
    bool save_dirty;
    explicit SliceStart(const Session& s)
        : frame(s.ppu->frame_count),
          save_writes(s.bus->save.write_count),
          save_dirty(s.bus->save.dirty) {}
    // (And every-instruction interpretation on or off as `forced` says.)
    bool unchanged(Session& s, bool forced) const {
        const gba::GbaBus& bus = *s.bus;
        if ((g_runtime_force_interp_all != 0) != forced || bus.io.halted != 0 ||
            s.ppu->frame_count != frame || bus.save.dirty != save_dirty || s.run.quit)
            return false;
        return bus.save.write_count == save_writes || write_noted(s);
    }
    // Where the save's write count changed and all else stands: true where
    // the flush's note of it was all the work would do, and is now done.
    [[gnu::noinline]] bool write_noted(Session& s) const {
        const gba::GbaSaveMedia& save = s.bus->save;
        if (!save_flush_notes_write(s.save_flush_state, save, &s.autosave_state, frame))
            return false;
        save_writes = save.write_count;
        return true;
    }
};

// The slice runner's dispatch at R15 where it goes straight to the miss and
// the loop's work for the slice's frame has run: the bridge run the miss
// enters may end this slice and begin the next ones in place (force_interp.h,
// SliceWatch) while that work would find nothing to do and the slice runner
// would dispatch again (no forced interpretation, no hook).
[[gnu::noinline]] void dispatch_with_slice_watch(Session& s) {
    struct Context {
        Session& s;
        SliceStart start;
    } const context{s, SliceStart(s)};
    const gbaostrel::exec::SliceWatch watch{
        [](const void* c) {
            const Context& x = *static_cast<const Context*>(c);
            if (g_runtime_force_interp_hook != nullptr || !x.start.unchanged(x.s, false))
                return false;
            // The end of run_guest_slice and the start of the next one (not
            // halted, no forced interpretation: found so just now).
            end_slice(x.s);
            begin_slice(x.s);
            return true;
        },
        &context};
    struct Withdraw {
        ~Withdraw() { gbaostrel::exec::offer_slice_watch(nullptr); }
    } const withdraw;
    gbaostrel::exec::offer_slice_watch(&watch);
    runtime_dispatch(g_cpu.R[15]);
}

// Forced interpretation for the headless frame loop: step after step in one
// slice, each counted as the slice it used to be, until a step yields to the
// poll (a new frame, a stop, a break point), the CPU halts, every-instruction
// interpretation ends, or something the loop's work between slices reads
// changes: the frame counter, the save media's writes, the quit flag. The
// loop's work therefore runs at the same instruction boundaries as with one
// step per slice; between other steps it would have done nothing.
void run_forced_steps(Session& s) {
    struct Between {
        Session& s;
        SliceStart start;
        bool unchanged() const { return start.unchanged(s, true); }
    } const between{s, SliceStart(s)};
    // The steps come in runs that end at the first step that can have
    // changed any of these; the steps before it are counted unchecked. The
    // runs ask the same question themselves and go on while nothing changed.
    const gbaostrel::exec::ForcedRunWatch watch{
        [](const void* context) { return static_cast<const Between*>(context)->unchanged(); },
        &between};
    for (;;) {
        const gbaostrel::exec::ForcedSteps run =
            gbaostrel::exec::force_interp_steps(UINT64_MAX, &watch);
        if (run.yielded) {
            s.slices.slices += run.ran;
            return;
        }
        s.slices.slices += run.ran - 1;
        if (!between.unchanged()) return;
        ++s.slices.slices;
    }
}

}  // namespace

void audio_pump(Session& s) {
    // No host window in this build: the samples are drained and dropped, so the
    // output ring never backs up.
    drain_all_audio(s.bus->apu, s.run.fast_forward, AudioSink{});
}

uint64_t run_guest_slice(Session& s, bool forced_run) {
    gba::GbaBus& bus = *s.bus;
    SliceCounters& counters = s.slices;
    begin_slice(s);
    if (bus.io.halted) {
        ++counters.halted_slices;
        const uint64_t idled = gbaostrel::exec::idle_while_halted(gbaostrel::exec::kFrameCycles);
        counters.halted_cycles += idled;
        counters.last_slice_cycles += static_cast<uint32_t>(idled);
    } else if (g_runtime_force_interp_all ||
               (g_runtime_force_interp_hook &&
                g_runtime_force_interp_hook(g_cpu.R[15] & ~1u, (g_cpu.cpsr & CPSR_T_BIT) ? 1 : 0,
                                            &g_cpu))) {
        if (forced_run) {
            run_forced_steps(s);
        } else {
            runtime_force_interp_step();
        }
    } else {
        // Translated code until it yields; a pc without translation goes
        // through the dispatch miss to the interpreter bridge.
        if (counters.between_done && runtime_dispatch_goes_to_miss(g_cpu.R[15], 1) != 0) {
            dispatch_with_slice_watch(s);
        } else {
            runtime_dispatch(g_cpu.R[15]);
        }
    }
    end_slice(s);
    return counters.last_frame;
}

// The windowed run mode (windowed_mode.cpp).
int run_windowed_mode(Session& session);

int run_mode(Session& s) {
    RunConfig& config = s.config;
    if (config.tcp_port > 0) return run_tcp_stepped_mode(s);
    read_frame_dump_settings(s);
    if (config.window) return run_windowed_mode(s);

    // The headless run.
    ReplayModeActions replay_actions;
    replay_actions.apply_view = [&s](const DiagnosticFrameInput& input) {
        apply_headless_view(s, input);
    };
    if (const int status = prepare_run(s, false, replay_actions); status >= 0) return status;
    DemoInput demo = read_demo_input();
    if (s.options.touch_handler) {
        init_touch_layout(s);
        install_frame_touch_hook(s, nullptr, nullptr);
    }
    FrameDumpObserver dumps(s);
    if (!s.run.frame_dump.directory.empty()) s.ppu->set_observer(&dumps);
    if (s.replay.replaying()) {
        Session* session = &s;
        runtime_set_present_hook([session] { return replay_frame_step(*session, 'h'); });
    } else if (config.frames >= 0 && s.run.present_in_place && !demo.on &&
               !s.key_trace.replaying()) {
        std::fprintf(stderr,
                     "[gbaostrel:runtime] headless present-in-place ON (unwind at final frame "
                     "only; GBAOSTREL_PRESENT_IN_PLACE=0 to disable)\n");
        Session* session = &s;
        runtime_set_present_hook([session] {
            // The frame dump count may end the run first.
            return session->run.quit ||
                   headless_stop_hook(session->frame_counter(), session->run.start_frame,
                                      session->config.frames);
        });
    }
    frame_loop(s, demo);
    s.ppu->set_observer(nullptr);
    return shut_down(s, {});
}

}  // namespace gbaostrel
