/*
 * Ties the in-game menu, the rewind history and touch input to the session of a windowed run. The
 * menu's callbacks leave their wishes in the settings context; the frame pump collects them
 * through the take functions, which clear what they hand over, and then acts on them. Touch input
 * takes another path: a VBlank hook passes the frame's touches to the game's handler and writes
 * the keys it returns to the machine's IO. The menu has to be attached before its requests mean
 * anything and detached while the window still exists.
 */
#include "runtime/session/windowed_menu.h"

#include <algorithm>
#include <cstdio>

#include "gba/apu/gba_apu.h"
#include "runtime/core/yield_hooks.h"
#include "runtime/host/host_window.h"
#include "runtime/host/touch_state.h"
#include "runtime/host/view_geometry.h"
#include "runtime/session/environment.h"
#include "runtime/session/game_touch_frame.h"
#include "runtime/session/menu_description.h"
#include "runtime/session/savestate_io.h"
#include "runtime/session/session_state.h"

namespace gbaostrel {

void attach_runtime_menu(WindowedMenu& m, Session& s, HostWindow& window, int32_t view_mode,
                         bool offer_enhanced_audio) {
    const RunOptions& o = s.options;
    // The context keeps addresses inside the session, its bus and the window, so these must stay
    // in place while the menu is attached. It is filled before the description, which is built
    // from it.
    RuntimeSettingsContext& c = m.context;
    c.window = &window;
    c.apu = &s.bus->apu;
    c.gyro_sensitivity = &s.config.gyro_sensitivity;
    c.resolution_scale = &s.config.internal_resolution;
    c.view_mode = view_mode;
    c.state_slot_count = menu_state_slot_count(o);
    c.assist_supported = o.assist_tools_supported != 0;
    c.assist_enabled = window.assist_tools_enabled();
    // A multiplier of 1 becomes 2 here, and 16 becomes 10.
    c.fast_forward_speed = std::clamp(window.fast_forward_multiplier(), 2, 10);
    c.options = &o;
    const MenuDescription description = describe_runtime_menu(o, &c, offer_enhanced_audio);
    m.menu = runtime_menu_create(&description.desc);
    c.menu = m.menu;
    window.set_runtime_menu(m.menu);
    m.rewind.configure(o.rewind_seconds, o.rewind_interval_frames);
}

bool apply_saved_enhanced_audio(const HostWindow& window, gba::GbaApu& apu) {
    // Read before the saved choice is applied: a mixer armed at load with a saved choice of off
    // still gives true, even when the switch below disarms it.
    const bool armed_at_load = apu.mp2k_shadow_armed();
    bool enhanced = false;
    if (window.saved_enhanced_audio(&enhanced) && !env_text("GBAOSTREL_AUDIO_SHADOW"))
        apu.set_mp2k_shadow_enabled(enhanced);
    return armed_at_load || apu.mp2k_shadow_armed();
}

void detach_runtime_menu(WindowedMenu& m, HostWindow& window) {
    // The window lets go of the menu first, so it never holds a pointer to a destroyed one.
    window.set_runtime_menu(nullptr);
    runtime_menu_destroy(m.menu);
    m.menu = nullptr;
    m.context.menu = nullptr;
}

bool take_view_mode_change(WindowedMenu& m, const RunOptions& o, bool* window_driven,
                           ViewRequest* request) {
    RuntimeSettingsContext& c = m.context;
    if (!c.view_mode_changed) return false;
    c.view_mode_changed = false;
    *window_driven = c.view_mode == 2;
    // The window decides the size in this mode, so *request is left unwritten.
    if (*window_driven) return true;
    uint32_t width = 240;
    // A limit of 320 gives a width of 284, one of 260 gives 260, and one of 200 gives 240.
    if (c.view_mode == 1) width = std::clamp<uint32_t>(o.max_view_width, 240, 284);
    const uint32_t cap = std::max<uint32_t>(o.max_view_width, 240);
    if (cap <= 1280) width = std::min(width, cap);
    const host::ViewMargins margins = host::split_view_margins(width, 160);
    *request = {width, margins.left, margins.right, 160, margins.top, margins.bottom};
    return true;
}

MenuRequests take_menu_requests(WindowedMenu& m) {
    RuntimeSettingsContext& c = m.context;
    MenuRequests r{c.pending_save_slot, c.pending_load_slot, c.quit_requested, c.rewind_requested};
    // Slot 0 means no request. Without the clearing, one menu choice would be served again on
    // every later call.
    c.pending_save_slot = c.pending_load_slot = 0;
    c.quit_requested = c.rewind_requested = false;
    return r;
}

void capture_rewind_state(WindowedMenu& m, Session& s) {
    std::string error;
    const bool captured = m.rewind.capture_if_due(
        s.frame_counter(),
        [&s](std::vector<uint8_t>* bytes, std::string* why) {
            return save_state_bytes(s, bytes, why);
        },
        &error);
    // A failed capture is only reported; the game goes on.
    if (!captured)
        std::fprintf(stderr, "[gbaostrel:runtime] rewind capture failed: %s\n", error.c_str());
}

bool serve_rewind_request(WindowedMenu& m, Session& s) {
    std::string error;
    uint64_t loaded = 0;
    const RewindHistory::Result result = m.rewind.rewind(
        s.frame_counter(),
        [&s](const std::vector<uint8_t>& bytes, std::string* why) {
            return load_state_bytes(s, bytes.data(), bytes.size(), why);
        },
        &loaded, &error);
    switch (result) {
        case RewindHistory::Result::NotReady:
            std::fprintf(stderr, "[gbaostrel:runtime] rewind history is not ready yet\n");
            return false;
        case RewindHistory::Result::Failed:
            std::fprintf(stderr, "[gbaostrel:runtime] rewind failed: %s\n", error.c_str());
            return false;
        case RewindHistory::Result::Loaded:
            break;
    }
    runtime_request_present_unwind();
    // The counter is read again after the load. At frame 500 this stores 499, so frame 500 still
    // counts as not yet handled.
    s.run.last_handled_frame = s.frame_counter() - 1;
    std::printf("rewind_loaded frame=%llu\n", static_cast<unsigned long long>(loaded));
    std::fflush(stdout);
    return true;
}

void init_touch_layout(Session& s) {
    const gba::GbaPpu& ppu = *s.ppu;
    TouchLayout layout;
    // A view of 240 by 160 gives 960 by 640 here, while the margins below stay in view pixels.
    layout.drawable_w = layout.layout_w = static_cast<int32_t>(ppu.view_width() * 4);
    layout.drawable_h = layout.layout_h = static_cast<int32_t>(ppu.view_height() * 4);
    layout.scale = 4;
    layout.view_w = static_cast<int32_t>(ppu.view_width());
    layout.view_h = static_cast<int32_t>(ppu.view_height());
    layout.margin_left = ppu.margin_left();
    layout.margin_right = ppu.margin_right();
    layout.margin_top = ppu.margin_top();
    layout.margin_bottom = ppu.margin_bottom();
    layout.px_per_mm = 16.0f;
    touch_state().set_layout(layout);
}

void install_frame_touch_hook(Session& s, const WindowedMenu* m, const HostWindow* window) {
    if (!s.options.touch_handler) return;
    std::printf("touch_policy=ENABLED claims=0x%x%s\n",
                static_cast<unsigned>(s.options.touch_claims),
                s.key_trace.replaying() ? " (suspended: input replay)" : "");
    std::fflush(stdout);
    Session* session = &s;
    // The hook keeps plain pointers, so the session, the menu and the window must outlive it or it
    // must be replaced first. The menu and the window may be null.
    runtime_set_vblank_hook([session, m, window] {
        Session& run = *session;
        TouchState& touch = touch_state();
        const uint64_t frame = run.frame_counter();
        // Pumped ahead of the menu and replay check, so the touch script keeps advancing in frames
        // where the handler is not called.
        const TouchFrameInput input = touch.pump_script(frame, touch_clock_ms());
        gba::GbaIo& io = run.bus->io;
        const uint16_t player = io.key_player;
        // A GBA key bit is 0 while the key is held, so 0x3FF means all ten are released.
        uint16_t keys = 0x3FF;
        // Under the menu, and while a key-input trace plays, the touch keys rest.
        if (!(m && runtime_menu_is_open(m->menu)) && !run.key_trace.replaying()) {
            const TouchLayout l = touch.layout();
            GameTouchFrame f{};
            f.frame = frame;
            f.clock_ms = input.clock_ms;
            f.player_keys = player;
            f.view_width = l.view_w;
            f.view_height = l.view_h;
            f.margin_left = static_cast<int32_t>(run.ppu->margin_left());
            f.margin_right = static_cast<int32_t>(run.ppu->margin_right());
            f.margin_top = static_cast<int32_t>(run.ppu->margin_top());
            f.margin_bottom = static_cast<int32_t>(run.ppu->margin_bottom());
            f.drawable_width = l.drawable_w;
            f.drawable_height = l.drawable_h;
            f.layout_x = l.layout_x;
            f.layout_y = l.layout_y;
            f.layout_width = l.layout_w;
            f.layout_height = l.layout_h;
            f.scale = l.scale;
            f.px_per_mm = l.px_per_mm;
            // View pixels per millimetre: a view 240 wide on a layout 960 wide at 16 pixels per
            // millimetre gives 4. The fallback for an empty layout takes the same quarter.
            f.game_px_per_mm = l.layout_w > 0 ? static_cast<float>(l.view_w) * l.px_per_mm /
                                                    static_cast<float>(l.layout_w)
                                              : l.px_per_mm * 0.25f;
            std::copy(std::begin(l.insets), std::end(l.insets), f.insets);
            f.pad_visible = window && window->touch_pad_visible();
            // These pointers lead into `input`, a local of this call, so the handler must not keep
            // them.
            f.events = input.events.data();
            f.event_count = input.events.size();
            f.gestures = input.gestures.data();
            f.gesture_count = input.gestures.size();
            f.pointers = input.pointers.data();
            f.pointer_count = input.pointers.size();
            keys = run.options.touch_handler(&f) & 0x3FF;
        }
        // Written on every VBlank, so keys held by touch are released once the menu opens.
        io.set_touch_keyinput(keys);
        // With 0 meaning held, the AND holds a key that either source holds: 0x3FE and 0x3F7 give
        // 0x3F6.
        touch.push_key_synth_sample(
            {frame, player, keys, static_cast<uint16_t>(player & keys & 0x3FF)});
    });
}

}  // namespace gbaostrel
