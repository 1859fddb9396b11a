/*
 * Connects a Session to the replay recorder and player. make_replay_config gathers the output
 * place, the ROM and build identity and the side files, and make_replay_hooks wraps the machine in
 * callables. The other functions do the work behind those hooks: they turn the clock and the
 * native set into text and back, list memory regions, and read the frame input and the save media.
 * What capture_frame_input reads is what the apply_input hook later puts back, so a field added to
 * one needs its counterpart in the other.
 */
#include "runtime/core/state_generation.h"
#include "runtime/session/replay_hooks.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "digest/digest.h"
#include "gba/bus/gba_bus.h"
#include "gba/ppu/gba_ppu.h"
#include "runtime/core/dispatch.h"
#include "runtime/core/guest_cpu.h"
#include "runtime/recompiler/heal/self_heal.h"
#include "runtime/core/yield_hooks.h"
#include "runtime/diagnostics/replay_session.h"
#include "runtime/session/environment.h"
#include "runtime/session/game_debug.h"
#include "runtime/session/savestate_io.h"
#include "runtime/session/session_state.h"

namespace gbaostrel {

namespace {

// 256 MiB in bytes, used when the variable is absent, empty, malformed or out of range.
constexpr uint64_t kDefaultCheckpointBudget = 268435456;

// The result has no trailing slash except for the root, and callers append "/...". A bare program
// name gives ".", which keeps the appended paths relative.
std::string directory_of(const std::string& program_path) {
    const size_t slash = program_path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return program_path.substr(0, slash);
}

// Cuts only the last extension: "out/game.v2.bin" becomes "game.v2". A dot at the very start is
// kept, so ".game" stays whole instead of becoming empty.
std::string stem_of(const std::string& program_path) {
    const size_t slash = program_path.find_last_of('/');
    std::string name = slash == std::string::npos ? program_path : program_path.substr(slash + 1);
    const size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && dot > 0) name.resize(dot);
    return name.empty() ? "gbaostrel" : name;
}

// Takes plain decimal MiB from 8 to 4096 and returns bytes: "64" gives 67108864.
uint64_t checkpoint_budget_from_environment() {
    const char* text = env_text("GBAOSTREL_DIAGNOSTICS_HISTORY_MIB");
    if (!text || !*text) return kDefaultCheckpointBudget;
    uint64_t value = 0;
    for (const char* p = text; *p; ++p) {
        // The size test comes before the multiplication, so value never exceeds 4096 * 10 + 9 =
        // 40969 and cannot wrap, however long the text is.
        if (*p < '0' || *p > '9' || value > 4096) return kDefaultCheckpointBudget;
        value = value * 10 + static_cast<uint64_t>(*p - '0');
    }
    if (value < 8 || value > 4096) return kDefaultCheckpointBudget;
    return value * 1048576;
}

}  // namespace

std::string native_set_text(const std::vector<uint64_t>& keys) {
    std::string text;
    char digits[24];
    for (const uint64_t key : keys) {
        if (!text.empty()) text += ' ';
        std::snprintf(digits, sizeof digits, "%" PRIx64, key);
        text += digits;
    }
    return text;
}

// Keys are appended as they are read, so after a failure the vector may hold those before the bad
// spot: "1a,ff" stores 0x1a and then fails at the comma. Use the keys only when this returns true.
// An empty text is a valid empty set.
bool parse_native_set(const std::string& text, std::vector<uint64_t>* keys, std::string* error) {
    keys->clear();
    const char* p = text.c_str();
    const char* end = p + text.size();
    while (p < end) {
        if (*p == ' ') {
            ++p;
            continue;
        }
        // Only hex digits (and a 0x prefix) may begin a key: strtoull would
        // also take a sign or leading white space other than a blank.
        const bool hex =
            (*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f') || (*p >= 'A' && *p <= 'F');
        char* after = nullptr;
        const unsigned long long key = hex ? std::strtoull(p, &after, 16) : 0;
        if (!hex || after == p) {
            if (error) *error = "invalid native-set record";
            return false;
        }
        keys->push_back(key);
        // strtoull stops at the first character that is not part of the number; the next round
        // skips it if it is a blank and refuses it otherwise.
        p = after;
    }
    return true;
}

// event_budget is unsigned but written as signed, so a count that has gone below zero stays
// readable: 2^64 - 5 is written as "-5", and parse_clock_state_text casts it back to the same
// bits. Five numbers of at most 20 characters with four blanks need 105 bytes including the
// terminator, well within the buffer.
std::string clock_state_text(const RuntimeClockState& state) {
    char text[160];
    std::snprintf(text, sizeof text, "%llu %llu %llu %llu %lld",
                  static_cast<unsigned long long>(state.cycles),
                  static_cast<unsigned long long>(state.vblank_count),
                  static_cast<unsigned long long>(state.last_yield_vblank),
                  static_cast<unsigned long long>(state.pending_cycles),
                  static_cast<long long>(static_cast<int64_t>(state.event_budget)));
    return text;
}

bool parse_clock_state_text(const std::string& text, RuntimeClockState* state) {
    unsigned long long cycles = 0, vblanks = 0, last_yield = 0, pending = 0;
    long long budget = 0;
    char extra = 0;
    // The final " %c" catches trailing text: anything but white space after the budget makes the
    // count 6. The numbers land in locals first, so a refused text leaves *state untouched.
    if (std::sscanf(text.c_str(), "%llu %llu %llu %llu %lld %c", &cycles, &vblanks, &last_yield,
                    &pending, &budget, &extra) != 5)
        return false;
    state->cycles = cycles;
    state->vblank_count = vblanks;
    state->last_yield_vblank = last_yield;
    state->pending_cycles = pending;
    state->event_budget = static_cast<uint64_t>(static_cast<int64_t>(budget));
    return true;
}

// The entries point into live machine memory and copy nothing. The call stack's size is its depth
// at the time of the call, at 4 bytes an entry, so the list has to be collected again once the
// depth has changed.
void collect_diagnostic_regions(gba::GbaBus& bus, std::vector<DiagnosticRegion>& regions) {
    regions.clear();
    regions.push_back({"EWRAM", bus.ewram, sizeof bus.ewram, false});
    regions.push_back({"IWRAM", bus.iwram, sizeof bus.iwram, false});
    regions.push_back({"CPU", &g_cpu, sizeof g_cpu, false});
    regions.push_back({"IO", bus.io.regs, sizeof bus.io.regs, false});
    regions.push_back({"call-stack", runtime_call_entries(),
                       static_cast<uint64_t>(runtime_call_depth()) * 4, true});
    regions.push_back({"VRAM", bus.vram, sizeof bus.vram, false});
    regions.push_back({"palette", bus.palette, sizeof bus.palette, false});
    regions.push_back({"OAM", bus.oam, sizeof bus.oam, false});
}

void capture_frame_input(const gba::GbaBus& bus, const gba::GbaPpu& ppu,
                         DiagnosticFrameInput& input) {
    // KEYINPUT, low byte first. Its ten key bits are active low, so 0x3FF means that no key is
    // held.
    const uint8_t* key_register = bus.io.regs + 0x130;
    input.keyinput = static_cast<uint16_t>((key_register[0] | (key_register[1] << 8)) & 0x3FF);
    input.gyro = bus.gyro.enabled() ? bus.gyro.gyro_rate : 0;
    // -1 stands for a cartridge without an enabled solar sensor, as 0 is a possible level.
    input.solar = bus.solar.enabled() ? bus.solar.light_level() : -1;
    // Without an enabled clock the field keeps what the caller put there. apply_input compares it
    // with kNoClock, so callers should pass an input that starts from that value.
    if (bus.rtc.enabled()) input.rtc = bus.rtc.now() - bus.rtc.rtc_offset;
    const uint32_t left = ppu.margin_left(), right = ppu.margin_right();
    const uint32_t top = ppu.margin_top(), bottom = ppu.margin_bottom();
    // The view is the 240x160 screen plus its margins: 24 on the left and 24 on the right give a
    // width of 288.
    input.view_width = static_cast<uint16_t>(240 + left + right);
    input.view_height = static_cast<uint16_t>(160 + top + bottom);
    input.margin_left = static_cast<uint16_t>(left);
    input.margin_right = static_cast<uint16_t>(right);
    input.margin_top = static_cast<uint16_t>(top);
    input.margin_bottom = static_cast<uint16_t>(bottom);
}

// The first enabled medium wins, in the order flash, EEPROM, SRAM.
void save_media_bytes(const gba::GbaBus& bus, std::vector<uint8_t>& out) {
    const gba::GbaSaveMedia& save = bus.save;
    if (save.flash_enabled)
        out = save.flash_bytes();
    else if (save.eeprom_enabled)
        out = save.eeprom_bytes();
    else if (save.sram_enabled)
        out = save.sram_bytes();
    else
        out.clear();
}

debug::ReplayConfig make_replay_config(const Session& s) {
    debug::ReplayConfig config;
    const std::string exe_dir = directory_of(s.program_path);
    const char* dir = env_text("GBAOSTREL_DIAGNOSTICS_DIR");
    config.directory = (dir && *dir) ? std::string(dir) : exe_dir + "/diagnostics/replays";
    config.name = stem_of(s.program_path);
    config.rom_sha1 = sha1_hex(sha1_digest(s.rom.data(), s.rom.size()));
    config.build_revision = debug::build_revision();
    config.build_id = debug::build_id();
    config.title = (s.options.title && *s.options.title) ? s.options.title : "gbaostrel";
    // Pairs of a source path and the suffix for its copy.
    config.copy_files = {{exe_dir + "/config.ini", ".config.ini"},
                         {s.config.config_path, ".game.toml"},
                         {exe_dir + "/mods/state.toml", ".mods.toml"},
                         {s.config.save_path, ".sav"}};
    std::string args;
    // Every argument ends with a newline, the last one included, so arguments containing blanks
    // stay distinguishable.
    for (const std::string& arg : s.arguments) args += arg + "\n";
    config.text_files = {{args, ".args.txt"}};
    config.checkpoint_budget = checkpoint_budget_from_environment();
    return config;
}

// The hooks keep a plain pointer to the session, which therefore must outlive them. The callables
// from actions are copied into the lambdas, so the parameter itself may go away.
debug::ReplayHooks make_replay_hooks(Session& s, ReplayModeActions actions) {
    Session* session = &s;
    debug::ReplayHooks hooks;
    hooks.frame_counter = [session] { return session->frame_counter(); };
    hooks.load_generation = [] { return g_runtime_state_generation; };
    hooks.save_checkpoint = [session](std::vector<uint8_t>& out, std::string& error) {
        return save_state_bytes(*session, &out, &error);
    };
    hooks.load_checkpoint = [session, after = actions.after_state_replaced](
                                const std::vector<uint8_t>& bytes, std::string& error) {
        if (!load_checkpoint_bytes(*session, bytes.data(), bytes.size(), &error)) return false;
        // The load has moved the frame counter, so the last handled frame is set to match before
        // the run mode's action runs. A failed load returns earlier and does neither.
        session->run.last_handled_frame = session->frame_counter();
        if (after) after();
        return true;
    };
    hooks.clock_text = [] {
        RuntimeClockState state{};
        runtime_clock_capture(&state);
        return clock_state_text(state);
    };
    hooks.apply_clock_text = [](const std::string& text) {
        RuntimeClockState state{};
        // Parsing finishes before the restore, so a malformed record leaves the running clock
        // alone.
        if (!parse_clock_state_text(text, &state)) return false;
        runtime_clock_restore(&state);
        return true;
    };
    hooks.regions = [session](std::vector<DiagnosticRegion>& regions) {
        collect_diagnostic_regions(*session->bus, regions);
    };
    hooks.save_bytes = [session](std::vector<uint8_t>& out) {
        save_media_bytes(*session->bus, out);
    };
    hooks.save_generation = [session] { return session->bus->save.write_count; };
    hooks.read_input = [session](DiagnosticFrameInput& input) {
        capture_frame_input(*session->bus, *session->ppu, input);
    };
    hooks.apply_input = [session, view = actions.apply_view](const DiagnosticFrameInput& input) {
        gba::GbaBus& bus = *session->bus;
        bus.io.set_keyinput(input.keyinput);
        // All ten bits set means no key held, so the touch side contributes no press of its own
        // beside the recorded keys.
        bus.io.set_touch_keyinput(0x3FF);
        if (bus.gyro.enabled()) bus.gyro.set_rate(input.gyro);
        if (bus.solar.enabled()) bus.solar.solar_live_level = input.solar;
        // Pins the clock to the recorded seconds. An input recorded without a clock leaves the
        // clock settings as they are.
        if (bus.rtc.enabled() && input.rtc != DiagnosticFrameInput::kNoClock) {
            bus.rtc.rtc_fixed = true;
            bus.rtc.rtc_fixed_seconds = input.rtc;
        }
        if (view) view(input);
    };
    hooks.after_checkpoint_load = [] { runtime_request_present_unwind(); };
    hooks.native_delta = staged_overlay_keys_text;
    hooks.native_set = healed_keys_text;
    // Undoes the install mode 1 that start_replay_or_capture sets once a capture has started.
    hooks.capture_stopped = [] { self_heal_set_install_mode(0); };
    hooks.apply_native_set = [](const std::string& text, std::string& error) {
        std::vector<uint64_t> keys;
        // The whole text must parse before any key is applied.
        if (!parse_native_set(text, &keys, &error)) return false;
        return self_heal_apply_native_set(keys, &error);
    };
    return hooks;
}

}  // namespace gbaostrel
