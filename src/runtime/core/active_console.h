// Publishing a whole console as the active machine of the execution core.
#pragma once

namespace gba {
class GbaConsole;
}  // namespace gba

// Makes the console's bus and picture unit the active machine
// (runtime_set_active_bus, then runtime_set_active_ppu); null leaves no
// machine active.
void runtime_set_active_console(gba::GbaConsole* console);
