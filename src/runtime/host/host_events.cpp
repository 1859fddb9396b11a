// HostWindow::poll_events: drains SDL's event queue once per frame into a
// HostInput (key mask, hotkey edges, assist inputs, slot requests, mouse and
// gyro motion, quit and life-cycle signals), routing events to the in-game
// menu on the way.
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>

#include "runtime/host/host_window.h"
#include "runtime/host/host_window_impl.h"
#include "runtime/host/runtime_menu.h"
#include "runtime/host/touch_state.h"

using gbaostrel::host::InputBindings;

namespace {

// Set by host_window_request_menu and consumed in poll_events. Being atomic, it can be raised from
// another thread, while the menu itself is opened inside the poll.
std::atomic<bool> g_menu_requested{false};

// Just under half of an axis's travel of about 32,767, so small stick movements do not count as a
// press.
constexpr int kAxisThreshold = 15999;

// Console key bits of the fixed controller bindings.
struct PadKey {
    SDL_GameControllerButton button;
    int bit;
};
constexpr PadKey kPadKeys[] = {
    {SDL_CONTROLLER_BUTTON_A, 0},
    {SDL_CONTROLLER_BUTTON_B, 1},
    {SDL_CONTROLLER_BUTTON_BACK, 2},
    {SDL_CONTROLLER_BUTTON_START, 3},
    {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, 4},
    {SDL_CONTROLLER_BUTTON_DPAD_LEFT, 5},
    {SDL_CONTROLLER_BUTTON_DPAD_UP, 6},
    {SDL_CONTROLLER_BUTTON_DPAD_DOWN, 7},
    {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, 8},
    {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, 9},
};

// Merges SDL's keyboard snapshot with the state track_key gathers from events; a key is down if
// either says so. It holds a reference and a pointer, so it is meant for use within one poll.
struct KeyState {
    const uint8_t* sdl_state;
    int count;
    const std::array<bool, SDL_NUM_SCANCODES>& from_events;

    bool down(int scancode) const {
        if (scancode <= 0 || scancode >= 512) return false;
        // The snapshot's own length is checked before indexing, since SDL reports it at run time.
        if (scancode < count && sdl_state[scancode]) return true;
        return scancode < SDL_NUM_SCANCODES && from_events[static_cast<size_t>(scancode)];
    }
};

void track_key(HostWindow::Impl& w, const SDL_Event& event) {
    if (event.type == SDL_KEYDOWN || event.type == SDL_KEYUP) {
        const int scancode = event.key.keysym.scancode;
        if (scancode > 0 && scancode < SDL_NUM_SCANCODES) {
            w.keys_from_events[static_cast<size_t>(scancode)] = event.type == SDL_KEYDOWN;
        }
    } else if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
        // Releases made while another window has the focus may not arrive, so a key would
        // otherwise stay down.
        w.keys_from_events.fill(false);
    }
}

// Menu navigation action of a key (0 = none).
uint32_t menu_action_for_key(SDL_Scancode scancode) {
    switch (scancode) {
        case SDL_SCANCODE_RETURN:
        case SDL_SCANCODE_SPACE:
            return kRuntimeMenuAccept;
        case SDL_SCANCODE_ESCAPE:
        case SDL_SCANCODE_AC_BACK:
            return kRuntimeMenuBack;
        case SDL_SCANCODE_RIGHT:
            return kRuntimeMenuRight;
        case SDL_SCANCODE_LEFT:
            return kRuntimeMenuLeft;
        case SDL_SCANCODE_DOWN:
            return kRuntimeMenuDown;
        case SDL_SCANCODE_UP:
            return kRuntimeMenuUp;
        default:
            return 0;
    }
}

uint32_t menu_action_for_button(uint8_t button) {
    switch (button) {
        case SDL_CONTROLLER_BUTTON_A:
            return kRuntimeMenuAccept;
        case SDL_CONTROLLER_BUTTON_B:
            return kRuntimeMenuBack;
        case SDL_CONTROLLER_BUTTON_DPAD_UP:
            return kRuntimeMenuUp;
        case SDL_CONTROLLER_BUTTON_DPAD_DOWN:
            return kRuntimeMenuDown;
        case SDL_CONTROLLER_BUTTON_DPAD_LEFT:
            return kRuntimeMenuLeft;
        case SDL_CONTROLLER_BUTTON_DPAD_RIGHT:
            return kRuntimeMenuRight;
        default:
            return 0;
    }
}

bool is_pointer_event(uint32_t type) {
    // Finger down and finger up are left out because the guard has to count them itself.
    return type == SDL_FINGERMOTION || type == SDL_MOUSEMOTION || type == SDL_MOUSEBUTTONDOWN ||
           type == SDL_MOUSEBUTTONUP;
}

// Step 1: while the menu's touch guard is up, pointer events go no further.
bool swallowed_by_menu_guard(HostWindow::Impl& w, const SDL_Event& event) {
    const uint32_t now = SDL_GetTicks();
    // The guard has two phases: it holds while fingers are still down, then for 250 ms after the
    // last one lifts. If the menu opens under two fingers the count goes 2, 1, 0, and only the
    // second lift starts the timer. This keeps the touch that opened the menu from also pressing
    // something in it.
    const bool guarding =
        w.menu_guard_count > 0 || (w.menu_guard_until_ms != 0 && now < w.menu_guard_until_ms);
    if (!guarding) return false;
    // A finger that lands during the guard is counted too, so its lift is swallowed as well.
    if (event.type == SDL_FINGERDOWN) {
        ++w.menu_guard_count;
        return true;
    }
    if (event.type == SDL_FINGERUP) {
        // A lift during the timed phase takes the count from 0 to -1; it is set back to 0 and the
        // 250 ms start again.
        if (--w.menu_guard_count < 1) {
            w.menu_guard_count = 0;
            w.menu_guard_until_ms = now + 250;
        }
        return true;
    }
    return is_pointer_event(event.type);
}

// Step 3: the in-game menu's share of the event. True when it is consumed.
bool routed_to_menu(HostWindow::Impl& w, const SDL_Event& event) {
    RuntimeMenu* menu = w.runtime_menu;
    if (!menu) return false;
    const bool key_event = event.type == SDL_KEYDOWN || event.type == SDL_KEYUP;
    const bool button_event =
        event.type == SDL_CONTROLLERBUTTONDOWN || event.type == SDL_CONTROLLERBUTTONUP;
    // Escape opens the closed menu and, further down, acts as Back in the open one. The quit in
    // handle_key_press is therefore reached by Escape only when there is no runtime menu.
    if (event.type == SDL_KEYDOWN && event.key.keysym.scancode == SDL_SCANCODE_ESCAPE &&
        !runtime_menu_is_open(menu)) {
        w.open_runtime_menu();
        return true;
    }
    if (runtime_menu_capturing(menu)) return true;
    if (key_event) {
        const SDL_Scancode scancode = event.key.keysym.scancode;
        const uint32_t action = menu_action_for_key(scancode);
        if (action != 0) {
            // With the menu closed the system Back key goes on to handle_key_press, which turns it
            // into a back gesture.
            if (scancode == SDL_SCANCODE_AC_BACK && !runtime_menu_is_open(menu)) return false;
            // Return is a menu key even while the menu is closed; with a
            // modifier held it is a hotkey (Alt+Return) and goes on to them.
            if (scancode == SDL_SCANCODE_RETURN && !runtime_menu_is_open(menu) &&
                (event.key.keysym.mod & (KMOD_CTRL | KMOD_SHIFT | KMOD_ALT | KMOD_GUI))) {
                return false;
            }
            // With the menu closed the key is still consumed, so it cannot fire a hotkey. The
            // console keys do not suffer, because poll_events samples them from the keyboard state
            // and not from these events.
            if (runtime_menu_is_open(menu)) {
                runtime_menu_handle_input(menu, action, event.type == SDL_KEYDOWN ? 1 : 0,
                                          event.type == SDL_KEYDOWN ? event.key.repeat : 0);
            }
            return true;
        }
        // Other keys stop here while the menu is open, so hotkeys and save slots do not act behind
        // it.
        return runtime_menu_is_open(menu) != 0;
    }
    if (button_event) {
        const uint8_t button = event.cbutton.button;
        // The guide button toggles the menu on its press; the release is consumed as well, so that
        // nothing further on sees half a click.
        if (button == SDL_CONTROLLER_BUTTON_GUIDE) {
            if (event.type == SDL_CONTROLLERBUTTONDOWN) {
                if (runtime_menu_is_open(menu)) {
                    runtime_menu_close(menu);
                } else {
                    w.open_runtime_menu();
                }
            }
            return true;
        }
        const uint32_t action = menu_action_for_button(button);
        if (action != 0) {
            // As with the keys, the press is consumed even when the menu is closed, and the game
            // still sees the button because poll_events reads it directly.
            if (runtime_menu_is_open(menu)) {
                runtime_menu_handle_input(menu, action,
                                          event.type == SDL_CONTROLLERBUTTONDOWN ? 1 : 0, 0);
            }
            return true;
        }
        return runtime_menu_is_open(menu) != 0;
    }
    // Events other than keys and buttons pass on, so quit, window and background events are
    // handled while the menu is open.
    return false;
}

void handle_key_press(HostWindow::Impl& w, const SDL_KeyboardEvent& key, HostInput& input) {
    // Auto-repeat is ignored: the toggles and slot requests set below must come once per physical
    // press.
    if (key.repeat) return;
    const SDL_Scancode scancode = key.keysym.scancode;
    // With touch emulation on, Backspace stands in for the Back key of a touch device.
    if (scancode == SDL_SCANCODE_AC_BACK ||
        (scancode == SDL_SCANCODE_BACKSPACE && w.touch_emulation)) {
        TouchGesture back;
        back.kind = kGestureBack;
        back.fingers = 1;
        back.t_ms = touch_clock_ms();
        touch_state().push_gesture(back);
        return;
    }
    if (scancode == SDL_SCANCODE_ESCAPE) {
        input.quit = true;
        return;
    }
    if (scancode >= SDL_SCANCODE_F1 && scancode <= SDL_SCANCODE_F9) {
        // F1 gives slot 1 and F9 slot 9; Shift turns the load into a save. The return that follows
        // keeps these keys from reaching the hotkey table.
        const int slot = scancode - SDL_SCANCODE_F1 + 1;
        if (key.keysym.mod & KMOD_SHIFT) {
            input.save_slot = slot;
        } else {
            input.load_slot = slot;
        }
        return;
    }
    // The order must match w.bindings.hotkeys, as one index serves both. The null entry has no
    // one-shot action and is skipped by the loop.
    bool* const edges[gbaostrel::host::kHostHotkeyCount] = {
        &input.fullscreen_toggle, &input.pause_toggle,   nullptr,
        &input.window_bigger,     &input.window_smaller, &input.volume_up,
        &input.volume_down,       &input.perf_toggle,    &input.solar_brighter,
        &input.solar_dimmer,      &input.solar_live};
    // The loop does not stop at a match, so two actions bound to the same key both fire.
    for (int i = 0; i < gbaostrel::host::kHostHotkeyCount; ++i) {
        if (edges[i] && gbaostrel::host::hotkey_fires(w.bindings.hotkeys[i],
                                                      static_cast<uint32_t>(key.keysym.sym),
                                                      static_cast<uint16_t>(key.keysym.mod))) {
            *edges[i] = true;
        }
    }
}

// Touch emulation: a middle click is a three-finger tap, a right click a
// two-finger tap, at the click's place.
void push_mouse_gesture(HostWindow::Impl& w, const SDL_MouseButtonEvent& button) {
    const bool middle = button.button == SDL_BUTTON_MIDDLE;
    TouchGesture g;
    g.kind = middle ? kGestureThreeFingerTap : kGestureTwoFingerTap;
    g.fingers = middle ? 3 : 2;
    g.source = kTouchMouse;
    g.t_ms = touch_clock_ms();
    int ww = 0, wh = 0;
    SDL_GetWindowSize(w.window, &ww, &wh);
    // Mouse positions are in window units, which differ from drawable pixels on high-density
    // displays: x = 200 in an 800-wide window with a 1,600-wide drawable becomes 400.
    const float dx = ww > 0 ? static_cast<float>(button.x) * w.logged_drawable_w / ww : 0.0f;
    const float dy = wh > 0 ? static_cast<float>(button.y) * w.logged_drawable_h / wh : 0.0f;
    g.dx = g.start_dx = dx;
    g.dy = g.start_dy = dy;
    const gbaostrel::host::ViewLayout& l = w.layout;
    // Maps drawable pixels into the game picture. With l.x = 80, l.w = 1440 and a logical width of
    // 240, dx = 400 gives 320 * 240 / 1440, about 53.3. The test keeps an empty layout from
    // dividing by zero.
    if (l.w > 0 && l.h > 0 && w.logical_w > 0 && w.logical_h > 0) {
        g.x = g.start_x = (dx - static_cast<float>(l.x)) * w.logical_w / l.w;
        g.y = g.start_y = (dy - static_cast<float>(l.y)) * w.logical_h / l.h;
    }
    // A click in the border beside the picture yields a coordinate below 0 or past the logical
    // size, and so counts as outside.
    g.start_in_view = g.x >= 0 && g.y >= 0 && g.x < w.logical_w && g.y < w.logical_h;
    touch_state().push_gesture(g);
}

void handle_event(HostWindow& window, HostWindow::Impl& w, const SDL_Event& event,
                  HostInput& input) {
    switch (event.type) {
        case SDL_QUIT:
            input.quit = true;
            break;
        case SDL_WINDOWEVENT:
            if (event.window.event == SDL_WINDOWEVENT_CLOSE &&
                event.window.windowID == SDL_GetWindowID(w.window)) {
                input.quit = true;
            }
            break;
        case SDL_APP_TERMINATING:
            // Sets both flags, so a caller that looks only at quit still stops.
            input.terminating = true;
            input.quit = true;
            break;
        case SDL_APP_WILLENTERBACKGROUND:
        case SDL_APP_DIDENTERBACKGROUND:
            // Going to the background can deliver both events. Only the first is reported, until
            // suspend_while_backgrounded clears the flag.
            if (!w.background_pending) {
                w.background_pending = true;
                input.background = true;
            }
            break;
        case SDL_CONTROLLERDEVICEADDED:
            // In SDL's added event, which is a device index; in the removed event below it is an
            // instance id. The two must not be mixed up. A controller already in use is kept.
            if (!w.controller && event.cdevice.which >= 0 &&
                SDL_IsGameController(event.cdevice.which)) {
                w.try_open_controller(event.cdevice.which);
            }
            break;
        case SDL_CONTROLLERDEVICEREMOVED:
            if (w.controller && event.cdevice.which == w.controller_instance_id) {
                w.close_controller();
                // Falls back to another connected controller, if there is one.
                w.open_first_controller();
            }
            break;
        case SDL_KEYDOWN:
            handle_key_press(w, event.key, input);
            break;
        case SDL_MOUSEBUTTONDOWN:
            // SDL also makes mouse events out of touches, under this id; skipping them keeps a
            // real touch from producing a second gesture.
            if (w.touch_emulation && event.button.which != SDL_TOUCH_MOUSEID &&
                (event.button.button == SDL_BUTTON_MIDDLE ||
                 event.button.button == SDL_BUTTON_RIGHT)) {
                push_mouse_gesture(w, event.button);
            }
            break;
        case SDL_FINGERDOWN:
        case SDL_FINGERMOTION:
        case SDL_FINGERUP:
            if (w.touch_controls || w.game_touch || w.touch_emulation) {
                w.handle_finger(window, event.tfinger, event.type);
            }
            break;
        default:
            break;
    }
}

// Reads the device's own gyro first, then the controller's. A successful controller reading
// replaces the device's, even when its dead zone makes it 0.
void sample_gyro(HostWindow::Impl& w, HostInput& input) {
    float data[3];
    if (w.device_gyro && SDL_SensorGetData(w.device_gyro, data, 3) == 0) {
        const float z = data[2];
        // Rates below 0.025 rad/s are treated as sensor noise, so a device at rest reports exactly
        // 0.
        input.gyro_z = std::fabs(z) >= 0.025f ? z : 0.0f;
        if (input.gyro_z != 0.0f && !w.device_gyro_logged) {
            w.device_gyro_logged = true;
            std::fprintf(stderr, "host_window: device gyro input active z=%.3f rad/s\n", z);
        }
    }
    if (w.controller && w.controller_gyro_enabled &&
        SDL_GameControllerGetSensorData(w.controller, SDL_SENSOR_GYRO, data, 3) == 0) {
        input.gyro_z = std::fabs(data[2]) >= 0.035f ? data[2] : 0.0f;
    }
}

}  // namespace

// Returns true if an earlier request was still waiting; repeated requests before the next poll
// merge into one.
bool host_window_request_menu() { return g_menu_requested.exchange(true); }

bool controller_binding_pressed(SDL_GameController* pad, int code) {
    if (!pad || !SDL_GameControllerGetAttached(pad)) return false;
    // Button codes are SDL's button number plus 1, which leaves 0 free to mean no binding.
    if (code >= 1 && code <= 21) {
        return SDL_GameControllerGetButton(pad, static_cast<SDL_GameControllerButton>(code - 1)) !=
               0;
    }
    // Each axis has two codes, the even one for its negative and the odd one for its positive
    // direction. Code 103 is (103 - 100) / 2 = axis 1, pressed above 15,999; code 102 is the same
    // axis below -15,999.
    if (code >= 100 && code <= 111) {
        const int value =
            SDL_GameControllerGetAxis(pad, static_cast<SDL_GameControllerAxis>((code - 100) / 2));
        return (code % 2 == 1) ? value > kAxisThreshold : value < -kAxisThreshold;
    }
    return false;
}

void HostWindow::Impl::clear_pad_contacts() {
    for (PadContact& contact : pad_contacts) contact = PadContact{};
}

void HostWindow::Impl::open_runtime_menu() {
    if (!runtime_menu || runtime_menu_is_open(runtime_menu)) return;
    int active = 0;
    // Held fingers have to be counted before clear_pad_contacts wipes them below, since the guard
    // waits for exactly that many lifts.
    for (const PadContact& contact : pad_contacts) active += contact.active ? 1 : 0;
    runtime_menu_open(runtime_menu);
    menu_guard_count = active;
    // With no finger down there is no lift to wait for, so the 250 ms start now. Otherwise 0
    // leaves the timer off until the last finger lifts.
    menu_guard_until_ms = active > 0 ? 0 : SDL_GetTicks() + 250;
    imgui_clear_mouse();
    touch_state().cancel_all(touch_clock_ms());
    clear_pad_contacts();
}

HostInput HostWindow::poll_events() {
    HostInput input;
    if (!is_open()) {
        input.quit = true;
        return input;
    }
    Impl& w = *impl_;
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        // Runs ahead of the filters so that a release the menu consumes is still recorded;
        // otherwise the key would seem held after the menu closes.
        track_key(w, event);
        if (swallowed_by_menu_guard(w, event)) continue;
        // ImGui gets the event after the touch guard, so guarded touches do not reach it, but
        // before the menu routing can consume it.
        w.imgui_event(event);
        if (routed_to_menu(w, event)) continue;
        handle_event(*this, w, event, input);
    }

    const bool touch_on = w.touch_controls || w.game_touch || w.touch_emulation;
    if (touch_on) {
        TouchState& touch = touch_state();
        // A resting finger sends no events, so long presses are checked against the clock on each
        // poll.
        touch.poll_long_press(touch_clock_ms());
        if (!touch.take_ui_gestures().empty()) w.open_runtime_menu();
    }
    // The exchange clears the request even when the menu is already open, so it cannot reopen the
    // menu later.
    if (g_menu_requested.exchange(false)) w.open_runtime_menu();

    int key_count = 0;
    const KeyState keyboard{SDL_GetKeyboardState(&key_count), key_count, w.keys_from_events};
    const InputBindings& b = w.bindings;
    // The mask is active low: ten set bits mean that nothing is pressed. Bits 0 and 3 held
    // together give 0x3F6. Keyboard, controller and touch pad each only clear bits, so their
    // presses add up.
    uint16_t keys = 0x3FF;
    for (int i = 0; i < gbaostrel::host::kConsoleKeyCount; ++i) {
        if (keyboard.down(static_cast<int>(b.key_scancodes[i]))) keys &= ~(1u << i);
    }
    if (w.controller) {
        for (const PadKey& pad : kPadKeys) {
            if (SDL_GameControllerGetButton(w.controller, pad.button)) keys &= ~(1u << pad.bit);
        }
    }
    if (w.touch_controls) {
        for (const PadContact& contact : w.pad_contacts) {
            if (contact.active && contact.on_pad) keys &= static_cast<uint16_t>(~contact.keys);
        }
    }
    // The game sees all keys released while the menu is open, so navigating it does not move the
    // player.
    input.keys = runtime_menu_is_open(w.runtime_menu) ? 0x3FF : (keys & 0x3FF);

    int dx = 0;
    // SDL returns the motion since the previous call, so this is read on each poll even if unused;
    // otherwise the first drag would begin with a jump.
    const uint32_t buttons = SDL_GetRelativeMouseState(&dx, nullptr);
    if (!touch_on && (buttons & SDL_BUTTON_LMASK)) {
        input.mouse_dx = dx;
        input.mouse_dx_valid = true;
    }

    sample_gyro(w, input);

    const HotkeyBinding& turbo = b.hotkeys[gbaostrel::host::kHotkeyTurbo];
    bool turbo_key = false;
    // A keycode of 0 means unbound. The binding names a key by its symbol, while held keys are
    // tracked by position, so it is translated through the current layout.
    if (turbo.keycode != 0) {
        const SDL_Scancode scancode =
            SDL_GetScancodeFromKey(static_cast<SDL_Keycode>(turbo.keycode));
        turbo_key =
            keyboard.down(scancode) && gbaostrel::host::modifier_groups_match(
                                           turbo.mods, static_cast<uint16_t>(SDL_GetModState()));
    }
    input.turbo_held =
        turbo_key ||
        (b.assist_fast_key >= 1 && b.assist_fast_key <= 511 && keyboard.down(b.assist_fast_key)) ||
        controller_binding_pressed(w.controller, b.assist_fast_pad);

    const bool rewind = (b.assist_rewind_key >= 1 && b.assist_rewind_key <= 511 &&
                         keyboard.down(b.assist_rewind_key)) ||
                        controller_binding_pressed(w.controller, b.assist_rewind_pad);
    const uint32_t now = SDL_GetTicks();
    if (rewind) {
        // A new press steps at once and a held one repeats every 500 ms: a press at 1,000 ms sets
        // the next step for 1,500, and a poll at 1,499 gives none. Comparing the signed difference
        // keeps this right when the tick counter wraps.
        if (w.rewind_held && static_cast<int32_t>(now - w.rewind_repeat_at_ms) < 0) {
            input.rewind_step = false;
        } else {
            input.rewind_step = true;
            w.rewind_repeat_at_ms = now + 500;
        }
    } else {
        input.rewind_step = false;
        w.rewind_repeat_at_ms = 0;
    }
    // Stored after the test above, which needs the state from the previous poll to tell a new
    // press from a held one.
    w.rewind_held = rewind;
    return input;
}
