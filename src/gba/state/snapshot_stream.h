// Byte stream for savestate sections. A section writer appends its fields to a
// SnapshotWriter (a plain byte vector, little-endian scalars, no framing of its
// own); the matching reader takes them back in the same order from a
// SnapshotReader. A read that runs out of bytes clears the reader's sticky `ok`
// flag and yields zero bits for what it could not find; nothing else reports
// an error, so a section reader checks `ok` (and its own field limits) before
// it applies anything.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "gba/state/file_replace.h"

// The caller owns the vector; section writers only append at its end.
using SnapshotWriter = std::vector<uint8_t>;

void snapshot_put_u8(SnapshotWriter& w, uint8_t v);
void snapshot_put_u16(SnapshotWriter& w, uint16_t v);
void snapshot_put_u32(SnapshotWriter& w, uint32_t v);
void snapshot_put_u64(SnapshotWriter& w, uint64_t v);
void snapshot_put_bytes(SnapshotWriter& w, const void* p, size_t n);

// A cursor over bytes it does not own. A default-made reader covers an empty
// range (both pointers null) with ok set; every read on it fails.
struct SnapshotReader {
    const uint8_t* cur = nullptr;
    const uint8_t* end = nullptr;
    bool ok = true;

    SnapshotReader() = default;
    SnapshotReader(const uint8_t* data, size_t size) : cur(data), end(data + size) {}
    explicit SnapshotReader(const std::vector<uint8_t>& bytes)
        : SnapshotReader(bytes.data(), bytes.size()) {}

    size_t remaining() const { return static_cast<size_t>(end - cur); }

    uint8_t read_u8() { return static_cast<uint8_t>(read_scalar(1)); }
    uint16_t read_u16() { return static_cast<uint16_t>(read_scalar(2)); }
    uint32_t read_u32() { return static_cast<uint32_t>(read_scalar(4)); }
    uint64_t read_u64() { return read_scalar(8); }

    // Copies n bytes to dst and advances; when fewer than n remain, writes n
    // zero bytes to dst, clears ok and leaves the cursor where it is.
    void read_bytes(void* dst, size_t n);

    // Little-endian scalar of `width` bytes (1 to 8). Running out keeps the
    // bytes found as the low bits and clears ok.
    uint64_t read_scalar(unsigned width);
};
