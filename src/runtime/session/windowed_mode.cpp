// The windowed run mode: opens the host window, runs the frame loop with the
// per-frame work (present, audio, frame pump, pacing) done inside the guest
// by the present-in-place hook or by the loop itself; the shutdown closes the
// window before the last save write.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <string>

#include "gba/ppu/view_settings.h"
#include "runtime/core/dispatch.h"
#include "runtime/core/frame_pacer.h"
#include "runtime/core/guest_cpu.h"
#include "runtime/core/pending_services.h"
#include "runtime/core/runtime_clock.h"
#include "runtime/core/yield_hooks.h"
#include "runtime/host/host_window.h"
#include "runtime/host/view_geometry.h"
#include "runtime/session/environment.h"
#include "runtime/session/frame_hooks.h"
#include "runtime/session/internal_resolution.h"
#include "runtime/session/run_preparation.h"
#include "runtime/session/save_file.h"
#include "runtime/session/save_flush.h"
#include "runtime/session/savestate_files.h"
#include "runtime/session/session_diagnostics.h"
#include "runtime/session/session_state.h"
#include "runtime/session/shutdown.h"
#include "runtime/session/solar_level.h"
#include "runtime/session/tcp_debug_session.h"
#include "runtime/session/windowed_menu.h"

namespace gbaostrel {

// Drives the guest in a host window. The entry point builds one WindowedRun, opens the window,
// prepares the session, hooks callbacks into the guest runtime and enters the loop. A finished
// frame reaches frame_work either from the present hook inside a guest slice or from the loop
// after the slice; the shared last_handled_frame keeps the second caller from repeating it.
// frame_work presents, drains audio, pumps input and requests, then paces. The window must be open
// before preparation, because replay actions resize it, and the callbacks hold references to the
// WindowedRun, which has to outlive their use.
int run_windowed_mode(Session& session);

namespace {

constexpr double kConsoleFramesPerSecond = 59.72750056960583;
// The loop pumps once the idle count exceeds this value, so on the 512th pass in a row that brings
// no unhandled frame.
constexpr uint32_t kIdlePassesBeforePump = 511;
constexpr int32_t kGyroLimit = 1536;

// State of one windowed run, built around a borrowed Session. The flush callback captures `this`
// and uses `writer`, so the object must stay at one address, and `writer` has to remain declared
// before `flush`.
struct WindowedRun {
    explicit WindowedRun(Session& run_session)
        : s(run_session),
          writer{&run_session.bus->save, &run_session.config, nullptr},
          flush{&run_session.save_flush_state, &run_session.bus->save,
                [this] { return write_save_file(writer); },
                run_session.autosave_state.enabled ? &run_session.autosave_state : nullptr} {}

    Session& s;
    HostWindow window;
    WindowedMenu menu;
    FramePacer pacer;
    SaveWriter writer;
    SaveFlushContext flush;
    ObserveServer observe;  // --tcp-observe: its machine work is done here
    // While fast-forwarding, one frame in this many is presented and paced. It is kept within 2 to
    // 10, which also keeps it nonzero as the divisor in frame_work.
    int fast_forward_multiplier = 4;
    // Makes a nested pause_wait return at once instead of starting a second wait loop.
    bool in_pause_wait = false;
    bool window_driven = false;  // the view follows the window's drawable
    bool view_hooks_installed = false;
};

// Keeps what stands before the last slash: "/opt/game/run" gives "/opt/game", "/run" gives "/",
// and a bare "run" gives ".".
std::string config_directory(const std::string& program_path) {
    const size_t slash = program_path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return program_path.substr(0, slash);
}

// The game does not offer the assist tools, or the player has them on.
bool assist_tools_allowed(const WindowedRun& w) {
    return !w.s.options.assist_tools_supported || w.menu.context.assist_enabled;
}

bool has_margins(const gba::GbaPpu& ppu) {
    return ppu.margin_left() || ppu.margin_right() || ppu.margin_top() || ppu.margin_bottom();
}

// Carries a view request out on the picture unit, the window, the touch
// layout and the shared view settings; true when the view changed.
bool apply_view_geometry(WindowedRun& w, ViewRequest request) {
    Session& s = w.s;
    const RunOptions& options = s.options;
    // The hook gets a pointer and may rewrite the request, so it has to run before the size
    // comparison. The zeros stand in place of a drawable size, which this function does not know.
    if (options.view_settings_hook) options.view_settings_hook(&request, 0, 0);
    // Just the total size is compared: a request with the same width and height but differently
    // split margins changes nothing.
    if (request.width == s.view_width() && request.height == s.view_height()) return false;
    // The surface is resized first because it can fail; at this point the picture unit, margins
    // and shared settings still describe the old view.
    if (!w.window.resize_surface(static_cast<int>(request.width), static_cast<int>(request.height)))
        return false;
    gba::GbaPpu& ppu = *s.ppu;
    ppu.set_view_margins(request.left, request.right, request.top, request.bottom);
    // The margins are read back from the picture unit, not taken from the request, so window and
    // picture unit agree on the values actually in force.
    w.window.set_view_margins(
        static_cast<int>(ppu.margin_left()), static_cast<int>(ppu.margin_right()),
        static_cast<int>(ppu.margin_top()), static_cast<int>(ppu.margin_bottom()));
    if (options.touch_handler) init_touch_layout(s);
    gba::PpuViewSettings& view = gba::ppu_view_settings();
    view.margin_left = ppu.margin_left();
    view.margin_right = ppu.margin_right();
    view.view_width = static_cast<int32_t>(ppu.view_width());
    view.margin_max = std::max(view.margin_left, view.margin_right);
    s.config.view_width = static_cast<int32_t>(ppu.view_width());
    // The hooks go in the first time a view has margins; the flag stops later resizes from
    // installing them again.
    if (has_margins(ppu) && options.install_view_hooks && !w.view_hooks_installed) {
        w.view_hooks_installed = true;
        options.install_view_hooks();
    }
    call_game_frame_hook(s);
    // Three bytes per pixel: a 240x160 view needs 115200 bytes. The buffer is cleared because the
    // old contents have another row length.
    s.present_buffer.assign(static_cast<size_t>(ppu.view_width()) * ppu.view_height() * 3, 0);
    return true;
}

// The view a window-driven (adaptive) run asks for at the current drawable.
bool update_resize_driven_view(WindowedRun& w) {
    Session& s = w.s;
    const RunOptions& options = s.options;
    if (!w.window.is_open()) return false;
    // The second byte becomes the window's view hint. A nonzero first byte skips the adaptive
    // sizing below, so the request keeps its default values. Without a callback both stay 0.
    uint8_t answer[2] = {0, 0};
    if (options.view_hint_callback) options.view_hint_callback(answer);
    w.window.set_view_hint(answer[1] != 0);
    ViewRequest fixed;
    bool follows_window = false;
    // A change to a fixed view is applied at once and ends the call. A change to following the
    // window falls through, so the new size is worked out in this same call.
    if (take_view_mode_change(w.menu, options, &follows_window, &fixed)) {
        w.window_driven = follows_window;
        w.window.set_resize_driven(follows_window);
        if (!follows_window) return apply_view_geometry(w, fixed);
    }
    if (!w.window_driven) return false;
    int dw = 0, dh = 0;
    if (!w.window.drawable_size(&dw, &dh)) return false;
    ViewRequest request;
    if (!answer[0]) {
        gbaostrel::host::AdaptiveViewInputs inputs;
        inputs.drawable_w = dw;
        inputs.drawable_h = dh;
        inputs.max_view_width = options.max_adaptive_view_width;
        inputs.view_height = options.view_height;
        inputs.density = s.config.view_density;
        inputs.px_per_mm = w.window.px_per_mm();
        inputs.density_factor = options.view_density_factor;
        inputs.zoom = s.config.view_zoom;
        const gbaostrel::host::ViewSize size = gbaostrel::host::adaptive_view_size(inputs);
        const gbaostrel::host::ViewMargins margins =
            gbaostrel::host::split_view_margins(size.width, size.height);
        // The values are positional: width, left, right, then height, top, bottom.
        request = {size.width,  margins.left, margins.right,
                   size.height, margins.top,  margins.bottom};
        if (options.view_settings_hook) options.view_settings_hook(&request, dw, dh);
    }
    // False while the size stays the same, which keeps the message below from being printed on
    // every presented frame.
    const bool changed = apply_view_geometry(w, request);
    if (changed && !s.config.quiet) {
        std::fprintf(
            stderr,
            "[gbaostrel:runtime] resize-driven view: drawable=%dx%d logical=%ux%u margins=%u/%u\n",
            dw, dh, s.view_width(), s.view_height(), s.ppu->margin_left(), s.ppu->margin_right());
    }
    return changed;
}

bool open_window(WindowedRun& w) {
    Session& s = w.s;
    const RunConfig& config = s.config;
    const RunOptions& options = s.options;
    // 240 is the console's own screen width, so a maximum of 240 or less leaves no room to widen
    // the view and the run stays fixed.
    w.window_driven =
        config.resize_view && options.extended_view_opt_in && options.max_adaptive_view_width > 240;
    // A run that starts with margins is marked as having its hooks, so apply_view_geometry will
    // not call install_view_hooks for it later.
    w.view_hooks_installed = has_margins(*s.ppu) && options.install_view_hooks;
    const char* title = (options.title && *options.title) ? options.title : "gbaostrel";
    if (!w.window.open(
            config.scale, static_cast<int>(s.view_width()), static_cast<int>(s.view_height()),
            title, config.screen.empty() ? nullptr : config.screen.c_str(), config.linear_filter,
            config.sharp_filter, w.window_driven, options.window_resizable != 0)) {
        return false;
    }
    const std::string dir = config_directory(s.program_path);
    w.window.load_input_config(dir.c_str(), options.assist_tools_default != 0,
                               options.fast_forward_default);
    w.window.set_touch_policy(options.touch_handler != nullptr,
                              static_cast<int>(options.touch_claims), options.touch_pad_default,
                              config.touch_emulation);
    w.window.load_touch_audio_settings(dir.c_str());
    const bool offer_enhanced_audio = apply_saved_enhanced_audio(w.window, s.bus->apu);
    w.window.set_overlay_painter(options.overlay_painter);
    w.window.set_view_margins(
        static_cast<int>(s.ppu->margin_left()), static_cast<int>(s.ppu->margin_right()),
        static_cast<int>(s.ppu->margin_top()), static_cast<int>(s.ppu->margin_bottom()));
    if (config.fullscreen != 0) w.window.set_fullscreen_mode(config.fullscreen);
    w.window.set_volume(static_cast<int>(config.volume));
    w.window.set_fps_readout(options.fps_readout_default != 0);
    w.fast_forward_multiplier = std::clamp(w.window.fast_forward_multiplier(), 2, 10);
    // The view mode handed to the menu: 2 follows the window, 1 is a fixed view wider than 240, 0
    // is the console's width.
    attach_runtime_menu(w.menu, s, w.window, w.window_driven ? 2 : (s.view_width() > 240 ? 1 : 0),
                        offer_enhanced_audio);
    update_resize_driven_view(w);
    // Needed even after the call above, which leaves the buffer alone when the view did not
    // change.
    s.present_buffer.assign(static_cast<size_t>(s.view_width()) * s.view_height() * 3, 0);
    w.pacer.init(kConsoleFramesPerSecond);
    w.pacer.unthrottled = config.uncapped ? 1 : 0;
    w.pacer.reset_deadline();
    return true;
}

// The last complete frame, or (right after a view change, before the
// picture unit has finished a frame of the new size) the frame drawn again
// from the current video memory and registers.
void present_current_frame(WindowedRun& w) {
    Session& s = w.s;
    const size_t bytes = static_cast<size_t>(s.view_width()) * s.view_height() * 3;
    if (s.present_buffer.size() != bytes) s.present_buffer.assign(bytes, 0);
    gba::GbaBus& bus = *s.bus;
    // Comes before the picture is asked for, so a changed resolution setting takes effect on this
    // frame.
    apply_internal_resolution(s);
    const HdPicture hd = internal_resolution_picture(s);
    // A high-resolution picture goes to the window with its own dimensions and bypasses
    // present_buffer, which then keeps its earlier contents.
    if (hd.pixels != nullptr) {
        ++s.hd_presented;
        w.window.present_frame(hd.pixels, static_cast<int>(hd.width), static_cast<int>(hd.height));
        return;
    }
    if (s.ppu->frame_ready() && s.ppu->presented_frame()) {
        std::copy_n(s.ppu->presented_frame(), bytes, s.present_buffer.begin());
    } else {
        // Offset 0 is the display control register; the rest of the picture comes from the
        // registers and video memory as they stand now, not as they were line by line.
        s.ppu->render_frame(s.present_buffer.data(), bus.io.read16(0), bus.io.regs, bus.vram,
                            bus.oam, bus.palette);
    }
    w.window.present_logical(s.present_buffer.data());
}

// frame_work calls this for skipped frames too, so samples do not pile up in the sound unit during
// fast-forward.
void push_frame_audio(WindowedRun& w) {
    HostWindow& window = w.window;
    drain_all_audio(w.s.bus->apu, w.s.run.fast_forward,
                    [&window](const int16_t* samples, size_t count, uint32_t rate_hz) {
                        window.push_audio(samples, count, rate_hz);
                    });
}

void apply_gyro(WindowedRun& w, const HostInput& input) {
    gba::GbaBus& bus = *w.s.bus;
    if (!bus.gyro.enabled()) return;
    // Mouse movement takes precedence over the motion sensor. With a calibration of 1.0, a mouse
    // step of 10 gives a rate of 250, while 100 gives 2500 and is clamped to 1536.
    const double raw = input.mouse_dx_valid ? input.mouse_dx * 25.0 : -128.0 * input.gyro_z;
    const double scaled = std::trunc(raw * w.s.gyro_calibration);
    bus.gyro.set_rate(static_cast<int32_t>(std::clamp<double>(scaled, -kGyroLimit, kGyroLimit)));
}

void apply_solar_hotkeys(const WindowedRun& w, const HostInput& input) {
    if (!w.s.bus->solar.enabled()) return;
    // Releasing the override wins over a brighter or dimmer press in the same poll.
    if (input.solar_live) {
        set_fixed_solar_level(-1);
        std::printf("solar_override=off (%s)\n", w.s.options.solar_level_provider
                                                     ? "game provider resumes"
                                                     : "no provider, sensor dark");
        std::fflush(stdout);
        return;
    }
    // True when neither key is pressed and also when both are, so opposite presses cancel out.
    if (input.solar_brighter == input.solar_dimmer) return;
    const int current = fixed_solar_level();  // index 0..8, -1 none
    // Works on the displayed level 1..9, one above the stored index. From index 4, brighter gives
    // 6 and stores 5; dimmer gives 4 and stores 3. With no override, brighter starts at 1 and
    // dimmer at 9. At level 9, brighter gives 10 and is clamped back.
    int level = current < 0 ? (input.solar_brighter ? 1 : 9)
                            : current + 1 + (input.solar_brighter ? 1 : -1);
    level = std::clamp(level, 1, 9);
    set_fixed_solar_level(level - 1);
    std::printf("solar_level=%d/9 brightness=%u (override; SolarLive releases)\n", level,
                static_cast<unsigned>(kSolarLevels[level - 1]));
    std::fflush(stdout);
}

// Flushes the save and writes the suspend state; on going to the background
// waits until the program is in the foreground again.
void handle_life_cycle(WindowedRun& w, const HostInput& input) {
    Session& s = w.s;
    const char* event_word = input.background ? "entering background" : "terminating";
    // The save goes out before the suspend state, whose writer is given the outcome as a word.
    const int save = write_save_file(w.writer);
    const char* save_word = save == 1 ? "written" : (save == 2 ? "FAILED" : "unchanged");
    s.keep_suspend_marker =
        write_suspend(s.savestates, s.config, event_word, save_word, s.frame_counter());
    if (!input.background) {
        s.bus->apu.report_mp2k_shadow("terminating");
        write_session_diagnostics(s.options, "terminating", s.frame_counter());
        return;
    }
    // True means the program is in front again: the suspend marker has served its purpose and is
    // removed, and the deadline restarts so the time away is not counted as lateness. Otherwise
    // the run ends with the marker setting left as write_suspend returned it.
    if (w.window.suspend_while_backgrounded()) {
        clear_suspend_marker(s.config);
        s.keep_suspend_marker = false;
        w.pacer.reset_deadline();
    } else {
        s.run.quit = true;
    }
}

// After a state load at the frame pump: back to the loop, the loaded
// frame counted as not yet handled.
void after_state_load(WindowedRun& w) {
    Session& s = w.s;
    runtime_request_present_unwind();
    s.run.last_handled_frame = s.frame_counter() - 1;
    w.pacer.reset_deadline();
    // The stored rewind states belong to the timeline just left, so stepping back into them would
    // undo the load.
    w.menu.rewind.clear(s.frame_counter());
}

void serve_slot_requests(WindowedRun& w, int save_slot, int load_slot) {
    Session& s = w.s;
    if (!assist_tools_allowed(w)) return;
    // Slots count from 1; 0 means no request. Saving comes before the replay test because it does
    // not alter the running machine, while loading does.
    if (save_slot > 0) save_state_slot(s.savestates, s.config, save_slot);
    // A replay being verified keeps to the recorded timeline.
    if (s.replay.replaying()) return;
    if (load_slot > 0 && load_state_slot(
                             s.savestates, s.config, load_slot, [] { return g_cpu.R[15]; },
                             [&s] { return s.frame_counter(); }))
        after_state_load(w);
}

// `replay_start`: this frame is the replay session's start frame, whose
// input the recording already holds.
void frame_pump(WindowedRun& w, bool replay_start = false) {
    // Also called before the first slice, on idle passes and repeatedly while paused, so a call
    // does not imply that a new frame has passed.
    Session& s = w.s;
    RunState& run = s.run;
    if (assist_tools_allowed(w)) capture_rewind_state(w.menu, s);
    const HostInput input = w.window.poll_events();
    const AssistRequests script = fire_assist_script(s.assist_script);
    // Events are polled even during a replay, so quit and window keys still work; just the key
    // register and the gyro are withheld, since live values would overwrite recorded ones.
    const bool live_input = !s.key_trace.replaying() && !s.replay.replaying() &&
                            !(replay_start && s.replay.capturing());
    if (live_input) {
        s.bus->io.set_keyinput(input.keys);
        apply_gyro(w, input);
    }
    // 0x130 is the key input register. Reading it back records what the guest will see, whether it
    // came from the host or a replay.
    record_key_trace(s.key_trace, s.frame_counter(), s.bus->io.load16(0x130));
    if (input.quit) run.quit = true;
    if (input.background || input.terminating) handle_life_cycle(w, input);
    if (!s.replay.replaying()) apply_solar_hotkeys(w, input);

    w.fast_forward_multiplier = std::clamp(w.menu.context.fast_forward_speed, 2, 10);
    const bool fast_wish = input.turbo_held || s.assist_script.fast_forward;
    // Worked out afresh on each pump, so letting go of the turbo key, or turning the assist tools
    // off, ends fast-forward here.
    run.fast_forward = (fast_wish || w.menu.context.fast_forward) && assist_tools_allowed(w);
    if (input.fullscreen_toggle) {
        // Leaving full screen selects 0; entering it uses the configured mode. With a configured
        // mode of 2 the key alternates between 0 and 2, with 0 configured between 0 and 1.
        const int preferred = s.config.fullscreen != 0 ? s.config.fullscreen : 1;
        w.window.set_fullscreen_mode(w.window.fullscreen_mode() != 0 ? 0 : preferred);
    }
    if (input.pause_toggle) {
        run.paused = !run.paused;
        if (!run.paused) w.pacer.reset_deadline();
    }
    if (input.window_bigger) w.window.change_window_scale(+1);
    if (input.window_smaller) w.window.change_window_scale(-1);
    if (input.volume_up) w.window.set_volume(w.window.volume() + 10);
    if (input.volume_down) w.window.set_volume(w.window.volume() - 10);
    if (input.perf_toggle) w.window.set_fps_readout(!w.window.fps_readout());
    const MenuRequests menu = take_menu_requests(w.menu);
    if (menu.quit) run.quit = true;
    const int save_slot = script.save_slot > 0 ? script.save_slot : input.save_slot;
    const int load_slot = script.load_slot > 0 ? script.load_slot : input.load_slot;
    // The menu's slot wins over the script's, and the script's over the key's: 3, 2 and 1
    // respectively yield slot 3.
    serve_slot_requests(w, menu.save_slot > 0 ? menu.save_slot : save_slot,
                        menu.load_slot > 0 ? menu.load_slot : load_slot);
    // The request is served last in the condition, so a disallowed or replaying run does not touch
    // the rewind history.
    if ((input.rewind_step || script.rewind || menu.rewind) && assist_tools_allowed(w) &&
        !s.replay.replaying() && serve_rewind_request(w.menu, s)) {
        w.pacer.reset_deadline();
    }
    // Comes last, so the observe server's work sees the machine after this pump's input and state
    // loads.
    w.observe.pump();
}

// A signal can cut nanosleep short; it then reports the time left, and the loop sleeps for that
// remainder.
void sleep_10ms() {
    timespec wanted{0, 10 * 1000 * 1000};
    timespec left{};
    while (nanosleep(&wanted, &left) != 0) wanted = left;
}

// While paused the window keeps presenting the last frame and pumping events.
void pause_wait(WindowedRun& w) {
    RunState& run = w.s.run;
    if (run.quit || w.in_pause_wait) return;
    w.in_pause_wait = true;
    // windowed_loop calls this on each pass. Resetting the deadline without having waited would
    // restart the pacing every time and undo the speed limit.
    bool waited = false;
    while (run.paused && !run.quit) {
        frame_pump(w);
        present_current_frame(w);
        sleep_10ms();
        waited = true;
    }
    if (waited) w.pacer.reset_deadline();
    w.in_pause_wait = false;
}

// The per-frame work, once per frame counter value. `in_place`: called from
// the present hook inside the guest, which also applies the save policy.
bool frame_work(WindowedRun& w, uint64_t frame, bool in_place) {
    Session& s = w.s;
    RunState& run = s.run;
    // With the hook installed, the loop meets frames already handled inside the slice; this test
    // also stops a repeated hook call. The returned quit flag is the hook's answer to the guest
    // runtime.
    if (frame == run.last_handled_frame) return run.quit;
    const uint64_t previous = run.last_handled_frame;
    // Asked before end_frame() closes the frame, and kept for the pump and the input replay
    // further down.
    const bool replay_start = s.replay.is_start_frame();
    s.replay.end_frame();
    // The six stamps bound five phases: view update, presenting, audio, save flush with pump, and
    // the rest including pause and pacing. They are taken only when a ring exists.
    uint64_t stamps[6] = {};
    FramePhaseRing* phase = s.frame_phase.get();
    if (phase) stamps[0] = frame_phase_now_ns();
    // With a multiplier of 4, frames 0, 4 and 8 are shown and those between are not. Pacing is
    // skipped along with the picture, so one frame period covers four guest frames.
    const bool present =
        !run.fast_forward || frame % static_cast<uint64_t>(w.fast_forward_multiplier) == 0;
    if (present) update_resize_driven_view(w);
    if (phase) stamps[1] = frame_phase_now_ns();
    if (present) present_current_frame(w);
    if (phase) stamps[2] = frame_phase_now_ns();
    push_frame_audio(w);
    if (phase) stamps[3] = frame_phase_now_ns();
    // The loop does its own flush and pause check on each pass, so these steps belong to the
    // in-place path, where the guest may not return to the loop for a long time.
    if (in_place) save_flush(w.flush, frame);
    widened_view_frame_work(s);
    frame_pump(w, replay_start);
    if (phase) stamps[4] = frame_phase_now_ns();
    if (in_place) pause_wait(w);
    if (s.key_trace.replaying() && !(replay_start && s.replay.capturing())) apply_input_replay(s);
    run.last_handled_frame = frame;
    // After the frame is marked handled: a replayed checkpoint load marks
    // the restored frame handled itself.
    s.replay.frame_input(in_place ? 'h' : 'l');
    if (s.replay.replaying() && (s.replay.ended() || s.replay.failed())) run.quit = true;
    if (present) {
        ++run.presented;
        // Counts presented frames, not guest frames, so fast-forward stretches the run. A negative
        // limit means none; 0 still lets one frame through.
        if (s.config.frames >= 0 && run.presented >= s.config.frames) run.quit = true;
        // Going from frame 100 to 103 gives three periods to wait. The first frame, or a counter
        // that a state load moved back, counts as one, since the subtraction would wrap around.
        const uint64_t advanced =
            (previous == UINT64_MAX || frame <= previous) ? 1 : frame - previous;
        w.pacer.pace(advanced);
    }
    if (phase) {
        stamps[5] = frame_phase_now_ns();
        record_frame_phase(*phase, frame, stamps);
    }
    return run.quit;
}

void windowed_loop(WindowedRun& w) {
    Session& s = w.s;
    RunState& run = s.run;
    runtime_mark_host_stack_base();
    // Put in before the first pump, so the key trace records the replayed keys from the start.
    if (s.key_trace.replaying()) apply_input_replay(s);
    frame_pump(w);
    s.loop_start = std::chrono::steady_clock::now();
    // A limit of 0 ends after the first pump without running the guest, a positive one counts
    // passes, and a negative one does not limit the loop.
    if (run.step_limit == 0) return;
    uint64_t passes = 0;
    uint32_t idle = 0;
    while (!run.quit) {
        pause_wait(w);
        if (run.quit) break;
        const uint64_t frame = run_guest_slice(s);
        if (s.key_trace.replaying() && !s.replay.capturing()) apply_input_replay(s);
        if (frame == run.last_handled_frame) {
            // Keeps the window responsive when the guest goes long without finishing a frame, for
            // example with its display loop stalled.
            if (++idle > kIdlePassesBeforePump) {
                frame_pump(w);
                idle = 0;
            }
        } else {
            frame_work(w, frame, false);
            idle = 0;
        }
        wram_trace_frame(s.wram_trace, s.frame_counter());
        save_flush(w.flush, frame);
        ++passes;
        if (run.step_limit > 0 && passes == static_cast<uint64_t>(run.step_limit)) break;
    }
}

}  // namespace

int run_windowed_mode(Session& s) {
    WindowedRun w(s);
    if (!open_window(w)) {
        runtime_reset_stacks();
        return 1;
    }
    ReplayModeActions replay_actions;
    replay_actions.apply_view = [&w](const DiagnosticFrameInput& input) {
        apply_view_geometry(w, {input.view_width, input.margin_left, input.margin_right,
                                input.view_height, input.margin_top, input.margin_bottom});
    };
    replay_actions.after_state_replaced = [&w] {
        w.pacer.reset_deadline();
        w.menu.rewind.clear(w.s.frame_counter());
    };
    // A status of 0 or more is the program's exit status and ends the run here; a negative one
    // means carry on.
    if (const int status = prepare_run(s, true, replay_actions); status >= 0) return status;
    // Handles window events alone, not a full frame_pump, so no state load or save request is
    // served from inside this hook.
    runtime_set_host_pump_hook([&w] { w.window.pump_events(); });
    if (s.run.present_in_place) {
        std::fprintf(
            stderr,
            "[gbaostrel:runtime] present-in-place ON (frame-boundary resume misses eliminated "
            "structurally; GBAOSTREL_PRESENT_IN_PLACE=0 to disable)\n");
        runtime_set_present_hook([&w] { return frame_work(w, w.s.frame_counter(), true); });
    }
    install_frame_touch_hook(s, &w.menu, &w.window);
    // A state loaded through the observe server gets the same follow-up as a slot load.
    if (s.config.tcp_observe_port > 0)
        w.observe.start(s, s.config.tcp_observe_port, [&w] { after_state_load(w); });
    windowed_loop(w);
    // The server stops before shutdown begins, while the session it was started with is still
    // whole.
    w.observe.stop();
    // The menu is detached while the window it is attached to is still open.
    return shut_down(s, {"bounded_window", [&w] {
                             detach_runtime_menu(w.menu, w.window);
                             w.window.close();
                         }});
}

}  // namespace gbaostrel
