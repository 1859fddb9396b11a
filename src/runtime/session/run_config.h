// The run configuration built at start-up from the game's RunOptions, the
// game configuration file, the command line and the environment's switches
// (later sources override earlier ones; see run_environment.h). Everything
// run_game decides at start-up reads this record.
#pragma once

#include <cstdint>
#include <string>

#include "gba/image/bios_image.h"

struct RunConfig {
    std::string config_path = "game.toml";
    std::string short_name;
    std::string bios_path;
    std::string bios_sha1 = gba::kRetailBiosSha1;
    uint32_t bios_crc32 = 0;
    std::string rom_path;
    std::string rom_sha1;
    uint32_t rom_crc32 = 0;
    std::string save_path;
    std::string state_dir;
    int32_t save_type = 0;
    bool save_type_set = false;
    uint64_t save_size = 0;
    int32_t steps = 16;
    int32_t frames = -1;
    int32_t scale = 3;
    int32_t tcp_port = 0;
    bool steps_set = false;
    bool frames_set = false;
    bool window_set = false;
    bool quiet = false;
    bool window = false;
    bool uncapped = false;
    std::string dump_bmp_path;
    std::string dump_png_path;
    std::string load_state_path;
    std::string replay_diagnostic_path;
    std::string dump_state_path;
    std::string screen;
    int32_t fullscreen = 0;
    uint32_t volume = 100;
    bool linear_filter = false;
    bool sharp_filter = false;
    int32_t internal_resolution = 1;
    bool internal_resolution_set = false;
    bool affine_filter = false;
    float gyro_sensitivity = 0.25f;
    bool audio_shadow = false;
    bool bios_hle = false;
    bool bios_hle_keep_intro = false;
    int32_t bios_skip_intro = -1;
    int32_t view_width = 240;
    bool resize_view = false;
    bool resize_view_set = false;
    bool touch_emulation = false;
    bool view_density = false;
    float view_zoom = 1.0f;
    int32_t tcp_observe_port = 0;
};
