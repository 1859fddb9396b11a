// What a channel reads where no memory answers, and which memory each
// channel's address lines reach.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "dma_test_machine.h"
#include "gba/bus/gba_bus.h"

namespace {

using dma_test::make_machine;

// One immediate transfer of `count` units (cnt_h bit 10: words).
void transfer(gba::GbaBus& bus, int ch, uint32_t sad, uint32_t dad, uint16_t count, bool words) {
    const uint32_t base = 0x040000B0 + 12 * static_cast<uint32_t>(ch);
    bus.write32(base, sad);
    bus.write32(base + 4, dad);
    bus.write16(base + 8, count);
    bus.write16(base + 10, words ? 0x8400 : 0x8000);
}

constexpr uint32_t kDestination = 0x03000100;

// A word read from work RAM fills the latch; a later word read below work
// RAM (the BIOS, the unused space after it) writes that word again.
TEST(DmaLatch, SourceBelowWorkRamGivesTheLastWordTheChannelRead) {
    const uint32_t sources[] = {0x00000000, 0x00000100, 0x00004000, 0x01FFFFFC};
    for (const uint32_t source : sources) {
        SCOPED_TRACE(source);
        auto bus = make_machine();
        bus->write32(0x02000000, 0x11223344);
        transfer(*bus, 1, 0x02000000, kDestination, 1, true);
        ASSERT_EQ(bus->read32(kDestination), 0x11223344u);
        transfer(*bus, 1, source, kDestination + 4, 2, true);
        EXPECT_EQ(bus->read32(kDestination + 4), 0x11223344u);
        EXPECT_EQ(bus->read32(kDestination + 8), 0x11223344u);
        EXPECT_EQ(bus->io.dma_latch[1], 0x11223344u);
    }
}

// A halfword read fills both halves of the latch. A halfword unit where no
// memory answers takes the half on the lane of its destination address.
TEST(DmaLatch, HalfwordUnitsTakeTheHalfOfTheirDestinationLane) {
    struct Case {
        const char* what;
        bool first_words;  // the unit of the transfer that filled the latch
        uint32_t destination;
        uint16_t expected;
    };
    const Case cases[] = {
        {"word latch, low lane", true, 0x03000200, 0x3344},
        {"word latch, high lane", true, 0x03000202, 0x1122},
        {"halfword latch, low lane", false, 0x03000200, 0x3344},
        {"halfword latch, high lane", false, 0x03000202, 0x3344},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto bus = make_machine();
        bus->write32(0x02000000, 0x11223344);
        transfer(*bus, 2, 0x02000000, kDestination, 1, c.first_words);
        transfer(*bus, 2, 0x00000000, c.destination, 1, false);
        EXPECT_EQ(bus->read16(c.destination), c.expected);
    }
}

// Every channel has its own latch: another channel's reads do not change it.
TEST(DmaLatch, EachChannelKeepsItsOwnLatch) {
    auto bus = make_machine();
    bus->write32(0x02000000, 0xAAAA0001);
    bus->write32(0x02000004, 0xBBBB0002);
    transfer(*bus, 0, 0x02000000, kDestination, 1, true);
    transfer(*bus, 3, 0x02000004, kDestination, 1, true);
    transfer(*bus, 0, 0x00000000, kDestination + 4, 1, true);
    transfer(*bus, 3, 0x00000000, kDestination + 8, 1, true);
    EXPECT_EQ(bus->read32(kDestination + 4), 0xAAAA0001u);
    EXPECT_EQ(bus->read32(kDestination + 8), 0xBBBB0002u);
}

// Channel 0 reads and channels 0-2 write internal memory only: the
// cartridge's addresses fold onto the internal ones their lines can drive
// (0x0A000000 onto work RAM at 0x02000000).
TEST(DmaLatch, AddressLinesOfEachChannel) {
    struct Case {
        int ch;
        uint32_t sad;
        uint32_t dad;
        uint32_t src_latched;
        uint32_t dst_latched;
    };
    const Case cases[] = {
        {0, 0x0A000000, 0x0B000100, 0x02000000, 0x03000100},
        {1, 0x0A000000, 0x0B000100, 0x0A000000, 0x03000100},
        {2, 0x12000000, 0x13000100, 0x02000000, 0x03000100},
        {3, 0x0A000000, 0x0B000100, 0x0A000000, 0x0B000100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ch);
        auto bus = make_machine();
        const uint32_t base = 0x040000B0 + 12 * static_cast<uint32_t>(c.ch);
        bus->write32(base, c.sad);
        bus->write32(base + 4, c.dad);
        bus->write16(base + 8, 1);
        bus->write16(base + 10, 0x9000);  // VBlank timing: latches the addresses only
        EXPECT_EQ(bus->io.dma_src[c.ch], c.src_latched);
        EXPECT_EQ(bus->io.dma_dst[c.ch], c.dst_latched);
    }
}

TEST(DmaLatch, ChannelZeroGivenTheCartridgeMirrorCopiesWorkRam) {
    auto bus = make_machine();
    bus->write32(0x02000000, 0x0BADF00D);
    transfer(*bus, 0, 0x0A000000, kDestination, 1, true);
    EXPECT_EQ(bus->read32(kDestination), 0x0BADF00Du);
}

// The latch is machine state: a savestate carries it.
TEST(DmaLatch, SurvivesSaveAndLoad) {
    auto a = make_machine();
    a->write32(0x02000000, 0x600DCAFE);
    transfer(*a, 2, 0x02000000, kDestination, 1, true);
    SnapshotWriter w;
    a->io.save_state(w);

    auto b = make_machine();
    SnapshotReader r(w);
    ASSERT_TRUE(b->io.load_state(r));
    EXPECT_EQ(b->io.dma_latch[2], 0x600DCAFEu);
    EXPECT_EQ(b->io.state_hash(), a->io.state_hash());
    transfer(*b, 2, 0x00000000, kDestination, 1, true);
    EXPECT_EQ(b->read32(kDestination), 0x600DCAFEu);
}

// The fingerprint that compares machines sees the latch.
TEST(DmaLatch, StateHashTellsLatchesApart) {
    gba::GbaIo a;
    gba::GbaIo b;
    ASSERT_EQ(a.state_hash(), b.state_hash());
    b.dma_latch[2] = 0x600DCAFE;
    EXPECT_NE(a.state_hash(), b.state_hash());
}

}  // namespace
