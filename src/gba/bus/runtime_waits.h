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

/* Cycles of one data access of `width` bytes (1, 2 or 4) at `address`: the
 * base cycle and the region's wait states; SRAM's byte bus makes every
 * access there non-sequential; one cycle above 0x0FFFFFFF. */
static inline uint32_t gba_access_cycles(const struct GbaRuntimeWaits* w, uint32_t address,
                                         uint32_t width, uint32_t sequential) {
    if (address > 0x0FFFFFFFu) return 1;
    const uint32_t r = address >> 24;
    if (r >= 14u) return 1u + w->n16[r];
    if (width == 4u) return 1u + (sequential ? w->s32[r] : w->n32[r]);
    return 1u + (sequential ? w->s16[r] : w->n16[r]);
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

/* The game-pak prefetch buffer while the instruction at pc (in the
 * cartridge) spends `cycles` away from the cartridge bus: a data access
 * elsewhere, internal cycles. Meanwhile the buffer fetches code halfwords
 * after the pipeline's next fetch address, up to 8, the first in s16 + 1
 * cycles and each further one in s16, so the next opcode fetch finds its
 * halfword there and saves the non-sequential penalty. Returns the change to
 * the instruction's count (0 or negative) and stores the buffer's new head in
 * *head. Nothing changes for code outside the cartridge or with the buffer
 * off (WAITCNT bit 14). The interpreter's bus and translated code both count
 * with this one rule. */
static inline int32_t gba_prefetch_correction(const struct GbaRuntimeWaits* w, uint32_t cycles,
                                              uint32_t pc, uint32_t thumb, uint32_t* head) {
    const uint32_t r = pc >> 24;
    if (r < 8u || r > 13u || w->prefetch_enabled == 0) {
        *head = w->prefetch_head;
        return 0;
    }
    const uint32_t next = pc + (thumb ? 4u : 8u);
    const uint32_t d = w->prefetch_head - next;
    const uint32_t buffered = d <= 15u ? d >> 1 : 0u;
    const uint32_t room = 8u - buffered;
    const uint32_t s = w->s16[r];
    uint32_t fetched = 1, busy = s + 1u;
    while (fetched < room && cycles > busy) {
        fetched += 1;
        busy += s;
    }
    *head = next + 2u * (buffered + fetched - 1u);
    const uint32_t covered = cycles < busy ? cycles : busy;
    return -(int32_t)(covered + w->n16[r] - w->s16[r]);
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
