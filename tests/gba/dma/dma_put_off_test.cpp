// Transfers asked for at the very cycle the CPU's instruction ends wait for
// the next instruction's end (their starting cycles pass beside it), and how
// such a wait goes through a savestate.
#include <gtest/gtest.h>

#include <cstdint>

#include "dma_test_machine.h"

namespace {

using dma_test::make_machine;
using gba::DmaController;

constexpr uint64_t kRequest = 1000;  // device cycle of the HBlank request

// Channel 0 set for HBlank, two halfwords from IWRAM to IWRAM.
void set_hblank_channel(gba::GbaBus& bus) {
    bus.write32(0x040000B0, 0x03000100);
    bus.write32(0x040000B4, 0x03000200);
    bus.write16(0x040000B8, 2);
    bus.write16(0x040000BA, 0xA000);
}

class PutOff : public dma_test::SteppedIoTest {};

TEST_F(PutOff, OnlyARunAskedForAtTheInstructionsEndWaitsForTheNext) {
    struct Case {
        const char* what;
        uint64_t cpu_end;
        bool halted;
        bool waited_before;  // this run follows one put off
        bool fifo_first;     // a sound FIFO's request armed first
        bool put_off;
    };
    const Case cases[] = {
        {"asked for at the end", kRequest, false, false, false, true},
        {"asked for a cycle before the end", kRequest + 1, false, false, false, false},
        {"halted: the bus is free", kRequest, true, false, false, false},
        {"the run after the wait", kRequest, false, true, false, false},
        {"a sound FIFO keeps its own lead", kRequest, false, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto bus = make_machine();
        gba::set_dma_stepped_io(&bus->io);
        if (c.fifo_first) {
            // Its request cycle counts the lead less the starting cycles.
            dma_test::arm_fifo_a(*bus, kRequest - (DmaController::kSoundFifoLead - 2));
        }
        set_hblank_channel(*bus);
        bus->io.device_cycles = kRequest;
        bus->io.dma().request_hblank();
        ASSERT_NE(bus->io.dma_armed & 1u, 0u);
        ASSERT_EQ(bus->io.dma_request_cycle, kRequest);
        bus->io.halted = c.halted ? 1 : 0;
        if (c.waited_before) {
            bus->io.dma_deferred = 1;
            bus->io.dma_deferred_at = kRequest + 1;
        }
        DmaController dma = bus->io.dma();
        EXPECT_EQ(dma.put_off_to_next_instruction(c.cpu_end), c.put_off);
        EXPECT_EQ(bus->io.dma_deferred, c.put_off ? 1u : 0u);
        EXPECT_EQ(bus->io.dma_deferred_at, c.put_off ? kRequest + 1 : 0u);
        EXPECT_NE(bus->io.dma_armed & 1u, 0u) << "still armed either way";
        // The next run ends the wait and takes the bus.
        EXPECT_FALSE(dma.put_off_to_next_instruction(kRequest + 2));
        EXPECT_EQ(bus->io.dma_deferred, 0u);
        EXPECT_TRUE(dma.wants_bus(kRequest + 2));
    }
}

// A savestate taken while the transfer waits keeps it: the loaded machine
// arms it again (counted once) with its request cycle, and the next run
// ends the wait. A channel the loaded registers no longer set for VBlank or
// HBlank drops it.
TEST_F(PutOff, APutOffTransferGoesThroughASavestate) {
    struct Case {
        const char* what;
        uint16_t saved_cnt_h;
        bool kept;
    };
    const Case cases[] = {
        {"HBlank timing", 0xA000, true},
        {"VBlank timing", 0x9000, true},
        {"switched off", 0x2000, false},
        {"immediate timing", 0x8000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto bus = make_machine();
        gba::set_dma_stepped_io(&bus->io);
        set_hblank_channel(*bus);
        bus->io.device_cycles = kRequest;
        bus->io.dma().request_hblank();
        ASSERT_TRUE(bus->io.dma().put_off_to_next_instruction(kRequest));
        bus->io.store16(0x0BA, c.saved_cnt_h);
        SnapshotWriter saved;
        bus->io.save_state(saved);
        gba::set_dma_stepped_io(nullptr);

        auto loaded = make_machine();
        gba::set_dma_stepped_io(&loaded->io);
        SnapshotReader in(saved);
        ASSERT_TRUE(loaded->io.load_state(in));
        EXPECT_EQ(loaded->io.dma_runs[0], 1u) << "the request counted once";
        if (!c.kept) {
            EXPECT_EQ(loaded->io.dma_armed, 0u);
            EXPECT_EQ(loaded->io.dma_deferred, 0u);
            EXPECT_EQ(loaded->io.dma_deferred_at, 0u);
            continue;
        }
        EXPECT_EQ(loaded->io.dma_armed, 1u);
        EXPECT_EQ(loaded->io.dma_deferred, 1u);
        EXPECT_EQ(loaded->io.dma_request_cycle, kRequest)
            << "the unsaved request cycle made again from the wait";
        DmaController dma = loaded->io.dma();
        EXPECT_FALSE(dma.put_off_to_next_instruction(kRequest + 2));
        ASSERT_TRUE(dma.wants_bus(kRequest + 2));
        while (loaded->io.dma_armed != 0) dma.step();
        EXPECT_EQ(loaded->io.dma_units[0], 2u);
        EXPECT_EQ(loaded->io.dma_src[0], 0x03000104u) << "the source moved on by two halfwords";
    }
}

}  // namespace
