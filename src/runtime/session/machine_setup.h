// Pure pieces of machine assembly: the widened-view plan and the
// GBAOSTREL_CHEATS list.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/session/run_options.h"
#include "runtime/session/session_state.h"

namespace gbaostrel {

// Effective width (the request, at least 240, at most `cap`) and its margins:
// left = (width - 240) / 2, right = the rest.
ViewRequest plan_view_request(int64_t requested_width, uint32_t cap);
// The cap of a requested width: 1,280 in the widened-view work mode, else
// the game's maximum limited to 240..1,280.
uint32_t view_width_cap(const RunOptions& options, bool widened_view_work_mode);

// Parses "address:bits:value;..." (hexadecimal, decimal, hexadecimal). Items
// that do not parse or do not lie wholly in EWRAM or IWRAM are dropped with a
// warning on standard error.
std::vector<CheatPoke> parse_env_cheats(const char* text, uint8_t* ewram, uint8_t* iwram);
// Writes every poke's value, low bytes first.
void apply_cheat_pokes(const std::vector<CheatPoke>& pokes);

}  // namespace gbaostrel
