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

#ifndef __cplusplus
/* C sees the data; C++ sees the same object as gba::GbaWaitStates
 * (gba/bus/wait_states.h), which adds only member functions. */
extern struct GbaRuntimeWaits g_runtime_waits;
#endif

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#include "gba/bus/wait_states.h"
#endif

#endif
