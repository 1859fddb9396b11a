// Stand-ins until the execution core provides forced interpretation and the
// direct boot: one guest instruction on the reference interpreter, run
// against the active machine with g_cpu as the register file, and the
// post-BIOS CPU state.
#pragma once

#include <cstdint>

namespace gba {
class GbaBus;
}

namespace gbaostrel {

// Runs guest instructions at R15 on the interpreter until `max_steps` ran,
// the CPU halted or the VBlank count moved. Takes a pending interrupt first,
// enters the BIOS on SWI and charges each instruction's cycles through
// runtime_tick. False when an instruction could not be run (reported).
bool interpret_guest(gba::GbaBus& bus, uint32_t max_steps);

// R13 0x03007F00, IRQ and Supervisor stacks, System mode, R15 at the
// cartridge entry 0x08000000.
void guest_direct_boot();

}  // namespace gbaostrel
