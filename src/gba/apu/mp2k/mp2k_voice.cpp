// Wave start, sample reads (plain and compressed) and interpolation.

#include "gba/apu/mp2k/mp2k_voice.h"

#include <algorithm>
#include <cmath>

#include "gba/apu/mp2k/mp2k_guest_views.h"

namespace gba {

namespace {

constexpr uint32_t kBlockSamples = 64;
constexpr uint32_t kBlockBytes = 33;
constexpr int8_t kDeltas[16] = {0, 1, 4, 9, 16, 25, 36, 49, -64, -49, -36, -25, -16, -9, -4, -1};

// A block's 33 bytes cover 64 samples, and a last partial block is rounded up to whole bytes: 100
// samples take 52.
uint64_t data_bytes(uint32_t size, bool compressed) {
    return compressed ? (uint64_t{size} * kBlockBytes + 63) / 64 : size;
}

}  // namespace

bool mp2k_start_voice(Mp2kShadowVoice& v, const GuestMemoryViews& views, uint32_t w, uint32_t count,
                      bool compressed, bool from_count) {
    const uint8_t* header = guest_view_bytes(views, w, 16);
    if (header == nullptr) return false;
    const uint32_t loop_start = load_u32le(header + 8);
    const uint32_t size = load_u32le(header + 12);
    // The checks all come before the first write to v, so a failed start leaves it untouched. A
    // loop start equal to the size passes here; mp2k_next_sample then treats the wave as not
    // looped.
    if (size < 1 || size > kMp2kMaxWaveSize || size < loop_start) return false;
    if (w > 0xFFFFFFFFu - 16) return false;
    if (guest_view_bytes(views, w + 16, data_bytes(size, compressed)) == nullptr) return false;

    v.looped = load_u16le(header + 2) > 0x3FFF;
    v.compressed = compressed;
    v.data = w + 16;
    v.size = size;
    v.loop_start = loop_start;
    // Matches no block, so the first compressed read decodes from the new wave instead of reusing
    // the old one's cached block.
    v.block_index = -1;
    v.position = from_count ? static_cast<double>(std::min(count, size)) : 0.0;
    return true;
}

int8_t mp2k_wave_sample(Mp2kShadowVoice& v, const GuestMemoryViews& views, uint32_t k) {
    if (!v.compressed) {
        const uint8_t* p = guest_view_bytes(views, v.data + k, 1);
        return p ? static_cast<int8_t>(*p) : 0;
    }
    const uint32_t b = k / kBlockSamples;
    if (v.block_index != static_cast<int32_t>(b)) {
        const uint8_t* p = guest_view_bytes(views, v.data + kBlockBytes * b, kBlockBytes);
        if (p == nullptr) return 0;  // the cached block stays
        v.block[0] = static_cast<int8_t>(p[0]);
        for (uint32_t j = 1; j < kBlockSamples; ++j) {
            const uint8_t byte = p[j / 2 + 1];
            const uint8_t code = (j & 1) ? (byte & 0x0F) : (byte >> 4);
            // The sum wraps at 8 bits: 120 + 16 = 136 is stored as -120.
            v.block[j] = static_cast<int8_t>(static_cast<uint8_t>(v.block[j - 1] + kDeltas[code]));
        }
        v.block_index = static_cast<int32_t>(b);
    }
    return v.block[k % kBlockSamples];
}

float mp2k_next_sample(Mp2kShadowVoice& v, const GuestMemoryViews& views) {
    // A wave that has ended gives silence and stays at its end. A looped one keeps its overshoot:
    // with size 100, loop start 40 and position 103.5 it goes on at 40 + 3.5 = 43.5.
    if (v.position >= v.size) {
        if (!v.looped || v.loop_start >= v.size) return 0.0f;
        v.position =
            v.loop_start + std::fmod(v.position - v.loop_start, double(v.size - v.loop_start));
    }
    const auto k = static_cast<uint32_t>(v.position);
    const auto t = static_cast<float>(v.position - k);
    const float s0 = mp2k_wave_sample(v, views, k);
    uint32_t next = k + 1;
    // The last sample blends into the loop start, or into itself when the wave has no loop.
    if (next >= v.size) next = v.looped ? v.loop_start : k;
    const float s1 = mp2k_wave_sample(v, views, next);
    v.position += v.step;
    return (t * (s1 - s0) + s0) / 128.0f;
}

}  // namespace gba
