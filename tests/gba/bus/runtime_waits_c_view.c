/* Reads the active wait tables the way translated code compiled as C does. */
#include "gba/bus/runtime_waits.h"

unsigned runtime_waits_c_view(unsigned index) {
    return g_runtime_waits.n16[index] | (g_runtime_waits.s32[index] << 8) |
           (g_runtime_waits.prefetch_enabled << 16);
}
