#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dma_test_machine.h"
#include "gba/bus/gba_bus.h"
#include "no_memory_bus.h"

namespace {

using dma_test::make_machine;

void program(gba::GbaBus& bus, int ch, uint32_t sad, uint32_t dad, uint16_t count) {
    const uint32_t base = 0x040000B0 + 12 * static_cast<uint32_t>(ch);
    bus.write32(base, sad);
    bus.write32(base + 4, dad);
    bus.write16(base + 8, count);
}

void start(gba::GbaBus& bus, int ch, uint16_t cnt_h) {
    bus.write16(0x040000BA + 12 * static_cast<uint32_t>(ch), cnt_h);
}

uint16_t control(gba::GbaBus& bus, int ch) {
    return bus.io.load16(0x0BA + 12 * static_cast<uint32_t>(ch));
}

TEST(DmaImmediate, CopiesAtOnceAndDisablesItself) {
    auto bus = make_machine();
    for (uint32_t i = 0; i < 4; ++i) {
        bus->write16(0x02000000 + 2 * i, static_cast<uint16_t>(0x1111 * (i + 1)));
    }
    program(*bus, 3, 0x02000000, 0x03000000, 4);
    start(*bus, 3, 0x8000);
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(bus->read16(0x03000000 + 2 * i), 0x1111 * (i + 1));
    }
    EXPECT_EQ(bus->read16(0x03000008), 0u);
    EXPECT_EQ(control(*bus, 3), 0x0000u);
    EXPECT_EQ(bus->io.interrupt_flags(), 0u);
    EXPECT_GT(bus->io.dma_stolen_cycles, 0u);

    start(*bus, 3, 0xC000);
    EXPECT_EQ(bus->io.interrupt_flags(), gba::kIrqDma0 << 3);
}

// A copy out of, or into, the upper VRAM window: in the bitmap modes its
// first 16 KiB have nothing behind them (reads 0, writes dropped), in the
// tiled modes and above 0x1C000 it is object VRAM again.
TEST(DmaImmediate, UpperVramWindowFollowsTheDisplayMode) {
    struct Case {
        uint16_t mode;
        uint32_t window;   // address in the upper window
        uint32_t backing;  // VRAM offset it repeats
        bool backed;
    };
    const Case cases[] = {
        {0, 0x06018000, 0x10000, true},
        {3, 0x06018000, 0x10000, false},
        {5, 0x0601BFF8, 0x13FF8, false},
        {4, 0x0601C000, 0x14000, true},
    };
    for (const Case& c : cases) {
        for (uint16_t word : {0, 1}) {
            SCOPED_TRACE(::testing::Message() << "mode " << c.mode << (word ? " words" : " halves")
                                              << " at 0x" << std::hex << c.window);
            const uint16_t cnt_h = static_cast<uint16_t>(0x8000 | (word << 10));
            auto bus = make_machine();
            bus->write16(0x04000000, c.mode);
            std::memset(bus->vram + c.backing, 0x5A, 8);
            std::memset(bus->ewram, 0xC3, 8);
            program(*bus, 3, c.window, 0x02000000, word ? 2 : 4);
            start(*bus, 3, cnt_h);
            EXPECT_EQ(bus->read32(0x02000004), c.backed ? 0x5A5A5A5Au : 0u) << "read out of it";
            program(*bus, 3, 0x03000000, c.window, word ? 2 : 4);
            bus->write32(0x03000004, 0x11223344);
            start(*bus, 3, cnt_h);
            uint32_t behind = 0;
            std::memcpy(&behind, bus->vram + c.backing + 4, 4);
            EXPECT_EQ(behind, c.backed ? 0x11223344u : 0x5A5A5A5Au) << "written into it";
        }
    }
}

TEST(DmaImmediate, RepeatBitDoesNotKeepItOnSoTheNextEnableRunsAgain) {
    auto bus = make_machine();
    bus->write32(0x02000000, 0x12345678);
    program(*bus, 1, 0x02000000, 0x03000000, 1);
    start(*bus, 1, 0x8600);  // immediate, 32-bit, repeat
    EXPECT_EQ(control(*bus, 1), 0x0600u) << "enable cleared, the other bits kept";
    bus->write32(0x02000000, 0x9ABCDEF0);
    start(*bus, 1, 0x8600);
    EXPECT_EQ(bus->io.dma_runs[1], 2u);
    EXPECT_EQ(bus->read32(0x03000000), 0x9ABCDEF0u);
}

TEST(DmaImmediate, ZeroCountMeansTheChannelMaximum) {
    struct Case {
        int ch;
        uint16_t cnt_l;
        uint64_t units;
    };
    const Case cases[] = {{0, 0, 0x4000}, {3, 0, 0x10000}, {0, 0x8000, 0x8000}};
    for (const Case& c : cases) {
        auto bus = make_machine();
        program(*bus, c.ch, 0x02000000, 0x02020000, c.cnt_l);
        start(*bus, c.ch, 0x8000);
        EXPECT_EQ(bus->io.dma_units[c.ch], c.units) << c.ch << " " << c.cnt_l;
    }
}

TEST(DmaImmediate, RewritingAnEnabledChannelStartsNothing) {
    auto bus = make_machine();
    program(*bus, 1, 0x02000000, 0x03000000, 4);
    start(*bus, 1, 0x9000);  // VBlank: waits, stays enabled
    start(*bus, 1, 0x8400);
    EXPECT_EQ(bus->io.dma_runs[1], 0u);
    bus->write8(0x040000C7, 0x80);
    EXPECT_EQ(bus->io.dma_runs[1], 0u) << "byte writes start nothing";
}

TEST(DmaImmediate, AddressControlSteps) {
    struct Case {
        const char* what;
        uint16_t cnt_h;
        uint32_t dad;
        uint32_t expected_dst[3];
        uint32_t src_read;  // source address of the last unit copied
    };
    const Case cases[] = {
        {"increment", 0x8000, 0x03000010, {0x03000010, 0x03000012, 0x03000014}, 0x02000004},
        {"decrement destination",
         0x8020,
         0x03000010,
         {0x03000010, 0x0300000E, 0x0300000C},
         0x02000004},
        {"fixed destination", 0x8040, 0x03000010, {0x03000010, 0x03000010, 0x03000010}, 0x02000004},
        {"fixed source", 0x8100, 0x03000010, {0x03000010, 0x03000012, 0x03000014}, 0x02000000},
        {"source control 3 counts up",
         0x8180,
         0x03000010,
         {0x03000010, 0x03000012, 0x03000014},
         0x02000004},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto bus = make_machine();
        for (uint32_t i = 0; i < 8; ++i) {
            bus->write16(0x02000000 + 2 * i, static_cast<uint16_t>(0xA000 + 2 * i));
        }
        program(*bus, 0, 0x02000000, c.dad, 3);
        start(*bus, 0, c.cnt_h);
        const uint32_t last = c.expected_dst[2];
        EXPECT_EQ(bus->read16(last), 0xA000 + (c.src_read - 0x02000000));
        EXPECT_EQ(bus->read16(c.expected_dst[0]) & 0xF000, 0xA000u);
    }
}

TEST(DmaTimed, HblankRepeatRunsOnEveryCallAndReloadsOrContinues) {
    for (const bool reload : {true, false}) {
        SCOPED_TRACE(reload ? "destination control 3" : "destination control 0");
        auto bus = make_machine();
        program(*bus, 0, 0x02000000, 0x03000000, 2);
        start(*bus, 0, reload ? 0xA260 : 0xA200);
        EXPECT_EQ(bus->io.dma_runs[0], 0u);
        bus->io.dma().request_hblank();
        bus->io.dma().request_vblank();  // VBlank: not this channel
        bus->io.dma().request_hblank();
        EXPECT_EQ(bus->io.dma_runs[0], 2u);
        EXPECT_EQ(bus->io.dma_dst[0], reload ? 0x03000000u : 0x03000008u);
        EXPECT_EQ(bus->io.dma_src[0], 0x02000008u);
        EXPECT_NE(control(*bus, 0) & 0x8000, 0) << "repeat keeps the channel on";
    }
}

TEST(DmaTimed, WithoutRepeatRunsOnceAndSourceControl3IsFixed) {
    auto bus = make_machine();
    program(*bus, 2, 0x02000000, 0x03000000, 4);
    start(*bus, 2, 0x9180);
    bus->io.dma().request_vblank();
    bus->io.dma().request_vblank();
    EXPECT_EQ(bus->io.dma_runs[2], 1u);
    EXPECT_EQ(bus->io.dma_src[2], 0x02000000u);
    EXPECT_EQ(control(*bus, 2) & 0x8000, 0);
}

TEST(DmaFifo, SoundDmaMovesFourWordsToTheFixedFifo) {
    std::vector<uint8_t> rom(0x200000);
    for (size_t i = 0; i < rom.size(); ++i) {
        rom[i] = static_cast<uint8_t>(i >> 2);
    }
    auto bus = make_machine();
    bus->load_rom(rom.data(), rom.size());
    program(*bus, 1, 0x08100000, 0x040000A0, 0);
    start(*bus, 1, 0xB640);
    EXPECT_EQ(bus->io.dma_runs[1], 0u) << "sound timing waits for a request";
    bus->io.dma().request_sound_fifo(1);
    EXPECT_EQ(bus->io.dma_units[1], 4u);
    EXPECT_EQ(bus->io.dma_src[1], 0x08100010u);
    EXPECT_EQ(bus->io.dma_dst[1], 0x040000A0u);
    bus->io.dma().request_sound_fifo(1);
    EXPECT_EQ(bus->io.dma_src[1], 0x08100020u);
    bus->io.dma().request_sound_fifo(0);
    bus->io.dma().request_sound_fifo(3);
    EXPECT_EQ(bus->io.dma_runs[1], 2u);
}

TEST(DmaEeprom, ChannelThreeRequestLengthSizesTheEeprom) {
    struct Case {
        uint16_t count;
        uint64_t bytes;
    };
    for (const Case& c : {Case{9, 512}, Case{17, 8192}}) {
        auto bus = make_machine();
        bus->save.init_eeprom(0);
        program(*bus, 3, 0x02000000, 0x0D000000, c.count);
        start(*bus, 3, 0x8000);
        EXPECT_EQ(bus->save.eeprom_size, c.bytes) << c.count;
    }
}

// A machine whose transfers wait for DmaController::step, as the runtime's active
// machine's do.
class SteppedMachine : public ::testing::Test {
protected:
    void SetUp() override {
        rom_.resize(0x40000);
        for (size_t i = 0; i < rom_.size(); ++i) {
            rom_[i] = static_cast<uint8_t>(i);
        }
        bus_ = make_machine();
        bus_->load_rom(rom_.data(), rom_.size());
        gba::set_dma_stepped_io(&bus_->io);
    }
    void TearDown() override { gba::set_dma_stepped_io(nullptr); }

    // The cycles of each step until nothing is armed.
    std::vector<uint32_t> steps() {
        std::vector<uint32_t> out;
        while (bus_->io.dma_armed != 0 && out.size() < 1000) {
            out.push_back(bus_->io.dma().step());
        }
        return out;
    }
    // Every other entry after the starting cycles: the reads of a transfer
    // without its closing cycles.
    static std::vector<uint32_t> reads(const std::vector<uint32_t>& all) {
        std::vector<uint32_t> out;
        for (size_t i = 1; i + 1 < all.size(); i += 2) {
            out.push_back(all[i]);
        }
        return out;
    }

    std::vector<uint8_t> rom_;
    std::unique_ptr<gba::GbaBus> bus_;
};

TEST_F(SteppedMachine, TransferWaitsForTheOwnerAndChargesEveryAccess) {
    program(*bus_, 3, 0x08000000, 0x03000000, 3);
    start(*bus_, 3, 0x8400);  // immediate, words
    EXPECT_EQ(bus_->io.dma_armed, 1u << 3);
    EXPECT_EQ(bus_->read32(0x03000000), 0u) << "nothing moved before the owner steps";
    EXPECT_EQ(control(*bus_, 3), 0x8400u);
    // Two starting cycles; ROM words at reset waits: non-sequential 8,
    // sequential 6; IWRAM 1; two closing cycles.
    EXPECT_EQ(steps(), (std::vector<uint32_t>{2, 8, 1, 6, 1, 6, 1, 2}));
    EXPECT_EQ(bus_->read32(0x03000008), 0x0B0A0908u);
    EXPECT_EQ(control(*bus_, 3), 0x0400u) << "enable cleared at the end";
    EXPECT_EQ(bus_->io.dma_stolen_cycles, 0u);
    EXPECT_EQ(bus_->io.dma().step(), 0u) << "nothing armed";
}

TEST_F(SteppedMachine, CartridgeAccessAfterTheLastUnitBeforeA128KiBBoundaryIsNonSequential) {
    struct Case {
        const char* what;
        uint32_t sad;
        uint16_t cnt_h;
        std::vector<uint32_t> reads;
    };
    const Case cases[] = {
        {"fixed source next to the boundary: every read", 0x0801FFFC, 0x8500, {8, 8, 8}},
        {"counting up across it", 0x0801FFF8, 0x8400, {8, 6, 8}},
        {"counting down from next to it, halfwords", 0x0801FFFE, 0x8080, {5, 5, 3}},
        {"fixed word source away from it: every read too", 0x08010000, 0x8500, {8, 8, 8}},
        {"fixed halfword source away from it reads on", 0x08010000, 0x8100, {5, 3, 3}},
        {"work RAM has no such rule", 0x0201FFFC, 0x8500, {6, 6, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        program(*bus_, 3, c.sad, 0x03000000, 3);
        start(*bus_, 3, c.cnt_h);
        EXPECT_EQ(reads(steps()), c.reads);
    }
}

// The paused channel reads the cartridge on where it stopped: the cartridge
// takes it as sequential (only its 128 KiB boundary makes a read
// non-sequential), unless the bus read elsewhere in it meanwhile.
TEST_F(SteppedMachine,
       HigherPriorityRequestTakesOverBetweenUnitsAndThePausedCartridgeReadGoesOnSequentially) {
    program(*bus_, 0, 0x03000100, 0x03000200, 1);
    start(*bus_, 0, 0xA000);  // HBlank, halfwords
    program(*bus_, 3, 0x08000000, 0x03000000, 3);
    start(*bus_, 3, 0x8000);  // immediate, halfwords: ROM N 5, S 3
    std::vector<uint32_t> seen;
    for (int i = 0; i < 4; ++i) seen.push_back(bus_->io.dma().step());
    bus_->io.dma().request_hblank();  // the HBlank comes in the middle of channel 3's second unit
    EXPECT_EQ(bus_->io.dma_armed, (1u << 3) | 1u);
    seen.push_back(bus_->io.dma().step());  // channel 3 finishes its unit first
    EXPECT_EQ(bus_->io.dma_armed, (1u << 3) | 1u);
    for (int i = 0; i < 4; ++i)
        seen.push_back(bus_->io.dma().step());  // channel 0, starting and closing included
    EXPECT_EQ(bus_->io.dma_armed, 1u << 3);
    const std::vector<uint32_t> rest = steps();
    seen.insert(seen.end(), rest.begin(), rest.end());
    EXPECT_EQ(seen, (std::vector<uint32_t>{2, 5, 1, 3, 1, 2, 1, 1, 2, 3, 1, 2}));
    EXPECT_EQ(bus_->read16(0x03000004), 0x0504u);
}

TEST_F(SteppedMachine, PausedCartridgeReadResumesNonSequentiallyAfterAnotherCartridgeRead) {
    struct Case {
        const char* what;
        uint32_t sad1;  // channel 1's, which takes over (channel 0 cannot read the cartridge)
        uint32_t resume;
    };
    const Case cases[] = {
        {"the other reads IWRAM", 0x03000100, 3},
        {"the other reads the cartridge elsewhere", 0x08001000, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        program(*bus_, 1, c.sad1, 0x03000200, 1);
        start(*bus_, 1, 0xA000);  // HBlank, halfwords
        program(*bus_, 3, 0x08000000, 0x03000000, 3);
        start(*bus_, 3, 0x8000);                            // immediate, halfwords: ROM N 5, S 3
        for (int i = 0; i < 3; ++i) bus_->io.dma().step();  // start, first read and write
        bus_->io.dma().request_hblank();
        for (int i = 0; i < 4; ++i) bus_->io.dma().step();  // channel 1
        ASSERT_EQ(bus_->io.dma_armed, 1u << 3);
        EXPECT_EQ(bus_->io.dma().step(), c.resume);
        steps();
    }
}

// A channel that takes the bus over from a paused one had its starting
// cycles pass beside that one's unit when its request came before the bus
// was free, even in the unit's last cycle (DMA_pause_timing_mid_1); as the
// paused one resumes, nothing changes for it.
TEST_F(SteppedMachine, StartingCyclesOfATakeOverPassBesideTheUnitBeforeIt) {
    struct Case {
        const char* what;
        uint64_t asked_before;  // cycles before the bus is free
        uint32_t start;
    };
    const Case cases[] = {
        {"asked for as the bus is free", 0, 2},
        {"asked for one cycle before", 1, 0},
        {"asked for two cycles before", 2, 0},
        {"asked for long before", 4, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        program(*bus_, 0, 0x03000100, 0x03000200, 1);
        start(*bus_, 0, 0xA000);
        program(*bus_, 3, 0x08000000, 0x03000000, 3);
        start(*bus_, 3, 0x8000);
        for (int i = 0; i < 3; ++i) bus_->io.dma().step();
        bus_->io.dma().request_hblank();
        const uint64_t free_at = bus_->io.device_cycles + c.asked_before;
        EXPECT_EQ(bus_->io.dma().begin_step(free_at), c.start);
        bus_->io.dma().finish_step();
        steps();
    }
}

TEST_F(SteppedMachine, ClosingCyclesBelongToTheTransferThatEnds) {
    program(*bus_, 0, 0x03000100, 0x03000200, 1);
    start(*bus_, 0, 0xA000);
    program(*bus_, 3, 0x03000100, 0x03000300, 1);
    start(*bus_, 3, 0xC000);  // immediate with its interrupt
    bus_->io.dma().step();
    bus_->io.dma().step();
    bus_->io.dma().step();
    bus_->io.dma().request_hblank();
    EXPECT_EQ(bus_->io.dma().step(), 2u);
    EXPECT_EQ(bus_->io.dma_armed, 1u) << "channel 3 ended before channel 0 began";
    EXPECT_EQ(bus_->io.interrupt_flags(), gba::kIrqDma0 << 3);
}

TEST_F(SteppedMachine, ChannelSwitchedOffWhileArmedStopsWithoutItsInterrupt) {
    bus_->write16(0x03000100, 0x1234);
    program(*bus_, 3, 0x03000100, 0x03000200, 2);
    start(*bus_, 3, 0xC000);
    start(*bus_, 3, 0x4000);
    EXPECT_EQ(bus_->io.dma().step(), 0u);
    EXPECT_EQ(bus_->io.dma_armed, 0u);
    EXPECT_EQ(bus_->read16(0x03000200), 0u);
    EXPECT_EQ(bus_->io.interrupt_flags(), 0u);
}

// A FIFO asking again while its refill still runs is not heard: the refill
// runs once (the FIFO asks again at its next timer overflow).
TEST_F(SteppedMachine, SoundFifoRequestWhileBusyIsLost) {
    program(*bus_, 1, 0x08000000, 0x040000A0, 0);
    start(*bus_, 1, 0xB640);
    bus_->io.dma().request_sound_fifo(1);
    bus_->io.dma().step();
    bus_->io.dma().request_sound_fifo(1);
    steps();
    EXPECT_EQ(bus_->io.dma_runs[1], 1u);
    EXPECT_EQ(bus_->io.dma_src[1], 0x08000010u);
    EXPECT_EQ(bus_->io.dma_dst[1], 0x040000A0u);
}

TEST_F(SteppedMachine, EachOccasionArmsOnlyTheChannelsWaitingForIt) {
    struct Case {
        const char* what;
        void (*request)(gba::DmaController&);
        uint32_t armed;
    };
    const Case cases[] = {
        {"HBlank", [](gba::DmaController& d) { d.request_hblank(); }, 1u << 0},
        {"sound FIFO A", [](gba::DmaController& d) { d.request_sound_fifo(1); }, 1u << 1},
        {"VBlank", [](gba::DmaController& d) { d.request_vblank(); }, 1u << 2},
        {"sound FIFO B, whose channel waits for VBlank",
         [](gba::DmaController& d) { d.request_sound_fifo(2); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        program(*bus_, 0, 0x03000100, 0x03000200, 1);
        start(*bus_, 0, 0xA000);  // HBlank
        program(*bus_, 1, 0x03000100, 0x040000A0, 0);
        start(*bus_, 1, 0xB600);  // sound FIFO, words
        program(*bus_, 2, 0x03000100, 0x03000300, 1);
        start(*bus_, 2, 0x9000);  // VBlank
        ASSERT_EQ(bus_->io.dma_armed, 0u);
        gba::DmaController dma = bus_->io.dma();
        c.request(dma);
        EXPECT_EQ(bus_->io.dma_armed, c.armed);
        steps();
        for (int ch = 0; ch < 3; ++ch) start(*bus_, ch, 0);
    }
}

TEST_F(SteppedMachine, LoadedStateDropsAWaitingTransfer) {
    SnapshotWriter saved;
    bus_->io.save_state(saved);
    program(*bus_, 3, 0x08000000, 0x03000000, 3);
    start(*bus_, 3, 0x8400);
    SnapshotReader in(saved);
    ASSERT_TRUE(bus_->io.load_state(in));
    EXPECT_EQ(bus_->io.dma_armed, 0u);
    EXPECT_EQ(bus_->io.dma().step(), 0u);
    EXPECT_EQ(bus_->read32(0x03000000), 0u);
}

TEST_F(SteppedMachine, BlockThatStopsBeingSteppedRunsItsArmedTransfersAtOnce) {
    program(*bus_, 3, 0x08000000, 0x03000000, 3);
    start(*bus_, 3, 0x8400);
    gba::set_dma_stepped_io(nullptr);
    EXPECT_EQ(bus_->io.dma_armed, 0u);
    EXPECT_EQ(bus_->io.dma_stolen_cycles, 27u);
    EXPECT_EQ(bus_->read32(0x03000008), 0x0B0A0908u);
}

TEST(DmaCost, FollowsTheBusTimings) {
    gba::GbaIo io;
    EXPECT_EQ(io.dma().cycle_cost(0, 0, false, 10), 0u) << "no bus";
    gbaostrel::test::NoMemoryBus base;  // the interface's base timings
    io.bus = &base;
    // Two starting and two closing cycles beside the units.
    EXPECT_EQ(io.dma().cycle_cost(0x02000000, 0x03000000, true, 10), 24u);
    EXPECT_EQ(io.dma().cycle_cost(0x02000000, 0x03000000, true, 0), 0u);

    auto bus = make_machine();
    // ROM to IWRAM, words, reset waits: N 8 + 1, S 5 + 1 per unit.
    EXPECT_EQ(bus->io.dma().cycle_cost(0x08000000, 0x03000000, true, 4),
              2u + 2 + 8 + 1 + 3 * (6 + 1));
}

}  // namespace

// The HBlank test the device walk makes before asking for HBlank transfers
// answers exactly where the request arms a channel: every high byte of one
// channel's control (the others off or enabled for another timing), stored
// as any writer of the registers leaves it.
TEST(DmaHBlank, TheQuickTestAnswersWhereTheRequestArmsAChannel) {
    const uint8_t others[] = {0x00, 0x90, 0xB0, 0x20};  // off, VBlank, sound, HBlank but off
    auto bus = make_machine();
    for (int c = 0; c < 4; ++c) program(*bus, c, 0x02000000, 0x03000000, 1);
    for (int ch = 0; ch < 4; ++ch) {
        for (const uint8_t other : others) {
            for (uint32_t high = 0; high < 0x100; ++high) {
                SCOPED_TRACE("channel " + std::to_string(ch) + ", high byte " +
                             std::to_string(high) + ", others " + std::to_string(other));
                // A transfer that ends switches its channel off: every round
                // stores all four controls again.
                for (int c = 0; c < 4; ++c) {
                    const uint32_t o = 0x0BA + 12 * static_cast<uint32_t>(c);
                    bus->io.regs[o] = 0;
                    bus->io.regs[o + 1] = c == ch ? static_cast<uint8_t>(high) : other;
                }
                const bool quick = gba::DmaController::hblank_channel_enabled(bus->io.regs);
                uint64_t before = 0;
                uint64_t after = 0;
                for (int c = 0; c < 4; ++c) before += bus->io.dma_runs[c];
                bus->io.dma().request_hblank();
                for (int c = 0; c < 4; ++c) after += bus->io.dma_runs[c];
                ASSERT_EQ(quick, after != before);
            }
        }
    }
}
