#pragma once
// The sound driver's live state as one JSON object, read through a machine's
// ordinary memory reads: the SoundInfo record behind 0x03007FF0 and its twelve
// channel records with their wave headers, each channel checked for a wave
// that cannot be right.

#include <string>

#include "armv4t/bus.h"

namespace gba {

// Appends the object to text.
void dump_mp2k_sound_info(armv4t::Bus& bus, std::string& text);

}  // namespace gba
