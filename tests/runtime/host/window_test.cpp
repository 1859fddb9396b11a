// The host window in a real X session (Xvfb): frames presented and read back,
// key events through a keybinds.ini fixture, hotkeys and the in-game menu,
// audio through SDL's disk driver, background suspension and the config.ini
// sections the window rewrites.
#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "runtime/host/host_window.h"
#include "runtime/host/host_window_impl.h"
#include "runtime/host/runtime_menu.h"

namespace {

// Drives a HostWindow against real SDL: tests open a window, feed it frames or synthetic events,
// and check what poll_events returns, what the renderer holds or what impl() exposes. main sets up
// the state they share before any test runs, namely the temporary directory, the SDL driver
// variables and the flag saying whether video came up. The fixture turns that flag into a skip and
// gives each test a subdirectory for its ini files. SDL's event queue belongs to the whole
// process, so tests that need exact input flush it once the window is open.
std::string g_temp_dir;
bool g_display = false;

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The skip returns from SetUp, so no directory is made and the test body does not run.
        if (!g_display) GTEST_SKIP() << "no X server";
        dir_ = g_temp_dir + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::filesystem::create_directories(dir_);
    }
    // Runs after skips and fatal failures too, so close() has to accept a window that was never
    // opened, or one the test has already closed, as the audio test does.
    void TearDown() override { window_.close(); }

    // Takes the size before the scale, the reverse of HostWindow::open.
    bool open(int w = 240, int h = 160, int scale = 1, const char* screen = nullptr,
              bool resize_driven = false) {
        return window_.open(scale, w, h, "window test", screen, false, false, resize_driven, false);
    }
    void write(const char* name, const std::string& text) {
        // The temporary stream is destroyed at the end of the statement, so the text is flushed
        // before the window loads the file.
        std::ofstream(dir_ + "/" + name) << text;
    }
    std::string read(const char* name) {
        std::ifstream in(dir_ + "/" + name);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    SDL_Renderer* renderer() const { return window_.impl()->renderer; }

    // Returns tightly packed RGB24 with a pitch of w * 3, the layout test_frame uses, so the two
    // vectors can be compared directly. A failed read is recorded without stopping the test.
    std::vector<uint8_t> read_back(int w, int h) {
        std::vector<uint8_t> pixels(static_cast<size_t>(w) * h * 3);
        const SDL_Rect rect{0, 0, w, h};
        EXPECT_EQ(
            SDL_RenderReadPixels(renderer(), &rect, SDL_PIXELFORMAT_RGB24, pixels.data(), w * 3), 0)
            << SDL_GetError();
        return pixels;
    }

    std::string dir_;
    HostWindow window_;
};

// Red follows x, green follows y and blue x ^ y, so swapped axes or channels show up. Clearing the
// low three bits leaves values a 5-bit channel can hold: at w = 240, x = 100 gives 100 * 255 / 239
// = 106, stored as 104. Both sizes must exceed 1, or the divisors become zero.
std::vector<uint8_t> test_frame(int w, int h) {
    std::vector<uint8_t> frame(static_cast<size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &frame[(static_cast<size_t>(y) * w + x) * 3];
            p[0] = static_cast<uint8_t>(x * 255 / (w - 1)) & 0xF8;
            p[1] = static_cast<uint8_t>(y * 255 / (h - 1)) & 0xF8;
            p[2] = static_cast<uint8_t>((x ^ y) * 8) & 0xF8;
        }
    }
    return frame;
}

// Only queues an event; SDL's own keyboard state does not change, so a modifier has to be passed
// in mods even if its key was pushed earlier.
void push_key(SDL_Scancode scancode, bool down, uint16_t mods = 0) {
    SDL_Event event{};
    event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    event.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    event.key.keysym.scancode = scancode;
    event.key.keysym.sym = SDL_GetKeyFromScancode(scancode);
    event.key.keysym.mod = mods;
    event.key.windowID = 0;
    // SDL_PushEvent gives 0 for a filtered event and a negative value for an error; both fail
    // here. The fatal assertion leaves only this helper, and the calling test carries on.
    ASSERT_EQ(SDL_PushEvent(&event), 1);
}

void push_type(uint32_t type) {
    SDL_Event event{};
    event.type = type;
    ASSERT_EQ(SDL_PushEvent(&event), 1);
}

TEST_F(WindowTest, PresentedNativeFrameReadsBackUnchanged) {
    ASSERT_TRUE(open());
    const std::vector<uint8_t> frame = test_frame(240, 160);
    window_.present_logical(frame.data());
    EXPECT_EQ(read_back(240, 160), frame);
    EXPECT_EQ(window_.impl()->stats.frames, 1u);
}

TEST_F(WindowTest, WidenedViewIsScaledByWholeMultiples) {
    ASSERT_TRUE(open(284, 160, 2));
    const std::vector<uint8_t> frame = test_frame(284, 160);
    window_.present_frame(frame.data(), 284, 160);
    const HostWindow::Impl& impl = *window_.impl();
    EXPECT_EQ(impl.layout.w, 568);
    EXPECT_EQ(impl.layout.h, 320);
    EXPECT_EQ(impl.layout_scale, 2);
    const std::vector<uint8_t> shown = read_back(568, 320);
    int mismatches = 0;
    for (int y = 0; y < 160; ++y) {
        for (int x = 0; x < 284; ++x) {
            for (int c = 0; c < 3; ++c) {
                const uint8_t want = frame[(static_cast<size_t>(y) * 284 + x) * 3 + c];
                // Samples the lower right pixel of each 2 by 2 block: source (10, 5) is looked up
                // at (21, 11).
                const uint8_t got =
                    shown[(static_cast<size_t>(y * 2 + 1) * 568 + (x * 2 + 1)) * 3 + c];
                // Counting keeps a failure to one message where separate checks could print up to
                // 284 * 160 * 3 = 136,320.
                mismatches += want != got;
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

TEST_F(WindowTest, ColourProfileConvertsEveryPixel) {
    ASSERT_TRUE(open(240, 160, 1, "backlit"));
    const std::vector<uint8_t> frame = test_frame(240, 160);
    window_.present_logical(frame.data());
    LcdColorTable table;
    LcdColorSettings settings;
    settings.profile = kLcdProfileBacklit;
    table.build(settings, kLcdPackingNone);
    std::vector<uint8_t> expected(frame.size());
    LcdColorTable::apply_rgb24(table, frame.data(), expected.data(), 240, 160);
    // Guards the comparison below: if the profile left this frame unchanged, a window that ignored
    // it would pass too.
    ASSERT_NE(expected, frame);
    EXPECT_EQ(read_back(240, 160), expected);
}

TEST_F(WindowTest, ResizedSurfaceTakesTheNewView) {
    ASSERT_TRUE(open());
    // A zero width is refused, and the window must stay usable because the next call resizes it.
    EXPECT_FALSE(window_.resize_surface(0, 160));
    ASSERT_TRUE(window_.resize_surface(284, 160));
    EXPECT_TRUE(window_.impl()->non_native);
    int tw = 0, th = 0;
    SDL_QueryTexture(window_.impl()->frame_texture, nullptr, nullptr, &tw, &th);
    EXPECT_EQ(tw, 284);
    EXPECT_EQ(th, 160);
    const std::vector<uint8_t> frame = test_frame(284, 160);
    window_.present_logical(frame.data());
    // present_logical is given no size, so the upload width has to come from the resized surface.
    EXPECT_EQ(window_.impl()->upload_w, 284);
}

TEST_F(WindowTest, KeybindsFixtureDrivesTheKeyMask) {
    // Covers three kinds of entry: a, b and up are rebound, start has an empty value and so loses
    // its key, and down is not listed and keeps its default.
    write("keybinds.ini", "[player1]\na = lshift\nb = Keypad 5\nstart =\nup = W\n");
    ASSERT_TRUE(open());
    window_.load_input_config(dir_.c_str(), true, 4);
    // Pumping first moves events caused by opening the window into the queue, so the flush
    // discards those as well.
    SDL_PumpEvents();
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);

    push_key(SDL_SCANCODE_LSHIFT, true);
    push_key(SDL_SCANCODE_KP_5, true);
    push_key(SDL_SCANCODE_W, true);
    push_key(SDL_SCANCODE_RETURN, true);  // the old Start key, now unbound
    HostInput input = window_.poll_events();
    EXPECT_FALSE(input.quit);
    // The mask is active low: 0x3FF means nothing is held, and a held key clears its bit. Bits 0,
    // 1 and 6 are cleared here, giving 0x3BC; Return clears none.
    EXPECT_EQ(input.keys, 0x3FF & ~(1u << 0) & ~(1u << 1) & ~(1u << 6));

    push_key(SDL_SCANCODE_KP_5, false);
    push_key(SDL_SCANCODE_DOWN, true);  // default binding kept
    input = window_.poll_events();
    // Left Shift and W were not released, so their bits stay clear across polls. Bit 1 comes back
    // and bit 7 goes, which gives 0x33E.
    EXPECT_EQ(input.keys, 0x3FF & ~(1u << 0) & ~(1u << 6) & ~(1u << 7));

    push_key(SDL_SCANCODE_LSHIFT, false);
    push_key(SDL_SCANCODE_W, false);
    push_key(SDL_SCANCODE_DOWN, false);
    push_key(SDL_SCANCODE_RETURN, false);
    EXPECT_EQ(window_.poll_events().keys, 0x3FF);
}

TEST_F(WindowTest, HotkeysSlotsAndQuit) {
    ASSERT_TRUE(open());
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    push_key(SDL_SCANCODE_F3, true, KMOD_LSHIFT);
    HostInput input = window_.poll_events();
    EXPECT_EQ(input.save_slot, 3);
    // Zero means that no slot was asked for. The same key saves with Shift and loads without it,
    // so only one of the two fields may be set.
    EXPECT_EQ(input.load_slot, 0);
    push_key(SDL_SCANCODE_F3, false);
    push_key(SDL_SCANCODE_F3, true);
    input = window_.poll_events();
    EXPECT_EQ(input.load_slot, 3);
    push_key(SDL_SCANCODE_F3, false);
    push_key(SDL_SCANCODE_P, true, KMOD_RSHIFT);
    push_key(SDL_SCANCODE_F, true);
    input = window_.poll_events();
    EXPECT_TRUE(input.pause_toggle);
    EXPECT_TRUE(input.perf_toggle);
    EXPECT_FALSE(input.quit);
    push_key(SDL_SCANCODE_P, false);
    push_key(SDL_SCANCODE_F, false);
    push_key(SDL_SCANCODE_TAB, true);
    input = window_.poll_events();
    EXPECT_TRUE(input.turbo_held);
    // Toggles last for the poll that saw the press, whereas turbo_held stays true for as long as
    // the key is down.
    EXPECT_FALSE(input.pause_toggle);
    push_key(SDL_SCANCODE_TAB, false);
    push_key(SDL_SCANCODE_ESCAPE, true);
    // Escape quits only because no menu is attached here; with one attached it opens the menu.
    EXPECT_TRUE(window_.poll_events().quit);
    push_key(SDL_SCANCODE_ESCAPE, false);
    window_.poll_events();
}

TEST_F(WindowTest, AttachedMenuTakesEscapeReturnAndTheKeys) {
    ASSERT_TRUE(open());
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    RuntimeMenuDesc desc{};
    desc.catalog = kCatalogAudioVolume;
    RuntimeMenu* menu = runtime_menu_create(&desc);
    ASSERT_NE(menu, nullptr);
    window_.set_runtime_menu(menu);

    // With the menu closed, Alt+Return reaches the hotkeys; plain Return is
    // a menu key and goes no further.
    push_key(SDL_SCANCODE_RETURN, true, KMOD_LALT);
    push_key(SDL_SCANCODE_P, true, KMOD_LSHIFT);
    HostInput input = window_.poll_events();
    EXPECT_TRUE(input.fullscreen_toggle);
    EXPECT_TRUE(input.pause_toggle);
    push_key(SDL_SCANCODE_RETURN, false);
    push_key(SDL_SCANCODE_P, false);
    push_key(SDL_SCANCODE_RETURN, true);
    EXPECT_FALSE(window_.poll_events().fullscreen_toggle);
    push_key(SDL_SCANCODE_RETURN, false);

    push_key(SDL_SCANCODE_ESCAPE, true);
    // Queued after Escape, so the menu is already open when this press is read. The mask hides it,
    // yet the window must remember it for the check after the menu closes.
    push_key(SDL_SCANCODE_X, true);
    input = window_.poll_events();
    EXPECT_FALSE(input.quit);
    EXPECT_TRUE(runtime_menu_is_open(menu));
    EXPECT_EQ(input.keys, 0x3FF);  // the game sees nothing while the menu is open

    push_key(SDL_SCANCODE_ESCAPE, false);
    push_key(SDL_SCANCODE_ESCAPE, true);  // back closes it
    input = window_.poll_events();
    EXPECT_FALSE(runtime_menu_is_open(menu));
    EXPECT_EQ(input.keys, 0x3FF & ~1u);  // X still held
    push_key(SDL_SCANCODE_X, false);
    push_key(SDL_SCANCODE_ESCAPE, false);
    window_.poll_events();
    // Detach before destroying, otherwise the window would still hold a pointer to the freed menu
    // when TearDown closes it.
    window_.set_runtime_menu(nullptr);
    runtime_menu_destroy(menu);
}

TEST_F(WindowTest, BackgroundIsReportedOnceAndSuspensionEndsOnForeground) {
    ASSERT_TRUE(open());
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    push_type(SDL_APP_WILLENTERBACKGROUND);
    push_type(SDL_APP_DIDENTERBACKGROUND);
    // The two events describe one trip to the background and must produce a single report; a
    // repeated one without a return to the foreground adds nothing.
    EXPECT_TRUE(window_.poll_events().background);
    push_type(SDL_APP_DIDENTERBACKGROUND);
    EXPECT_FALSE(window_.poll_events().background);

    push_key(SDL_SCANCODE_X, true);  // discarded while suspended
    // Has to be queued before the suspend call, because the thread that pushes events is the one
    // that waits inside it.
    push_type(SDL_APP_DIDENTERFOREGROUND);
    EXPECT_TRUE(window_.suspend_while_backgrounded());
    EXPECT_FALSE(window_.impl()->background_pending);
    EXPECT_EQ(window_.impl()->stats.last_present_counter, 0u);
    EXPECT_EQ(window_.poll_events().keys, 0x3FF);

    push_type(SDL_APP_DIDENTERBACKGROUND);
    EXPECT_TRUE(window_.poll_events().background);
    push_type(SDL_QUIT);
    // Quitting also ends the wait, and the false result tells it apart from a return to the
    // foreground.
    EXPECT_FALSE(window_.suspend_while_backgrounded());
}

TEST_F(WindowTest, TouchAndAudioSectionsAreRewrittenInPlaceOfTheOldOnes) {
    // The fixture has foreign sections on both sides of the two being replaced, no blank line
    // before [Audio], and surplus blank lines at the end.
    write("config.ini",
          "[Launcher]\nassist_tools = 1\n\n[Touch]\npad_visible = 1\ntoggle_x = "
          "0.25\n[Audio]\nenhanced = 0\n"
          "[KeyMap]\nPause = Shift+P\n\n\n");
    ASSERT_TRUE(open());
    window_.load_touch_audio_settings(dir_.c_str());
    // Starts as the opposite of the stored 0, so the check proves that the call wrote it.
    bool enhanced = true;
    ASSERT_TRUE(window_.saved_enhanced_audio(&enhanced));
    EXPECT_FALSE(enhanced);
    window_.set_enhanced_audio(true);
    // Foreign sections keep their order and move up, the trailing blank lines shrink to one, and
    // the two owned sections go last. toggle_x survives from the file, while the absent toggle_y
    // is written as 0.
    EXPECT_EQ(read("config.ini"),
              "[Launcher]\nassist_tools = 1\n\n[KeyMap]\nPause = Shift+P\n\n"
              "[Touch]\npad_visible = 0\ntoggle_x = 0.25\ntoggle_y = 0\n\n[Audio]\nenhanced = 1\n");
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/config.ini.tmp"));
}

TEST_F(WindowTest, SettingsClampAndClosedWindowAnswersDefaults) {
    HostWindow closed;
    EXPECT_EQ(closed.volume(), 100);
    EXPECT_EQ(closed.window_scale(), 1);
    EXPECT_EQ(closed.fast_forward_multiplier(), 4);
    EXPECT_TRUE(closed.assist_tools_enabled());
    // This is 96 dots per inch over 25.4 mm, the density assumed without a window.
    EXPECT_FLOAT_EQ(closed.px_per_mm(), 3.7795277f);
    // A closed window reports quit, so a loop that polls it ends.
    EXPECT_TRUE(closed.poll_events().quit);
    closed.present_logical(nullptr);
    closed.push_audio(nullptr, 0, 0);

    // Zero scale and size fall back to 240 by 160 at scale 1. The second open succeeds but changes
    // nothing, or the size below would read 720 by 480.
    ASSERT_TRUE(window_.open(0, 0, 0, nullptr, nullptr, false, false, false, false));
    EXPECT_TRUE(
        window_.open(3, 240, 160, "again", nullptr, false, false, false, false));  // already open
    int w = 0, h = 0;
    SDL_GetWindowSize(window_.impl()->window, &w, &h);
    EXPECT_EQ(w, 240);
    EXPECT_EQ(h, 160);
    window_.set_volume(150);
    EXPECT_EQ(window_.volume(), 100);
    window_.set_volume(-5);
    EXPECT_EQ(window_.volume(), 0);
    // The argument is a step, not a target: 1 + 2 = 3, hence 720 by 480. The later step of 20
    // would reach 23 and is clamped to 8, hence 1920 by 1280.
    window_.change_window_scale(2);
    SDL_GetWindowSize(window_.impl()->window, &w, &h);
    EXPECT_EQ(window_.window_scale(), 3);
    EXPECT_EQ(w, 720);
    EXPECT_EQ(h, 480);
    window_.change_window_scale(20);
    EXPECT_EQ(window_.window_scale(), 8);
    ASSERT_TRUE(window_.drawable_size(&w, &h));
    EXPECT_EQ(w, 1920);
    EXPECT_EQ(h, 1280);
}

TEST_F(WindowTest, HeldRewindInputStepsEveryHalfSecond) {
    ASSERT_TRUE(open());
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    push_key(SDL_SCANCODE_1, true);  // the default assist rewind key
    EXPECT_TRUE(window_.poll_events().rewind_step);
    EXPECT_FALSE(window_.poll_events().rewind_step);
    // Leaves 20 ms beyond the half second. The polls that expect no step rely on following the
    // previous one within that interval.
    SDL_Delay(520);
    EXPECT_TRUE(window_.poll_events().rewind_step);
    EXPECT_FALSE(window_.poll_events().rewind_step);
    push_key(SDL_SCANCODE_1, false);
    EXPECT_FALSE(window_.poll_events().rewind_step);
    push_key(SDL_SCANCODE_1, true);  // a new press steps at once
    EXPECT_TRUE(window_.poll_events().rewind_step);
    push_key(SDL_SCANCODE_1, false);
    window_.poll_events();
}

// Virtual game controllers: hot-plug, the fixed console-key bindings, the
// trigger threshold of the assist inputs and the switch to a second pad
// when the open one is unplugged.
TEST_F(WindowTest, ControllerHotPlugButtonsAndTriggers) {
    ASSERT_TRUE(open());
    const int first = SDL_JoystickAttachVirtual(
        SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX, SDL_CONTROLLER_BUTTON_MAX, 0);
    if (first < 0) GTEST_SKIP() << "no virtual joysticks: " << SDL_GetError();
    SDL_Joystick* stick = SDL_JoystickOpen(first);
    ASSERT_NE(stick, nullptr);
    // The instance id stays with the device, whereas device indices shift when another pad is
    // detached.
    const SDL_JoystickID first_id = SDL_JoystickInstanceID(stick);
    window_.poll_events();  // the added event opens it
    ASSERT_NE(window_.impl()->controller, nullptr);
    EXPECT_EQ(window_.impl()->controller_instance_id, first_id);

    // The raw axis whose controller value (the trigger's 0..32767 range) is
    // `wanted` or just above it.
    SDL_GameController* pad = window_.impl()->controller;
    // Binary search over the 65,536 raw values in 16 probes, valid because the controller value
    // does not fall as the raw one rises. Each probe needs SDL_JoystickUpdate before the new value
    // can be read. The result can exceed `wanted` if no raw value maps to it exactly, so callers
    // compare it. It uses stick and pad by reference and must not be called once either is closed.
    auto set_trigger = [&](int wanted) {
        int low = -32768, high = 32767;
        while (low < high) {
            const int mid = low + (high - low) / 2;
            SDL_JoystickSetVirtualAxis(stick, SDL_CONTROLLER_AXIS_TRIGGERRIGHT,
                                       static_cast<int16_t>(mid));
            SDL_JoystickUpdate();
            if (SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_TRIGGERRIGHT) < wanted) {
                low = mid + 1;
            } else {
                high = mid;
            }
        }
        SDL_JoystickSetVirtualAxis(stick, SDL_CONTROLLER_AXIS_TRIGGERRIGHT,
                                   static_cast<int16_t>(low));
        SDL_JoystickUpdate();
        return SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_TRIGGERRIGHT);
    };
    SDL_JoystickSetVirtualButton(stick, SDL_CONTROLLER_BUTTON_A, 1);
    SDL_JoystickSetVirtualButton(stick, SDL_CONTROLLER_BUTTON_LEFTSHOULDER, 1);
    // Checks just below the threshold only if the axis can produce exactly 15999; a value rounded
    // up would already count as pressed.
    if (set_trigger(15999) == 15999) {
        EXPECT_FALSE(window_.poll_events().turbo_held);
    }
    HostInput input = window_.poll_events();
    EXPECT_EQ(input.keys, 0x3FF & ~(1u << 0) & ~(1u << 9));
    ASSERT_EQ(set_trigger(16000), 16000);
    EXPECT_TRUE(window_.poll_events().turbo_held);
    EXPECT_TRUE(controller_binding_pressed(window_.impl()->controller, 111));
    EXPECT_FALSE(controller_binding_pressed(window_.impl()->controller, 110));
    // Buttons are coded as the SDL button number plus one, so A, number 0, is code 1.
    EXPECT_TRUE(
        controller_binding_pressed(window_.impl()->controller, SDL_CONTROLLER_BUTTON_A + 1));
    EXPECT_FALSE(controller_binding_pressed(nullptr, 111));

    const int second = SDL_JoystickAttachVirtual(
        SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX, SDL_CONTROLLER_BUTTON_MAX, 0);
    ASSERT_GE(second, 0);
    window_.poll_events();
    EXPECT_EQ(window_.impl()->controller_instance_id, first_id);  // one pad at a time
    SDL_JoystickClose(stick);
    SDL_JoystickDetachVirtual(first);
    // Handles the removal and opens the remaining pad in the same poll. The buttons held on the
    // first pad must not carry over.
    window_.poll_events();
    ASSERT_NE(window_.impl()->controller, nullptr);
    EXPECT_NE(window_.impl()->controller_instance_id, first_id);
    EXPECT_EQ(window_.poll_events().keys, 0x3FF);
    // The remaining pad has moved down to device index 0 since the first was detached.
    SDL_JoystickDetachVirtual(0);
    window_.poll_events();
    EXPECT_EQ(window_.impl()->controller, nullptr);
}

// Zero counts as positive, so touching it from above is no crossing. A sine changes sign twice per
// cycle, so crossings per second are twice its frequency. Fewer than two samples give 0.
int zero_crossings(const std::vector<int16_t>& samples) {
    int crossings = 0;
    for (size_t i = 1; i < samples.size(); ++i)
        crossings += (samples[i - 1] < 0) != (samples[i] < 0);
    return crossings;
}

// Audio at 32,768 Hz goes through the bridge to the disk driver's file at the
// device's rate with its pitch kept.
TEST_F(WindowTest, PushedAudioReachesTheDeviceAtItsRate) {
    ASSERT_TRUE(open());
    const HostWindow::Impl& impl = *window_.impl();
    if (impl.audio_device == 0) GTEST_SKIP() << "no audio device: " << SDL_GetError();
    ASSERT_TRUE(impl.bridge_ready);
    const int device_rate = impl.device_rate;
    // 547 samples at 32,768 Hz last 16.69 ms, about as long as the sleep after each push, so the
    // audio arrives at roughly real-time speed.
    std::vector<int16_t> block(547);
    // Runs on across blocks, since restarting the sine in each one would add false crossings.
    int64_t phase = 0;
    for (int frame = 0; frame < 60; ++frame) {  // about one second of a 1 kHz tone
        for (int16_t& s : block) {
            s = static_cast<int16_t>(
                8000 * std::sin(2 * M_PI * 1000.0 * static_cast<double>(phase++) / 32768.0));
        }
        window_.push_audio(block.data(), block.size(), 32768);
        std::this_thread::sleep_for(std::chrono::microseconds(16742));
    }
    // Closes the device before the file is read, so that nothing is still being written to it.
    window_.close();

    std::ifstream in(g_temp_dir + "/audio.raw", std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    size_t first = 0;
    while (first < samples.size() && samples[first] == 0) ++first;
    ASSERT_LT(first + device_rate / 5, samples.size())
        << "no sound written at " << device_rate << " Hz";
    // Skips the first 10 ms of sound and keeps up to 200 ms. At 48,000 Hz that is samples 480 to
    // 9,600, or 0.19 s with about 380 crossings.
    std::vector<int16_t> sound(samples.begin() + static_cast<long>(first) + device_rate / 100,
                               samples.begin() + static_cast<long>(first) + device_rate / 5);
    const double seconds = static_cast<double>(sound.size()) / device_rate;
    // A 1 kHz tone gives 2,000 crossings a second. Played at 48,000 Hz without resampling it would
    // give about 2,930, far outside the 5% tolerance.
    EXPECT_NEAR(zero_crossings(sound) / seconds, 2000.0, 100.0);
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    char pattern[] = "/tmp/host_window_XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    g_temp_dir = pattern;
    // SDL reads these when a subsystem starts, so they must be set before SDL_InitSubSystem below;
    // the final 1 overrides values from the caller's environment.
    setenv("SDL_VIDEODRIVER", "x11", 1);
    setenv("SDL_RENDER_DRIVER", "software", 1);
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", (g_temp_dir + "/audio.raw").c_str(), 1);
    unsetenv("GBAOSTREL_SCREEN");
    unsetenv("GBAOSTREL_FORCE_DRAWABLE");
    const char* display = std::getenv("DISPLAY");
    g_display = display && *display && SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
    const int status = RUN_ALL_TESTS();
    SDL_Quit();  // this program is the platform layer here
    std::filesystem::remove_all(g_temp_dir);
    return status;
}
