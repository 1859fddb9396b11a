// Run-length decompression: runs, copies, the stop inside either, and the
// zero padding of both output forms.
#include "bios_fixture.h"

namespace {

// Checks run-length decompression in its byte form (call 20) and halfword form (call 21). Each
// test places a header and stream in EWRAM, makes the call and looks at the output, the padding
// and the end pointers. Most targets are preset to a marker value, so a byte that was skipped or
// written too far can be told from a real zero.
class RunLength : public HleBiosTest {
protected:
    // A run of three 'x', then a copy of 'y', 'z'.
    void put_stream(uint32_t size) {
        put_word(kSrc, 0x30 | size << 8);
        // Bit 7 selects a run, whose length is the low bits plus 3: 0x80 gives three 'x'. Without
        // it the length is the low bits plus 1, so 0x01 copies two bytes.
        put_bytes(kSrc + 4, {0x80, 'x', 0x01, 'y', 'z'});
    }
};

TEST_F(RunLength, ByteFormPadsToAWholeWord) {
    put_stream(5);
    fill_ewram(kDst, 16, 0xEE);
    set_args(kSrc, kDst, 0x2222, 0x3333);
    EXPECT_EQ(call(20), 45u);
    const uint8_t expected[] = {'x', 'x', 'x', 'y', 'z', 0, 0, 0, 0xEE};
    for (uint32_t i = 0; i < sizeof expected; ++i)
        EXPECT_EQ(bus_read_u8(kDst + i), expected[i]) << i;
    EXPECT_EQ(g_cpu.R[0], kSrc + 9);
    // R1 counts the padding: 5 bytes of output are rounded up to 8.
    EXPECT_EQ(g_cpu.R[1], kDst + 8);
    EXPECT_EQ(g_cpu.R[3], 0x3333u);
}

TEST_F(RunLength, HalfwordFormDropsTheOddByteAndPadsWithHalfwords) {
    put_stream(5);
    for (uint32_t o = 0; o < 10; o += 2) bus_write_u16(kVram + o, 0x5555);
    set_args(kSrc, kVram);
    EXPECT_EQ(call(21), 45u);
    EXPECT_EQ(bus_read_u16(kVram + 0), 0x7878u);
    EXPECT_EQ(bus_read_u16(kVram + 2), 0x7978u);
    // The bytes pair up as xx, xy and a lone z. Offset 4 therefore keeps its old value, while
    // padding still writes the halfword at 6 and brings R1 to 8.
    EXPECT_EQ(bus_read_u16(kVram + 4), 0x5555u) << "'z' was held and dropped";
    EXPECT_EQ(bus_read_u16(kVram + 6), 0u);
    EXPECT_EQ(bus_read_u16(kVram + 8), 0x5555u);
    EXPECT_EQ(g_cpu.R[1], kVram + 8);
}

TEST_F(RunLength, StopsInsideARun) {
    put_stream(2);
    fill_ewram(kDst, 8, 0xEE);
    set_args(kSrc, kDst);
    call(20);
    EXPECT_EQ(bus_read_u32(kDst), 0x00007878u) << "two bytes and two of padding";
    // The source pointer ends after the header, the flag and the run's single data byte: 4 + 1 + 1
    // = 6.
    EXPECT_EQ(g_cpu.R[0], kSrc + 6);
    EXPECT_EQ(g_cpu.R[1], kDst + 4);
}

TEST_F(RunLength, StopsInsideACopy) {
    put_word(kSrc, 0x30 | 4 << 8);
    // 0x04 announces a copy of five, one more than the size allows, so 'e' must stay unread.
    put_bytes(kSrc + 4, {0x04, 'a', 'b', 'c', 'd', 'e'});
    fill_ewram(kDst, 8, 0xEE);
    set_args(kSrc, kDst);
    call(20);
    EXPECT_EQ(bus_read_u32(kDst), 0x64636261u);
    EXPECT_EQ(bus_read_u8(kDst + 4), 0xEEu) << "a multiple of four needs no padding";
    EXPECT_EQ(g_cpu.R[0], kSrc + 9) << "past 'd', the last byte taken";
    EXPECT_EQ(g_cpu.R[1], kDst + 4);
}

TEST_F(RunLength, HalfwordFormWithoutPadding) {
    put_word(kSrc, 0x30 | 4 << 8);
    put_bytes(kSrc + 4, {0x81, 'q'});
    bus_write_u16(kVram + 4, 0x5555);
    set_args(kSrc, kVram);
    call(21);
    EXPECT_EQ(bus_read_u32(kVram), 0x71717171u);
    EXPECT_EQ(bus_read_u16(kVram + 4), 0x5555u);
    EXPECT_EQ(g_cpu.R[1], kVram + 4);
}

TEST_F(RunLength, SizeBeyondTheDataDecodesWhatFollowsAndEnds) {
    // The header claims 4 KiB; the zero bytes after the stream are copies of
    // one byte each, so the call ends after exactly that much output.
    put_word(kSrc, 0x30 | 0x1000 << 8);
    put_bytes(kSrc + 4, {0x80, 'x'});
    // Each further output byte takes two source bytes, a zero flag and a zero datum. After the
    // three 'x', 4093 more bytes need 8186 bytes of source, which the 0x3000 cleared here cover.
    fill_ewram(kSrc + 6, 0x3000, 0);
    fill_ewram(kDst, 0x1004, 0xEE);
    set_args(kSrc, kDst);
    call(20);
    EXPECT_EQ(g_cpu.R[1], kDst + 0x1000);
    EXPECT_EQ(bus_read_u8(kDst + 2), uint32_t{'x'});
    EXPECT_EQ(bus_read_u8(kDst + 3), 0u);
    EXPECT_EQ(bus_read_u8(kDst + 0x1000), 0xEEu);
}

TEST_F(RunLength, OutputPastTheEndOfEwramWrapsThroughTheMirror) {
    put_word(kSrc + 0x100, 0x30 | 4 << 8);
    put_bytes(kSrc + 0x104, {0x81, 'w'});
    set_args(kSrc + 0x100, 0x0203FFFE);
    call(20);
    // Reading the backing array directly shows where the bytes landed: two at the end of the 256
    // KiB and two at its start. R1 itself is not wrapped back and ends at 0x02040002.
    EXPECT_EQ(bus().ewram[0x3FFFE], 'w');
    EXPECT_EQ(bus().ewram[0x3FFFF], 'w');
    EXPECT_EQ(bus().ewram[0], 'w');
    EXPECT_EQ(bus().ewram[1], 'w');
    EXPECT_EQ(g_cpu.R[1], 0x02040002u);
}

}  // namespace
