/*
 * Checks the test bus through its public reads and writes: display timing, register masking,
 * memory mirrors, ROM reads past the image and reset. Each test builds its own bus from a tiny
 * image whose bytes equal their offsets, so an expected word shows which address was really read.
 * Time passes only through explicit advance calls, which makes the line numbers exact.
 */
#include "test_bus.h"

#include <gtest/gtest.h>

#include <vector>

namespace cartridge_test {
namespace {

// With 0x100 bytes, the word at offset 4 reads 0x07060504, and offsets from 0x100 up lie past the
// image.
std::vector<uint8_t> small_rom() {
    std::vector<uint8_t> rom(0x100);
    for (size_t i = 0; i < rom.size(); ++i) rom[i] = static_cast<uint8_t>(i);
    return rom;
}

TEST(TestBus, DisplayPositionFollowsCycles) {
    TestBus bus(small_rom());
    EXPECT_EQ(bus.read16(0x04000006), 0u);
    EXPECT_EQ(bus.read16(0x04000004) & 1, 0u);
    bus.advance(kCyclesPerLine - 1);
    EXPECT_EQ(bus.read16(0x04000006), 0u);
    bus.advance(1);
    EXPECT_EQ(bus.read16(0x04000006), 1u);
    bus.advance(kCyclesPerLine * 158);
    EXPECT_EQ(bus.read8(0x04000006), 159u);
    EXPECT_EQ(bus.read8(0x04000004) & 1, 0u);
    bus.advance(kCyclesPerLine);
    EXPECT_EQ(bus.read8(0x04000006), 160u);
    EXPECT_EQ(bus.read8(0x04000004) & 1, 1u);
    bus.advance(kCyclesPerLine * 67);
    EXPECT_EQ(bus.read32(0x04000004) >> 16, 227u);  // DISPSTAT and VCOUNT in one word
    EXPECT_EQ(bus.read32(0x04000004) & 1, 1u);
    bus.advance(kCyclesPerLine);
    EXPECT_EQ(bus.read16(0x04000006), 0u);  // next frame
    EXPECT_EQ(bus.read16(0x04000004) & 1, 0u);
}

TEST(TestBus, DispstatKeepsWrittenBitsButNotTheVblankFlag) {
    TestBus bus(small_rom());
    bus.write16(0x04000004, 0x0019);
    EXPECT_EQ(bus.read16(0x04000004), 0x0018u);
    bus.write16(0x04000006, 0x1234);  // VCOUNT is read-only
    EXPECT_EQ(bus.read16(0x04000006), 0u);
}

TEST(TestBus, PlainStorageAndMirrors) {
    TestBus bus(small_rom());
    bus.write32(0x02000010, 0xCAFEBABE);
    EXPECT_EQ(bus.read32(0x02040010), 0xCAFEBABEu);  // EWRAM mirrors every 256 KiB
    bus.write16(0x03000020, 0xBEEF);
    EXPECT_EQ(bus.read16(0x03FF8020), 0xBEEFu);  // IWRAM every 32 KiB
    bus.write8(0x06010000, 0x5A);
    EXPECT_EQ(bus.read8(0x06018000), 0x5Au);  // upper VRAM mirrors the object tiles
    bus.write32(0x04000200, 0x12345678);
    EXPECT_EQ(bus.read32(0x04000200), 0x12345678u);
    EXPECT_EQ(bus.read16(0x04000130), 0x03FFu);  // no key pressed
    bus.write32(0x08000000, 0);                  // ROM ignores writes
    EXPECT_EQ(bus.read32(0x08000000), 0x03020100u);
}

TEST(TestBus, RomMirrorsOverTheGamePak) {
    TestBus bus(small_rom());
    EXPECT_EQ(bus.read32(0x08000004), 0x07060504u);
    EXPECT_EQ(bus.read32(0x0A000004), 0x07060504u);
    // The offset 0x01FFFFFE halves to 0xFFFFFF, of which the low 16 bits are returned.
    EXPECT_EQ(bus.read16(0x0DFFFFFE), 0xFFFFu);  // past the image: the halfword address
    EXPECT_EQ(bus.read16(0x08000200), 0x0100u);
}

TEST(TestBus, ResetClearsMemoryAndTime) {
    TestBus bus(small_rom());
    bus.write32(0x02000000, 1);
    // More than a frame, so both the cycle count and the line (5) are nonzero before the reset.
    bus.advance(kCyclesPerFrame + kCyclesPerLine * 5);
    bus.reset();
    EXPECT_EQ(bus.read32(0x02000000), 0u);
    EXPECT_EQ(bus.cycles(), 0u);
    EXPECT_EQ(bus.vcount(), 0u);
}

TEST(TestBus, RejectsEmptyImage) {
    EXPECT_THROW(TestBus(std::vector<uint8_t>{}), std::invalid_argument);
}

}  // namespace
}  // namespace cartridge_test
