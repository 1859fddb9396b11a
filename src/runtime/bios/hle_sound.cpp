// SoundBias and MidiKey2Freq.
#include <cmath>
#include <cstdint>

#include "runtime/bios/hle_calls.h"
#include "runtime/core/guest_cpu.h"
#include "runtime/core/memory_entry.h"

namespace gbaostrel::hle {

uint32_t sound_bias() {
    constexpr uint32_t kSoundBias = 0x04000088;
    bus_write_u16(kSoundBias, g_cpu.R[0] != 0 ? 0x0200 : 0x0000);
    return 45;
}

uint32_t midi_key_to_freq() {
    // Frequency of a wave recorded at MIDI key 180 played at key R1 plus
    // R2/256 of a semitone: each 12 keys halve the divisor.
    const float f = static_cast<float>(bus_read_u32(g_cpu.R[0] + 4));
    const float key =
        180.0f - static_cast<float>(g_cpu.R[1]) - static_cast<float>(g_cpu.R[2]) * (1.0f / 256.0f);
    const float e = std::pow(2.0f, key / 12.0f);
    const float q = f / e;
    // The low 32 bits of the truncated quotient. A float of 2^56 or more is a
    // multiple of 2^32; one that is not finite has no integer value and gives 0.
    uint32_t result = 0;
    if (std::isfinite(q) && std::fabs(q) < 72057594037927936.0f) {
        result = static_cast<uint32_t>(static_cast<int64_t>(q));
    }
    g_cpu.R[0] = result;
    return 45;
}

}  // namespace gbaostrel::hle
