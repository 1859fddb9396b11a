#include "demo_driver.h"

#include <SDL.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "runtime/host/host_overlay.h"
#include "runtime/main/game_binding.h"
#include "runtime/session/frame_hooks.h"
#include "runtime/session/png_writer.h"
#include "runtime/session/run_game.h"

namespace {

struct DriverSettings {
    std::string readback_dir;
    uint64_t readback_from = 0;
    uint64_t readback_to = 0;
    std::string hold;
    uint64_t hold_from = 0;
    uint64_t background_at = UINT64_MAX;
    bool readback_full = false;
};

DriverSettings g_settings;
uint64_t g_frame = 0;  // the picture unit's frame count at the last frame start
// The first frame hook call comes while the machine is assembled, before a
// resumed state is loaded; only the frame starts after it name frames.
uint64_t g_frame_calls = 0;
bool g_holding = false;
bool g_background_sent = false;
SDL_Joystick* g_pad = nullptr;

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
    g_settings.readback_full = env_u64("WINDOW_DEMO_READBACK_FULL", 0) != 0;
}

void push_event(uint32_t type) {
    SDL_Event event{};
    event.type = type;
    SDL_PushEvent(&event);
}

void push_key_down(SDL_Scancode scancode) {
    SDL_Event event{};
    event.type = SDL_KEYDOWN;
    event.key.state = SDL_PRESSED;
    event.key.keysym.scancode = scancode;
    event.key.keysym.sym = SDL_GetKeyFromScancode(scancode);
    SDL_PushEvent(&event);
}

// The virtual game controller is attached on the first painted frame (the
// window has started SDL by then) so that the host sees it hot-plugged.
void attach_pad() {
    if (SDL_WasInit(SDL_INIT_JOYSTICK) == 0)
        SDL_InitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER);
    const int index = SDL_JoystickAttachVirtual(
        SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX, SDL_CONTROLLER_BUTTON_MAX, 0);
    if (index < 0) {
        std::fprintf(stderr, "window_demo: no virtual joystick: %s\n", SDL_GetError());
        return;
    }
    g_pad = SDL_JoystickOpen(index);
}

void steer_input() {
    if (g_settings.hold == "pad" && !g_pad) attach_pad();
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
    if (g_settings.readback_dir.empty() || g_frame_calls < 2 ||
        g_frame < g_settings.readback_from || g_frame > g_settings.readback_to)
        return;
    SDL_Window* window = SDL_GetKeyboardFocus();
    if (!window) window = SDL_GetWindowFromID(1);
    SDL_Renderer* renderer = window ? SDL_GetRenderer(window) : nullptr;
    if (!renderer) return;
    const gbaostrel::HostOverlayRect rect = overlay.layout_rect();
    const int w = g_settings.readback_full ? overlay.layout_rect().w : overlay.logical_width();
    const int h = g_settings.readback_full ? overlay.layout_rect().h : overlay.logical_height();
    if (rect.w <= 0 || rect.h <= 0 || w <= 0 || h <= 0) return;
    std::vector<uint8_t> window_pixels(static_cast<size_t>(rect.w) * rect.h * 3);
    const SDL_Rect area{rect.x, rect.y, rect.w, rect.h};
    if (SDL_RenderReadPixels(renderer, &area, SDL_PIXELFORMAT_RGB24, window_pixels.data(),
                             rect.w * 3) != 0) {
        std::fprintf(stderr, "window_demo: read-back failed: %s\n", SDL_GetError());
        return;
    }
    std::vector<uint8_t> picture(static_cast<size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const size_t from = (static_cast<size_t>(y * rect.h / h) * rect.w +
                                 static_cast<size_t>(x * rect.w / w)) *
                                3;
            for (int c = 0; c < 3; ++c)
                picture[(static_cast<size_t>(y) * w + x) * 3 + c] = window_pixels[from + c];
        }
    }
    char name[64];
    std::snprintf(name, sizeof name, "/r_%06llu.png", static_cast<unsigned long long>(g_frame));
    write_png_rgb24(g_settings.readback_dir + name, picture.data(), static_cast<uint32_t>(w),
                    static_cast<uint32_t>(h));
}

void on_frame(const gbaostrel::GameFrameInfo* info) {
    g_frame = info->frame;
    ++g_frame_calls;
}

void on_paint(void* overlay) {
    steer_input();
    read_back(*static_cast<gbaostrel::HostOverlay*>(overlay));
}

}  // namespace

int run_demo_as_program(int argc, char** argv) {
    read_settings();
    gbaostrel::RunOptions options;
    gbaostrel::apply_game_run_options(options);
    options.resume_suspend_enabled = 1;
    options.frame_hook = on_frame;
    options.overlay_painter = on_paint;
    return gbaostrel::run_game(argc, argv, options);
}
