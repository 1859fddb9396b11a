#include "gba/bus/wait_states.h"

// Starts at the reset tables; the active bus copies its own in on publication.
extern "C" {
gba::GbaWaitStates g_runtime_waits = gba::make_reset_wait_states();
}

namespace gba {

uint32_t GbaWaitStates::access_cycles(uint32_t address, uint8_t width, bool sequential) const {
    if (address > 0x0FFFFFFF) {
        return 1;
    }
    const uint32_t r = address >> 24;
    if (r >= 14) {
        return 1u + n16[r];  // SRAM: byte bus, every access is non-sequential
    }
    if (width == 4) {
        return 1u + (sequential ? s32[r] : n32[r]);
    }
    return 1u + (sequential ? s16[r] : n16[r]);
}

uint32_t GbaWaitStates::fetch_waits(uint32_t pc, bool thumb, bool sequential) const {
    return gba_fetch_waits(this, pc, thumb, sequential);
}

int32_t GbaWaitStates::prefetch_adjust(uint32_t c, uint32_t pc, bool thumb) {
    const int32_t correction =
        gba_prefetch_correction(this, c, pc, thumb ? 1u : 0u, &prefetch_head);
    return static_cast<int32_t>(c) + correction;
}

}  // namespace gba
