// Which command a request line names (first matching rule wins) and the run
// control, input and savestate commands.
#include "runtime/debug_server/tcp_debug_dispatch.h"

#include <cstdio>

#include "gba/bus/gba_bus.h"
#include "runtime/core/yield_poll.h"
#include "runtime/debug_server/tcp_debug_commands.h"

namespace {

using Handler = TcpDebugHandler;

// A plain substring search, not a JSON parse: the token matches wherever it stands in the line, as
// key or as value. Callers therefore pass command names with their quotes, which keeps "step" from
// matching inside "step_inst".
bool holds(std::string_view line, std::string_view token) {
    return line.find(token) != std::string_view::npos;
}

const char* word(bool value) { return value ? "true" : "false"; }

// The format must hold exactly one %llu and nothing else to fill in. The result is cut at 63
// characters, so keep the fixed text short: a 20-digit value leaves 43 for it.
void append_u64(std::string& reply, const char* format, uint64_t value) {
    char text[64];
    std::snprintf(text, sizeof text, format, static_cast<unsigned long long>(value));
    reply += text;
}

// Inclusive limit: n of 1000000 is accepted, 1000001 is refused before any key or frame is
// touched.
constexpr uint64_t kMaxRunFrames = 1000000;

void cmd_ping(const std::string&, const TcpDebugCallbacks&, std::string& reply) {
    reply = "{\"ok\":true,\"who\":\"gbaostrel_native\"}";
}

// Runs on the calling thread and hands over only the key write. The keys are set once, ahead of
// the first frame, and stay set afterwards. With n of 0 no frame runs, yet the keys still change
// and the reply is ok with frames 0.
void cmd_run_frames(const std::string& line, const TcpDebugCallbacks& cb, std::string& reply) {
    if (!cb.step) return tcp_debug_error(reply, "step callback not wired");
    uint64_t n = 0;
    if (!tcp_debug_find_number(line, "\"n\"", &n)) return tcp_debug_error(reply, "missing n");
    if (n > kMaxRunFrames) return tcp_debug_error(reply, "n too large");
    uint64_t keys = 0;
    if (tcp_debug_find_number(line, "\"keyinput\"", &keys)) {
        if (cb.bus == nullptr) return tcp_debug_error(reply, "bus unavailable");
        // The mask keeps the ten button bits, so 0x7FF arrives as 0x3FF. The handoff is made here
        // because the dispatcher calls this handler directly, without run_command.
        if (!tcp_debug_on_guest_thread(
                cb, [&cb, keys] { cb.bus->io.set_keyinput(static_cast<uint16_t>(keys & 0x3FF)); }))
            return tcp_debug_error(reply, "shutting down");
    }
    // Stops at the first step that returns false, and that step is not counted. If the fourth of
    // 10 steps fails, the reply says ok false with frames 3.
    uint64_t frames = 0;
    while (frames < n && cb.step()) ++frames;
    reply = "{\"ok\":";
    reply += word(frames == n);
    append_u64(reply, ",\"frames\":%llu", frames);
    append_u64(reply, ",\"frame\":%llu}", tcp_debug_frame_value(cb));
}

void cmd_frame(const std::string&, const TcpDebugCallbacks& cb, std::string& reply) {
    reply = "{\"ok\":true";
    append_u64(reply, ",\"frame\":%llu}", tcp_debug_frame_value(cb));
}

// Executes one instruction, then reports the machine as it stands after it. A step that returns
// false still yields the full reply, with ok false, and cycle counters that are not wired read as
// 0.
void cmd_step_inst(const std::string&, const TcpDebugCallbacks& cb, std::string& reply) {
    if (!cb.step_inst) return tcp_debug_error(reply, "step_inst callback not wired");
    const bool ran = cb.step_inst();
    reply = "{\"ok\":";
    reply += word(ran);
    append_u64(reply, ",\"pc\":%llu", tcp_debug_program_counter(cb));
    append_u64(reply, ",\"frame\":%llu", tcp_debug_frame_value(cb));
    append_u64(reply, ",\"cycles\":%llu", cb.last_step_cycles ? *cb.last_step_cycles : 0);
    append_u64(reply, ",\"cycles_elapsed\":%llu", cb.cycles_elapsed ? *cb.cycles_elapsed : 0);
    uint32_t regs[17];
    // Registers are optional here: without a register set the reply simply lacks them and stays
    // valid JSON. Index 15 is left out because "pc" has already been given, and index 16 holds
    // cpsr.
    if (tcp_debug_register_set(cb, regs)) {
        char text[32];
        for (int i = 0; i < 15; ++i) {
            std::snprintf(text, sizeof text, ",\"r%d\":%u", i, regs[i]);
            reply += text;
        }
        append_u64(reply, ",\"cpsr\":%llu", regs[16]);
    }
    reply += '}';
}

// Serves both "step" and "step_to_vblank". It is not handed to the guest's thread by the table;
// the host's step callback is called straight from the calling thread, and its result becomes
// "ok".
void cmd_step(const std::string&, const TcpDebugCallbacks& cb, std::string& reply) {
    if (!cb.step) return tcp_debug_error(reply, "step callback not wired");
    const bool reached = cb.step();
    reply = "{\"ok\":";
    reply += word(reached);
    append_u64(reply, ",\"frame\":%llu}", tcp_debug_frame_value(cb));
}

// Answers "running" even when the host has wired no callback, so the reply confirms the request
// rather than a change of state.
void cmd_continue(const std::string&, const TcpDebugCallbacks& cb, std::string& reply) {
    if (cb.on_continue) cb.on_continue();
    reply = "{\"ok\":true,\"run\":\"running\"}";
}

// The pause request goes out before the status is read, so the status can reflect it. Without a
// run_status callback the reply is a fixed "paused", whatever on_pause did.
void cmd_pause(const std::string&, const TcpDebugCallbacks& cb, std::string& reply) {
    if (cb.on_pause) cb.on_pause();
    if (!cb.run_status) {
        reply = "{\"ok\":true,\"run\":\"paused\"}";
        return;
    }
    // The status reads the machine: a core that did not park in time is
    // still running it.
    if (!tcp_debug_on_guest_thread(cb, [&] { reply = cb.run_status(); }))
        tcp_debug_error(reply, "shutting down");
}

// The host's text is the whole reply, passed on unchanged, so run_status has to return a complete
// JSON object.
void cmd_run_status(const std::string&, const TcpDebugCallbacks& cb, std::string& reply) {
    if (!cb.run_status) return tcp_debug_error(reply, "no run_status");
    reply = cb.run_status();
}

// Writes the I/O block without a handoff of its own: its table entry has on_guest set, so
// run_command has already moved it to the guest's thread where there is one.
void cmd_set_keyinput(const std::string& line, const TcpDebugCallbacks& cb, std::string& reply) {
    if (cb.bus == nullptr) return tcp_debug_error(reply, "bus unavailable");
    uint64_t value = 0;
    if (!tcp_debug_find_number(line, "\"value\"", &value))
        return tcp_debug_error(reply, "missing value");
    cb.bus->io.set_keyinput(static_cast<uint16_t>(value & 0x3FF));
    reply = "{\"ok\":true}";
}

// Only the low 32 bits count: a value of 2^32 + 4 sets the break at 4.
void cmd_set_break_pc(const std::string& line, const TcpDebugCallbacks&, std::string& reply) {
    uint64_t value = 0;
    if (!tcp_debug_find_number(line, "\"value\"", &value))
        return tcp_debug_error(reply, "missing value");
    runtime_set_break_pc(static_cast<uint32_t>(value));
    reply = "{\"ok\":true}";
}

constexpr const char* kNotPlain =
    "path must be a plain file name (no \"/\", \"..\" or leading \".\") in the savestate "
    "directory";

// The "path" of a savestate or trace command, checked; false with the error
// reply filled when it is missing, empty or not a plain name.
bool plain_path(const std::string& line, std::string& path, std::string& reply) {
    // An absent path and an empty one give the same error. Since the reply is already filled on
    // failure, callers only have to return.
    if (!tcp_debug_find_string(line, "\"path\"", &path) || path.empty()) {
        tcp_debug_error(reply, "missing path");
        return false;
    }
    if (!tcp_debug_plain_file_name(path)) {
        tcp_debug_error(reply, kNotPlain);
        return false;
    }
    return true;
}

void cmd_savestate_save(const std::string& line, const TcpDebugCallbacks& cb, std::string& reply) {
    if (!cb.savestate_save) return tcp_debug_error(reply, "savestate_save callback not wired");
    std::string path, error;
    if (!plain_path(line, path, reply)) return;
    // The host may fail without giving a reason; the generic text then keeps the error from being
    // empty.
    if (!cb.savestate_save(path, error))
        return tcp_debug_error(reply, error.empty() ? "savestate_save failed" : error);
    reply = "{\"ok\":true,\"saved\":\"";
    // A plain name may still contain a quote, which would end the JSON string early: a"b is sent
    // as a\"b.
    for (char c : path) {
        if (c == '"' || c == '\\') reply += '\\';
        reply += c;
    }
    reply += "\"}";
}

void cmd_fp_save(const std::string& line, const TcpDebugCallbacks& cb, std::string& reply) {
    if (!cb.fp_save)
        return tcp_debug_error(reply,
                               "fp_save callback not wired (insn fingerprinting unavailable)");
    std::string path;
    if (!plain_path(line, path, reply)) return;
    // The count is reported as the host returns it, and a count of 0 is still answered with ok
    // true.
    const uint32_t count = cb.fp_save(path);
    reply = "{\"ok\":true";
    append_u64(reply, ",\"count\":%llu}", count);
}

// On failure only the error is sent. On success pc and frame are read after the callback has
// returned, so they describe the loaded state and not the one it replaced.
void cmd_savestate_load(const std::string& line, const TcpDebugCallbacks& cb, std::string& reply) {
    if (!cb.savestate_load) return tcp_debug_error(reply, "savestate_load callback not wired");
    std::string path, error;
    if (!plain_path(line, path, reply)) return;
    if (!cb.savestate_load(path, error))
        return tcp_debug_error(reply, error.empty() ? "savestate_load failed" : error);
    reply = "{\"ok\":true";
    append_u64(reply, ",\"pc\":%llu", tcp_debug_program_counter(cb));
    append_u64(reply, ",\"frame\":%llu}", tcp_debug_frame_value(cb));
}

// Only builds the farewell; closing is up to the caller, told by the quit flag that
// tcp_debug_dispatch sets when it sees this handler.
void cmd_quit(const std::string&, const TcpDebugCallbacks&, std::string& reply) {
    reply = "{\"ok\":true,\"bye\":true}";
}

// The token carries its own quotes, as the search is by substring. A handler marked on_guest must
// not hand work over again, and one not marked has to do so itself where it touches the machine
// directly, as cmd_pause does.
struct Command {
    const char* token;
    Handler handler;
    bool on_guest;  // reads or writes the machine: done by the guest's thread
};

// Runs one command's handler, on the guest's thread when it touches the
// machine and the host has such a thread.
void run_command(const Command& command, const std::string& line, const TcpDebugCallbacks& cb,
                 std::string& reply) {
    // Without a guest thread each handler runs right here, whatever its on_guest flag says.
    if (!command.on_guest || !cb.on_guest_thread) return command.handler(line, cb, reply);
    // The lambda refers to this call's arguments, so the host must have finished the work by the
    // time on_guest_thread returns. False means it could not be done, and the client gets an error
    // instead of an empty reply.
    if (!cb.on_guest_thread([&] { command.handler(line, cb, reply); }))
        tcp_debug_error(reply, "shutting down");
}

// Rules 5 to 9, in their order: when a line holds several tokens, the first
// listed wins ("step" is looked for after "step_inst", though the closing
// quote already keeps one from matching inside the other).
constexpr Command kCommands[] = {
    {"\"step_inst\"", cmd_step_inst, true},
    {"\"step\"", cmd_step, false},
    {"\"step_to_vblank\"", cmd_step, false},
    {"\"continue\"", cmd_continue, false},
    {"\"resume\"", cmd_continue, false},
    {"\"pause\"", cmd_pause, false},
    {"\"run_status\"", cmd_run_status, true},
    {"\"read_oam\"", tcp_debug_cmd_read_oam, true},
    {"\"read_pal\"", tcp_debug_cmd_read_pal, true},
    {"\"read_vram\"", tcp_debug_cmd_read_vram, true},
    {"\"read_iwram\"", tcp_debug_cmd_read_iwram, true},
    {"\"read_rom\"", tcp_debug_cmd_read_rom, true},
    {"\"write_mem\"", tcp_debug_cmd_write_mem, true},
    {"\"read_ewram\"", tcp_debug_cmd_read_ewram, true},
    {"\"read_io\"", tcp_debug_cmd_read_io, true},
    {"\"matrix_state\"", tcp_debug_cmd_matrix_state, true},
    {"\"m4a_dump\"", tcp_debug_cmd_m4a_dump, true},
    {"\"m4a_detect\"", tcp_debug_cmd_m4a_detect, true},
    {"\"set_keyinput\"", cmd_set_keyinput, true},
    {"\"set_break_pc\"", cmd_set_break_pc, true},
    {"\"symbol\"", tcp_debug_cmd_symbol, false},
    {"\"ppu_state\"", tcp_debug_cmd_ppu_state, true},
    {"\"presentation_screenshot\"", tcp_debug_cmd_presentation_screenshot, true},
    {"\"screenshot\"", tcp_debug_cmd_screenshot, true},
    {"\"audio_samples\"", tcp_debug_cmd_audio_samples, true},
    {"\"audio_cap\"", tcp_debug_cmd_audio_cap, true},
    {"\"audio_state\"", tcp_debug_cmd_audio_state, true},
    {"\"audio_trace\"", tcp_debug_cmd_audio_trace, true},
    {"\"runtime_trace\"", tcp_debug_cmd_runtime_trace, true},
    {"\"cyc_anchor\"", tcp_debug_cmd_cyc_anchor, true},
    {"\"irq_cap\"", tcp_debug_cmd_irq_cap, true},
    {"\"mmio_cap\"", tcp_debug_cmd_mmio_cap, true},
    {"\"state_hash\"", tcp_debug_cmd_state_hash, true},
    {"\"registers\"", tcp_debug_cmd_registers, true},
    {"\"counters\"", tcp_debug_cmd_counters, true},
    {"\"misses\"", tcp_debug_cmd_misses, true},
    {"\"savestate_save\"", cmd_savestate_save, false},
    {"\"fp_save\"", cmd_fp_save, true},
    {"\"savestate_load\"", cmd_savestate_load, false},
    {"\"quit\"", cmd_quit, false},
};

}  // namespace

// Tries the host's own commands first, then ping, run_frames and frame, then the table. The first
// match answers and later tokens are ignored, so a game command can override any built-in one,
// even quit.
TcpDebugAnswer tcp_debug_dispatch(const std::string& line, const TcpDebugCallbacks& callbacks,
                                  std::string& reply) {
    reply.clear();
    if (callbacks.game_command) {
        bool answered = false;
        // The result is ignored on purpose of flow: if the host cannot run the work, `answered`
        // stays false and the line goes on to the built-in rules.
        tcp_debug_on_guest_thread(callbacks,
                                  [&] { answered = callbacks.game_command(line, reply); });
        if (answered) return {};
    }
    // A game command that declined the line may already have written to the reply; what it left
    // must not run into the built-in answer.
    reply.clear();
    // Accepts the bare word as well as the JSON form. The quoted token is six characters long, so
    // the size test only spares shorter lines the search.
    if (line == "ping" || (line.size() > 5 && holds(line, "\"ping\""))) {
        cmd_ping(line, callbacks, reply);
        return {};
    }
    if (holds(line, "\"run_frames\"")) {
        cmd_run_frames(line, callbacks, reply);
        return {};
    }
    // Comes ahead of the table, so a line with a "frame" key is answered as the frame command even
    // if it also names, say, "read_oam". A line holding a quoted name that begins with emu_ is
    // exempt and goes on to the table.
    if (holds(line, "\"frame\"") && !holds(line, "\"emu_")) {
        run_command({"\"frame\"", cmd_frame, true}, line, callbacks, reply);
        return {};
    }
    for (const Command& command : kCommands) {
        if (!holds(line, command.token)) continue;
        run_command(command, line, callbacks, reply);
        // Quit is recognised by its handler, not its token, so another token mapped to cmd_quit
        // would end the server too.
        return TcpDebugAnswer{command.handler == cmd_quit};
    }
    tcp_debug_error(reply, "unknown command");
    return {};
}

// Blocks for as long as the host's callback does. Callers pass lambdas that capture locals by
// reference, which is valid only if the host runs them before returning.
bool tcp_debug_on_guest_thread(const TcpDebugCallbacks& callbacks,
                               const std::function<void()>& work) {
    if (!callbacks.on_guest_thread) {
        work();
        return true;
    }
    return callbacks.on_guest_thread(work);
}

// Version strings and a leading Host header count on any line, the method test only on the first.
// Later lines are thus not refused merely for starting with a capitalised word.
bool tcp_debug_line_is_http(std::string_view line, bool first_line) {
    if (holds(line, "HTTP/1.") || holds(line, "HTTP/2")) return true;
    // Folds only the line's letters, so the prefix must be given in lower case. Adding 32 turns an
    // ASCII capital into its small letter: 'H' (72) becomes 'h' (104).
    auto starts_with_nocase = [&line](std::string_view prefix) {
        if (line.size() < prefix.size()) return false;
        for (size_t i = 0; i < prefix.size(); ++i) {
            const char c =
                line[i] >= 'A' && line[i] <= 'Z' ? static_cast<char>(line[i] + 32) : line[i];
            if (c != prefix[i]) return false;
        }
        return true;
    };
    if (starts_with_nocase("host:")) return true;
    if (!first_line) return false;
    // A request line: an upper-case method token, a blank, then the target.
    size_t method = 0;
    while (method < line.size() && line[method] >= 'A' && line[method] <= 'Z') ++method;
    // "GET /x" stops at 3 on a blank and counts as HTTP; "ping" stops at 0 and does not. The size
    // test must precede the index, since a line made only of capitals leaves method at its end.
    return method >= 3 && method < line.size() && line[method] == ' ';
}

// Judges the text alone and never looks at the disk. Two dots are refused anywhere, so "a..b"
// fails while "slot1.bin" passes. A NUL is refused because C file functions would stop there and
// open a shorter name than the one checked.
bool tcp_debug_plain_file_name(std::string_view name) {
    if (name.empty() || name.front() == '.') return false;
    if (name.find('/') != std::string_view::npos) return false;
    if (name.find('\0') != std::string_view::npos) return false;
    return name.find("..") == std::string_view::npos;
}
