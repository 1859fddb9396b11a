// Reads of the I/O block after writing all ones: readable bits only, 0 or
// open bus where the hardware drives nothing.
#include <gtest/gtest.h>

#include "bus_test_support.h"

namespace {

using gba_test::make_bus;

// Code runs from IWRAM in ARM state, so open bus is the word at pc + 8.
constexpr uint32_t kPc = 0x03000100;
// The two halves differ (0xB00B low, 0xE1A0 high), as do all four bytes, so a read that picks the
// wrong lane of the open-bus word fails.
constexpr uint32_t kPrefetched = 0xE1A0B00Bu;

// The word goes into IWRAM at 0x03000108 through the bus itself; exec_pc and exec_thumb then tell
// the bus where open-bus reads take their value from.
std::unique_ptr<gba_test::RecordingBus> bus_running_from_iwram() {
    auto bus = make_bus();
    bus->write32(kPc + 8, kPrefetched);
    bus->exec_pc = kPc;
    bus->exec_thumb = 0;
    return bus;
}

TEST(IoReads, RegistersReturnTheirReadableBits) {
    struct Case {
        const char* name;
        uint32_t address;
        // The DMA control rows write 0x7FFF: bit 15 is the enable bit, and setting it could start
        // a transfer in the middle of the test.
        uint16_t written;
        // Rows expecting 0 are distinct from open bus, which would give 0xB00B or 0xE1A0 at those
        // addresses.
        uint16_t expected;
    };
    const Case cases[] = {
        {"DISPCNT", 0x04000000, 0xFFFF, 0xFFFF},   {"BG0CNT", 0x04000008, 0xFFFF, 0xDFFF},
        {"BG1CNT", 0x0400000A, 0xFFFF, 0xDFFF},    {"BG2CNT", 0x0400000C, 0xFFFF, 0xFFFF},
        {"WININ", 0x04000048, 0xFFFF, 0x3F3F},     {"WINOUT", 0x0400004A, 0xFFFF, 0x3F3F},
        {"BLDCNT", 0x04000050, 0xFFFF, 0x3FFF},    {"BLDALPHA", 0x04000052, 0xFFFF, 0x1F1F},
        {"DMA0CNT_H", 0x040000BA, 0x7FFF, 0x77E0}, {"DMA3CNT_H", 0x040000DE, 0x7FFF, 0x7FE0},
        {"DMA0CNT_L", 0x040000B8, 0xFFFF, 0x0000}, {"DMA3CNT_L", 0x040000DC, 0xFFFF, 0x0000},
        {"KEYCNT", 0x04000132, 0xFFFF, 0xC3FF},    {"IE", 0x04000200, 0xFFFF, 0x3FFF},
        {"WAITCNT", 0x04000204, 0xFFFF, 0x5FFF},   {"IME", 0x04000208, 0xFFFF, 0x0001},
        {"after IE", 0x04000206, 0xFFFF, 0x0000},  {"after IME", 0x0400020A, 0xFFFF, 0x0000},
    };
    for (const Case& c : cases) {
        // A fresh bus for each row keeps one register's write, such as WAITCNT or IME, from
        // affecting the next.
        auto bus = bus_running_from_iwram();
        bus->write16(c.address, c.written);
        EXPECT_EQ(bus->read16(c.address), c.expected) << c.name;
        EXPECT_EQ(bus->read8(c.address), c.expected & 0xFF) << c.name << " low byte";
        EXPECT_EQ(bus->read8(c.address + 1), c.expected >> 8) << c.name << " high byte";
    }
}

TEST(IoReads, WriteOnlyAndUnusedRegistersReadOpenBus) {
    struct Case {
        const char* name;
        uint32_t address;
    };
    const Case cases[] = {
        {"BG0HOFS", 0x04000010}, {"BG3VOFS", 0x0400001E}, {"BG2PA", 0x04000020},
        {"BG2X_H", 0x0400002A},  {"WIN0H", 0x04000040},   {"WIN1V", 0x04000046},
        {"MOSAIC", 0x0400004C},  {"BLDY", 0x04000054},    {"DMA0SAD", 0x040000B0},
        {"DMA3DAD", 0x040000D8}, {"unused", 0x040000E0},  {"unused", 0x04000110},
    };
    for (const Case& c : cases) {
        auto bus = bus_running_from_iwram();
        // 0x1234 matches neither half of the prefetched word, so a register that echoed its write
        // would be caught.
        bus->write16(c.address, 0x1234);
        // Address bit 1 picks the half: 0x04000010 shifts by 0 and gives 0xB00B, 0x0400001E shifts
        // by 16 and gives 0xE1A0.
        const uint16_t expected = static_cast<uint16_t>(kPrefetched >> (8 * (c.address & 2)));
        EXPECT_EQ(bus->read16(c.address), expected) << c.name;
        EXPECT_EQ(bus->read8(c.address + 1), expected >> 8) << c.name << " high byte";
    }
}

TEST(IoReads, WordReadsJoinEachHalfwordsRule) {
    auto bus = bus_running_from_iwram();
    bus->write32(0x040000B8, 0x7FFFFFFF);  // DMA0 count, then control without enable
    EXPECT_EQ(bus->read32(0x040000B8), 0x77E00000u) << "count reads 0, control its bits";
    bus->write32(0x0400004C, 0xFFFFFFFF);
    // The mask leaves 0x0000B00B: only the lower halfword comes from open bus.
    EXPECT_EQ(bus->read32(0x0400004C), kPrefetched & 0xFFFF) << "MOSAIC open, its other half 0";
    bus->write32(0x04000010, 0xFFFFFFFF);
    EXPECT_EQ(bus->read32(0x04000010), kPrefetched) << "BG0HOFS and BG0VOFS";
}

}  // namespace
