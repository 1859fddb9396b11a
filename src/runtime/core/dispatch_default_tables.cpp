// Empty dispatch tables for programs linked without translated code; the
// generated tables replace these definitions at link time.
#include "runtime/core/dispatch_tables.h"

extern "C" {
__attribute__((weak)) extern const NativeDispatchEntry g_runtime_game_dispatch_table[1] = {};
__attribute__((weak)) extern const uint32_t g_runtime_game_dispatch_count = 0;
__attribute__((weak)) extern const NativeDispatchEntry g_runtime_bios_dispatch_table[1] = {};
__attribute__((weak)) extern const uint32_t g_runtime_bios_dispatch_count = 0;
}
