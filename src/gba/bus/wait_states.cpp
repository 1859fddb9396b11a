#include "gba/bus/wait_states.h"

#include <algorithm>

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
    const uint32_t r = pc >> 24;
    if (r < 8 || r > 13 || prefetch_enabled == 0) {
        return static_cast<int32_t>(c);
    }
    const uint32_t next = pc + (thumb ? 4u : 8u);
    const uint32_t d = prefetch_head - next;
    uint32_t buffered = 0;
    uint32_t room = 8;
    if (d <= 15) {
        buffered = d >> 1;
        room = std::max<uint32_t>(8 - buffered, 1);
    }
    const uint32_t s = s16[r];
    uint32_t k = 1;
    uint32_t t = s + 1;
    while (k < room && c > t) {
        ++k;
        t += s;
    }
    prefetch_head = next + 2 * (buffered + k - 1);
    return static_cast<int32_t>(c - std::min(c, t)) -
           (static_cast<int32_t>(n16[r]) - static_cast<int32_t>(s16[r]));
}

}  // namespace gba
