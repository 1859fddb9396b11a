// The host window's own settings in config.ini: the [Touch] section (pad
// visibility and the toggle button's position) and the [Audio] section
// (enhanced audio), read at start and rewritten whenever they change. The
// file is replaced through a synced temporary file, so a crash while saving
// never leaves a truncated config.ini.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gba/state/file_replace.h"
#include "runtime/host/host_window.h"
#include "runtime/host/host_window_impl.h"
#include "runtime/host/ini_reader.h"
#include "runtime/host/touch_state.h"

namespace {

std::string config_path(const std::string& dir) { return dir + "/config.ini"; }

// Tells whether a line opens an INI section and, through own, whether that section is one
// rewritten here. own is set only when the result is true, so the caller gives it a value first.
// The name is matched as a prefix after leading blanks: "[Touch] ; note" counts as own,
// "[TouchPad]" does not, because the closing bracket is part of the match.
bool is_own_section_line(const std::string& line, bool* own) {
    size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] != '[') return false;
    const std::string rest = line.substr(first);
    *own = rest.rfind("[Touch]", 0) == 0 || rest.rfind("[Audio]", 0) == 0;
    return true;
}

}  // namespace

void HostWindow::set_touch_policy(bool game_touch, int claims, int pad_default, bool emulation) {
    if (!is_open()) return;
    Impl& w = *impl_;
    w.game_touch = game_touch;
    w.touch_claims = static_cast<uint32_t>(claims);
    w.touch_emulation = emulation;
    if (emulation) {
        // With this hint SDL reports mouse presses as touches too, so a mouse can drive the finger
        // handling. touch_controls has to be raised before the pad default below, which has no
        // effect while it is false.
        SDL_SetHint(SDL_HINT_MOUSE_TOUCH_EVENTS, "1");
        w.touch_controls = true;
    }
    // pad_default counts only until a choice is saved, so a stored "hidden" survives later policy
    // calls.
    if (!w.pad_visible_saved) w.pad_visible = pad_default > 0 && w.touch_controls;
    touch_state().set_claims(game_touch ? w.touch_claims : 0);
    // With game_touch, claims 3 has bit 0x2 set and the second timing becomes 450 ms; claims 1
    // leaves it at 650 ms.
    const bool claims_long_press = game_touch && (w.touch_claims & 0x2u) != 0;
    touch_state().set_gesture_timing(350, claims_long_press ? 450 : 650);
    std::fprintf(stderr,
                 "host_window: touch policy=%s claims=0x%x pad=%s(%s) emulation=%s px_per_mm=%.2f "
                 "insets=%d,%d,%d,%d\n",
                 game_touch ? "game" : "none", w.touch_claims, w.pad_visible ? "visible" : "hidden",
                 w.pad_visible_saved ? "saved" : "default", emulation ? "on" : "off", w.px_per_mm,
                 w.insets[0], w.insets[1], w.insets[2], w.insets[3]);
}

void HostWindow::load_touch_audio_settings(const char* dir) {
    if (!is_open() || !dir) return;
    Impl& w = *impl_;
    // Saving depends on this directory: save_touch_audio_settings returns at once while it is
    // empty, so changes made before this call are not written.
    w.ini_dir = dir;
    const std::string path = config_path(w.ini_dir);
    using gbaostrel::host::ini_decimal;
    using gbaostrel::host::ini_integer;
    using gbaostrel::host::ini_names_equal;
    gbaostrel::host::read_ini_section(
        path, "Touch", [&](std::string_view key, std::string_view value) {
            if (ini_names_equal(key, "pad_visible")) {
                // Combined with touch_controls as it stands now: pad_visible = 1 read while
                // touch_controls is false is kept as hidden.
                w.pad_visible = ini_integer(value) != 0 && w.touch_controls;
                w.pad_visible_saved = true;
            } else if (ini_names_equal(key, "toggle_x")) {
                // Out-of-range positions are pulled to the edge, so 1.4 becomes 1.0. Either
                // coordinate alone is enough to mark the position as custom.
                w.toggle_x = static_cast<float>(std::clamp(ini_decimal(value), 0.0, 1.0));
                w.toggle_custom = true;
            } else if (ini_names_equal(key, "toggle_y")) {
                w.toggle_y = static_cast<float>(std::clamp(ini_decimal(value), 0.0, 1.0));
                w.toggle_custom = true;
            }
        });
    gbaostrel::host::read_ini_section(path, "Audio",
                                      [&](std::string_view key, std::string_view value) {
                                          if (ini_names_equal(key, "enhanced")) {
                                              w.enhanced_audio = ini_integer(value) != 0;
                                              w.enhanced_audio_saved = true;
                                          }
                                      });
}

// Rebuilds the whole file from two parts: the lines of foreign sections, copied from disk, and the
// [Touch] and [Audio] sections, written anew from memory at the end. Other keys or comments inside
// those two sections are not carried over, so a new setting there must also be written here.
void HostWindow::save_touch_audio_settings() {
    if (!is_open() || impl_->ini_dir.empty()) return;
    const Impl& w = *impl_;
    const std::string path = config_path(w.ini_dir);

    std::vector<std::string> kept;
    {
        std::ifstream input(path);
        std::string line;
        // Stays in force from one section header to the next. In a file with [Video], [Touch] and
        // [Keys], it turns on at [Touch] and off again at [Keys]. Lines before the first header
        // are kept.
        bool dropping = false;
        while (std::getline(input, line)) {
            while (!line.empty() && line.back() == '\r') line.pop_back();
            bool own = false;
            if (is_own_section_line(line, &own)) dropping = own;
            if (!dropping) kept.push_back(line);
        }
    }
    while (!kept.empty() && kept.back().empty()) kept.pop_back();

    std::ostringstream out;
    for (const std::string& line : kept) out << line << '\n';
    if (!kept.empty()) out << '\n';
    out << "[Touch]\n";
    // Values nobody has chosen are left out, so the next start can still apply its own default.
    if (w.pad_visible_saved) out << "pad_visible = " << (w.pad_visible ? 1 : 0) << '\n';
    if (w.toggle_custom) {
        out << "toggle_x = " << w.toggle_x << '\n';
        out << "toggle_y = " << w.toggle_y << '\n';
    }
    if (w.enhanced_audio_saved)
        out << "\n[Audio]\nenhanced = " << (w.enhanced_audio ? 1 : 0) << '\n';

    const std::string text = out.str();
    const std::string temp = path + ".tmp";
    std::string error;
    // The replacement is attempted only after the temporary file was written. A failure is just
    // logged; the settings in memory stay changed.
    if (!write_file_synced(temp, text.data(), text.size(), &error) ||
        !replace_file_with_backup(temp, path, &error)) {
        std::fprintf(stderr, "host_window: cannot save %s: %s\n", path.c_str(), error.c_str());
    }
}

// Keeps "never chosen" apart from "chosen as off": false means there is no saved choice, and out
// is then left untouched.
bool HostWindow::saved_enhanced_audio(bool* out) const {
    if (!is_open() || !impl_->enhanced_audio_saved) return false;
    if (out) *out = impl_->enhanced_audio;
    return true;
}

void HostWindow::set_enhanced_audio(bool on) {
    if (!is_open()) return;
    impl_->enhanced_audio = on;
    impl_->enhanced_audio_saved = true;
    save_touch_audio_settings();
}

bool HostWindow::touch_pad_visible() const { return is_open() && impl_->pad_visible; }

void HostWindow::set_touch_pad_visible(bool visible) {
    if (!is_open()) return;
    Impl& w = *impl_;
    const bool value = visible && w.touch_controls;
    // A first choice that equals the current state still goes through, since it has to be marked
    // as saved before it can override the policy's default.
    if (value == w.pad_visible && w.pad_visible_saved) return;
    w.pad_visible = value;
    w.pad_visible_saved = true;
    // Drops the keys held by fingers on the pad at the moment of the switch, so a finger resting
    // still does not keep a key pressed.
    for (PadContact& contact : w.pad_contacts) {
        if (contact.active && contact.on_pad) contact.keys = 0;
    }
    save_touch_audio_settings();
    std::fprintf(stderr, "host_window: touch pad %s\n", value ? "shown" : "hidden");
}
