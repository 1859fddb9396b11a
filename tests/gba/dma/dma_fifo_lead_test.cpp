// When a sound FIFO transfer takes the bus: kSoundFifoLead cycles after the
// timer overflow that requested it, its starting cycles spent meanwhile, and
// how a transfer still waiting for the bus goes through a savestate.
#include <gtest/gtest.h>

#include <cstdint>

#include "dma_test_machine.h"

namespace {

using dma_test::arm_fifo_a;
using dma_test::kFifoWords;
using dma_test::make_machine;
using gba::DmaController;

constexpr uint64_t kRequest = 1000;  // device cycle of the request

class FifoLead : public dma_test::SteppedIoTest {};

// At an instruction's end `now`: whether the transfer takes the bus, and
// the cycles of its first step (the rest of the lead a halted CPU leaves the
// bus free for; none once the lead has passed).
TEST_F(FifoLead, TheTransferTakesTheBusOnlyOnceItsLeadHasPassed) {
    struct Case {
        const char* what;
        uint64_t after;  // cycles after the request
        bool halted;
        bool takes;
        uint32_t first_step;
    };
    const Case cases[] = {
        {"at the request", 0, false, false, 0},
        {"one cycle short of the lead", DmaController::kSoundFifoLead - 1, false, false, 0},
        {"at the lead", DmaController::kSoundFifoLead, false, true, 0},
        {"well past it", 9, false, true, 0},
        {"halted, at the request", 0, true, true, DmaController::kSoundFifoLead},
        {"halted, one cycle after it", 1, true, true, DmaController::kSoundFifoLead - 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto bus = make_machine();
        gba::set_dma_stepped_io(&bus->io);
        arm_fifo_a(*bus, kRequest);
        ASSERT_EQ(bus->io.dma_armed, 1u << 1);
        EXPECT_EQ(bus->io.dma_fifo_wait[0], kRequest + 1);
        bus->io.halted = c.halted ? 1 : 0;
        DmaController dma = bus->io.dma();
        // The run beside the CPU's internal cycles counts the lead less the
        // starting cycles from the request.
        EXPECT_EQ(bus->io.dma_request_cycle, kRequest + DmaController::kSoundFifoLead - 2);
        EXPECT_TRUE(dma.sound_fifo_requested_first());
        const uint64_t now = kRequest + c.after;
        ASSERT_EQ(dma.wants_bus(now), c.takes);
        if (!c.takes) {
            EXPECT_EQ(dma.begin_step(now), 0u);
            EXPECT_EQ(bus->io.dma_armed, 1u << 1) << "still waiting";
            continue;
        }
        EXPECT_EQ(dma.begin_step(now), c.first_step);
        dma.finish_step();
        EXPECT_EQ(bus->io.dma_fifo_wait[0], 0u) << "on the bus";
        // Four words of IWRAM into the FIFO, one cycle each way, and the
        // two closing cycles.
        uint32_t rest = 0;
        while (bus->io.dma_armed != 0) rest += dma.step();
        EXPECT_EQ(rest, 4u * 2u + 2u);
    }
}

// Beside the CPU's internal cycles the run counts the lead from the request
// cycle, so the transfer's first step is both starting cycles.
// A request that came more than kClosingFetchGrace cycles into the closing
// opcode fetch of the instruction ending at `cpu_end` misses that end; the
// instruction's fetch counted `fetch` cycles (0: not known).
TEST_F(FifoLead, ARequestLateInTheClosingFetchWaitsForTheNextInstruction) {
    constexpr uint64_t kGrace = DmaController::kClosingFetchGrace;
    struct Case {
        const char* what;
        uint32_t fetch;
        uint64_t end_after;  // the instruction's end, cycles after the request
        bool halted;
        bool misses;
    };
    const Case cases[] = {
        {"six-cycle fetch, request at its grace", 6, 6 - kGrace, false, false},
        {"six-cycle fetch, request a cycle past its grace", 6, 6 - kGrace - 1, false, true},
        {"six-cycle fetch, request in its last cycle", 6, 1, false, true},
        {"request before the fetch began", 6, 7, false, false},
        {"one-cycle fetch", 1, 0, false, false},
        {"fetch not known", 0, 1, false, false},
        {"halted CPU", 6, 1, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto bus = make_machine();
        gba::set_dma_stepped_io(&bus->io);
        arm_fifo_a(*bus, kRequest);
        bus->io.halted = c.halted ? 1 : 0;
        DmaController dma = bus->io.dma();
        EXPECT_EQ(dma.misses_closing_fetch(kRequest + c.end_after, c.fetch), c.misses);
    }
}

// Only a sound FIFO's request has the closing-fetch grace.
TEST_F(FifoLead, AnImmediateRequestHasNoClosingFetchGrace) {
    auto bus = make_machine();
    gba::set_dma_stepped_io(&bus->io);
    bus->io.device_cycles = kRequest;
    bus->write32(0x040000D4, 0x02000000);
    bus->write32(0x040000D8, 0x02000100);
    bus->write32(0x040000DC, 0x84000004);  // channel 3, four words, at once
    ASSERT_NE(bus->io.dma_armed, 0u);
    EXPECT_FALSE(bus->io.dma().misses_closing_fetch(kRequest + 1, 6));
}

TEST_F(FifoLead, BesideTheCpuTheFirstStepIsTheStartingCycles) {
    auto bus = make_machine();
    gba::set_dma_stepped_io(&bus->io);
    arm_fifo_a(*bus, kRequest);
    DmaController dma = bus->io.dma();
    const uint64_t now = kRequest + DmaController::kSoundFifoLead + 4;
    ASSERT_TRUE(dma.wants_bus(now));
    EXPECT_EQ(dma.begin_step(now, true), 2u);
}

// A transfer left waiting after a run: the next run counts from its request
// again, whatever armed first.
TEST_F(FifoLead, AWaitingTransferIsTheNextRunsRequest) {
    auto bus = make_machine();
    gba::set_dma_stepped_io(&bus->io);
    arm_fifo_a(*bus, kRequest);
    bus->io.dma_request_cycle = 7;  // an earlier transfer's, since ended
    DmaController dma = bus->io.dma();
    EXPECT_FALSE(dma.sound_fifo_requested_first());
    dma.rebase_request();
    EXPECT_EQ(bus->io.dma_request_cycle, kRequest + DmaController::kSoundFifoLead - 2);
    EXPECT_TRUE(dma.sound_fifo_requested_first());
}

// Other occasions keep their two starting cycles on the bus at once.
TEST_F(FifoLead, AnImmediateTransferStartsAtOnce) {
    auto bus = make_machine();
    gba::set_dma_stepped_io(&bus->io);
    bus->io.device_cycles = kRequest;
    bus->write32(0x040000D4, 0x03000100);
    bus->write32(0x040000D8, 0x03000200);
    bus->write16(0x040000DC, 1);
    bus->write16(0x040000DE, 0x8000);
    DmaController dma = bus->io.dma();
    ASSERT_TRUE(dma.wants_bus(kRequest));
    EXPECT_EQ(dma.begin_step(kRequest), 2u);
}

// A savestate taken while the transfer waits keeps it: the loaded machine
// arms it again (counted once) and it takes the bus at the same cycle. A
// channel the loaded registers no longer give to the FIFO drops it.
TEST_F(FifoLead, AWaitingTransferGoesThroughASavestate) {
    struct Case {
        const char* what;
        uint16_t saved_cnt_h;
        bool kept;
    };
    const Case cases[] = {
        {"sound timing", kFifoWords, true},
        {"switched to VBlank timing", 0x9640, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto bus = make_machine();
        gba::set_dma_stepped_io(&bus->io);
        arm_fifo_a(*bus, kRequest);
        bus->io.store16(0x0C6, c.saved_cnt_h);
        SnapshotWriter saved;
        bus->io.save_state(saved);
        gba::set_dma_stepped_io(nullptr);

        auto loaded = make_machine();
        gba::set_dma_stepped_io(&loaded->io);
        SnapshotReader in(saved);
        ASSERT_TRUE(loaded->io.load_state(in));
        EXPECT_EQ(loaded->io.dma_runs[1], 1u) << "the request counted once";
        DmaController dma = loaded->io.dma();
        if (!c.kept) {
            EXPECT_EQ(loaded->io.dma_armed, 0u);
            EXPECT_EQ(loaded->io.dma_fifo_wait[0], 0u);
            continue;
        }
        EXPECT_EQ(loaded->io.dma_armed, 1u << 1);
        EXPECT_EQ(loaded->io.dma_request_cycle, kRequest + DmaController::kSoundFifoLead - 2)
            << "the unsaved request cycle made again from the wait";
        EXPECT_TRUE(dma.sound_fifo_requested_first());
        EXPECT_FALSE(dma.wants_bus(kRequest + DmaController::kSoundFifoLead - 1));
        ASSERT_TRUE(dma.wants_bus(kRequest + DmaController::kSoundFifoLead));
        EXPECT_EQ(dma.begin_step(kRequest + DmaController::kSoundFifoLead), 0u);
        dma.finish_step();
        while (loaded->io.dma_armed != 0) dma.step();
        EXPECT_EQ(loaded->io.dma_units[1], 4u);
        EXPECT_EQ(loaded->io.dma_src[1], 0x03000110u) << "the source moved on by four words";
        EXPECT_EQ(loaded->apu.fifo_status(0).count, 4u);
    }
}

}  // namespace
