// The record through which a game binding tells the shared runtime who it is
// and what it supports. The entry point fills it, the launcher adapter may
// change it, and gbaostrel::run_game only reads it. Text fields are
// non-owning pointers to constant text (null or empty = not given);
// callbacks are plain function pointers (null = none).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace gbaostrel {

struct GbaNetplayLaunch;

// The six values of a view request, in this order.
struct ViewRequest {
    uint32_t width = 240;
    uint32_t left = 0;
    uint32_t right = 0;
    uint32_t height = 160;
    uint32_t top = 0;
    uint32_t bottom = 0;
};

struct GameFrameInfo;
struct GameTouchFrame;
struct RuntimeMenuItemDesc;

using ViewSettingsHook = void (*)(ViewRequest* request, int drawable_width, int drawable_height);
// Non-zero: affine background `bg` (2 or 3) of native line `line` is drawn
// at the internal resolution.
using HdLinePredicate = int (*)(int bg, int line);
// Two answers: keep the native view, and a layout hint for the host window.
using ViewHintCallback = void (*)(uint8_t answer[2]);
using InstallViewHooks = void (*)();
using GameFrameHook = void (*)(const GameFrameInfo* info);
using TouchHandler = uint16_t (*)(const GameTouchFrame* frame);
using OverlayPainter = void (*)(void* overlay);
// Appends `count` bytes to the answer or text that `target` stands for.
using DebugAppend = void (*)(void* target, const char* bytes, size_t count);
// Nonzero when the game answered the request (through append).
using GameDebugHandler = int (*)(const char* request, DebugAppend append, void* answer);
// Appends the game's JSON value for the session diagnostics file.
using DiagnosticsWriter = void (*)(DebugAppend append, void* context);
using SolarLevelProvider = uint8_t (*)();
using GameSettingGet = bool (*)(const char* key, int* value);
using GameSettingSet = bool (*)(const char* key, int value);
using GameSettingAction = bool (*)(const char* key);
using GameSettingVisible = bool (*)(const char* key);
using GameSettingText = bool (*)(const char* key, char* buffer, uint32_t capacity);
using GameSettingApply = bool (*)(const char* key, const char* value);

struct RunOptions {
    std::shared_ptr<GbaNetplayLaunch> netplay_launch;
    const char* title = nullptr;
    const char* rom_sha1 = nullptr;
    uint32_t rom_crc32 = 0;
    const char* game_id = nullptr;
    uint8_t has_view_policy = 0;
    ViewSettingsHook view_settings_hook = nullptr;
    HdLinePredicate hd_line_predicate = nullptr;
    uint16_t max_view_width = 240;
    uint16_t max_adaptive_view_width = 240;
    uint16_t view_height = 160;
    uint8_t extended_view_opt_in = 0;
    uint8_t view_density_default = 0;
    float view_density_factor = 0.3f;
    ViewHintCallback view_hint_callback = nullptr;
    uint8_t resume_suspend_enabled = 0;
    uint8_t window_start_flag = 0;
    uint8_t window_resizable = 0;
    uint8_t fps_readout_default = 0;
    uint8_t assist_tools_supported = 0;
    uint8_t assist_tools_default = 1;
    uint8_t replay_capture_default = 1;
    uint8_t fast_forward_default = 4;
    uint8_t state_slot_count = 9;
    uint8_t rewind_seconds = 0;
    uint8_t rewind_interval_frames = 15;
    uint8_t autosave_seconds = 0;
    InstallViewHooks install_view_hooks = nullptr;
    GameFrameHook frame_hook = nullptr;
    TouchHandler touch_handler = nullptr;
    uint32_t touch_claims = 0;
    int32_t touch_pad_default = -1;
    OverlayPainter overlay_painter = nullptr;
    GameDebugHandler game_debug_handler = nullptr;
    DiagnosticsWriter diagnostics_writer = nullptr;
    uint8_t solar_sensor = 0;
    SolarLevelProvider solar_level_provider = nullptr;
    const RuntimeMenuItemDesc* extra_menu_items = nullptr;
    uint32_t extra_menu_item_count = 0;
    GameSettingGet game_setting_get = nullptr;
    GameSettingSet game_setting_set = nullptr;
    GameSettingAction game_setting_action = nullptr;
    GameSettingVisible game_setting_visible = nullptr;
    GameSettingText game_setting_text = nullptr;
    GameSettingApply game_setting_apply = nullptr;
    uint8_t menu_option_flag = 0;
    float gyro_calibration = 1.0f;
    const char* region = nullptr;
    const char* config_name = nullptr;
    const char* config_ini_path = nullptr;
    const char* keybinds_ini_path = nullptr;
    const char* rom_cfg_path = nullptr;
    const char* bios_cfg_path = nullptr;
    const char* default_save_path = nullptr;
    uint8_t rom_patch_supported = 0;
    const char* rom_patch_hint = nullptr;
    const char* launcher_rom_sha1 = nullptr;
    const char* rom_patch_release_digest = nullptr;
    uint8_t offers_fixed_widescreen = 1;
    uint8_t offers_adaptive_view = 0;
    uint8_t offers_gyro = 0;
    uint8_t offers_sharp_filter = 0;
    uint8_t sharp_filter_default = 0;
    uint8_t offers_affine_filter = 0;
    uint8_t affine_filter_default = 0;
    uint16_t fixed_widescreen_width = 0;
    const char* const* view_mode_labels = nullptr;
    const uint16_t* view_mode_widths = nullptr;
    uint32_t view_mode_count = 0;
    const char* box_art_path = nullptr;
};

// The gyro calibration factor the runtime applies: 1.0 for a value that is
// not finite or not above 0.
float effective_gyro_calibration(const RunOptions& options);

}  // namespace gbaostrel
