// The game-level answer to a debug-server request line, offered every line
// before the server's own commands: touch commands, the mod cheat status,
// then the game's own handler.
#pragma once

#include <functional>
#include <string>

namespace gbaostrel {

struct Session;

// True when the line was answered; `reply` is then the whole answer.
bool game_debug_command(Session& session, const std::string& line, std::string& reply);

}  // namespace gbaostrel
