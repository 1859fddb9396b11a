// The device section of one console in a session snapshot: everything of its
// bus and picture unit except the guest CPU. Only a console configured for
// linked play can be recorded or restored: no cartridge peripheral besides
// the clock, no widened view, no sound-driver shadow mixer, and the clock on
// emulated cycles.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gba/bus/gba_bus.h"
#include "gba/ppu/gba_ppu.h"
#include "gba/state/sim_state_stream.h"

namespace gbaostrel {

// Throws std::invalid_argument with its own text; what it appended by then
// is the caller's to discard.
void write_machine_state(SimStateWriter& w, const gba::GbaBus& bus, const gba::GbaPpu& ppu);
// Throws std::invalid_argument on the first failed check; the machine may be
// partly restored then. Does not test for the end of the input.
void read_machine_state(SimStateReader& r, gba::GbaBus& bus, gba::GbaPpu& ppu);
// The whole range as one record: false when a check fails or bytes follow;
// on true the wait tables are re-derived from the restored registers.
bool load_machine_state(gba::GbaBus& bus, gba::GbaPpu& ppu, const uint8_t* data, size_t size);

}  // namespace gbaostrel
