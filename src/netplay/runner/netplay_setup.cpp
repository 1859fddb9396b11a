// The runner's pure pieces: identity, checkpoint location, title status.
#include <stdexcept>

#include "netplay/match/netplay_match.h"
#include "netplay/match/startup_records.h"
#include "netplay/runner/netplay_runner.h"

namespace gbaostrel {

// Joins what has to match between peers; the local seat and file paths stay out because they
// differ per player. The result feeds the identity hash and the loading of paired checkpoints, so
// changing the format affects both.
std::string netplay_transport_identity(const GbaNetplayLaunch& launch, const GbaNetplayBoot& boot) {
    return std::string(launch.device == 1 ? "gba-wireless/1:" : "gba-cable/1:") +
           launch.cartridge_id + ":" + launch.identity_digest + ":" + boot.rom_sha1 + ":" +
           boot.bios_sha1 + ":" + std::to_string(boot.save_type) + ":" +
           std::to_string(boot.save_size) + ":" + launch.port_list() + ":native-lle";
}

std::filesystem::path paired_checkpoint_location(const GbaNetplayLaunch& launch,
                                                 const GbaNetplayBoot& boot) {
    namespace fs = std::filesystem;
    // Without an explicit path, session 7 is stored as netplay/session-7.paired under the program
    // directory.
    fs::path location = launch.checkpoint_path.empty()
                            ? boot.program_dir / "netplay" /
                                  ("session-" + std::to_string(launch.session_id) + ".paired")
                            : launch.checkpoint_path;
    // The weak form accepts a file that does not exist yet. Resolving both sides lets the
    // comparison below catch a path spelled differently, such as one with ".." in it.
    location = fs::weakly_canonical(location);
    for (const fs::path* p : {&boot.save_path, &boot.rom_path, &boot.bios_path}) {
        if (!p->empty() && fs::weakly_canonical(*p) == location)
            throw std::invalid_argument(
                "paired checkpoint must not replace a cartridge save, ROM or BIOS");
    }
    return location;
}

// The order of the tests is the priority: a reconnect hides everything else, and start-up hides a
// save request.
std::string netplay_title_status(uint32_t match_state, uint32_t peer_status, uint32_t ms_left,
                                 uint32_t silent_seats, bool save_requested, uint8_t device,
                                 uint32_t port) {
    // Rounds up to whole seconds: 1 ms shows 1s, 1001 ms shows 2s.
    if (peer_status == 2)
        return "Reconnecting " + format_player_list(silent_seats) + " (" +
               std::to_string((ms_left + 999) / 1000) + "s)";
    if (match_state == GbaNetplayMatch::Startup) return "Connecting";
    if (save_requested) return "Saving and leaving - close again to discard";
    // Ports count from 0, players from 1.
    return std::string(device == 1 ? "Wireless adapter" : "Link cable") + " - Player " +
           std::to_string(port + 1) + " - Shift+F1 save and leave";
}

}  // namespace gbaostrel
