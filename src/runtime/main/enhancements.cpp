// The 60 frames-per-second value hook and the IWRAM routine dispatch hook.
#include "runtime/core/dispatch.h"
#include "runtime/core/guest_cpu.h"
#include "runtime/core/memory_entry.h"
#include "runtime/core/translated_code.h"
#include "runtime/main/game_hooks.h"

namespace gbaostrel {

namespace {

bool g_track_installed = false;
RuntimeValueHookFn g_track_previous = nullptr;

constexpr uint32_t kIwramCopyBegin = 0x03007000;
constexpr uint32_t kIwramCopyEnd = 0x03008000;

}  // namespace

// Saves the current hook and puts this one in front. Without the installed flag a second call
// would save the hook as its own predecessor, and it would then call itself forever.
void track_60fps_apply() {
    if (g_track_installed) return;
    g_track_previous = g_runtime_value_hook;
    g_runtime_value_hook = track_60fps_value_hook;
    g_track_installed = true;
}

void track_60fps_reset() {
    if (!g_track_installed) return;
    // A hook installed by someone else after this one stays.
    if (g_runtime_value_hook == track_60fps_value_hook) g_runtime_value_hook = g_track_previous;
    g_track_previous = nullptr;
    g_track_installed = false;
}

// At the one site the value becomes guest R1 and 1 reports it as replaced. Other queries go down
// the chain, or give 0 when there is none.
int track_60fps_value_hook(uint32_t pc, uint32_t kind, uint32_t* value) {
    if (kind == 1 && pc == kTrack60fpsSite && value != nullptr) {
        *value = g_cpu.R[1];
        return 1;
    }
    return g_track_previous != nullptr ? g_track_previous(pc, kind, value) : 0;
}

uint32_t iwram_routine_target(uint32_t pc, uint32_t thumb, WordReader read_word) {
    if (pc < kIwramCopyBegin || pc >= kIwramCopyEnd || thumb == 0 || (pc & 1) != 0) return 0;
    for (const KnownRomRoutine& r : kIwramRoutines) {
        // The earliest start whose last halfword is still pc. For length 68 and pc 0x03007050 that
        // is 0x0300700E, rounded up to 0x03007010 because copies are sought on word boundaries
        // only.
        uint32_t first = pc + 2 >= r.length ? pc + 2 - r.length : 0;
        if (first < kIwramCopyBegin) first = kIwramCopyBegin;
        first = (first + 3) & ~3u;
        for (uint32_t c = first; c <= pc && c + r.length <= kIwramCopyEnd; c += 4) {
            bool same = true;
            for (uint32_t k = 0; k < r.length && same; k += 4) {
                same = read_word(c + k) == read_word(r.address + k);
            }
            // The offset into the copy carries over: a copy at 0x03007020 entered at 0x03007050
            // resumes at r.address + 0x30.
            if (same) return r.address + (pc - c);
        }
    }
    return 0;
}

int game_iwram_routine_dispatch_hook(uint32_t pc, uint32_t thumb) {
    const uint32_t target = iwram_routine_target(pc, thumb, bus_read_u32);
    if (target == 0) return 0;
    runtime_dispatch(target);
    return 1;
}

}  // namespace gbaostrel
