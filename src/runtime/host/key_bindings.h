// Console key bindings, host hotkeys and assist inputs: their defaults, the
// text forms the launcher writes (keybinds.ini [player1], config.ini [KeyMap]
// and [Launcher]) and how a key event is matched against a hotkey.
#pragma once

#include <cstdint>
#include <string_view>

// One host hotkey: an SDL keycode (0 = unbound) and the SDL modifier groups
// that must be held with it (0xC0 Ctrl, 0x3 Shift, 0x300 Alt).
struct HotkeyBinding {
    uint32_t keycode = 0;
    uint16_t mods = 0;
};

namespace gbaostrel::host {

inline constexpr int kConsoleKeyCount = 10;
inline constexpr int kHostHotkeyCount = 11;
inline constexpr uint16_t kModCtrl = 0x00C0;
inline constexpr uint16_t kModShift = 0x0003;
inline constexpr uint16_t kModAlt = 0x0300;

// Slots of the hotkey table, in [KeyMap] order.
enum HostHotkey : int {
    kHotkeyFullscreen = 0,
    kHotkeyPause,
    kHotkeyTurbo,
    kHotkeyWindowBigger,
    kHotkeyWindowSmaller,
    kHotkeyVolumeUp,
    kHotkeyVolumeDown,
    kHotkeyDisplayPerf,
    kHotkeySolarBrighter,
    kHotkeySolarDimmer,
    kHotkeySolarLive,
};

}  // namespace gbaostrel::host

inline constexpr const char* kHostHotkeyNames[gbaostrel::host::kHostHotkeyCount] = {
    "Fullscreen", "Pause",       "Turbo",         "WindowBigger", "WindowSmaller", "VolumeUp",
    "VolumeDown", "DisplayPerf", "SolarBrighter", "SolarDimmer",  "SolarLive"};
inline constexpr const char* kHostHotkeyDefaults[gbaostrel::host::kHostHotkeyCount] = {
    "Alt+Return", "Shift+P", "Tab",   nullptr, nullptr, nullptr,
    nullptr,      "F",       nullptr, nullptr, nullptr};
// keybinds.ini [player1] keys; the index is the KEYINPUT bit.
inline constexpr const char* kPlayerKeyNames[gbaostrel::host::kConsoleKeyCount] = {
    "a", "b", "select", "start", "right", "left", "up", "down", "r", "l"};

namespace gbaostrel::host {

// Everything load_input_bindings reads.
struct InputBindings {
    uint32_t key_scancodes[kConsoleKeyCount] = {};
    HotkeyBinding hotkeys[kHostHotkeyCount] = {};
    int32_t assist_rewind_key = 30;   // the "1" key
    int32_t assist_fast_key = 31;     // the "2" key
    int32_t assist_rewind_pad = 109;  // left trigger
    int32_t assist_fast_pad = 111;    // right trigger
    bool assist_tools = true;
    int32_t fast_forward_multiplier = 4;
};

// The defaults: X, Z, Right Shift, Return, arrows, V, C and the default hotkeys.
InputBindings default_input_bindings();

// "Ctrl+", "Shift+", "Alt+" prefixes (exact case, any order) and an SDL key
// name, packed as keycode | mods << 32; 0 for null, empty or unknown text.
uint64_t parse_hotkey_text(const char* text);
HotkeyBinding unpack_hotkey(uint64_t packed);

// SDL's scancode for a key name, else the launcher's aliases ("lshift",
// "enter", "esc", ...); 0 for an empty or unknown name.
uint32_t scancode_from_key_name(std::string_view name);

// True when the key event (keycode, SDL modifier state) fires the binding:
// same key and, for each of Ctrl, Shift and Alt, held in both or in neither.
bool hotkey_fires(const HotkeyBinding& binding, uint32_t keycode, uint16_t event_mods);
bool modifier_groups_match(uint16_t wanted, uint16_t held);

// Reads keybinds.ini and config.ini in `dir` over *bindings as the host window
// does once after it opens. Missing files leave the values alone.
void load_input_bindings(const char* dir, bool assist_tools_default, int fast_forward_default,
                         InputBindings* bindings);

int clamp_fast_forward(long value);

}  // namespace gbaostrel::host
