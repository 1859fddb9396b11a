/*
 * Answers a debug request line by trying three sources in a fixed order: touch commands, the mod
 * cheat status and the game's own handler. The first that answers fills the reply and ends the
 * search. Two further functions give recompiler key lists as text.
 */
#include "runtime/session/game_debug.h"

#include "runtime/recompiler/heal/self_heal.h"
#include "runtime/host/touch_state.h"
#include "runtime/mods/mods_runtime.h"
#include "runtime/session/replay_hooks.h"
#include "runtime/session/session_state.h"

namespace gbaostrel {

namespace {

// Callback for the game's handler; target is the std::string passed along with it. Pieces are
// appended, so an answer may come in several calls.
void append_answer(void* target, const char* bytes, size_t count) {
    if (bytes && count) static_cast<std::string*>(target)->append(bytes, count);
}

}  // namespace

bool game_debug_command(const GameDebugContext& context, const std::string& line,
                        std::string& reply) {
    // A local reply keeps the caller's text untouched when the touch code does not answer.
    std::string touch_reply;
    const bool touch_answered = context.touch
                                    ? touch_debug_command(*context.touch, line, &touch_reply)
                                    : touch_debug_command(line, &touch_reply);
    if (touch_answered) {
        reply = std::move(touch_reply);
        return true;
    }
    // A plain substring search, quotes included, not a JSON parse: the name matches anywhere in
    // the line.
    if (line.find("\"mod_cheats\"") != std::string::npos) {
        const bool active = context.mod_cheats && *context.mod_cheats;
        const uint64_t frames = context.cheat_frames ? context.cheat_frames->load() : 0;
        reply = "{\"ok\":true,\"active\":";
        reply += active ? "true" : "false";
        reply += ",\"frames_applied\":" + std::to_string(frames) + ",\"cheats\":[";
        if (active) {
            bool first = true;
            for (const std::string& name : mods_active_cheat_names()) {
                if (!first) reply += ',';
                first = false;
                reply += '"' + name + '"';
            }
        }
        reply += "]}";
        return true;
    }
    if (context.options && context.options->game_debug_handler) {
        std::string answer;
        // Nonzero means answered. On 0, text already appended is dropped with the local string and
        // the request counts as unanswered.
        if (context.options->game_debug_handler(line.c_str(), append_answer, &answer) != 0) {
            reply = std::move(answer);
            return true;
        }
    }
    return false;
}

std::function<bool(const std::string& line, std::string& reply)> session_game_debug_command(
    Session& s) {
    GameDebugContext context;
    context.mod_cheats = &s.mod_cheats;
    context.cheat_frames = &s.mod_cheat_frames;
    context.options = &s.options;
    // The context is captured by copy, but its pointers lead into the session, so the session must
    // outlive the returned function and stay at the same address.
    return [context](const std::string& line, std::string& reply) {
        return game_debug_command(context, line, reply);
    };
}

// Not a pure query: calling it installs the staged overlays.
std::string staged_overlay_keys_text() { return native_set_text(self_heal_install_staged()); }

std::string healed_keys_text() { return native_set_text(self_heal_healed_keys()); }

}  // namespace gbaostrel
