/* The table of runtime entry points and variable addresses that the program
 * hands to every run-time compiled overlay (overlay ABI 7): the overlay's only
 * way into the program, which exports none of these names. One unsigned
 * 32-bit version, then 51 pointer-sized slots in this fixed order, the order
 * of the slot list in runtime/core/translated_interface.h. Data slots point
 * at the live variables, never at copies.
 * Compiles as C (inside overlays) and as C++ (the program fills it). */
#ifndef GBAOSTREL_RUNTIME_RECOMPILER_OVERLAY_CALLBACKS_H
#define GBAOSTREL_RUNTIME_RECOMPILER_OVERLAY_CALLBACKS_H

#include <stddef.h>
#include <stdint.h>

/* Overlays reach the list by their own include path (overlay_runtime_arm.h
 * includes it first); the program's libraries by the core's public one. */
#ifndef GBAOSTREL_RUNTIME_CORE_TRANSLATED_INTERFACE_H
#include "runtime/core/translated_interface.h"
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define GBA_OVERLAY_ABI_VERSION 7u

struct GuestCpuState;
struct GbaRuntimeWaits;

/* One member per entry of GBAOSTREL_TC_OVERLAY_SLOTS, in its order: a data
 * slot points at the global, a function slot has the entry point's type. */
#define GBA_OVERLAY_DATA_SLOT(field, name, type, translated, overlay) type* field;
#define GBA_OVERLAY_FN_SLOT(field, name, result, params, translated, overlay) result(*field) params;
typedef struct GbaOverlayCallbacks {
    uint32_t abi_version; /* GBA_OVERLAY_ABI_VERSION */
    GBAOSTREL_TC_OVERLAY_SLOTS(GBA_OVERLAY_DATA_SLOT, GBA_OVERLAY_FN_SLOT)
} GbaOverlayCallbacks;
#undef GBA_OVERLAY_DATA_SLOT
#undef GBA_OVERLAY_FN_SLOT

#ifdef __cplusplus
#define GBA_OVERLAY_STATIC_ASSERT static_assert
#else
#define GBA_OVERLAY_STATIC_ASSERT _Static_assert
#endif
GBA_OVERLAY_STATIC_ASSERT(offsetof(GbaOverlayCallbacks, cpu) == sizeof(void*),
                          "slot 1 follows the version");
GBA_OVERLAY_STATIC_ASSERT(offsetof(GbaOverlayCallbacks, entry_hook) == 44 * sizeof(void*),
                          "slot 44 is the entry hook");
GBA_OVERLAY_STATIC_ASSERT(sizeof(GbaOverlayCallbacks) == 52 * sizeof(void*),
                          "a version and 51 slots");
#undef GBA_OVERLAY_STATIC_ASSERT

#ifdef __cplusplus
}
#endif

#endif
