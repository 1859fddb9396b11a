/*
 * Connects the items of the runtime menu to the settings behind them, by comparing key strings.
 * Values go straight to the host window, the sound unit or fields of the shared context, while
 * actions mostly leave requests in that context and close the menu. A key that no branch takes is
 * passed to the game's own callbacks, so the game can add settings without changes here. The int
 * results are 1 for handled or visible and 0 otherwise.
 */
#include "runtime/session/runtime_settings.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "gba/apu/gba_apu.h"
#include "runtime/host/host_window.h"

namespace gbaostrel {

namespace {

// Three seconds, in the nanoseconds that now_ns returns.
constexpr int64_t kQuitConfirmNs = 3'000'000'000;

bool is(const char* key, const char* name) { return std::strcmp(key, name) == 0; }

// A clock supplied by the context takes precedence over the steady clock, which wall clock changes
// do not move.
int64_t now_ns(const RuntimeSettingsContext& c) {
    if (c.now_ns) return c.now_ns();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A missing options record or callback counts as not handled, the same as a refusal by the game.
int game_set(const RuntimeSettingsContext& c, const char* key, int value) {
    return c.options && c.options->game_setting_set && c.options->game_setting_set(key, value) ? 1
                                                                                               : 0;
}

int game_get(const RuntimeSettingsContext& c, const char* key, int* value) {
    return c.options && c.options->game_setting_get && c.options->game_setting_get(key, value) ? 1
                                                                                               : 0;
}

bool starts_with(const char* key, const char* prefix) {
    return std::strncmp(key, prefix, std::strlen(prefix)) == 0;
}

}  // namespace

// Zero stands for the default of 9, and larger counts are capped: 12 gives 10.
int32_t menu_state_slot_count(const RunOptions& options) {
    if (options.state_slot_count == 0) return 9;
    return std::min<int32_t>(options.state_slot_count, 10);
}

// A window is required even for keys that end up with the game. Branches that also test a pointer
// let their key fall through to the game when that pointer is null.
int settings_set(void* context, const RuntimeMenuItem* item, int v) {
    auto* c = static_cast<RuntimeSettingsContext*>(context);
    if (!c || !item || !item->key || !c->window) return 0;
    HostWindow& w = *c->window;
    const char* key = item->key;
    if (is(key, "display.fullscreen")) {
        w.set_fullscreen_mode(v);
    } else if (is(key, "display.window_scale")) {
        // The window takes a difference, not a target: going from scale 2 to 4 passes 2.
        w.change_window_scale(v - w.window_scale());
    } else if (is(key, "display.view_mode")) {
        // Only recorded here, with a flag to show that a new choice is waiting.
        c->view_mode = v;
        c->view_mode_changed = true;
    } else if (is(key, "graphics.resolution_scale") && c->resolution_scale) {
        *c->resolution_scale = std::clamp(v, 1, 16);
    } else if (is(key, "graphics.linear_filter")) {
        w.set_linear_filter(v != 0);
    } else if (is(key, "audio.enabled")) {
        w.set_audio_enabled(v != 0);
    } else if (is(key, "audio.volume")) {
        w.set_volume(v);
    } else if (is(key, "system.state_slot")) {
        // The inner max keeps the upper bound at 1 or more, since std::clamp needs its bounds in
        // order. With a count of 0 the slot becomes 1.
        c->state_slot = std::clamp(v, 1, std::max(1, c->state_slot_count));
    } else if (is(key, "display.fps_readout")) {
        w.set_fps_readout(v != 0);
    } else if (is(key, "audio.enhanced") && c->apu) {
        // The sound unit and the window each keep this setting, so both must be told.
        c->apu->set_mp2k_shadow_enabled(v != 0);
        w.set_enhanced_audio(v != 0);
    } else if (is(key, "assist.enabled")) {
        c->assist_enabled = v != 0;
        // Turning the assists off also ends a fast-forward in progress, whose menu item is hidden
        // from then on if assists are supported.
        if (!c->assist_enabled) c->fast_forward = false;
    } else if (is(key, "assist.fast_forward")) {
        c->fast_forward = v != 0;
    } else if (is(key, "assist.fast_forward_speed")) {
        c->fast_forward_speed = std::clamp(v, 2, 10);
    } else if (is(key, "input.gyro_sensitivity") && c->gyro_sensitivity) {
        *c->gyro_sensitivity = std::clamp(static_cast<float>(v) / 100.0f, 0.25f, 4.0f);
    } else {
        return game_set(*c, key, v);
    }
    return 1;
}

// Mirrors the branches of settings_set, so a key added to one belongs in the other. The gyro
// factor is shown as a rounded percentage, so 1.5 reads as 150, and settings_set divides by 100
// again.
int settings_get(void* context, const RuntimeMenuItem* item, int* value) {
    auto* c = static_cast<RuntimeSettingsContext*>(context);
    if (!c || !item || !item->key || !value || !c->window) return 0;
    const HostWindow& w = *c->window;
    const char* key = item->key;
    if (is(key, "display.fullscreen")) {
        *value = w.fullscreen_mode();
    } else if (is(key, "display.window_scale")) {
        *value = w.window_scale();
    } else if (is(key, "display.view_mode")) {
        *value = c->view_mode;
    } else if (is(key, "graphics.resolution_scale") && c->resolution_scale) {
        *value = *c->resolution_scale;
    } else if (is(key, "graphics.linear_filter")) {
        *value = w.linear_filter() ? 1 : 0;
    } else if (is(key, "audio.enabled")) {
        *value = w.audio_enabled() ? 1 : 0;
    } else if (is(key, "audio.volume")) {
        *value = w.volume();
    } else if (is(key, "system.state_slot")) {
        *value = c->state_slot;
    } else if (is(key, "display.fps_readout")) {
        *value = w.fps_readout() ? 1 : 0;
    } else if (is(key, "audio.enhanced") && c->apu) {
        *value = c->apu->mp2k_shadow_armed() ? 1 : 0;
    } else if (is(key, "assist.enabled")) {
        *value = c->assist_enabled ? 1 : 0;
    } else if (is(key, "assist.fast_forward")) {
        *value = c->fast_forward ? 1 : 0;
    } else if (is(key, "assist.fast_forward_speed")) {
        *value = c->fast_forward_speed;
    } else if (is(key, "input.gyro_sensitivity") && c->gyro_sensitivity) {
        *value = static_cast<int>(std::lround(*c->gyro_sensitivity * 100.0f));
    } else {
        return game_get(*c, key, value);
    }
    return 1;
}

// Needs no window, unlike the get and set calls. Saving, loading, rewinding and quitting are only
// requested here, by fields set in the context.
int settings_action(void* context, const RuntimeMenuItem* item) {
    auto* c = static_cast<RuntimeSettingsContext*>(context);
    if (!c || !item || !item->key) return 0;
    const char* key = item->key;
    if (is(key, "system.resume")) {
        runtime_menu_close(c->menu);
    } else if (is(key, "system.save_state")) {
        // Copies the slot at the moment of the request, so a later slot change does not redirect
        // it.
        c->pending_save_slot = c->state_slot;
        runtime_menu_close(c->menu);
    } else if (is(key, "system.load_state")) {
        c->pending_load_slot = c->state_slot;
        runtime_menu_close(c->menu);
    } else if (is(key, "assist.rewind")) {
        c->rewind_requested = true;
        runtime_menu_close(c->menu);
    } else if (is(key, "system.quit")) {
        const int64_t now = now_ns(*c);
        // Quitting takes two presses. One at 10 s sets the deadline to 13 s and leaves the menu
        // open; a second at 12 s quits, while one at 14 s finds the deadline passed and starts
        // over.
        if (c->quit_confirm_deadline < now) {
            c->quit_confirm_deadline = now + kQuitConfirmNs;
        } else {
            c->quit_confirm_deadline = 0;
            c->quit_requested = true;
            runtime_menu_close(c->menu);
        }
    } else {
        return c->options && c->options->game_setting_action && c->options->game_setting_action(key)
                   ? 1
                   : 0;
    }
    return 1;
}

// Items without a context or key stay visible, as do those no rule below covers.
int settings_visible(void* context, const RuntimeMenuItem* item) {
    auto* c = static_cast<RuntimeSettingsContext*>(context);
    if (!c || !item || !item->key) return 1;
    const char* key = item->key;
    if (is(key, "display.window_scale")) {
        // The window scale is offered only while not fullscreen, or when there is no window to
        // ask.
        return !c->window || c->window->fullscreen_mode() == 0 ? 1 : 0;
    }
    // With assists supported, the master switch governs the other assist items and the state
    // slots, and the game is not asked about them. The switch itself is left out, or it would
    // vanish once turned off and could not be turned on again.
    if (c->assist_supported && ((starts_with(key, "assist.") && !is(key, "assist.enabled")) ||
                                is(key, "system.state_slot") || is(key, "system.save_state") ||
                                is(key, "system.load_state"))) {
        return c->assist_enabled ? 1 : 0;
    }
    if (c->options && c->options->game_setting_visible) {
        return c->options->game_setting_visible(key) ? 1 : 0;
    }
    return 1;
}

// Text comes solely from the game; without its callback the result is 0 and the buffer is left
// untouched.
int settings_text(void* context, const RuntimeMenuItem* item, char* buffer, size_t size) {
    auto* c = static_cast<RuntimeSettingsContext*>(context);
    if (!c || !item || !item->key || !buffer) return 0;
    if (!c->options || !c->options->game_setting_text) return 0;
    // Capped instead of just cast, because a size of exactly 2^32 would otherwise turn into a
    // capacity of 0.
    const uint32_t capacity = size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(size);
    return c->options->game_setting_text(item->key, buffer, capacity) ? 1 : 0;
}

// Hands entered text to the game unparsed. Unlike settings_set, it has no branches for the
// runtime's own keys.
int settings_apply(void* context, const RuntimeMenuItem* item, const char* text) {
    auto* c = static_cast<RuntimeSettingsContext*>(context);
    if (!c || !item || !item->key || !text) return 0;
    if (!c->options || !c->options->game_setting_apply) return 0;
    return c->options->game_setting_apply(item->key, text) ? 1 : 0;
}

}  // namespace gbaostrel
