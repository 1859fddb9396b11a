// Private state of HostWindow, shared by the host window's source files.
#pragma once

#include <SDL.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gba/ppu/lcd_color.h"
#include "runtime/host/audio_bridge.h"
#include "runtime/host/host_window.h"
#include "runtime/host/key_bindings.h"
#include "runtime/host/present_statistics.h"
#include "runtime/host/touch_pad.h"
#include "runtime/host/view_layout.h"

// One finger that went down while the pad logic was active: on a pad
// control, on the toggle button, or forwarded to the touch state.
struct PadContact {
    int64_t finger = 0;
    float x = 0.0f;  // current position, drawable pixels
    float y = 0.0f;
    uint16_t keys = 0;  // console keys this finger presses
    bool active = false;
    bool on_pad = false;
    bool toggle_drag = false;
    bool toggle_moved = false;
    float start_x = 0.0f;
    float start_y = 0.0f;
    float grab_x = 0.0f;  // toggle centre minus the touch-down point
    float grab_y = 0.0f;
    bool forwarded = false;
};

struct HostWindow::Impl {
    // SDL objects.
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* frame_texture = nullptr;
    uint32_t texture_format = SDL_PIXELFORMAT_RGB24;

    // Upload buffers.
    std::vector<uint32_t> packed_pixels;
    int upload_w = 0;
    int upload_h = 0;
    std::vector<uint8_t> downscaled_pixels;

    // Sharp scaler.
    SDL_Texture* sharp_target = nullptr;
    int sharp_target_w = 0;
    int sharp_target_h = 0;
    bool sharp_failure_logged = false;

    // Devices.
    SDL_AudioDeviceID audio_device = 0;
    SDL_GameController* controller = nullptr;
    int32_t controller_instance_id = -1;
    bool controller_gyro_enabled = false;
    SDL_Sensor* device_gyro = nullptr;
    bool device_gyro_logged = false;

    PadContact pad_contacts[10];

    // Touch pad settings.
    bool touch_controls = false;
    bool pad_visible = false;
    bool pad_visible_saved = false;
    bool toggle_custom = false;
    float toggle_x = 0.0f;
    float toggle_y = 0.0f;
    std::string ini_dir;

    // Touch policy.
    bool game_touch = false;
    uint32_t touch_claims = 0;
    bool enhanced_audio = false;
    bool enhanced_audio_saved = false;
    bool touch_emulation = false;

    // Geometry.
    float px_per_mm = 3.7795277f;
    int32_t insets[4] = {0, 0, 0, 0};         // left, top, right, bottom
    uint32_t view_margins[4] = {0, 0, 0, 0};  // left, right, top, bottom
    int logged_drawable_w = 0;
    int logged_drawable_h = 0;
    gbaostrel::host::ViewLayout layout;
    int layout_scale = 0;

    gbaostrel::HostOverlayPainter overlay_painter = nullptr;
    bool view_hint = false;
    bool insets_given = false;
    bool background_pending = false;

    SDL_Haptic* haptic = nullptr;
    bool haptic_tried = false;

    // Audio bridge (callback mode); every access holds audio_lock.
    AudioBridge audio_bridge;
    bool bridge_ready = false;
    SDL_mutex* audio_lock = nullptr;

    // Direct-queue audio.
    bool direct_queue = false;
    bool direct_playing = false;
    int32_t device_rate = 65536;
    uint64_t direct_pushes = 0;
    uint64_t direct_samples = 0;
    uint64_t direct_underruns = 0;
    uint64_t probe_samples = 0;
    uint64_t probe_nonzero = 0;
    long double probe_sum_squares = 0.0L;
    int32_t probe_peak = 0;
    uint32_t queue_min = 0xFFFFFFFFu;
    uint32_t queue_max = 0;

    gbaostrel::host::FrameStatistics stats;

    std::unique_ptr<LcdColorTable> lcd_table;
    std::vector<uint8_t> colour_staging;

    RuntimeMenu* runtime_menu = nullptr;

    // ImGui layer (menu and overlay text).
    struct ImGuiContext* imgui_context = nullptr;
    bool imgui_ready = false;

    // Menu input guard.
    int32_t menu_guard_count = 0;
    uint32_t menu_guard_until_ms = 0;

    // Logical size.
    int logical_w = 240;
    int logical_h = 160;
    bool non_native = false;
    bool resize_driven = false;
    bool window_resizable = false;
    bool linear_filter = false;
    bool sharp = false;

    gbaostrel::host::InputBindings bindings;
    // Keys whose last event was a press: events pushed into SDL's queue
    // (scripts, tests) do not reach SDL's keyboard state, so both count.
    std::array<bool, SDL_NUM_SCANCODES> keys_from_events{};
    bool rewind_held = false;
    uint32_t rewind_repeat_at_ms = 0;

    int32_t window_scale = 1;
    int32_t fullscreen_mode = 0;
    int32_t volume = 100;
    std::vector<int16_t> volume_scratch;

    // FPS readout.
    bool fps_readout = false;
    std::string base_title;
    uint32_t fps_window_start_ms = 0;
    uint32_t fps_window_presents = 0;

    gbaostrel::host::PresentCadence cadence;
    uint64_t counter_frequency = 0;

    // Helpers shared between the source files.
    void open_first_controller();
    bool try_open_controller(int device_index);
    void close_controller();
    void open_audio_device();
    void log_session_health(const char* reason);
    void open_runtime_menu();
    void clear_pad_contacts();
    void apply_logical_mode();
    // Finger down, motion and up: the pad, its toggle button, or TouchState.
    void handle_finger(HostWindow& window, const SDL_TouchFingerEvent& finger, uint32_t type);
    gbaostrel::host::TouchPadLayout pad_layout() const;
    // The ImGui layer: false (with its message) when it cannot be created.
    bool open_imgui_layer();
    void close_imgui_layer();
    void imgui_event(const SDL_Event& event);
    // Clears ImGui's mouse buttons and moves its pointer off-screen.
    void imgui_clear_mouse();
    // The touch guard that keeps the fingers that opened the menu off it.
    bool menu_guard_active() const;
    bool lcd_is_identity() const { return !lcd_table || lcd_table->raw; }
};

namespace gbaostrel::host {
// A switch variable: set, not empty and not starting with "0".
bool env_switch(const char* name);
// The texture scale mode for a linear or nearest picture.
void set_texture_filter(SDL_Texture* texture, bool linear);
void log_display_mode(SDL_Window* window, const char* name);
}  // namespace gbaostrel::host
