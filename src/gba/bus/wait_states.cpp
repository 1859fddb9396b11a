#include "gba/bus/wait_states.h"

// Starts at the reset tables; the active bus copies its own in on publication.
extern "C" {
gba::GbaWaitStates g_runtime_waits = gba::make_reset_wait_states();
}

namespace gba {

uint32_t GbaWaitStates::access_cycles(uint32_t address, uint8_t width, bool sequential) const {
    return gba_access_cycles(this, address, width, sequential ? 1u : 0u);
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
