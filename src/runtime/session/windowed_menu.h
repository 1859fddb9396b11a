// The windowed run's in-game menu and what hangs on it: the settings context
// the callbacks work on, the rewind history, the menu's requests the frame
// pump serves, the view-mode change and the frame touch hook.
#pragma once

#include <cstdint>

#include "runtime/host/runtime_menu.h"
#include "runtime/session/rewind_history.h"
#include "runtime/session/run_options.h"
#include "runtime/session/runtime_settings.h"

class HostWindow;

namespace gbaostrel {

struct Session;

struct WindowedMenu {
    RuntimeSettingsContext context;
    RuntimeMenu* menu = nullptr;
    RewindHistory rewind;
};

// Fills the settings context from the run, builds the menu and attaches it
// to the window; sizes the rewind history. `view_mode` is the start mode;
// `offer_enhanced_audio`: the menu has the shadow mixer's switch.
void attach_runtime_menu(WindowedMenu& menu, Session& session, HostWindow& window,
                         int32_t view_mode, bool offer_enhanced_audio);
// Switches the shadow mixer to the saved enhanced-audio choice unless
// GBAOSTREL_AUDIO_SHADOW decides. True when the menu is to offer the switch:
// the mixer was armed by the cartridge or by the saved choice, so a player
// who turned it off can turn it back on.
bool apply_saved_enhanced_audio(const HostWindow& window, gba::GbaApu& apu);
// Detaches the menu from the window and destroys it (before the window closes).
void detach_runtime_menu(WindowedMenu& menu, HostWindow& window);

// A pending view-mode change: clears it and answers whether the view now
// follows the window; for a fixed mode *request is the view to apply.
bool take_view_mode_change(WindowedMenu& menu, const RunOptions& options, bool* window_driven,
                           ViewRequest* request);

// The menu's one-shot requests, each cleared when taken.
struct MenuRequests {
    int32_t save_slot = 0;
    int32_t load_slot = 0;
    bool quit = false;
    bool rewind = false;
};
MenuRequests take_menu_requests(WindowedMenu& menu);

// Rewind capture at the top of the frame pump.
void capture_rewind_state(WindowedMenu& menu, Session& session);
// A rewind request; true when a state was loaded (the caller unwinds and
// restarts its pacing).
bool serve_rewind_request(WindowedMenu& menu, Session& session);

// The default touch layout for the current view when the game has a touch
// handler: drawable and layout 4 x the view, scale 4, the picture unit's
// margins, 16 pixels per millimetre (the window replaces it once it lays out).
void init_touch_layout(Session& session);

// Installs the frame touch hook at every VBlank start when the game has a
// touch handler: scripted touch steps, the handler's keys as the touch key
// source (all released while the menu is open) and the key-synth sample.
void install_frame_touch_hook(Session& session, const WindowedMenu* menu, const HostWindow* window);

}  // namespace gbaostrel
