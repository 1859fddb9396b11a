// The in-game menu, the overlays and the on-screen pad in a real window
// under Xvfb: Escape opens the menu over the dimmed game, menu keys reach the
// runtime's settings callbacks and the window follows, a finger on the pad
// presses console keys, and a painter without text draws no labels.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "gba/apu/gba_apu.h"
#include "gba/apu/mp2k/mp2k_driver_match.h"
#include "runtime/host/host_window.h"
#include "runtime/host/host_window_impl.h"
#include "runtime/host/runtime_menu.h"
#include "runtime/session/menu_description.h"
#include "runtime/session/runtime_settings.h"
#include "runtime/session/windowed_menu.h"

namespace {

// Created by main and removed after the run; tests make their own directories in it for
// config.ini.
std::string g_temp_dir;
// Set by main once SDL's video subsystem has started; while it is false, each WindowMenu test is
// skipped.
bool g_display = false;

// Queues a press and its release; nothing reacts until the window polls. A failed ASSERT in here
// returns from this helper only, so the calling test goes on.
void push_key(SDL_Scancode scancode) {
    for (const bool down : {true, false}) {
        SDL_Event event{};
        event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        event.key.state = down ? SDL_PRESSED : SDL_RELEASED;
        event.key.keysym.scancode = scancode;
        event.key.keysym.sym = SDL_GetKeyFromScancode(scancode);
        ASSERT_EQ(SDL_PushEvent(&event), 1);
    }
}

// SDL finger positions are fractions of the window, so callers divide pixel positions by the
// drawable's size. Down, motion and up must carry the same finger id to count as one gesture.
void push_finger(uint32_t type, int64_t finger, float x, float y) {
    SDL_Event event{};
    event.type = type;
    event.tfinger.touchId = 7;
    event.tfinger.fingerId = finger;
    event.tfinger.x = x;
    event.tfinger.y = y;
    ASSERT_EQ(SDL_PushEvent(&event), 1);
}

struct MenuDeleter {
    void operator()(RuntimeMenu* menu) const { runtime_menu_destroy(menu); }
};

// Owns the window, the settings context and the menu for one test. A test opens the window,
// attaches the menu if it needs one, queues events, and lets poll_events act on them before it
// checks the state or the pixels.
class WindowMenu : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip here keeps the test body from running, but TearDown still runs, so it has to cope
        // with a window that was never opened.
        if (!g_display) GTEST_SKIP() << "no X server";
        unsetenv("GBAOSTREL_TOUCH_CONTROLS");
    }
    void TearDown() override {
        // The window holds a plain pointer to the menu, so it has to let go before the menu is
        // destroyed.
        window_.set_runtime_menu(nullptr);
        menu_.reset();
        window_.close();
        unsetenv("GBAOSTREL_TOUCH_CONTROLS");
    }
    bool open(int w, int h) {
        if (!window_.open(1, w, h, "menu test", nullptr, false, false, false, false)) return false;
        // Drops the events that opening the window produced, so that later polls start from the
        // ones a test queues.
        SDL_PumpEvents();
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
        return true;
    }
    // The runtime's own menu over a settings context on this window.
    void attach_runtime_menu(bool offer_enhanced_audio = false) {
        // The context keeps raw pointers to fixture members, which live as long as it does.
        context_.window = &window_;
        context_.options = &options_;
        const gbaostrel::MenuDescription d =
            gbaostrel::describe_runtime_menu(options_, &context_, offer_enhanced_audio);
        menu_.reset(runtime_menu_create(&d.desc));
        ASSERT_TRUE(menu_);
        // The menu's description needs the context's address before the menu exists, so this
        // pointer can only be filled in afterwards.
        context_.menu = menu_.get();
        window_.set_runtime_menu(menu_.get());
    }
    // Returns tightly packed RGB24 rows: pixel (x, y) starts at byte (y * w + x) * 3.
    std::vector<uint8_t> read_back(int w, int h) {
        std::vector<uint8_t> pixels(static_cast<size_t>(w) * h * 3);
        const SDL_Rect rect{0, 0, w, h};
        EXPECT_EQ(SDL_RenderReadPixels(window_.impl()->renderer, &rect, SDL_PIXELFORMAT_RGB24,
                                       pixels.data(), w * 3),
                  0);
        return pixels;
    }

    HostWindow window_;
    gbaostrel::RunOptions options_;
    gbaostrel::RuntimeSettingsContext context_;
    std::unique_ptr<RuntimeMenu, MenuDeleter> menu_;
};

TEST_F(WindowMenu, EscapeOpensTheMenuOverTheDimmedGame) {
    ASSERT_TRUE(open(320, 240));
    attach_runtime_menu();
    const std::vector<uint8_t> white(320 * 240 * 3, 0xFF);
    window_.present_logical(white.data());
    EXPECT_EQ(read_back(320, 240)[0], 0xFF);

    push_key(SDL_SCANCODE_ESCAPE);
    EXPECT_FALSE(window_.poll_events().quit);
    ASSERT_TRUE(runtime_menu_is_open(menu_.get()));
    window_.present_logical(white.data());
    const std::vector<uint8_t> shown = read_back(320, 240);
    // Outside the menu window: the game behind black at alpha 150.
    const int dimmed = shown[(2 * 320 + 2) * 3];
    // White blended with black at alpha 150 leaves 255 - 150 = 105; the tolerance of 3 absorbs
    // rounding in the renderer.
    EXPECT_NEAR(dimmed, 255 - 150, 3);
    // The menu window (272 x 192, centred) covers the middle in the theme's
    // dark violet colours, not the dimmed grey of the game.
    for (const auto& [x, y] : {std::pair{160, 120}, std::pair{30, 30}, std::pair{290, 210}}) {
        SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
        const uint8_t* p = &shown[(static_cast<size_t>(y) * 320 + x) * 3];
        // The dimmed game would read about 105 in every channel, so a red below 80 with more blue
        // than red can only come from the menu. The menu spans x 24 to 296 and y 24 to 216, which
        // puts the last two sample points just inside opposite corners.
        EXPECT_LT(p[0], 80);
        EXPECT_GT(p[2], p[0]);
    }

    push_key(SDL_SCANCODE_ESCAPE);  // back on the section list closes it
    window_.poll_events();
    EXPECT_FALSE(runtime_menu_is_open(menu_.get()));
    window_.present_logical(white.data());
    EXPECT_EQ(read_back(320, 240)[(2 * 320 + 2) * 3], 0xFF);
}

TEST_F(WindowMenu, MenuKeysChangeTheVolumeAndTheWindowFollows) {
    ASSERT_TRUE(open(240, 160));
    attach_runtime_menu();
    // The expected volumes below count down from this starting value.
    ASSERT_EQ(window_.volume(), 100);
    // Sections: Display, Graphics, Audio, System. Audio's rows: enabled, volume.
    for (SDL_Scancode key :
         {SDL_SCANCODE_ESCAPE, SDL_SCANCODE_DOWN, SDL_SCANCODE_DOWN, SDL_SCANCODE_RETURN,
          SDL_SCANCODE_DOWN, SDL_SCANCODE_LEFT, SDL_SCANCODE_LEFT}) {
        // Escape opens the menu, two Downs reach Audio and Return enters it. One more Down selects
        // the volume, and each Left takes off 5, so 100 becomes 90.
        push_key(key);
    }
    // One poll works through the whole queue, in order.
    const HostInput input = window_.poll_events();
    // Console keys are active low: ten set bits mean that none is pressed, so the keys that
    // steered the menu didn't reach the game.
    EXPECT_EQ(input.keys, 0x3FF);
    EXPECT_EQ(window_.volume(), 90);
    EXPECT_STREQ(menu_->notice, "Saved");
    push_key(SDL_SCANCODE_RIGHT);
    window_.poll_events();
    EXPECT_EQ(window_.volume(), 95);
    const std::vector<uint8_t> frame(240 * 160 * 3, 0x40);
    window_.present_logical(frame.data());  // draws with the notice counting down
    EXPECT_LT(menu_->notice_frames, 91);
}

TEST_F(WindowMenu, EnhancedAudioSwitchesTheShadowMixerAndIsSaved) {
    // The variable overrides the saved choice, so one inherited from the shell would spoil this
    // test.
    unsetenv("GBAOSTREL_AUDIO_SHADOW");
    const std::string dir = g_temp_dir + "/enhanced";
    std::filesystem::create_directories(dir);
    // Blank memory at the console's real work RAM sizes, 256 KiB and 32 KiB. The mixer is given
    // pointers into these buffers, so they are declared before the apu and outlive it.
    std::vector<uint8_t> rom(1024), ewram(256 * 1024), iwram(32 * 1024);
    const Mp2kDriverMatch match{0x100, 0x03001001};
    gba::GbaApu apu;
    ::testing::internal::CaptureStderr();
    apu.arm_mp2k_shadow({&match, 1}, rom.data(), rom.size(), ewram.data(), ewram.size(),
                        iwram.data(), iwram.size(), true);
    ASSERT_TRUE(apu.mp2k_shadow_armed());
    ASSERT_TRUE(open(240, 160));
    // Points the window at this test's directory, where the menu's change is then saved.
    window_.load_touch_audio_settings(dir.c_str());
    context_.apu = &apu;
    attach_runtime_menu(true);
    // Sections: Display, Graphics, Audio, System. Audio's rows: enabled,
    // volume, enhanced.
    for (SDL_Scancode key :
         {SDL_SCANCODE_ESCAPE, SDL_SCANCODE_DOWN, SDL_SCANCODE_DOWN, SDL_SCANCODE_RETURN,
          SDL_SCANCODE_DOWN, SDL_SCANCODE_DOWN, SDL_SCANCODE_RETURN}) {
        // The first Return enters the Audio section, two Downs reach its third row, and the last
        // Return flips the switch there.
        push_key(key);
    }
    window_.poll_events();
    EXPECT_FALSE(apu.mp2k_shadow_armed()) << "switched off by the player";
    const std::string said = ::testing::internal::GetCapturedStderr();
    // The capture began before arming, so the text may hold other lines too; hence a search, not
    // an equality check.
    EXPECT_NE(said.find("[audio] MP2K shadow mixer off by the player\n"), std::string::npos)
        << said;
    // Opens the file afresh on each call, so that it sees what the latest change wrote.
    auto saved = [&dir] {
        std::ifstream in(dir + "/config.ini");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    };
    EXPECT_NE(saved().find("[Audio]\nenhanced = 0\n"), std::string::npos) << saved();
    const RuntimeMenuItem* item = nullptr;
    // Finds the item by its key, so this check doesn't depend on where the row stands in the
    // description.
    for (uint64_t i = 0; i < menu_->desc.item_count; ++i) {
        if (std::string(menu_->desc.items[i].key) == "audio.enhanced") item = &menu_->desc.items[i];
    }
    ASSERT_NE(item, nullptr);
    int shown = -1;
    // Asks through the menu itself, which shows that the displayed value follows the mixer and not
    // just the file.
    ASSERT_EQ(runtime_menu_get_value(menu_.get(), item, &shown), 1);
    EXPECT_EQ(shown, 0) << "the item shows the mixer's state";

    // The menu is still open on the same row, so a single Return is enough to switch back.
    push_key(SDL_SCANCODE_RETURN);
    ::testing::internal::CaptureStderr();
    window_.poll_events();
    ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(apu.mp2k_shadow_armed()) << "and back on";
    EXPECT_NE(saved().find("[Audio]\nenhanced = 1\n"), std::string::npos) << saved();
}

TEST_F(WindowMenu, TheSavedChoiceSwitchesTheMixerAndKeepsTheSwitchOffered) {
    // armed is the mixer's final state, offered the value returned by apply_saved_enhanced_audio.
    // They differ in the first case: a mixer switched off by the saved choice must stay on offer,
    // or the player couldn't turn it on again. With nothing saved and the default off, both are
    // false. An environment value of 1 beats a saved 0, and without a driver even a saved 1 arms
    // nothing.
    struct Case {
        const char* name;
        const char* saved;  // config.ini, or null for none
        bool driver;        // the cartridge has a driver to watch
        bool default_on;
        const char* env;  // GBAOSTREL_AUDIO_SHADOW, or null
        bool armed;
        bool offered;
    } cases[] = {
        {"saved off after arming", "[Audio]\nenhanced = 0\n", true, true, nullptr, false, true},
        {"saved on, default off", "[Audio]\nenhanced = 1\n", true, false, nullptr, true, true},
        {"nothing saved, default off", nullptr, true, false, nullptr, false, false},
        {"the environment decides", "[Audio]\nenhanced = 0\n", true, true, "1", true, true},
        {"no driver", "[Audio]\nenhanced = 1\n", false, true, nullptr, false, false},
    };
    std::vector<uint8_t> rom(1024), ewram(256 * 1024), iwram(32 * 1024);
    const Mp2kDriverMatch match{0x100, 0x03001001};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A directory per case, so that the null case really finds no config.ini and no case reads
        // another's.
        const std::string dir = g_temp_dir + "/saved-" + std::to_string(n++);
        std::filesystem::create_directories(dir);
        if (c.saved) std::ofstream(dir + "/config.ini") << c.saved;
        if (c.env) {
            setenv("GBAOSTREL_AUDIO_SHADOW", c.env, 1);
        } else {
            unsetenv("GBAOSTREL_AUDIO_SHADOW");
        }
        gba::GbaApu apu;
        ::testing::internal::CaptureStderr();
        // An empty span stands for a cartridge in which no driver was found.
        apu.arm_mp2k_shadow(c.driver ? std::span(&match, 1) : std::span<const Mp2kDriverMatch>{},
                            rom.data(), rom.size(), ewram.data(), ewram.size(), iwram.data(),
                            iwram.size(), c.default_on);
        ASSERT_TRUE(open(240, 160));
        window_.load_touch_audio_settings(dir.c_str());
        // Comes after both arming and loading, because it reconciles the armed mixer with the
        // choice read from the file.
        EXPECT_EQ(gbaostrel::apply_saved_enhanced_audio(window_, apu), c.offered);
        ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(apu.mp2k_shadow_armed(), c.armed);
        // The same window is opened again by the next case, and this case's apu goes out of scope
        // here.
        window_.close();
    }
    unsetenv("GBAOSTREL_AUDIO_SHADOW");
}

TEST_F(WindowMenu, FingerOnThePadPressesTheConsoleKeys) {
    // TearDown clears this again, so later tests don't inherit it.
    setenv("GBAOSTREL_TOUCH_CONTROLS", "1", 1);
    ASSERT_TRUE(open(240, 160));
    const std::vector<uint8_t> frame(240 * 160 * 3, 0x20);
    window_.present_logical(frame.data());  // lays out the drawable
    const HostWindow::Impl& impl = *window_.impl();
    ASSERT_TRUE(impl.touch_controls);
    ASSERT_TRUE(window_.touch_pad_visible());
    // Uses the window's own layout, so the test follows the pad wherever the drawable's size puts
    // it.
    const gbaostrel::host::TouchPadLayout pad = impl.pad_layout();
    const float dw = static_cast<float>(impl.logged_drawable_w);
    const float dh = static_cast<float>(impl.logged_drawable_h);
    push_finger(SDL_FINGERDOWN, 5, pad.a_x / dw, pad.a_y / dh);
    // A is bit 0 and a pressed key reads as 0, so the expected value is 0x3FE.
    EXPECT_EQ(window_.poll_events().keys, 0x3FF & ~1u);
    push_finger(SDL_FINGERMOTION, 5, pad.b_x / dw, pad.b_y / dh);  // slides onto B
    // B is bit 1, giving 0x3FD. Bit 0 is set again, so a sliding finger releases the key it leaves
    // without being lifted.
    EXPECT_EQ(window_.poll_events().keys, 0x3FF & ~2u);
    push_finger(SDL_FINGERUP, 5, pad.b_x / dw, pad.b_y / dh);
    EXPECT_EQ(window_.poll_events().keys, 0x3FF);
}

TEST_F(WindowMenu, TapOnTheToggleHidesThePadAndDragMovesIt) {
    setenv("GBAOSTREL_TOUCH_CONTROLS", "1", 1);
    const std::string dir = g_temp_dir + "/toggle";
    std::filesystem::create_directories(dir);
    ASSERT_TRUE(open(240, 160));
    window_.set_touch_policy(true, 0, 1, false);
    window_.load_touch_audio_settings(dir.c_str());
    const std::vector<uint8_t> frame(240 * 160 * 3, 0x20);
    window_.present_logical(frame.data());
    ASSERT_TRUE(window_.touch_pad_visible());
    const HostWindow::Impl& impl = *window_.impl();
    const float dw = static_cast<float>(impl.logged_drawable_w);
    const float dh = static_cast<float>(impl.logged_drawable_h);
    const gbaostrel::host::PadRect t = impl.pad_layout().toggle_rect;
    // The centre of the button, as a fraction of the drawable.
    const float cx = (t.x + t.w / 2) / dw;
    const float cy = (t.y + t.h / 2) / dh;
    push_finger(SDL_FINGERDOWN, 9, cx, cy);
    push_finger(SDL_FINGERUP, 9, cx, cy);
    // Down and up arrive in the same poll and still count as a tap, and the toggle presses no
    // console key.
    EXPECT_EQ(window_.poll_events().keys, 0x3FF);
    EXPECT_FALSE(window_.touch_pad_visible());
    std::ifstream saved(dir + "/config.ini");
    std::stringstream text;
    text << saved.rdbuf();
    // The directory was new, so the whole file can be compared: the tap saved the visibility and
    // nothing else.
    EXPECT_EQ(text.str(), "[Touch]\npad_visible = 0\n");

    // A drag beyond 2.5 mm moves the button (kept inside the safe area) and
    // saves its place without toggling the pad.
    push_finger(SDL_FINGERDOWN, 9, cx, cy);
    push_finger(SDL_FINGERMOTION, 9, 0.1f, 0.1f);
    // Lifts outside the window. The place is clamped to the corner, which is why both the
    // rectangle and the saved position read 0.
    push_finger(SDL_FINGERUP, 9, -0.5f, -0.5f);
    window_.poll_events();
    EXPECT_FALSE(window_.touch_pad_visible());
    EXPECT_TRUE(impl.toggle_custom);
    const gbaostrel::host::PadRect moved = impl.pad_layout().toggle_rect;
    EXPECT_EQ(moved.x, 0.0f);
    EXPECT_EQ(moved.y, 0.0f);
    std::ifstream again(dir + "/config.ini");
    std::stringstream after;
    after << again.rdbuf();
    // The earlier entry must survive when the position is saved.
    EXPECT_EQ(after.str(), "[Touch]\npad_visible = 0\ntoggle_x = 0\ntoggle_y = 0\n");
}

// Records what a painter draws.
class RecordingOverlay final : public gbaostrel::HostOverlay {
public:
    // text decides what supports_text reports, the one difference between the two kinds of overlay
    // compared below.
    explicit RecordingOverlay(bool text) : text_(text) {}
    // Fixed geometry at scale 1, without insets and with a clock that stands still, makes each
    // paint repeatable.
    int32_t drawable_width() const override { return 240; }
    int32_t drawable_height() const override { return 160; }
    gbaostrel::HostOverlayRect layout_rect() const override { return {0, 0, 240, 160, 1}; }
    int32_t logical_width() const override { return 240; }
    int32_t logical_height() const override { return 160; }
    float px_per_mm() const override { return 3.78f; }
    gbaostrel::HostOverlayInsets safe_insets() const override { return {0, 0, 0, 0}; }
    uint32_t now_ms() const override { return 0; }
    // Window and drawable coordinates coincide here; either output may be null.
    void to_window(bool, float x, float y, float* ox, float* oy) const override {
        if (ox) *ox = x;
        if (oy) *oy = y;
    }
    void draw_line(uint32_t, bool, float, float, float, float, float) override { ++shapes; }
    void draw_polyline(const gbaostrel::HostOverlayPoint*, size_t, uint32_t, bool, float) override {
        ++shapes;
    }
    void fill_rect(uint32_t, bool, float, float, float, float, float) override { ++shapes; }
    void draw_rect(uint32_t, bool, float, float, float, float, float, float) override { ++shapes; }
    void fill_circle(uint32_t, bool, float, float, float) override { ++shapes; }
    void draw_circle(uint32_t, bool, float, float, float, float) override { ++shapes; }
    void draw_arc(uint32_t, bool, float, float, float, float, float, float) override { ++shapes; }
    bool supports_text() const override { return text_; }
    void draw_text(uint32_t, const char* text, uint8_t, bool, float, float, float) override {
        // Labels are joined in drawing order, each followed by a space, so a test can check their
        // order and number with one comparison.
        labels += std::string(text) + " ";
    }
    gbaostrel::HostOverlayTextSize measure_text(const char*, bool, float) const override {
        return {0, 0};
    }
    int shapes = 0;
    std::string labels;

private:
    bool text_;
};

TEST_F(WindowMenu, PadIsLabelledOnlyWhereTheOverlayDrawsText) {
    setenv("GBAOSTREL_TOUCH_CONTROLS", "1", 1);
    ASSERT_TRUE(open(240, 160));
    const std::vector<uint8_t> frame(240 * 160 * 3, 0x20);
    window_.present_logical(frame.data());
    RecordingOverlay sdl_like(false);
    // The same window is painted through both overlays, so any difference in labels comes from
    // supports_text alone.
    window_.paint_overlays(sdl_like);
    // A loose lower bound: it shows that the pad was drawn without fixing the number of shapes.
    EXPECT_GT(sdl_like.shapes, 10);
    EXPECT_EQ(sdl_like.labels, "");
    RecordingOverlay imgui_like(true);
    window_.paint_overlays(imgui_like);
    EXPECT_EQ(imgui_like.labels, "A B L R SELECT START ");
    window_.set_touch_pad_visible(false);
    RecordingOverlay hidden(true);
    window_.paint_overlays(hidden);
    // A hidden pad must leave nothing behind, not even an outline.
    EXPECT_EQ(hidden.shapes, 0);
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // mkdtemp writes the generated name over the X characters, so this has to be a writable array.
    char pattern[] = "/tmp/host_menu_XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    g_temp_dir = pattern;
    // SDL reads these variables when its subsystems and renderer start, so they must be set before
    // any SDL call. The disk audio driver writes samples to a file, so no sound device is needed.
    setenv("SDL_VIDEODRIVER", "x11", 1);
    setenv("SDL_RENDER_DRIVER", "software", 1);
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", (g_temp_dir + "/audio.raw").c_str(), 1);
    // Clears settings from the caller's shell that could alter the window under test.
    unsetenv("GBAOSTREL_SCREEN");
    unsetenv("GBAOSTREL_FORCE_DRAWABLE");
    const char* display = std::getenv("DISPLAY");
    // A missing or empty DISPLAY, or a failed start, leads to skipped window tests, not failed
    // ones.
    g_display = display && *display && SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
    const int status = RUN_ALL_TESTS();
    // Shut SDL down before the directory that holds its audio file is deleted.
    SDL_Quit();
    std::filesystem::remove_all(g_temp_dir);
    return status;
}
