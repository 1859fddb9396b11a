/*
 * Keeps the latest 262144 I/O register writes for later inspection. Each entry has a sequence
 * number that keeps counting up, and its slot is that number modulo the ring size, so new entries
 * overwrite the oldest. Recording doesn't test the capture switch itself; the caller does. Readers
 * continue from a sequence number and get what is still held.
 */
#include "gba/io/mmio_capture.h"

#include <algorithm>
#include <cstdlib>

#include "gba/bus/env_flags.h"

namespace {

// Must stay a power of two, because slots are found by masking with the size less one.
constexpr uint64_t kRingEntries = 262144;

MmioCaptureEntry* g_ring = nullptr;
uint64_t g_total = 0;

}  // namespace

bool mmio_capture_enabled() {
    static const bool on = [] {
        if (gba::env_switch_on("GBAOSTREL_MMIO_CAP")) {
            return true;
        }
        const char* dump = std::getenv("GBAOSTREL_MMIO_DUMP");
        return dump != nullptr && dump[0] != '\0';
    }();
    return on;
}

uint64_t mmio_capture_total() { return g_total; }

uint64_t mmio_capture_oldest() {
    if (!mmio_capture_enabled() || g_total < kRingEntries) {
        return 0;
    }
    // After 262150 entries, numbers 0 to 5 are overwritten and 6 is the oldest.
    return g_total - kRingEntries;
}

size_t mmio_capture_read(uint64_t from, size_t max, MmioCaptureEntry* out, uint64_t* out_first) {
    if (out_first != nullptr) {
        *out_first = from;
    }
    if (!mmio_capture_enabled() || g_ring == nullptr || max == 0 || out == nullptr) {
        return 0;
    }
    // A reader that fell behind is moved up; comparing *out_first with `from` shows how many
    // entries it missed.
    const uint64_t start = std::max(from, mmio_capture_oldest());
    if (out_first != nullptr) {
        *out_first = start;
    }
    if (start >= g_total) {
        return 0;
    }
    const size_t n = static_cast<size_t>(std::min<uint64_t>(max, g_total - start));
    for (size_t i = 0; i < n; ++i) {
        out[i] = g_ring[(start + i) & (kRingEntries - 1)];
    }
    return n;
}

namespace gba {

void mmio_capture_record(uint64_t cycle, uint32_t address, uint32_t value, uint32_t size,
                         uint32_t pc) {
    if (g_ring == nullptr) {
        // Allocated once for the process; a failed allocation loses this entry.
        g_ring =
            static_cast<MmioCaptureEntry*>(std::calloc(kRingEntries, sizeof(MmioCaptureEntry)));
        if (g_ring == nullptr) {
            return;
        }
    }
    g_ring[g_total & (kRingEntries - 1)] = MmioCaptureEntry{cycle, address, value, size, pc};
    ++g_total;
}

}  // namespace gba
