#pragma once
// One voice of the shadow mixer: the wave it plays (plain 8-bit PCM or the
// driver's compressed form), its read position and rate, its gains and the
// sample-and-hold copy that imitates the driver's own nearest-sample mix.
//
// Compressed waves are blocks of 33 bytes for 64 samples: byte 0 is the first
// sample; sample j (1-63) adds the delta of a 4-bit code, the low nibble of
// byte j / 2 + 1 for odd j and its high nibble for even j.

#include <cstdint>

#include "gba/apu/mp2k/mp2k_driver_match.h"

namespace gba {

struct Mp2kGains {
    float right = 0.0f;
    float left = 0.0f;
};

struct Mp2kShadowVoice {
    bool active = false;
    bool releasing = false;
    uint32_t data = 0;  // guest address of the first sample
    uint32_t size = 0;  // in samples
    uint32_t loop_start = 0;
    bool looped = false;
    bool compressed = false;
    double position = 0.0;
    double step = 0.0;
    Mp2kGains gain_start;
    Mp2kGains gain_end;
    Mp2kGains smoothed;
    float held = 0.0f;
    double hold_countdown = 0.0;
    int32_t block_index = -1;
    int8_t block[64] = {};
};

inline constexpr uint32_t kMp2kMaxWaveSize = 16777216u;

// Starts the wave whose header is at guest address w: false (voice unchanged)
// when the header or the sample data is not readable or the header is not a
// sane one. `from_count` starts at min(count, size) instead of 0.
bool mp2k_start_voice(Mp2kShadowVoice& v, const GuestMemoryViews& views, uint32_t w, uint32_t count,
                      bool compressed, bool from_count);

// Wave sample k; 0 when it is not readable.
int8_t mp2k_wave_sample(Mp2kShadowVoice& v, const GuestMemoryViews& views, uint32_t k);

// The next linearly interpolated sample (-1 ... < 1); advances the position.
float mp2k_next_sample(Mp2kShadowVoice& v, const GuestMemoryViews& views);

}  // namespace gba
