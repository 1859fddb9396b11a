/* Wait-state tables of the active machine, read by translated code to charge
 * its own memory cycles. This header compiles as C and as C++.
 *
 * Each table is indexed by guest address >> 24 and holds wait states (cycles
 * beyond the base cycle) of one kind of access: n16/s16 for non-sequential and
 * sequential 8- or 16-bit accesses, n32/s32 for 32-bit ones. prefetch_enabled
 * is WAITCNT bit 14; prefetch_head is the guest address up to which the
 * game-pak prefetch buffer has fetched code halfwords. The field order and
 * widths are fixed: translated code depends on them. */
#ifndef GBA_BUS_RUNTIME_WAITS_H
#define GBA_BUS_RUNTIME_WAITS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct GbaRuntimeWaits {
    uint8_t n16[16];
    uint8_t s16[16];
    uint8_t n32[16];
    uint8_t s32[16];
    uint32_t prefetch_enabled;
    uint32_t prefetch_head;
};

/* Wait states of an opcode fetch at pc (Thumb state reads the 16-bit tables,
 * ARM state the 32-bit ones); none above 0x0FFFFFFF. */
static inline uint32_t gba_fetch_waits(const struct GbaRuntimeWaits* w, uint32_t pc, uint32_t thumb,
                                       uint32_t sequential) {
    const uint32_t r = pc >> 24;
    if (r > 15u) return 0;
    if (thumb) return sequential ? w->s16[r] : w->n16[r];
    return sequential ? w->s32[r] : w->n32[r];
}

/* Pipeline refill after a jump to `target` in the given state: the
 * non-sequential and the sequential fetch that restart the pipeline there.
 * Translated code, overlays and the runtime's own jumps charge it; the
 * interpreter asks its bus for the same two fetches, which the console's bus
 * answers with gba_fetch_waits. */
static inline uint32_t gba_refill_waits(const struct GbaRuntimeWaits* w, uint32_t target,
                                        uint32_t thumb) {
    return gba_fetch_waits(w, target, thumb, 0) + gba_fetch_waits(w, target, thumb, 1);
}

#ifndef __cplusplus
/* C sees the data; C++ sees the same object as gba::GbaWaitStates
 * (gba/bus/wait_states.h), which adds only member functions. */
extern struct GbaRuntimeWaits g_runtime_waits;
#endif

#ifdef __cplusplus
}
#endif

#if defined(__cplusplus) && !defined(GBAOSTREL_OVERLAY_RUNTIME_ARM_H) /* overlays: data only */
#include "gba/bus/wait_states.h"
#endif

#endif
