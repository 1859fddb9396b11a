#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "gba/bus/gba_bus.h"
#include "gba/io/gba_io.h"

namespace {

using gba::GbaIo;

constexpr uint32_t kDelay = GbaIo::kTimerStartDelay;
constexpr uint16_t kTimer1 = gba::kIrqTimer0 << 1;

// A started timer counts its first cycle kDelay cycles after the write.
TEST(Timers, OverflowReloadsAndRaisesItsInterrupt) {
    GbaIo io;
    io.write32(0x100, 0x00C0FFF0);
    EXPECT_EQ(io.timer_counter[0], 0xFFF0u);
    EXPECT_EQ(io.cycles_to_next_timer_event(), kDelay + 16u);
    io.advance_timers(kDelay + 15);
    EXPECT_EQ(io.interrupt_flags(), 0u);
    io.advance_timers(1);
    EXPECT_EQ(io.timer_counter[0], 0xFFF0u);
    EXPECT_EQ(io.interrupt_flags(), gba::kIrqTimer0);
    EXPECT_EQ(io.load16(0x100), 0xFFF0u) << "image follows the counter";
}

// The flag of an overflow reads as set from the cycle after it, while the
// interrupt line rises at the overflow; a flag another source raised, or a
// timer's from an earlier cycle, reads at once.
TEST(Timers, AnOverflowsFlagReadsAsSetFromTheNextCycle) {
    struct Case {
        const char* what;
        uint16_t other;  // IF bits standing before the overflow
        uint32_t later;  // device cycles between the overflow and the read
        uint16_t read;   // IF as the read sees it
    };
    const Case cases[] = {
        {"read in the overflow's cycle", 0, 0, 0},
        {"read one cycle later", 0, 1, gba::kIrqTimer0},
        {"VBlank standing beside it", gba::kIrqVBlank, 0, gba::kIrqVBlank},
        {"timer 1's flag raised before", kTimer1, 0, kTimer1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GbaIo io;
        io.device_cycles = 1000;
        io.write16(0x200, 0x00FF, true);  // IE
        io.write16(0x208, 1, true);       // IME
        io.raise_irq(c.other);
        io.write32(0x100, 0x00C0FFF0);
        io.device_cycles += kDelay + 16;
        io.advance_timers(kDelay + 16);
        EXPECT_EQ(io.interrupt_flags(), c.other | gba::kIrqTimer0);
        EXPECT_EQ(io.irq_line, 1);
        EXPECT_TRUE(io.irq_line_at(io.device_cycles)) << "the line rises at the overflow";
        io.device_cycles += c.later;
        EXPECT_EQ(io.read16(0x202), c.read);
        EXPECT_EQ(io.read8(0x202), c.read & 0xFF);
    }
}

TEST(Timers, CountUpCascadesInTheSameCall) {
    GbaIo io;
    io.write32(0x100, 0x0080FFFF);  // timer 0 overflows every cycle
    io.write32(0x104, 0x00840000);  // timer 1 counts timer 0's overflows
    EXPECT_EQ(io.cycles_to_next_timer_event(), kDelay + 1) << "count-up timers have no own event";
    io.advance_timers(kDelay + 3);
    EXPECT_EQ(io.timer_counter[1], 3u) << "a count-up timer has no start delay of its own";

    GbaIo zero;
    zero.write32(0x100, 0x0084FFFE);  // count-up is ignored on timer 0
    zero.advance_timers(kDelay + 1);
    EXPECT_EQ(zero.timer_counter[0], 0xFFFFu);
}

TEST(Timers, PrescalerKeepsItsRemainder) {
    GbaIo io;
    io.write16(0x100, 0x0000, true);
    io.write16(0x102, 0x0083, true);  // prescaler 1024
    io.advance_timers(kDelay);
    io.timer_accum[0] = 1000;
    io.advance_timers(30);
    EXPECT_EQ(io.timer_counter[0], 1u);
    EXPECT_EQ(io.timer_accum[0], 6u);
    EXPECT_EQ(io.cycles_to_next_timer_event(), 0xFFFFu * 1024 - 6);
}

// The prescalers share one divider that runs with the device clock: timers
// started at different cycles, or given their prescaler while running, tick
// in the same cycles as one started at power-on.
TEST(Timers, PrescaledTimersTickWhereTheSharedDividerDoes) {
    struct Case {
        const char* what;
        uint16_t prescale;  // control bits 0-1 of both timers
        uint32_t start0;    // device cycle of timer 0's start write
        uint32_t start1;    // and of timer 1's (counting cycles, not up)
        uint16_t first;     // timer 0's prescaler until `switch_at` (or none)
        uint32_t switch_at;
    };
    const Case cases[] = {
        {"prescaler 64, started 10 cycles apart", 1, 0, 10, 1, 0},
        {"prescaler 64, started 63 cycles apart", 1, 5, 68, 1, 0},
        {"prescaler 256, started 100 cycles apart", 2, 30, 130, 2, 0},
        {"prescaler 1024, started 1 cycle apart", 3, 500, 501, 3, 0},
        {"prescaler 64 made 256 while running", 2, 3, 3, 1, 300},
        {"prescaler 1 made 64 while running", 1, 7, 40, 0, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GbaIo io;
        io.write16(0x100, 0, true);
        io.write16(0x104, 0, true);
        std::vector<uint64_t> ticks[2];
        uint16_t last[2] = {0, 0};
        const uint32_t end = c.start1 + 5 * 1024;
        for (uint32_t at = 0; at < end; ++at) {
            if (at == c.start0) io.write16(0x102, static_cast<uint16_t>(0x80 | c.first), true);
            if (at == c.start1) io.write16(0x106, static_cast<uint16_t>(0x80 | c.prescale), true);
            if (c.switch_at != 0 && at == c.switch_at) {
                io.write16(0x102, static_cast<uint16_t>(0x80 | c.prescale), true);
            }
            io.device_cycles += 1;
            io.advance_timers(1);
            for (int t = 0; t < 2; ++t) {
                if (io.timer_counter[t] != last[t] && at > c.start1 && at > c.switch_at) {
                    ticks[t].push_back(io.device_cycles);
                }
                last[t] = io.timer_counter[t];
            }
        }
        ASSERT_GE(ticks[1].size(), 4u);
        EXPECT_EQ(ticks[0], ticks[1]);
        const uint64_t period = uint64_t{1} << GbaIo::kTimerPrescalerShifts[c.prescale];
        EXPECT_EQ((ticks[1][0] + GbaIo::kTimerDividerAtPowerOn) % period, 0u)
            << "a tick where the divider passes a multiple of the prescaler";
    }
}

TEST(Timers, ControlWriteToARunningTimerDoesNotReload) {
    GbaIo io;
    io.write32(0x100, 0x00801000);
    io.advance_timers(kDelay + 0x10);
    io.write16(0x100, 0x2000, true);
    io.write16(0x102, 0x00C0, true);
    EXPECT_EQ(io.timer_counter[0], 0x1010u);
    EXPECT_EQ(io.timer_reload[0], 0x2000u);
    io.write16(0x102, 0x0000, true);
    io.write16(0x102, 0x0080, true);
    EXPECT_EQ(io.timer_counter[0], 0x2000u) << "a fresh start reloads";
}

// A timer counts one more cycle after the write that stops it, unless its
// start delay had not passed yet; a timer being started ticks its old count
// once under a prescaler of 1 (a start at 0xFFFF overflows, interrupts and
// cascades), then takes the reload value and waits its start delay.
TEST(Timers, StopWritesCountOneMoreCycleAndStartWritesReloadAndWait) {
    struct Case {
        const char* what;
        uint32_t counter;   // timer 0's count before the write
        uint32_t prescale;  // control bits 0-1 of the running or new timer
        uint32_t accum;     // gathered cycles before the write
        bool start;         // the write starts a stopped timer, else stops it
        uint32_t waited;    // cycles of the running timer's start delay passed (a
                            // start: the shared divider's count at the write)
        uint16_t after;     // counter after the write
        bool irq;           // IF bit 3 after the write
        uint16_t timer1;    // timer 1 counting up from 5
    };
    const Case cases[] = {
        {"stop mid-count", 0x1234, 0, 0, false, kDelay, 0x1235, false, 5},
        {"stop in the overflow cycle", 0xFFFF, 0, 0, false, kDelay, 0xFFF0, true, 6},
        {"stop, prescaler 64 completes its tick", 0xFFFF, 1, 63, false, kDelay, 0xFFF0, true, 6},
        {"stop, prescaler 64 short of a tick", 0xFFFF, 1, 62, false, kDelay, 0xFFFF, false, 5},
        {"stop inside the start delay", 0xFFFF, 0, 0, false, kDelay - 1, 0xFFFF, false, 5},
        {"start from 0xFFFF", 0xFFFF, 0, 0, true, 0, 0xFFF0, true, 6},
        {"start from 0xFFFE", 0xFFFE, 0, 0, true, 0, 0xFFF0, false, 5},
        {"start from 0xFFFF, prescaler 64", 0xFFFF, 1, 63, true, 0, 0xFFF0, false, 5},
        // The shared divider ticks in the write's cycle: the old count ticks.
        {"start from 0xFFFF, prescaler 64, divider tick", 0xFFFF, 1, 0, true, 63, 0xFFF0, true, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GbaIo io;
        // A start write sees the shared divider at `waited` cycles into its
        // count (63: it ticks in the write's cycle).
        if (c.start) io.device_cycles = (c.waited - GbaIo::kTimerDividerAtPowerOn) & 1023;
        io.write32(0x104, 0x00840000);  // timer 1 counts timer 0's overflows
        io.timer_counter[1] = 5;
        io.write16(0x100, 0xFFF0, true);
        if (!c.start) {
            io.write16(0x102, static_cast<uint16_t>(0x00C0 | c.prescale), true);
            io.advance_timers(c.waited);
        }
        io.timer_counter[0] = static_cast<uint16_t>(c.counter);
        io.timer_accum[0] = c.accum;
        io.write16(0x102, static_cast<uint16_t>(c.start ? 0x00C0 | c.prescale : 0), true);
        EXPECT_EQ(io.timer_counter[0], c.after);
        EXPECT_EQ(io.read16(0x100), c.after);
        EXPECT_EQ((io.interrupt_flags() & gba::kIrqTimer0) != 0, c.irq);
        EXPECT_EQ(io.timer_counter[1], c.timer1);
        EXPECT_EQ(io.timer_start_wait[0], c.start ? kDelay : 0);
    }
}

// A stopping store whose data cycle reaches the timer a cycle late
// (cpu_store_late) makes it count that cycle too; a timer still in its start
// delay counts neither.
TEST(Timers, AStopThatReachesTheTimerLateCountsTheLateCycle) {
    struct Case {
        const char* what;
        uint16_t counter;  // before the stopping write
        bool late;
        uint32_t waited;  // cycles of the start delay passed
        uint16_t after;
        bool irq;
    };
    const Case cases[] = {
        {"in time, mid-count", 0x1234, false, kDelay, 0x1235, false},
        {"late, mid-count", 0x1234, true, kDelay, 0x1236, false},
        {"in time, two short of the overflow", 0xFFFE, false, kDelay, 0xFFFF, false},
        {"late, two short of the overflow", 0xFFFE, true, kDelay, 0xFFF0, true},
        {"late, inside the start delay", 0xFFFE, true, kDelay - 1, 0xFFFE, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GbaIo io;
        io.write32(0x100, 0x00C0FFF0);
        io.advance_timers(c.waited);
        io.timer_counter[0] = c.counter;
        io.cpu_store_late = c.late ? 1 : 0;
        io.write16(0x102, 0x0000, true);
        io.cpu_store_late = 0;
        EXPECT_EQ(io.timer_counter[0], c.after);
        EXPECT_EQ((io.interrupt_flags() & gba::kIrqTimer0) != 0, c.irq);
    }
}

TEST(Timers, TheExtraCycleOfAStoppedTimerClocksItsSoundFifo) {
    auto bus = std::make_unique<gba::GbaBus>();
    bus->io.bus = bus.get();
    bus->write16(0x04000084, 0x0080);  // sound on, FIFO A on timer 0
    bus->write32(0x040000BC, 0x02000000);
    bus->write32(0x040000C0, 0x040000A0);
    bus->write16(0x040000C6, 0xB600);  // DMA 1 refills FIFO A
    ASSERT_TRUE(bus->apu.fifo_wants_dma(0));
    bus->write32(0x04000100, 0x0080FFF0);
    bus->io.advance_timers(kDelay);
    bus->io.timer_counter[0] = 0xFFFF;
    bus->write16(0x04000102, 0x0000);
    EXPECT_EQ(bus->io.dma_runs[1], 1u) << "the overflow in the last cycle asks for data";
    EXPECT_EQ(bus->io.timer_counter[0], 0xFFF0u);
}

TEST(Timers, DisabledTimersHaveNoEvent) {
    GbaIo io;
    EXPECT_EQ(io.cycles_to_next_timer_event(), 0xFFFFFFFFu);
    io.write32(0x108, 0x0002FFFF);  // configured but not enabled
    io.advance_timers(100000);
    EXPECT_EQ(io.timer_counter[2], 0u);
}

TEST(Timers, OverflowFeedsOnlyTheSoundFifosThatWantData) {
    // FIFO A empty; FIFO B written `words` times. Seven words fill it; the
    // eighth leaves it reading empty, so it asks for data as well.
    struct Case {
        int words;
        uint32_t runs_b;
    };
    for (const Case c : {Case{7, 0u}, Case{8, 1u}}) {
        SCOPED_TRACE(c.words);
        auto bus = std::make_unique<gba::GbaBus>();
        bus->io.bus = bus.get();
        bus->write16(0x04000084, 0x0080);  // sound on
        // FIFO A and B both on timer 0.
        bus->write16(0x04000082, 0x3300);
        for (int i = 0; i < c.words; ++i) {
            bus->write32(0x040000A4, 0x01010101);
        }
        for (int ch : {1, 2}) {
            const uint32_t base = 0x040000B0 + 12 * ch;
            bus->write32(base, 0x02000000);
            bus->write32(base + 4, ch == 1 ? 0x040000A0 : 0x040000A4);
            bus->write16(base + 10, 0xB600);
        }
        ASSERT_TRUE(bus->apu.fifo_wants_dma(0));
        ASSERT_EQ(bus->apu.fifo_wants_dma(1), c.runs_b != 0);
        bus->write32(0x04000100, 0x0080FFFF);
        bus->io.advance_timers(kDelay + 1);
        EXPECT_EQ(bus->io.dma_runs[1], 1u);
        EXPECT_EQ(bus->io.dma_runs[2], c.runs_b);
    }
}

}  // namespace
