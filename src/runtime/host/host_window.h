// The SDL window the game runs in: one window with a 2D renderer and a
// streaming texture for the console picture, an audio output device fed
// through a resampling bridge, the game controller, gyro sensors, haptics,
// key bindings and hotkeys, touch-pad settings and presentation statistics.
//
// One HostWindow per windowed session. Every operation first checks that the
// window is open; on a closed window setters do nothing and getters answer
// their "closed" value, so a closed HostWindow is the null form that headless
// runs and tests hold. All operations run on the main thread; only the audio
// callback runs on SDL's audio thread, under the window's audio lock.
// The window never calls SDL_Quit (the launcher's platform layer owns it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "runtime/host/host_overlay.h"
#include "runtime/host/key_bindings.h"

struct RuntimeMenu;
struct _SDL_GameController;

// One frame's host events, as HostWindow::poll_events returns them. Console
// key bits are KEYINPUT order, active low (0x3FF = nothing pressed).
struct HostInput {
    bool quit = false;
    uint16_t keys = 0x3FF;
    int32_t save_slot = 0;  // 1..9 for Shift+F1..F9
    int32_t load_slot = 0;  // 1..9 for F1..F9
    bool solar_brighter = false;
    bool solar_dimmer = false;
    bool solar_live = false;
    bool turbo_held = false;
    bool rewind_step = false;
    bool fullscreen_toggle = false;
    bool pause_toggle = false;
    bool window_bigger = false;
    bool window_smaller = false;
    bool volume_up = false;
    bool volume_down = false;
    bool perf_toggle = false;
    int32_t mouse_dx = 0;
    bool mouse_dx_valid = false;
    float gyro_z = 0.0f;
    bool background = false;
    bool terminating = false;
};

// The session driver's name for the same record.
using HostPollResult = HostInput;

class HostWindow {
public:
    struct Impl;

    HostWindow();
    ~HostWindow();
    HostWindow(const HostWindow&) = delete;
    HostWindow& operator=(const HostWindow&) = delete;

    bool open(int scale, int logical_w, int logical_h, const char* title, const char* screen,
              bool linear, bool sharp, bool resize_driven, bool window_resizable);
    void close();
    bool is_open() const { return open_ && impl_; }

    // Settings.
    void set_title(const char* text);
    void set_fullscreen_mode(int mode);
    int fullscreen_mode() const;
    void change_window_scale(int delta);
    int window_scale() const;
    void set_volume(int volume);
    int volume() const;
    void set_linear_filter(bool on);
    bool linear_filter() const;
    void set_audio_enabled(bool on);
    bool audio_enabled() const;
    void set_resize_driven(bool on);
    void set_runtime_menu(RuntimeMenu* menu);
    void set_touch_policy(bool game_touch, int claims, int pad_default, bool emulation);
    bool saved_enhanced_audio(bool* out) const;
    void set_enhanced_audio(bool on);
    bool touch_pad_visible() const;
    void set_touch_pad_visible(bool visible);
    void set_view_margins(int left, int right, int top, int bottom);
    void set_overlay_painter(gbaostrel::HostOverlayPainter painter);
    float px_per_mm() const;
    void set_view_hint(bool hint);
    void set_fps_readout(bool on);
    bool fps_readout() const;
    bool assist_tools_enabled() const;
    int fast_forward_multiplier() const;
    void pump_events();
    bool drawable_size(int* w, int* h) const;
    bool resize_surface(int w, int h);
    void load_touch_audio_settings(const char* dir);
    void save_touch_audio_settings();
    void load_input_config(const char* dir, bool assist_tools_default, int fast_forward_default);

    // Presentation: w or h of 0 stands for the logical size.
    void present_frame(const uint8_t* rgb, int w, int h);
    void present_logical(const uint8_t* rgb);
    // The game's overlay callback, the pad, its toggle button and the
    // long-press rings.
    void paint_overlays(gbaostrel::HostOverlay& overlay);
    // The on-screen pad, when it is available and visible.
    void draw_touch_pad(gbaostrel::HostOverlay& overlay);

    // Audio: mono signed 16-bit samples recorded at `rate` Hz (0 = the
    // bridge's current input rate).
    void push_audio(const int16_t* samples, size_t count, unsigned rate);
    void push_audio_native(const int16_t* samples, size_t count);
    static void audio_callback(void* userdata, uint8_t* stream, int len);

    HostInput poll_events();
    static uint64_t parse_hotkey(const char* text);

    bool suspend_while_backgrounded();
    void rumble(int duration_ms, float strength);

    // Read-only views for tests and diagnostics.
    const Impl* impl() const { return impl_.get(); }

private:
    bool open_ = false;
    std::unique_ptr<Impl> impl_;
};

// Always true: the SDL host window is part of every build.
bool host_window_available();
// HostWindow::rumble on the window opened last, when there is one.
void host_window_rumble(int duration_ms, float strength);
// Asks the next poll to open the in-game menu; returns the previous request.
bool host_window_request_menu();
// Whether a controller binding code (1..21 buttons, 100..111 axis halves) is
// pressed on the pad.
bool controller_binding_pressed(_SDL_GameController* pad, int code);
