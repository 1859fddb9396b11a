// The netplay session runner: plays one whole match of the launch record on
// the calling thread (set-up of every player's machine, the match, the
// transport and the window; then the loop) and returns 0 when the players
// leave. Every failure leaves as an exception carrying its whole message.
#pragma once

#include <filesystem>
#include <string>

#include "runtime/session/netplay_seam.h"

namespace gbaostrel {

int run_netplay_session(GbaNetplayLaunch& launch, const GbaNetplayBoot& boot);

// The transport identity every peer of the match must share.
std::string netplay_transport_identity(const GbaNetplayLaunch& launch, const GbaNetplayBoot& boot);

// Where the paired checkpoint file goes (weakly canonical); refuses a
// location that is the save, the cartridge or the BIOS.
std::filesystem::path paired_checkpoint_location(const GbaNetplayLaunch& launch,
                                                 const GbaNetplayBoot& boot);

// The window title's status text (after the boot title and " - ").
std::string netplay_title_status(uint32_t match_state, uint32_t peer_status, uint32_t ms_left,
                                 uint32_t silent_seats, bool save_requested, uint8_t device,
                                 uint32_t port);

}  // namespace gbaostrel
