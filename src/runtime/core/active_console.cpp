/*
 * Passes one console's bus and picture unit to the core as a pair, or null for both.
 */
#include "runtime/core/active_console.h"

#include "gba/console/gba_console.h"
#include "runtime/core/memory_entry.h"

void runtime_set_active_console(gba::GbaConsole* console) {
    runtime_set_active_bus(console != nullptr ? &console->bus : nullptr);
    runtime_set_active_ppu(console != nullptr ? &console->ppu : nullptr);
}
