/*
 * Connects the running machine to per-frame work: cheats, the game's own hook, view margins, audio
 * draining, the headless stop test and input replay. install_frame_cheat_hook registers a callback
 * that runs at each frame start, while the other functions are plain steps for the session's loops
 * to call. They share the Session and the bus it points to, which therefore have to outlive the
 * registered hook.
 */
#include "runtime/session/frame_hooks.h"

#include "runtime/core/memory_entry.h"
#include "runtime/core/output_readers.h"
#include "runtime/core/state_generation.h"
#include "runtime/core/yield_hooks.h"
#include "runtime/debug_server/ws_probes.h"
#include "runtime/mods/mod_audio.h"
#include "runtime/mods/mods_runtime.h"
#include "runtime/session/machine_setup.h"

namespace gbaostrel {

void call_game_frame_hook(Session& s) {
    if (!s.options.frame_hook) return;
    const gba::GbaPpu& ppu = *s.ppu;
    // A local record, so a hook may use the pointer it gets only until it returns.
    const GameFrameInfo info{ppu.frame_count,
                             static_cast<int32_t>(ppu.view_width()),
                             static_cast<int32_t>(ppu.margin_left()),
                             static_cast<int32_t>(ppu.margin_right()),
                             static_cast<int32_t>(ppu.view_height()),
                             static_cast<int32_t>(ppu.margin_top()),
                             static_cast<int32_t>(ppu.margin_bottom()),
                             s.bus->io.regs,
                             sizeof s.bus->io.regs,
                             g_runtime_state_generation};
    s.options.frame_hook(&info);
}

// Mod cheats reach the machine through the bus, as guest stores would.
CheatMemoryAccess bus_cheat_access(gba::GbaBus& bus) {
    CheatMemoryAccess access;
    // The lambdas cast the void pointer back to armv4t::Bus*, so it must be stored as exactly that
    // type; a GbaBus* could have a different address if the base is not at its start.
    access.context = static_cast<armv4t::Bus*>(&bus);
    access.read16 = [](void* c, uint32_t a) { return static_cast<armv4t::Bus*>(c)->read16(a); };
    access.write8 = [](void* c, uint32_t a, uint8_t v) {
        static_cast<armv4t::Bus*>(c)->write8(a, v);
    };
    access.write16 = [](void* c, uint32_t a, uint16_t v) {
        static_cast<armv4t::Bus*>(c)->write16(a, v);
    };
    return access;
}

void install_frame_cheat_hook(Session& s) {
    Session* session = &s;
    const CheatMemoryAccess access = bus_cheat_access(*s.bus);
    // Order matters: mod cheats are written first, then the session's pokes, which win on a shared
    // address, and the game's hook runs last and sees both.
    runtime_set_frame_start_hook([session, access] {
        if (session->mod_cheats) {
            mods_apply_cheats(access);
            session->mod_cheat_frames.fetch_add(1, std::memory_order_relaxed);
        }
        apply_cheat_pokes(session->cheats);
        call_game_frame_hook(*session);
    });
    // One call right away, before any frame start and without applying cheats.
    call_game_frame_hook(s);
}

void mp2k_watch_hook(uint32_t pc, uint32_t thumb) {
    // With no active bus the tick is dropped.
    if (gba::GbaBus* bus = runtime_active_bus()) bus->apu.on_mp2k_driver_tick(pc, thumb != 0);
}

void widened_view_frame_work(const Session& s) {
    if (!ws_sidecar_is_armed()) return;
    // Armed but not yet active means only observing; once active, margins are filled, and only for
    // views wider than 240.
    if (!ws_sidecar_is_active()) {
        ws_sidecar_observe_frame();
    } else if (s.view_width() > 240) {
        ws_sidecar_fill_margins();
    }
}

size_t drain_all_audio(gba::GbaApu& apu, bool fast_forward, const AudioSink& sink) {
    // Brings the APU up to date first, so the drain includes sound up to the present moment.
    runtime_catch_up_for_reader(apu);
    int16_t block[2048];
    size_t total = 0;
    for (;;) {
        uint32_t rate = 0;
        const size_t n = apu.drain_output(block, sizeof block / sizeof block[0], &rate);
        if (n == 0) break;
        total += n;
        // Fast-forward still drains and counts the samples, so they do not pile up, but nothing is
        // mixed or played.
        if (fast_forward || !sink) continue;
        mod_audio_mix_into(block, n, rate);
        sink(block, n, rate);
    }
    return total;
}

bool headless_stop_hook(uint64_t frame_counter, uint64_t start_frame, int32_t frames) {
    // Starting at 100 with frames 60 stops at 160, and frames 0 stops at once. A negative count
    // widens to a huge unsigned one that is not reached in practice.
    return frame_counter - start_frame >= static_cast<uint64_t>(static_cast<int64_t>(frames));
}

void apply_input_replay(Session& s) {
    uint16_t keys = 0x3FF;
    // The register is written only when the trace yields keys for this frame; otherwise it keeps
    // its value.
    if (key_trace_keys_at(s.key_trace, s.frame_counter(), &keys)) s.bus->io.set_keyinput(keys);
}

}  // namespace gbaostrel
