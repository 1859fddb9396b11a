/*
 * Plays a script of host input against a running game and captures what its window shows. The
 * script is read from the environment into g_settings once, before run_game is called with the two
 * hooks. The frame hook stores the current frame number, and the painter's steps compare that
 * number with the script, so both hooks depend on the shared file-level state. Input is sent as
 * SDL events or through a virtual joystick, so it takes the host's own input path. Each step
 * reports on stdout with the frame it acted on.
 */
#include "demo_driver.h"

#include <SDL.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "runtime/host/host_overlay.h"
#include "runtime/host/touch_pad.h"
#include "runtime/host/touch_state.h"
#include "runtime/main/game_binding.h"
#include "runtime/session/frame_hooks.h"
#include "runtime/session/game_touch_frame.h"
#include "runtime/session/png_writer.h"
#include "runtime/session/run_game.h"

namespace {

struct DriverSettings {
    std::string readback_dir;
    // Both ends are included, so 180 to 182 gives three pictures. With only the directory set, the
    // range is frame 0 alone.
    uint64_t readback_from = 0;
    uint64_t readback_to = 0;
    // Empty means no hold; "key" and "pad" are the values that press something.
    std::string hold;
    uint64_t hold_from = 0;
    // UINT64_MAX means off, since no run gets that far and the comparison with g_frame stays
    // false.
    uint64_t background_at = UINT64_MAX;
    bool touch = false;
    uint64_t finger_a_at = UINT64_MAX;  // a finger on the pad's A for 30 frames
    // Keys pushed at frame starts: frame -> scancodes, in order.
    std::vector<std::pair<uint64_t, std::vector<SDL_Scancode>>> keys;
    bool readback_full = false;
};

DriverSettings g_settings;
uint64_t g_frame = 0;  // the picture unit's frame count at the last frame start
// The first frame hook call comes while the machine is assembled, before a
// resumed state is loaded; only the frame starts after it name frames.
uint64_t g_frame_calls = 0;
// Set at the first press and not cleared, because the test for the start frame stays true on later
// frames and would press again.
bool g_holding = false;
bool g_background_sent = false;
// Stays null when attaching fails, so the press is skipped and the next painted frame tries again.
SDL_Joystick* g_pad = nullptr;

// Unset and empty both give the fallback. Text that does not start with a number gives 0, not the
// fallback.
uint64_t env_u64(const char* name, uint64_t fallback) {
    const char* text = std::getenv(name);
    return (text && *text) ? std::strtoull(text, nullptr, 10) : fallback;
}

void read_settings() {
    if (const char* dir = std::getenv("WINDOW_DEMO_READBACK_DIR")) g_settings.readback_dir = dir;
    g_settings.readback_from = env_u64("WINDOW_DEMO_READBACK_FROM", 0);
    g_settings.readback_to = env_u64("WINDOW_DEMO_READBACK_TO", 0);
    if (const char* hold = std::getenv("WINDOW_DEMO_HOLD")) g_settings.hold = hold;
    g_settings.hold_from = env_u64("WINDOW_DEMO_HOLD_FROM", 0);
    g_settings.background_at = env_u64("WINDOW_DEMO_BACKGROUND_AT", UINT64_MAX);
    g_settings.touch = env_u64("WINDOW_DEMO_TOUCH", 0) != 0;
    g_settings.finger_a_at = env_u64("WINDOW_DEMO_FINGER_A", UINT64_MAX);
    // "frame:key,key;frame:key" with the keys esc, ret, up, down, left, right.
    const char* keys = std::getenv("WINDOW_DEMO_KEYS");
    std::string text = keys ? keys : "";
    // Each round cuts one part off the front: "30:right,up;60:esc" gives "30:right,up" and leaves
    // "60:esc". The text is shortened before the colon is checked, so a part without one is
    // dropped and the loop still ends.
    while (!text.empty()) {
        const size_t end = text.find(';');
        const std::string part = text.substr(0, end);
        text = end == std::string::npos ? "" : text.substr(end + 1);
        const size_t colon = part.find(':');
        if (colon == std::string::npos) continue;
        std::vector<SDL_Scancode> codes;
        // The added comma closes the last name like the others: "right,up," gives two rounds, and
        // then no comma is left. A name not in the list adds no key.
        std::string names = part.substr(colon + 1) + ",";
        for (size_t comma; (comma = names.find(',')) != std::string::npos;
             names = names.substr(comma + 1)) {
            const std::string name = names.substr(0, comma);
            if (name == "esc") codes.push_back(SDL_SCANCODE_ESCAPE);
            if (name == "ret") codes.push_back(SDL_SCANCODE_RETURN);
            if (name == "up") codes.push_back(SDL_SCANCODE_UP);
            if (name == "down") codes.push_back(SDL_SCANCODE_DOWN);
            if (name == "left") codes.push_back(SDL_SCANCODE_LEFT);
            if (name == "right") codes.push_back(SDL_SCANCODE_RIGHT);
        }
        // The conversion stops at the colon, so the whole part can be passed: "30:right" gives 30.
        g_settings.keys.emplace_back(std::strtoull(part.c_str(), nullptr, 10), codes);
    }
    g_settings.readback_full = env_u64("WINDOW_DEMO_READBACK_FULL", 0) != 0;
}

void push_event(uint32_t type) {
    SDL_Event event{};
    event.type = type;
    // SDL copies the event into its queue, so the local one may go out of scope here.
    SDL_PushEvent(&event);
}

void push_key_down(SDL_Scancode scancode) {
    SDL_Event event{};
    event.type = SDL_KEYDOWN;
    event.key.state = SDL_PRESSED;
    event.key.keysym.scancode = scancode;
    // The key code is looked up from the scancode, so both fields agree whichever of them the host
    // reads.
    event.key.keysym.sym = SDL_GetKeyFromScancode(scancode);
    SDL_PushEvent(&event);
}

void push_key_up(SDL_Scancode scancode) {
    SDL_Event event{};
    event.type = SDL_KEYUP;
    event.key.state = SDL_RELEASED;
    event.key.keysym.scancode = scancode;
    event.key.keysym.sym = SDL_GetKeyFromScancode(scancode);
    SDL_PushEvent(&event);
}

// Scripted key presses run from the frame hook: the painter is not called
// while the in-game menu is open.
void push_scripted_keys() {
    for (const auto& [frame, codes] : g_settings.keys) {
        // Only an exact match counts. Two entries for one frame both run, in the order they were
        // written.
        if (frame != g_frame) continue;
        for (const SDL_Scancode code : codes) {
            // Press and release are queued together, so no scripted key stays held and a repeated
            // name such as "right,right" makes two separate presses.
            push_key_down(code);
            push_key_up(code);
        }
        std::printf("window_demo: %zu keys at frame %llu\n", codes.size(),
                    static_cast<unsigned long long>(g_frame));
        // A stdout that goes to a pipe or file is buffered; the flush brings the line out at once.
        std::fflush(stdout);
    }
}

// The virtual game controller is attached on the first painted frame (the
// window has started SDL by then) so that the host sees it hot-plugged.
void attach_pad() {
    if (SDL_WasInit(SDL_INIT_JOYSTICK) == 0)
        SDL_InitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER);
    // The full axis and button counts make every standard controller button index valid, including
    // the d-pad button set later. The last argument gives it no hats.
    const int index = SDL_JoystickAttachVirtual(
        SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX, SDL_CONTROLLER_BUTTON_MAX, 0);
    if (index < 0) {
        std::fprintf(stderr, "window_demo: no virtual joystick: %s\n", SDL_GetError());
        return;
    }
    // Setting a virtual button needs an open joystick handle; the index alone will not do.
    g_pad = SDL_JoystickOpen(index);
}

void steer_input() {
    // Attached ahead of the hold and not at its start, so with a later start frame the host has
    // time to find the pad before the button goes down.
    if (g_settings.hold == "pad" && !g_pad) attach_pad();
    // At or after the start frame, not exactly on it: the painter may not be called on that very
    // frame, for example while the menu is open.
    if (!g_holding && !g_settings.hold.empty() && g_frame >= g_settings.hold_from) {
        g_holding = true;
        if (g_settings.hold == "key") push_key_down(SDL_SCANCODE_D);
        if (g_settings.hold == "pad" && g_pad)
            SDL_JoystickSetVirtualButton(g_pad, SDL_CONTROLLER_BUTTON_DPAD_RIGHT, 1);
        std::printf("window_demo: holding right (%s) from frame %llu\n", g_settings.hold.c_str(),
                    static_cast<unsigned long long>(g_frame));
    }
    if (!g_background_sent && g_frame >= g_settings.background_at) {
        g_background_sent = true;
        push_event(SDL_APP_WILLENTERBACKGROUND);
        push_event(SDL_APP_DIDENTERBACKGROUND);
        // The quit that ends the wait for the foreground comes once the
        // program waits (this frame's poll would take it otherwise).
        std::thread([] {
            // The wait runs on its own detached thread so that the painter returns and the host
            // can reach its event poll. SDL_PushEvent may be called from another thread.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            push_event(SDL_QUIT);
        }).detach();
        std::printf("window_demo: background at frame %llu\n",
                    static_cast<unsigned long long>(g_frame));
    }
    std::fflush(stdout);
}

// Reads the picture rectangle back from the renderer's back buffer (the
// painters run after the picture is drawn and before it is presented) and
// takes one pixel per window-scale block.
void read_back(const gbaostrel::HostOverlay& overlay) {
    // The second condition leaves out the hook call made during assembly, whose frame number can
    // precede a resumed state.
    if (g_settings.readback_dir.empty() || g_frame_calls < 2 ||
        g_frame < g_settings.readback_from || g_frame > g_settings.readback_to)
        return;
    // There may be no window with keyboard focus, for example under a video driver without a real
    // screen; SDL numbers its windows from 1, so the first one is tried instead.
    SDL_Window* window = SDL_GetKeyboardFocus();
    if (!window) window = SDL_GetWindowFromID(1);
    SDL_Renderer* renderer = window ? SDL_GetRenderer(window) : nullptr;
    if (!renderer) return;
    const gbaostrel::HostOverlayRect rect = overlay.layout_rect();
    // At full size the picture has the rectangle's own dimensions and the loop below copies pixel
    // for pixel; otherwise it has the view's logical size.
    const int w = g_settings.readback_full ? overlay.layout_rect().w : overlay.logical_width();
    const int h = g_settings.readback_full ? overlay.layout_rect().h : overlay.logical_height();
    // Guards the divisions by w and h below and keeps negative sizes out of the buffer lengths.
    if (rect.w <= 0 || rect.h <= 0 || w <= 0 || h <= 0) return;
    std::vector<uint8_t> window_pixels(static_cast<size_t>(rect.w) * rect.h * 3);
    const SDL_Rect area{rect.x, rect.y, rect.w, rect.h};
    // The last argument is the row pitch: three bytes a pixel with no padding, matching the size
    // of window_pixels.
    if (SDL_RenderReadPixels(renderer, &area, SDL_PIXELFORMAT_RGB24, window_pixels.data(),
                             rect.w * 3) != 0) {
        std::fprintf(stderr, "window_demo: read-back failed: %s\n", SDL_GetError());
        return;
    }
    std::vector<uint8_t> picture(static_cast<size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Takes the top left pixel of each block. With a 720x480 rectangle and a 240x160 view,
            // x = 5 and y = 2 map to column 15 and row 6, so from is (6 * 720 + 15) * 3 = 13005.
            const size_t from = (static_cast<size_t>(y * rect.h / h) * rect.w +
                                 static_cast<size_t>(x * rect.w / w)) *
                                3;
            for (int c = 0; c < 3; ++c)
                picture[(static_cast<size_t>(y) * w + x) * 3 + c] = window_pixels[from + c];
        }
    }
    char name[64];
    // Six digits with leading zeros keep the names in frame order: frame 180 becomes r_000180.png.
    // The leading slash joins the name to the directory.
    std::snprintf(name, sizeof name, "/r_%06llu.png", static_cast<unsigned long long>(g_frame));
    write_png_rgb24(g_settings.readback_dir + name, picture.data(), static_cast<uint32_t>(w),
                    static_cast<uint32_t>(h));
}

// A touch handler that holds A, and the KEYINPUT value the game reads at
// each frame start when it differs from the last one.
uint16_t hold_a(const gbaostrel::GameTouchFrame*) { return 0x3FE; }
// KEYINPUT uses only its low ten bits, so this start value differs from any real reading and the
// first watched one is printed.
uint16_t g_keyinput = 0xFFFF;

void on_frame(const gbaostrel::GameFrameInfo* info) {
    // Stored before anything else, because the scripted keys below and the painter's steps read
    // it.
    g_frame = info->frame;
    ++g_frame_calls;
    // The register is put together from its low and high byte: 0xFE and 0x03 give 0x3FE. A cleared
    // bit means a pressed button, and bit 0 is A.
    const uint16_t keyinput =
        static_cast<uint16_t>(info->io_regs[0x130] | info->io_regs[0x131] << 8);
    const bool watch = g_settings.touch || g_settings.finger_a_at != UINT64_MAX;
    if (watch && g_frame_calls >= 2 && keyinput != g_keyinput) {
        g_keyinput = keyinput;
        std::printf("window_demo: keyinput %03x at frame %llu\n", keyinput,
                    static_cast<unsigned long long>(g_frame));
    }
    if (g_frame_calls >= 2) push_scripted_keys();
}

// Puts a finger on the on-screen pad's A button, lifted 30 frames later.
void touch_pad_a(const gbaostrel::HostOverlay& overlay) {
    if (g_frame != g_settings.finger_a_at && g_frame != g_settings.finger_a_at + 30) return;
    gbaostrel::host::TouchPadInputs in;
    in.px_per_mm = overlay.px_per_mm();
    in.drawable_w = overlay.drawable_width();
    in.drawable_h = overlay.drawable_height();
    const gbaostrel::HostOverlayInsets insets = overlay.safe_insets();
    in.insets[0] = insets.left;
    in.insets[1] = insets.top;
    in.insets[2] = insets.right;
    in.insets[3] = insets.bottom;
    const gbaostrel::HostOverlayRect rect = overlay.layout_rect();
    in.layout_x = rect.x;
    in.layout_y = rect.y;
    in.layout_w = rect.w;
    in.layout_h = rect.h;
    // The button's place is worked out from the overlay's current sizes and insets, so the finger
    // follows the pad when the window has another shape.
    const gbaostrel::host::TouchPadLayout pad = gbaostrel::host::touch_pad_layout(in);
    SDL_Event event{};
    event.type = g_frame == g_settings.finger_a_at ? SDL_FINGERDOWN : SDL_FINGERUP;
    // Down and up carry the same two ids, which marks them as one finger.
    event.tfinger.touchId = 3;
    event.tfinger.fingerId = 1;
    // SDL finger positions run from 0 to 1 across the window, so pixels are divided by the
    // drawable size: 900 of 1200 gives 0.75.
    event.tfinger.x = pad.a_x / static_cast<float>(in.drawable_w);
    event.tfinger.y = pad.a_y / static_cast<float>(in.drawable_h);
    SDL_PushEvent(&event);
    std::printf("window_demo: finger %s on A at frame %llu\n",
                event.type == SDL_FINGERDOWN ? "down" : "up",
                static_cast<unsigned long long>(g_frame));
}

// The painted view's width whenever it changes (the frame it first shows).
void report_view_width(const gbaostrel::HostOverlay& overlay) {
    // Starts at 0, so the first real width counts as a change and is printed.
    static int32_t last = 0;
    if (overlay.logical_width() == last) return;
    last = overlay.logical_width();
    std::printf("window_demo: view width %d at frame %llu\n", last,
                static_cast<unsigned long long>(g_frame));
}

void on_paint(void* overlay) {
    report_view_width(*static_cast<gbaostrel::HostOverlay*>(overlay));
    // Input pushed here cannot alter the picture read back below, which is already drawn when the
    // painter runs.
    steer_input();
    touch_pad_a(*static_cast<gbaostrel::HostOverlay*>(overlay));
    read_back(*static_cast<gbaostrel::HostOverlay*>(overlay));
}

}  // namespace

int run_demo_as_program(int argc, char** argv) {
    // Has to come first: the touch choice below and both hooks read g_settings.
    read_settings();
    gbaostrel::RunOptions options;
    // The game's own options go in before the driver's, so the assignments below win.
    gbaostrel::apply_game_run_options(options);
    options.resume_suspend_enabled = 1;
    options.frame_hook = on_frame;
    options.overlay_painter = on_paint;
    // Without the touch setting, the handler from the game's options stays in place.
    if (g_settings.touch) options.touch_handler = hold_a;
    const int status = gbaostrel::run_game(argc, argv, options);
    // Printed after run_game has returned, so the log covers the whole run; the game's status is
    // passed on unchanged.
    if (g_settings.touch) {
        std::printf("window_demo: key_synth %s\n",
                    touch_state().key_synth_json(0, TouchState::kKeySynthLog).c_str());
    }
    return status;
}
