// The audio state record: everything of one sound unit that decides its
// future output and its FIFOs' demand for DMA (the four tone channels, the
// two DMA sound FIFOs, the mixer, the sample clock and the samples of the
// sample event in progress); always 307 bytes. Not in it: the output ring
// and what has already been produced for the host, the captures and traces,
// and the sound-driver shadow mixer (a unit with it switched on is refused).
// It stands inside the machine state record.
#pragma once

#include <cstddef>

#include "gba/apu/gba_apu.h"
#include "gba/state/sim_state_stream.h"

namespace gbaostrel {

inline constexpr size_t kApuStateRecordBytes = 307;

// Both throw std::invalid_argument with the record's own texts or the
// stream's. A failed read leaves what it read so far stored in the unit.
void write_apu_state(SimStateWriter& w, const gba::GbaApu& apu);
void read_apu_state(SimStateReader& r, gba::GbaApu& apu);

}  // namespace gbaostrel
