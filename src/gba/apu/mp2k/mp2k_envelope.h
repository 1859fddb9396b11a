#pragma once
// The driver's envelope, read once per driver frame from a channel record: the
// level G the voice has in this frame and F in the next (0-255 each), whether
// the wave starts now, or whether the voice must fall silent.

#include <cstdint>

namespace gba {

struct Mp2kEnvelopeFields {
    uint8_t status = 0;  // bit 7 start, 6 stop, 2 echo, 0-1 phase
    uint8_t attack = 0;
    uint8_t decay = 0;
    uint8_t sustain = 0;
    uint8_t release = 0;
    uint8_t env = 0;          // envelope volume
    uint8_t echo_volume = 0;  // E
    uint8_t echo_length = 0;
};

struct Mp2kEnvelopeLevels {
    uint32_t g = 0;
    uint32_t f = 0;
    bool starts = false;    // the wave starts this frame
    bool releases = false;  // the voice falls silent (G and F unused)
};

Mp2kEnvelopeLevels mp2k_envelope_levels(const Mp2kEnvelopeFields& c);

}  // namespace gba
