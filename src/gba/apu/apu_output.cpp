// Reading the sound unit's output: the host feed, the raw drain and the
// per-sample capture ring.

#include <emmintrin.h>

#include <algorithm>
#include <bit>
#include <cstring>

#include "gba/apu/gba_apu.h"

namespace gba {
namespace {

void consume(ApuOutputRing& ring) { ring.read_pos = (ring.read_pos + 1) % kApuOutputRingSize; }

// How many of the first `limit` codes equal `code`, sixteen compared at once:
// the host feed drains a frame's samples (hundreds) per call.
size_t run_of_code(const uint8_t* codes, size_t limit, uint8_t code) {
    const __m128i want = _mm_set1_epi8(static_cast<char>(code));
    size_t k = 0;
    for (; k + 16 <= limit; k += 16) {
        const __m128i got = _mm_loadu_si128(reinterpret_cast<const __m128i*>(codes + k));
        const auto other =
            static_cast<uint32_t>(~_mm_movemask_epi8(_mm_cmpeq_epi8(got, want))) & 0xFFFFu;
        if (other != 0) return k + static_cast<size_t>(std::countr_zero(other));
    }
    while (k < limit && codes[k] == code) ++k;
    return k;
}

}  // namespace

size_t GbaApu::drain_output(int16_t* dest, size_t max, uint32_t* rate_hz) {
    ApuOutputRing& ring = state_.output_ring;
    // Samples without a rate (restored from a savestate) are never played.
    while (!ring.empty() && ring.codes[ring.read_pos] == 0) consume(ring);
    if (ring.empty() || max == 0) return 0;

    // The run of the first sample's rate, copied a stretch of the ring's
    // storage at a time (up to its end, then from its start).
    const uint8_t code = ring.codes[ring.read_pos];
    size_t copied = 0;
    uint64_t r = ring.read_pos;
    while (copied < max && r != ring.write_pos) {
        const size_t end = r < ring.write_pos ? ring.write_pos : kApuOutputRingSize;
        const size_t limit = std::min<size_t>(end - r, max - copied);
        const size_t k = run_of_code(ring.codes.data() + r, limit, code);
        std::memcpy(dest + copied, ring.samples.data() + r, k * sizeof(int16_t));
        copied += k;
        r = (r + k) % kApuOutputRingSize;
        if (k < limit) break;
    }
    ring.read_pos = r;
    if (rate_hz) *rate_hz = 32'768u << (code - 1);
    return copied;
}

size_t GbaApu::drain_samples(int16_t* dest, size_t max) {
    ApuOutputRing& ring = state_.output_ring;
    size_t copied = 0;
    while (copied < max && !ring.empty()) {
        dest[copied++] = ring.samples[ring.read_pos];
        consume(ring);
    }
    return copied;
}

size_t GbaApu::read_sample_capture(uint64_t from, size_t max, ApuSampleCapture* dest,
                                   uint64_t* first) const {
    if (first) *first = from;
    if (!capture_ring_ || max == 0) return 0;
    const uint64_t generated = state_.samples_generated;
    const uint64_t oldest = generated > kApuCaptureRingSize ? generated - kApuCaptureRingSize : 0;
    const uint64_t start = std::max(from, oldest);
    if (start >= generated) {
        if (first) *first = start;
        return 0;
    }
    const size_t count = static_cast<size_t>(std::min<uint64_t>(max, generated - start));
    for (size_t i = 0; i < count; ++i) dest[i] = capture_ring_[(start + i) % kApuCaptureRingSize];
    if (first) *first = start;
    return count;
}

}  // namespace gba
