// The binding of the one game this program plays: its identity (title, ids,
// the netplay identity digests) and what it supports, written into the
// shared runtime's RunOptions. The expected cartridge digests come from the
// game configuration file; the game's enhancements and view hooks join here
// later and stay off for any image whose identity differs.
#pragma once

#include "runtime/session/run_options.h"

namespace gbaostrel {

inline constexpr const char* kGameCartridgeId = "tvlo-usa";
inline constexpr const char* kGameVersionText = "0.1.9";
// Identity texts of this game's netplay: the link transport's id (its first
// 31 characters are the lobby's game version) and the lobby fingerprint.
inline constexpr const char* kGameLinkDigest = "ce1951038341cbdfaa0cf33d8f128fcf735394ba5cf07810ff97153c8de178f5";
inline constexpr const char* kGameLobbyDigest = "57dd2a113dece8f9443a13dd0564c404b0e4fe78fcf22b6ca4070ca896116c4c";

// Writes this game's values over the RunOptions defaults.
void apply_game_run_options(RunOptions& options);

}  // namespace gbaostrel
