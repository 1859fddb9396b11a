// The game-level requests of the debug server: every request line is first
// offered here (touch commands, the mod cheat status, then the game's own
// handler), and the recompiler key lists the replay session records.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "runtime/session/run_options.h"

class TouchState;

namespace gbaostrel {

struct Session;

// Fixed when run_game hands the command to the debug server.
struct GameDebugContext {
    const bool* mod_cheats = nullptr;                     // mod cheats are active
    const std::atomic<uint64_t>* cheat_frames = nullptr;  // frames they were applied
    const RunOptions* options = nullptr;
    ::TouchState* touch = nullptr;  // null: the process's touch state
};

// True when the line was answered; `reply` is then the answer.
bool game_debug_command(const GameDebugContext& context, const std::string& line,
                        std::string& reply);
// The command bound to a session, in the form the debug server takes.
std::function<bool(const std::string& line, std::string& reply)> session_game_debug_command(
    Session& session);

// The recompiler's staged overlays (installed by the call) and its healed
// entries, as native-set texts.
std::string staged_overlay_keys_text();
std::string healed_keys_text();

}  // namespace gbaostrel
