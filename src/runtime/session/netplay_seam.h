// The netplay launch record: the one contract between the entry point, the
// launcher and the netplay session runner. The entry point creates it, moves
// every "--netplay-" option into it, and gbaostrel::run_game hands a launch
// whose launch_requested flag is set to the runner stored in `run`.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "netplay/match/netplay_view.h"

namespace gba {
struct GbaBiosImage;
}

namespace gbaostrel {

class GbaMultiplayerSession;

// What gbaostrel::run_game hands the session runner besides the launch
// record: the verified images, the resolved save hardware and the run
// options a match uses. Owned by run_game; the runner only reads it.
struct GbaNetplayBoot {
    const gba::GbaBiosImage* bios = nullptr;
    const std::vector<uint8_t>* rom = nullptr;
    std::string rom_sha1;
    // The BIOS the images of this build were translated with (or the
    // retail BIOS): the one every peer must run.
    std::string bios_sha1;
    std::string title = "GBA";
    std::string screen;
    uint32_t save_type = 0;  // 0 none, 1 SRAM, 2 Flash 64 KiB, 3 Flash 128 KiB, 4 EEPROM
    uint64_t save_size = 0;
    std::filesystem::path save_path;
    std::filesystem::path program_dir;
    std::filesystem::path rom_path;
    std::filesystem::path bios_path;
    uint32_t window_scale = 3;
    uint32_t fullscreen_mode = 0;
    uint32_t volume = 100;
    uint32_t internal_resolution = 1;
    uint32_t checkpoint_tick = 0;
    bool linear_filter = false;
    bool sharp_filter = false;
    bool fps_readout = false;
    bool affine_filter = false;
};

struct GbaNetplayLaunch {
    enum class Topology : uint8_t { Direct = 0, Relay = 1, HubHost = 2, HubGuest = 3 };

    uint32_t link_devices = 1;  // bit 0 link cable, bit 1 wireless adapter
    uint8_t device = 0;         // 0 link cable, 1 wireless adapter
    GbaNetplayViewPolicy view_policy;
    GbaNetplayView view = kNetplayViewNative;
    bool view_chosen = false;
    bool launch_requested = false;
    bool rollback = true;
    bool rollback_pacing = false;
    uint32_t max_players = 2;
    uint32_t players = 2;
    uint32_t seat = 0;
    uint32_t input_delay = 6;
    uint32_t prediction = 6;
    uint32_t session_id = 0;
    uint32_t ports[4] = {0, 1, 2, 3};
    bool relay = false;
    std::string bind;
    std::string peer;
    std::filesystem::path checkpoint_path;
    std::filesystem::path resume_path;
    std::string cartridge_id;
    std::string identity_digest;
    std::string lobby_digest;
    // Called for every linked machine (by its id) once its save hardware is set up.
    void (*machine_hook)(GbaMultiplayerSession& session, int32_t machine_id) = nullptr;
    std::function<void()> lobby_pump;
    // The session runner; null while this build has none.
    int (*run)(GbaNetplayLaunch& launch, const GbaNetplayBoot& boot) = nullptr;

    // Throws std::invalid_argument unless the record describes a match this
    // game can play.
    void validate() const;
    Topology topology() const;
    // The ports of seats 0 .. players-1 in decimal, joined with ":".
    std::string port_list() const;
};

std::shared_ptr<GbaNetplayLaunch> make_gba_netplay_launch(
    std::string cartridge_id, std::string identity_digest, std::string lobby_digest,
    void (*machine_hook)(GbaMultiplayerSession&, int32_t) = nullptr);

// Moves every "--netplay-" option (with its value) out of `arguments`
// (element 0 the program name) into `launch`. Throws std::invalid_argument
// on any bad option, leaving both the list and the record unchanged.
void parse_netplay_options(std::vector<std::string>& arguments, GbaNetplayLaunch& launch);

// Exactly 64 characters of "0123456789abcdef".
bool is_lowercase_hex64(const std::string& text);

}  // namespace gbaostrel
