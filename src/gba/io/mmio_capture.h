// Process-wide ring of captured I/O register writes, for the debug server and
// the exit dump. On when GBAOSTREL_MMIO_CAP is switched on or
// GBAOSTREL_MMIO_DUMP is set (decided once).
#pragma once

#include <cstddef>
#include <cstdint>

struct MmioCaptureEntry {
    uint64_t cycle;
    uint32_t address;
    uint32_t value;
    uint32_t size;
    uint32_t pc;
};

bool mmio_capture_enabled();
uint64_t mmio_capture_total();
// Sequence number of the oldest entry still in the ring.
uint64_t mmio_capture_oldest();
// Copies up to `max` entries from sequence number `from` on (or from the
// oldest kept one); *out_first gets the first sequence number copied.
size_t mmio_capture_read(uint64_t from, size_t max, MmioCaptureEntry* out, uint64_t* out_first);

namespace gba {
// Appends one entry; the ring is allocated on first use.
void mmio_capture_record(uint64_t cycle, uint32_t address, uint32_t value, uint32_t size,
                         uint32_t pc);
}  // namespace gba
