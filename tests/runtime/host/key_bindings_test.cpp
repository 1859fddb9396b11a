/*
 * Checks how launcher settings become input bindings: hotkey texts are parsed into a packed word
 * and unpacked to key and modifiers, key names are turned into SDL scancodes, and two ini files
 * are laid over a set of defaults. The file tests write into a temporary folder, take the defaults
 * first and then load over them, so entries the files leave out keep their default. The last tests
 * exercise the ini section reader by itself, with its limits on lines and files.
 */
#include "runtime/host/key_bindings.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "runtime/host/ini_reader.h"

namespace gbaostrel::host {
namespace {

class IniDir : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name into its argument, so this must be a writable array and
        // not a pointer to a literal.
        char pattern[] = "/tmp/host_ini_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    void write(const char* name, const std::string& text) {
        std::ofstream(dir_ + "/" + name) << text;
    }

    std::string dir_;
};

struct HotkeyCase {
    const char* text;
    SDL_Keycode key;
    uint16_t mods;
};

TEST(HotkeyText, ParsesModifierPrefixesAndKeyNames) {
    const HotkeyCase cases[] = {
        {"Alt+Return", SDLK_RETURN, kModAlt},
        {"Ctrl+Shift+F5", SDLK_F5, kModCtrl | kModShift},
        {"Shift+Ctrl+F5", SDLK_F5, kModCtrl | kModShift},
        {"Shift+P", SDLK_p, kModShift},
        {"Tab", SDLK_TAB, 0},
        {"F", SDLK_f, 0},
        {"None", SDLK_UNKNOWN, 0},
        {"Alt+NoSuchKey", SDLK_UNKNOWN, 0},  // modifiers dropped with the key
        {"alt+Return", SDLK_UNKNOWN, 0},     // prefixes are case-exact
        {"", SDLK_UNKNOWN, 0},
    };
    for (const HotkeyCase& c : cases) {
        // SDL keycodes of letters are the lower-case ones, so P gives SDLK_p without implying
        // Shift. An unrecognised prefix such as alt+ leaves the whole text unbound.
        const HotkeyBinding binding = unpack_hotkey(parse_hotkey_text(c.text));
        EXPECT_EQ(binding.keycode, static_cast<uint32_t>(c.key)) << c.text;
        EXPECT_EQ(binding.mods, c.mods) << c.text;
    }
    EXPECT_EQ(parse_hotkey_text(nullptr), 0u);
}

TEST(HotkeyText, ModifierGroupsMustMatchExactly) {
    const HotkeyBinding ctrl_f = unpack_hotkey(parse_hotkey_text("Ctrl+F"));
    // Left and right keys of a group are interchangeable, but a group that is held without being
    // asked for stops the hotkey.
    EXPECT_TRUE(hotkey_fires(ctrl_f, SDLK_f, KMOD_RCTRL));
    EXPECT_TRUE(hotkey_fires(ctrl_f, SDLK_f, KMOD_LCTRL | KMOD_NUM));  // lock keys are no group
    EXPECT_FALSE(hotkey_fires(ctrl_f, SDLK_f, KMOD_LCTRL | KMOD_LSHIFT));
    EXPECT_FALSE(hotkey_fires(ctrl_f, SDLK_f, 0));
    EXPECT_FALSE(hotkey_fires(ctrl_f, SDLK_g, KMOD_LCTRL));
    EXPECT_FALSE(hotkey_fires(HotkeyBinding{}, 0, 0));  // unbound never fires
}

TEST(KeyNames, SdlNamesThenLauncherAliases) {
    const struct {
        const char* name;
        uint32_t scancode;
    } cases[] = {
        {"X", SDL_SCANCODE_X},
        {"Keypad 5", SDL_SCANCODE_KP_5},
        {"lshift", SDL_SCANCODE_LSHIFT},
        {"LShift", SDL_SCANCODE_LSHIFT},
        {"enter", SDL_SCANCODE_RETURN},
        {"esc", SDL_SCANCODE_ESCAPE},
        {"Return", SDL_SCANCODE_RETURN},
        {"rctrl", SDL_SCANCODE_RCTRL},
        {"nonsense", 0},
        {"", 0},
    };
    // The name lshift is not SDL's own, which is Left Shift, so it comes from the aliases. 0 is
    // SDL's unknown scancode.
    for (const auto& c : cases) EXPECT_EQ(scancode_from_key_name(c.name), c.scancode) << c.name;
}

TEST(Defaults, ConsoleKeysAndHotkeys) {
    const InputBindings b = default_input_bindings();
    // The index is the console key: 0 to 3 are a, b, select and start, 4 is right and 6 is up, as
    // the ini tests below show. The values are SDL scancodes, such as 27 for X and 79 for the
    // right arrow.
    const uint32_t expected[kConsoleKeyCount] = {27, 29, 229, 40, 79, 80, 82, 81, 25, 6};
    for (int i = 0; i < kConsoleKeyCount; ++i) EXPECT_EQ(b.key_scancodes[i], expected[i]) << i;
    EXPECT_EQ(b.hotkeys[kHotkeyFullscreen].keycode, static_cast<uint32_t>(SDLK_RETURN));
    EXPECT_EQ(b.hotkeys[kHotkeyFullscreen].mods, kModAlt);
    EXPECT_EQ(b.hotkeys[kHotkeyTurbo].keycode, static_cast<uint32_t>(SDLK_TAB));
    EXPECT_EQ(b.hotkeys[kHotkeyDisplayPerf].keycode, static_cast<uint32_t>(SDLK_f));
    EXPECT_EQ(b.hotkeys[kHotkeyVolumeUp].keycode, 0u);
    EXPECT_EQ(b.assist_rewind_key, 30);
    EXPECT_EQ(b.assist_fast_pad, 111);
}

TEST_F(IniDir, KeybindsFixtureBindsUnbindsAndKeepsOthers) {
    write("keybinds.ini",
          "# launcher output\n"
          "[other]\n"
          "a = Q\n"
          "[Player1]\n"
          "  a = lshift   # trailing comment\n"
          "b\t=\tKeypad 5\n"
          "start =\n"
          "select = NoSuchKey\n"
          "UP = W\n"
          "; comment line\n"
          "noequals\n");
    InputBindings b = default_input_bindings();
    load_input_bindings(dir_.c_str(), true, 4, &b);
    // The entry a = Q stands under [other], so this key must come from [Player1], whose value
    // loses its trailing comment.
    EXPECT_EQ(b.key_scancodes[0], static_cast<uint32_t>(SDL_SCANCODE_LSHIFT));
    EXPECT_EQ(b.key_scancodes[1], static_cast<uint32_t>(SDL_SCANCODE_KP_5));
    EXPECT_EQ(b.key_scancodes[2], 0u);  // unknown name unbinds
    EXPECT_EQ(b.key_scancodes[3], 0u);  // empty value unbinds
    EXPECT_EQ(b.key_scancodes[6], static_cast<uint32_t>(SDL_SCANCODE_W));
    EXPECT_EQ(b.key_scancodes[4], static_cast<uint32_t>(SDL_SCANCODE_RIGHT));  // untouched default
}

TEST_F(IniDir, ConfigKeyMapAndLauncherSections) {
    write("config.ini",
          "[KeyMap]\n"
          "fullscreen = F11\n"
          "Turbo = None\n"
          "VolumeUp = Ctrl+Up\n"
          "[Launcher]\n"
          "assist_tools = 0\n"
          "assist_fast_forward_multiplier = 25\n"
          "assist_rewind_key = 21\n"
          "assist_fast_pad = 5\n");
    InputBindings b = default_input_bindings();
    load_input_bindings(dir_.c_str(), true, 4, &b);
    EXPECT_EQ(b.hotkeys[kHotkeyFullscreen].keycode, static_cast<uint32_t>(SDLK_F11));
    // The new text replaces the whole binding, so the default Alt goes away with Return.
    EXPECT_EQ(b.hotkeys[kHotkeyFullscreen].mods, 0);
    EXPECT_EQ(b.hotkeys[kHotkeyTurbo].keycode, 0u);
    EXPECT_EQ(b.hotkeys[kHotkeyVolumeUp].keycode, static_cast<uint32_t>(SDLK_UP));
    EXPECT_EQ(b.hotkeys[kHotkeyVolumeUp].mods, kModCtrl);
    EXPECT_EQ(b.hotkeys[kHotkeyPause].mods, kModShift);  // not mentioned: default stays
    EXPECT_FALSE(b.assist_tools);
    EXPECT_EQ(b.fast_forward_multiplier, 10);
    EXPECT_EQ(b.assist_rewind_key, 21);
    EXPECT_EQ(b.assist_fast_pad, 5);
}

TEST_F(IniDir, MultiplierClampsAndDefaultsApplyWithoutFiles) {
    write("config.ini", "[launcher]\nassist_fast_forward_multiplier = 1\n");
    InputBindings b = default_input_bindings();
    load_input_bindings(dir_.c_str(), true, 4, &b);
    // The file's 1 overrides the 4 passed in and is raised to the lower limit of 2.
    EXPECT_EQ(b.fast_forward_multiplier, 2);

    std::filesystem::remove(dir_ + "/config.ini");
    InputBindings defaults = default_input_bindings();
    // With no file the two arguments supply the assist switch and the multiplier, and the
    // multiplier is held to the same upper limit as a value from the file: 30 becomes 10.
    load_input_bindings(dir_.c_str(), false, 30, &defaults);
    EXPECT_FALSE(defaults.assist_tools);
    EXPECT_EQ(defaults.fast_forward_multiplier, 10);
    EXPECT_EQ(defaults.key_scancodes[0], static_cast<uint32_t>(SDL_SCANCODE_X));
}

TEST_F(IniDir, ReaderTrimsAndCutsValuesAtHash) {
    write("x.ini", "[Sec]\n  key one \t=  value # comment\nk2=a;b\n[sec2]\nk3=z\n");
    // SEC matches [Sec] whatever the case, but [sec2] is another section and k3 must not arrive. A
    // semicolon inside a value is kept.
    std::string seen;
    EXPECT_TRUE(
        read_ini_section(dir_ + "/x.ini", "SEC", [&](std::string_view k, std::string_view v) {
            seen += std::string(k) + "|" + std::string(v) + "\n";
        }));
    EXPECT_EQ(seen, "key one|value\nk2|a;b\n");
    EXPECT_FALSE(
        read_ini_section(dir_ + "/missing.ini", "Sec", [](std::string_view, std::string_view) {}));
}

TEST_F(IniDir, LongLinesStayWholeAndOnlyRegularFilesOfAtMostOneMebibyteAreRead) {
    // The tail of a long line is never taken for a line of its own.
    write("long.ini", "[Sec]\nlong = " + std::string(600, 'x') + "b = tail\nshort = 1\n" +
                          "skipped = " + std::string(70000, 'y') + "\nlast = 2\n");
    std::vector<std::string> keys;
    EXPECT_TRUE(
        read_ini_section(dir_ + "/long.ini", "Sec", [&](std::string_view k, std::string_view v) {
            keys.emplace_back(k);
            if (k == "long") {
                EXPECT_EQ(v.size(), 600u + 8);
            }
        }));
    // The line of over 70,000 characters is left out as a whole, and reading goes on with the line
    // after it.
    EXPECT_EQ(keys, (std::vector<std::string>{"long", "short", "last"}));

    // A refusal must come before the first entry is passed on, so a call of the callback is itself
    // a failure.
    const auto refused = [this](const std::string& name) {
        return !read_ini_section(dir_ + "/" + name, "Sec",
                                 [](std::string_view, std::string_view) { ADD_FAILURE(); });
    };
    // Opening a FIFO for reading normally waits for a writer, and this one has none, so a plain
    // open would hang the test.
    ASSERT_EQ(::mkfifo((dir_ + "/fifo.ini").c_str(), 0644), 0);
    EXPECT_TRUE(refused("fifo.ini")) << "a FIFO is refused without blocking";
    std::filesystem::create_directory(dir_ + "/dir.ini");
    EXPECT_TRUE(refused("dir.ini"));
    // The 12 bytes before the padding put the file just over the limit, and k = v must not be
    // delivered before the size is noticed.
    write("big.ini", "[Sec]\nk = v\n" + std::string(1 << 20, '#'));
    EXPECT_TRUE(refused("big.ini"));
}

}  // namespace
}  // namespace gbaostrel::host
