/*
 * Saves and loads build a fresh context of pointers into the session and hand it to the snapshot
 * reader or writer. A load that succeeds then goes through one shared step that brings the run
 * state kept outside the machine back in line with it; a refused load returns before that step.
 */
#include "runtime/session/savestate_io.h"

#include "runtime/core/runtime_clock.h"
#include "runtime/core/runtime_trace.h"
#include "runtime/core/state_generation.h"
#include "runtime/mods/mod_audio.h"
#include "runtime/savestate/snapshot_container.h"
#include "runtime/session/session_state.h"

namespace gbaostrel {

namespace {

// The context holds plain pointers into the session, its ROM digest string included, so it must
// not outlive the session or a change of that string. The callers use it within a single call.
SnapshotContext context_of(Session& s) {
    SnapshotContext context;
    context.bus = s.bus;
    context.ppu = s.ppu;
    context.rom_sha1 = s.rom_sha1.c_str();
    // The slice runner's counters travel with the state, so the final report
    // of a resumed run counts as the straight run would.
    context.meta_counters[0] = &s.slices.slices;
    context.meta_counters[1] = &s.slices.halted_cycles;
    context.meta_counters[2] = &s.slices.halted_slices;
    context.mod_registry = &mod_state_registry();
    return context;
}

void after_load(Session& s, bool reset_mod_audio) {
    s.bus->io.set_keyinput(s.bus->io.key_player);
    // Reads the frame count from the PPU, so this must run after the snapshot has been read, not
    // before.
    s.slices.last_frame = s.frame_counter();
    g_runtime_cycles = 0;
    runtime_insn_fp_reset();
    runtime_note_state_loaded();
    if (reset_mod_audio) mod_audio_reset();
}

}  // namespace

bool load_state_bytes(Session& s, const uint8_t* data, size_t size, std::string* error) {
    if (!read_snapshot(data, size, context_of(s), error)) return false;
    after_load(s, true);
    return true;
}

bool load_checkpoint_bytes(Session& s, const uint8_t* data, size_t size, std::string* error) {
    if (!read_snapshot(data, size, context_of(s), error)) return false;
    after_load(s, false);
    return true;
}

bool load_state_file(Session& s, const std::string& path, std::string* error) {
    if (!read_snapshot_file(path.c_str(), context_of(s), error)) return false;
    after_load(s, true);
    return true;
}

bool save_state_bytes(Session& s, std::vector<uint8_t>* out, std::string* error) {
    return write_snapshot(out, context_of(s), error);
}

// Both callbacks keep the session's address and build the context when they are called, so a bus
// or PPU assigned later is still picked up. The session must outlive the returned object.
SavestateIo make_savestate_io(Session& s) {
    Session* session = &s;
    return {[session](const std::string& path, std::string* error) {
                return write_snapshot_file(path.c_str(), context_of(*session), error);
            },
            [session](const std::string& path, std::string* error) {
                return load_state_file(*session, path, error);
            }};
}

}  // namespace gbaostrel
