/*
 * Checks a plain byte stream with no lengths or tags, so a reader must ask for the same widths in
 * the same order as the writer put them. Short input does not throw: reads return zeros for what
 * is missing and clear ok, which stays cleared, so a caller can read a whole group and test ok
 * once at the end.
 */
#include "gba/state/snapshot_stream.h"

#include <gtest/gtest.h>

#include <array>

namespace {

TEST(SnapshotWriter, StoresScalarsLittleEndianWithoutFraming) {
    SnapshotWriter w;
    snapshot_put_u8(w, 0xAB);
    snapshot_put_u16(w, 0xBEEF);
    snapshot_put_u32(w, 0x12345678);
    snapshot_put_u64(w, 0x0102030405060708ull);
    const uint8_t raw[2] = {0x55, 0x66};
    snapshot_put_bytes(w, raw, sizeof raw);
    const std::vector<uint8_t> expected = {0xAB, 0xEF, 0xBE, 0x78, 0x56, 0x34, 0x12, 0x08, 0x07,
                                           0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0x55, 0x66};
    EXPECT_EQ(w, expected);
}

TEST(SnapshotReader, RoundTripsWhatTheWriterAppended) {
    SnapshotWriter w;
    snapshot_put_u8(w, 7);
    snapshot_put_u16(w, 0x8001);
    snapshot_put_u32(w, 0xDEADBEEF);
    snapshot_put_u64(w, 0xFEDCBA9876543210ull);
    SnapshotReader r(w);
    EXPECT_EQ(r.read_u8(), 7);
    EXPECT_EQ(r.read_u16(), 0x8001);
    EXPECT_EQ(r.read_u32(), 0xDEADBEEFu);
    EXPECT_EQ(r.read_u64(), 0xFEDCBA9876543210ull);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.remaining(), 0u);
}

TEST(SnapshotReader, ShortScalarKeepsTheBytesFoundAndStaysCleared) {
    const uint8_t bytes[5] = {1, 2, 3, 4, 5};
    SnapshotReader r(bytes, sizeof bytes);
    // The five bytes fill the low end of the value and the three missing ones count as zero. The
    // cursor ends at the end of the input.
    EXPECT_EQ(r.read_u64(), 0x0504030201ull);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.cur, r.end);
    EXPECT_EQ(r.read_u8(), 0);
    EXPECT_FALSE(r.ok);
}

TEST(SnapshotReader, ShortBlockZeroFillsAndDoesNotMove) {
    const uint8_t bytes[10] = {0x10, 0x20, 0x30, 0x40, 5, 6, 7, 8, 9, 10};
    SnapshotReader r(bytes, sizeof bytes);
    std::array<uint8_t, 16> dst;
    // A non-zero fill, so that the zeros checked below must come from the failed read.
    dst.fill(0xCC);
    r.read_bytes(dst.data(), dst.size());
    for (uint8_t b : dst) {
        EXPECT_EQ(b, 0);
    }
    EXPECT_FALSE(r.ok);
    // Unlike a short scalar, the failed block left the cursor at the start, so the first four
    // bytes are still there to read.
    EXPECT_EQ(r.read_u32(), 0x40302010u);
    EXPECT_FALSE(r.ok) << "no stream operation sets ok again";
}

TEST(SnapshotReader, EmptyRangeFailsEveryRead) {
    SnapshotReader r;
    // A reader over nothing starts out good; the first read is what clears ok.
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.read_u32(), 0u);
    EXPECT_FALSE(r.ok);
    uint8_t dst[3] = {1, 2, 3};
    r.read_bytes(dst, sizeof dst);
    EXPECT_EQ(dst[0] | dst[1] | dst[2], 0);
}

}  // namespace
