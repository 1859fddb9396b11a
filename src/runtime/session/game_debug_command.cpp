/*
 * Offers a debug request line to the touch commands, then the mod cheat status, then the game's
 * handler, and stops at the first answer. The session is passed in directly and supplies the cheat
 * state and the handler.
 */
#include "runtime/session/game_debug_command.h"

#include "runtime/host/touch_state.h"
#include "runtime/mods/mods_runtime.h"
#include "runtime/session/session_state.h"

namespace gbaostrel {

namespace {

// Adds zero-terminated text to the std::string behind answer; null adds nothing.
void append_text(void* answer, const char* text) {
    if (text) *static_cast<std::string*>(answer) += text;
}

std::string cheat_status(const Session& s) {
    std::string reply = "{\"ok\":true,\"active\":";
    reply += s.mod_cheats ? "true" : "false";
    reply += ",\"frames_applied\":";
    reply += std::to_string(s.mod_cheat_frames.load());
    reply += ",\"cheats\":[";
    // With cheats inactive the list stays empty, but the frame count is still reported.
    if (s.mod_cheats) {
        bool first = true;
        for (const std::string& name : mods_active_cheat_names()) {
            if (!first) reply += ',';
            first = false;
            reply += '"';
            reply += name;
            reply += '"';
        }
    }
    reply += "]}";
    return reply;
}

}  // namespace

bool game_debug_command(Session& s, const std::string& line, std::string& reply) {
    if (touch_debug_command(line, &reply)) return true;
    if (line.find("\"mod_cheats\"") != std::string::npos) {
        reply = cheat_status(s);
        return true;
    }
    if (s.options.game_debug_handler) {
        std::string answer;
        // The answer is collected locally, so a handler that declines leaves no partial text in
        // reply.
        if (s.options.game_debug_handler(line.c_str(), append_text, &answer)) {
            reply = std::move(answer);
            return true;
        }
    }
    return false;
}

}  // namespace gbaostrel
