/*
 * Turns text key names into SDL codes and decides whether a key event fires a hotkey. Console keys
 * are kept as scancodes (key positions), while hotkeys are kept as keycodes plus modifier groups,
 * so the two kinds of name go through different parsers. load_input_bindings writes over a
 * structure that already holds values, so it should be filled first, for instance by
 * default_input_bindings. Zero means unbound throughout, and the parsers return it for text they
 * cannot resolve.
 */
#include "runtime/host/key_bindings.h"

#include <SDL.h>

#include <cctype>
#include <cstring>
#include <string>

#include "runtime/host/ini_reader.h"

namespace gbaostrel::host {
namespace {

struct KeyAlias {
    const char* name;
    SDL_Scancode scancode;
};

// Entries must be lower case, because scancode_from_key_name compares them with a lowered copy of
// the name.
constexpr KeyAlias kKeyAliases[] = {
    {"enter", SDL_SCANCODE_RETURN},
    {"return", SDL_SCANCODE_RETURN},
    {"tab", SDL_SCANCODE_TAB},
    {"space", SDL_SCANCODE_SPACE},
    {"lshift", SDL_SCANCODE_LSHIFT},
    {"rshift", SDL_SCANCODE_RSHIFT},
    {"lctrl", SDL_SCANCODE_LCTRL},
    {"rctrl", SDL_SCANCODE_RCTRL},
    {"lalt", SDL_SCANCODE_LALT},
    {"ralt", SDL_SCANCODE_RALT},
    {"backslash", SDL_SCANCODE_BACKSLASH},
    {"escape", SDL_SCANCODE_ESCAPE},
    {"esc", SDL_SCANCODE_ESCAPE},
    {"backspace", SDL_SCANCODE_BACKSPACE},
};

// The order must follow kPlayerKeyNames: index 0 "a" is X, index 8 "r" is V and index 9 "l" is C.
constexpr uint32_t kDefaultScancodes[kConsoleKeyCount] = {
    SDL_SCANCODE_X,     SDL_SCANCODE_Z,    SDL_SCANCODE_RSHIFT, SDL_SCANCODE_RETURN,
    SDL_SCANCODE_RIGHT, SDL_SCANCODE_LEFT, SDL_SCANCODE_UP,     SDL_SCANCODE_DOWN,
    SDL_SCANCODE_V,     SDL_SCANCODE_C};

// Moves the caller's pointer past the prefix on a match and leaves it alone otherwise. Text
// shorter than the prefix fails because strncmp stops at its terminator.
bool strip_prefix(const char*& text, const char* prefix) {
    size_t length = std::strlen(prefix);
    if (std::strncmp(text, prefix, length) != 0) return false;
    text += length;
    return true;
}

}  // namespace

InputBindings default_input_bindings() {
    InputBindings bindings;
    for (int i = 0; i < kConsoleKeyCount; ++i) bindings.key_scancodes[i] = kDefaultScancodes[i];
    for (int i = 0; i < kHostHotkeyCount; ++i) {
        // A null default parses to 0 and so unpacks to an unbound hotkey.
        bindings.hotkeys[i] = unpack_hotkey(parse_hotkey_text(kHostHotkeyDefaults[i]));
    }
    return bindings;
}

// "Alt+Return" gives mods 0x300 and key 13, packed as 0x3000000000D. An unknown key name discards
// the modifiers already collected, so the result is a full binding or 0.
uint64_t parse_hotkey_text(const char* text) {
    if (!text || !*text) return 0;
    uint16_t mods = 0;
    for (;;) {
        if (strip_prefix(text, "Ctrl+")) {
            mods |= kModCtrl;
        } else if (strip_prefix(text, "Shift+")) {
            mods |= kModShift;
        } else if (strip_prefix(text, "Alt+")) {
            mods |= kModAlt;
        } else {
            break;
        }
    }
    SDL_Keycode key = SDL_GetKeyFromName(text);
    if (key == SDLK_UNKNOWN) return 0;
    // The keycode is made unsigned before widening, so a sign bit could not spread into the
    // modifier half.
    return static_cast<uint32_t>(key) | (static_cast<uint64_t>(mods) << 32);
}

HotkeyBinding unpack_hotkey(uint64_t packed) {
    HotkeyBinding binding;
    binding.keycode = static_cast<uint32_t>(packed);
    binding.mods = static_cast<uint16_t>(packed >> 32);
    return binding;
}

uint32_t scancode_from_key_name(std::string_view name) {
    if (name.empty()) return 0;
    // SDL needs a terminated string, which a string_view does not promise; the copy can also be
    // lowered in place below.
    std::string text(name);
    SDL_Scancode scancode = SDL_GetScancodeFromName(text.c_str());
    if (scancode != SDL_SCANCODE_UNKNOWN) return scancode;
    // The cast to unsigned char is required, since tolower is undefined for negative char values.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const KeyAlias& alias : kKeyAliases) {
        if (text == alias.name) return alias.scancode;
    }
    return 0;
}

// Compares groups as held or not held, not bit by bit: wanted 0xC0 matches held 0x40, one Ctrl key
// of the pair. Bits outside the three groups, such as Caps Lock, are ignored.
bool modifier_groups_match(uint16_t wanted, uint16_t held) {
    for (uint16_t group : {kModCtrl, kModShift, kModAlt}) {
        if (((wanted & group) != 0) != ((held & group) != 0)) return false;
    }
    return true;
}

bool hotkey_fires(const HotkeyBinding& binding, uint32_t keycode, uint16_t event_mods) {
    // Without the zero test, an unbound hotkey would match an event whose keycode is 0.
    return binding.keycode != 0 && binding.keycode == keycode &&
           modifier_groups_match(binding.mods, event_mods);
}

// The range is checked as long, before narrowing: 0 becomes 2 and 15 becomes 10.
int clamp_fast_forward(long value) {
    if (value < 2) return 2;
    if (value > 10) return 10;
    return static_cast<int>(value);
}

void load_input_bindings(const char* dir, bool assist_tools_default, int fast_forward_default,
                         InputBindings* bindings) {
    if (!dir || !bindings) return;
    // These two fields take the arguments first, whatever *bindings held, so that [Launcher]
    // entries can still override them below.
    bindings->assist_tools = assist_tools_default;
    bindings->fast_forward_multiplier = clamp_fast_forward(fast_forward_default);
    const std::string base(dir);

    read_ini_section(base + "/keybinds.ini", "player1",
                     [&](std::string_view key, std::string_view value) {
                         for (int i = 0; i < kConsoleKeyCount; ++i) {
                             if (ini_names_equal(key, kPlayerKeyNames[i])) {
                                 // A name that does not resolve stores 0, which unbinds the
                                 // console key instead of keeping its earlier value.
                                 bindings->key_scancodes[i] = scancode_from_key_name(value);
                             }
                         }
                     });

    const std::string config = base + "/config.ini";
    bool opened =
        read_ini_section(config, "KeyMap", [&](std::string_view key, std::string_view value) {
            for (int i = 0; i < kHostHotkeyCount; ++i) {
                if (ini_names_equal(key, kHostHotkeyNames[i])) {
                    std::string text(value);
                    // Rejected text likewise replaces the earlier hotkey with an unbound one.
                    bindings->hotkeys[i] = unpack_hotkey(parse_hotkey_text(text.c_str()));
                }
            }
        });
    if (!opened) return;
    read_ini_section(config, "Launcher", [&](std::string_view key, std::string_view value) {
        long number = ini_integer(value);
        if (ini_names_equal(key, "assist_tools")) {
            bindings->assist_tools = number != 0;
        } else if (ini_names_equal(key, "assist_fast_forward_multiplier")) {
            bindings->fast_forward_multiplier = clamp_fast_forward(number);
        } else if (ini_names_equal(key, "assist_rewind_key")) {
            bindings->assist_rewind_key = static_cast<int32_t>(number);
        } else if (ini_names_equal(key, "assist_fast_key")) {
            bindings->assist_fast_key = static_cast<int32_t>(number);
        } else if (ini_names_equal(key, "assist_rewind_pad")) {
            bindings->assist_rewind_pad = static_cast<int32_t>(number);
        } else if (ini_names_equal(key, "assist_fast_pad")) {
            bindings->assist_fast_pad = static_cast<int32_t>(number);
        }
    });
}

}  // namespace gbaostrel::host
