// The in-game menu's callbacks and the record they work on. Display, audio
// and input settings go to the host window at once; what needs the guest
// between frames (view mode, savestates, rewind, quit) is only recorded here
// and carried out by the frame pump. Keys the runtime does not handle go to
// the game's optional callbacks in RunOptions. All run on the main thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/host/runtime_menu.h"
#include "runtime/session/run_options.h"

class HostWindow;
namespace gba {
class GbaApu;
}

namespace gbaostrel {

// The menu item record of a game's own extra items (RunOptions).
struct RuntimeMenuItemDesc : RuntimeMenuItem {};

struct RuntimeSettingsContext {
    HostWindow* window = nullptr;  // null disables set and get
    gba::GbaApu* apu = nullptr;
    RuntimeMenu* menu = nullptr;
    float* gyro_sensitivity = nullptr;
    int32_t* resolution_scale = nullptr;
    int32_t view_mode = 0;  // 0 native, 1 fixed widescreen, 2 following the window
    bool view_mode_changed = false;
    int32_t state_slot = 1;
    int32_t state_slot_count = 9;
    int32_t pending_save_slot = 0;
    int32_t pending_load_slot = 0;
    bool rewind_requested = false;
    bool quit_requested = false;
    int64_t quit_confirm_deadline = 0;  // steady-clock ns; 0 = none pending
    bool assist_supported = false;
    bool assist_enabled = false;
    bool fast_forward = false;
    int32_t fast_forward_speed = 4;
    const RunOptions* options = nullptr;
    // The steady clock in nanoseconds (null: std::chrono::steady_clock).
    int64_t (*now_ns)() = nullptr;
};

// RunOptions::state_slot_count capped at 10, 9 when it is 0.
int32_t menu_state_slot_count(const RunOptions& options);

int settings_get(void* context, const RuntimeMenuItem* item, int* value);
int settings_set(void* context, const RuntimeMenuItem* item, int value);
int settings_action(void* context, const RuntimeMenuItem* item);
int settings_visible(void* context, const RuntimeMenuItem* item);
int settings_text(void* context, const RuntimeMenuItem* item, char* buffer, size_t size);
int settings_apply(void* context, const RuntimeMenuItem* item, const char* text);

}  // namespace gbaostrel
