// Reading the sound unit's output: the host feed, the raw drain and the
// per-sample capture ring.

#include <algorithm>

#include "gba/apu/gba_apu.h"

namespace gba {
namespace {

void consume(ApuOutputRing& ring) { ring.read_pos = (ring.read_pos + 1) % kApuOutputRingSize; }

}  // namespace

size_t GbaApu::drain_output(int16_t* dest, size_t max, uint32_t* rate_hz) {
    ApuOutputRing& ring = state_.output_ring;
    // Samples without a rate (restored from a savestate) are never played.
    while (!ring.empty() && ring.codes[ring.read_pos] == 0) consume(ring);
    if (ring.empty() || max == 0) return 0;

    const uint8_t code = ring.codes[ring.read_pos];
    size_t copied = 0;
    while (copied < max && !ring.empty() && ring.codes[ring.read_pos] == code) {
        dest[copied++] = ring.samples[ring.read_pos];
        consume(ring);
    }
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
