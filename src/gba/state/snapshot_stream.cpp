/*
 * Writes and reads little-endian snapshot bytes. The reader clears its ok flag on short input
 * instead of throwing, and no read here sets it again, so a series of reads can be checked once at
 * the end.
 */
#include "gba/state/snapshot_stream.h"

#include <cstring>

void snapshot_put_u8(SnapshotWriter& w, uint8_t v) { w.push_back(v); }

void snapshot_put_u16(SnapshotWriter& w, uint16_t v) {
    w.push_back(static_cast<uint8_t>(v));
    w.push_back(static_cast<uint8_t>(v >> 8));
}

void snapshot_put_u32(SnapshotWriter& w, uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) {
        w.push_back(static_cast<uint8_t>(v >> shift));
    }
}

void snapshot_put_u64(SnapshotWriter& w, uint64_t v) {
    // Low half first keeps all eight bytes little-endian.
    snapshot_put_u32(w, static_cast<uint32_t>(v));
    snapshot_put_u32(w, static_cast<uint32_t>(v >> 32));
}

void snapshot_put_bytes(SnapshotWriter& w, const void* p, size_t n) {
    if (n == 0) {
        return;
    }
    const auto* bytes = static_cast<const uint8_t*>(p);
    w.insert(w.end(), bytes, bytes + n);
}

uint64_t SnapshotReader::read_scalar(unsigned width) {
    uint64_t value = 0;
    for (unsigned i = 0; i < width; ++i) {
        // Missing high bytes stay zero: a lone 0x34 read at width 2 gives 0x0034.
        if (cur == end) {
            ok = false;
            break;
        }
        value |= static_cast<uint64_t>(*cur) << (8 * i);
        ++cur;
    }
    return value;
}

void SnapshotReader::read_bytes(void* dst, size_t n) {
    if (n == 0) {
        return;
    }
    if (remaining() < n) {
        // A short block is zeroed whole and cur stays put.
        std::memset(dst, 0, n);
        ok = false;
        return;
    }
    std::memcpy(dst, cur, n);
    cur += n;
}
