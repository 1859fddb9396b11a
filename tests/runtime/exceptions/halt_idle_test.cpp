// Time passing while the CPU is halted: the halt ends at the cycle of the
// request that ends it, whichever device raises it.
#include <algorithm>
#include <array>
#include <vector>

#include "exec_fixture.h"
#include "gba/console/device_clock.h"
#include "runtime/core/idle_tick.h"

namespace {

class HaltIdle : public ExecMachineTest {};

TEST_F(HaltIdle, TheHaltEndsAtTheCycleOfTheRequest) {
    struct Case {
        const char* what;
        uint16_t ie;
        uint32_t reg;  // register that starts the device
        uint16_t value;
        uint64_t idled;  // cycles until the request
    };
    const Case cases[] = {
        // 8-bit transfer on the 2 MHz internal clock: 6 cycles to the first
        // shift, 64 of shifts, the interrupt at the end.
        {"serial transfer", 0x0080, 0x04000128, 0x4083, 6 + 64},
        // Timer 0 from 0xFFC0 at one tick per cycle after its 2-cycle start
        // delay, interrupt on overflow.
        {"timer overflow", 0x0008, 0x04000102, 0x00C0, 2 + 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RuntimeClockState zero{};
        runtime_clock_restore_and_reset(&zero);
        bus_write_u16(0x04000202, 0xFFFF);
        bus_write_u16(0x04000200, c.ie);
        bus_write_u16(0x04000100, 0xFFC0);
        bus_write_u16(c.reg, c.value);
        bus().io.halted = 1;
        const uint64_t idled = gbaostrel::exec::idle_while_halted(gbaostrel::exec::kFrameCycles);
        EXPECT_EQ(idled, c.idled);
        EXPECT_EQ(bus().io.halted, 0);
        EXPECT_NE(bus().io.interrupt_flags() & c.ie, 0u);
        bus_write_u16(0x04000102, 0);
    }
}

TEST_F(HaltIdle, StepsCountFromTheCpuClock) {
    // A 2 MHz 8-bit transfer started, then CPU cycles the devices have not
    // seen yet: the request is due that much sooner.
    runtime_tick(10);  // past the sound unit's first event
    bus_write_u16(0x04000200, 0x0080);
    bus_write_u16(0x04000128, 0x4083);
    runtime_tick(3);
    ASSERT_EQ(g_runtime_pending_cycles, 3u);
    bus().io.halted = 1;
    EXPECT_EQ(gbaostrel::exec::idle_while_halted(gbaostrel::exec::kFrameCycles), 6u + 64 - 3);
    EXPECT_EQ(bus().io.halted, 0);
}

// Idling through many device events must end the halt at the cycle a
// cycle-by-cycle walk ends it: the idle loop carries each event's answer for
// the next one over, and a stale answer steps past a request.
class HaltIdleAgainstWalk : public HaltIdle {
protected:
    void fresh_machine() {
        console_ = std::make_unique<gba::GbaConsole>();
        runtime_set_active_console(console_.get());
        runtime_reset_stacks_for_bus(&console_->bus);
        RuntimeClockState zero{};
        runtime_clock_restore_and_reset(&zero);
    }

    // What a halted frame leaves: the I/O block, the sound unit, the clock
    // and the count of device accesses (which the idle loops' elision
    // reads), with what `after` takes from memory.
    struct HaltedEnds {
        SnapshotWriter io;
        SnapshotWriter apu;
        std::vector<uint16_t> counts;
        uint64_t cycles = 0;
        uint64_t accesses = 0;
    };
    // A fresh machine set up by `setup` idles one frame halted, without and
    // then with an observer on the bus, which hears each transfer's word at
    // its cycle and so makes the devices catch up at every word.
    template <class Setup, class After>
    std::array<HaltedEnds, 2> halted_frame_both_ways(Setup setup, After after) {
        class Silent : public gba::GbaBusObserver {
        public:
            bool on_write(uint32_t, uint32_t, uint32_t, uint8_t, uint32_t, uint32_t) override {
                return false;
            }
        };
        std::array<HaltedEnds, 2> ends;
        for (int observed = 0; observed < 2; ++observed) {
            fresh_machine();
            Silent silent;
            setup();
            if (observed) bus().observer = &silent;
            bus().io.halted = 1;
            const uint64_t accesses = g_runtime_access_count;
            gbaostrel::exec::idle_while_halted(gbaostrel::exec::kFrameCycles);
            bus().observer = nullptr;
            runtime_flush_pending_cycles();
            bus().io.save_state(ends[observed].io);
            bus().apu.save_state(ends[observed].apu);
            after(ends[observed]);
            ends[observed].cycles = g_runtime_cycles;
            ends[observed].accesses = g_runtime_access_count - accesses;
        }
        return ends;
    }
};

TEST_F(HaltIdleAgainstWalk, TheHaltEndsWhereTheWalkEndsIt) {
    struct Write {
        uint32_t addr;
        uint16_t value;
    };
    struct Case {
        const char* what;
        std::vector<Write> setup;
    };
    const Case cases[] = {
        // Prescaler 1024 from 0xFFF0: 16 ticks, across many lines and samples.
        {"slow timer overflow", {{0x04000200, 0x0008}, {0x04000100, 0xFFF0}, {0x04000102, 0x00C3}}},
        {"VBlank request", {{0x04000200, 0x0001}, {0x04000004, 0x0008}}},
        {"VCOUNT match on line 37", {{0x04000200, 0x0004}, {0x04000004, 0x2520}}},
        // A DMA at the first HBlank, while halted, reprograms timer 0 from
        // prescaler 1024 to one tick per cycle.
        {"HBlank DMA speeds a timer up",
         {{0x03000000, 0x00C0},
          {0x04000200, 0x0008},
          {0x04000100, 0xFF00},
          {0x04000102, 0x00C3},
          {0x040000B0, 0x0000},
          {0x040000B2, 0x0300},
          {0x040000B4, 0x0102},
          {0x040000B6, 0x0400},
          {0x040000B8, 0x0001},
          {0x040000BA, 0xA140}}},
        // Sound FIFO A fed by DMA 1 at timer 0's overflows every 256 cycles;
        // timer 1 counts 64 of them and interrupts. The transfers run while
        // halted, between events the idle loop takes in one run.
        {"sound DMA while halted",
         {{0x04000084, 0x0080},
          {0x04000082, 0x0B04},
          {0x040000BC, 0x0000},
          {0x040000BE, 0x0300},
          {0x040000C0, 0x00A0},
          {0x040000C2, 0x0400},
          {0x040000C6, 0xB600},
          {0x04000200, 0x0010},
          {0x04000100, 0xFF00},
          {0x04000104, 0xFFC0},
          {0x04000106, 0x00C4},
          {0x04000102, 0x0080}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The end cycle, and what the devices did on the way there.
        std::array<uint64_t, 5> ends[2] = {};
        for (int walk = 0; walk < 2; ++walk) {
            fresh_machine();
            for (const Write& w : c.setup) bus_write_u16(w.addr, w.value);
            bus().io.halted = 1;
            if (walk == 0) {
                gbaostrel::exec::idle_while_halted(gbaostrel::exec::kFrameCycles);
            } else {
                for (uint64_t i = 0; i < gbaostrel::exec::kFrameCycles && bus().io.halted; ++i) {
                    runtime_tick(1);
                }
            }
            EXPECT_EQ(bus().io.halted, 0) << (walk ? "walk" : "idle");
            ends[walk] = {g_runtime_cycles, bus().apu.state().samples_generated,
                          g_runtime_vblank_count, bus().io.load16(0x104),
                          bus().apu.fifo_status(0).count};
        }
        EXPECT_EQ(ends[0][0], ends[1][0]) << "end cycle";
        EXPECT_EQ(ends[0][1], ends[1][1]) << "samples made";
        EXPECT_EQ(ends[0][2], ends[1][2]) << "VBlanks";
        EXPECT_EQ(ends[0][3], ends[1][3]) << "timer 1";
        EXPECT_EQ(ends[0][4], ends[1][4]) << "FIFO A words";
    }
}

// A halted CPU leaves the bus to a sound FIFO transfer at once: it takes the
// rest of its lead (3 cycles after the timer overflow that asked for it),
// then each word's read and its write to the FIFO register, which the
// devices see at the cycle its write ends, then two closing cycles. A word
// of IWRAM reads in 1 cycle and one of EWRAM in 6 (its 2 wait states per
// halfword); the FIFO register takes a write in 1. A second channel asked
// for at the same overflow goes next, its lead long over.
TEST_F(HaltIdle, ASoundFifoTransferLandsEachWordAtItsCycle) {
    struct Source {
        uint32_t channel;  // 1 feeds FIFO A, 2 FIFO B
        uint32_t address;
    };
    struct Landing {
        uint32_t fifo;
        uint64_t after;  // cycles after the overflow
        uint32_t word;   // the word's index in its source
    };
    struct Case {
        const char* what;
        std::vector<Source> sources;
        std::vector<Landing> landings;
    };
    constexpr uint32_t kFifoA = 0x040000A0, kFifoB = 0x040000A4;
    const Case cases[] = {
        {"IWRAM into FIFO A",
         {{1, 0x03000100}},
         {{kFifoA, 5, 0}, {kFifoA, 7, 1}, {kFifoA, 9, 2}, {kFifoA, 11, 3}}},
        {"EWRAM into FIFO A",
         {{1, 0x02000100}},
         {{kFifoA, 10, 0}, {kFifoA, 17, 1}, {kFifoA, 24, 2}, {kFifoA, 31, 3}}},
        {"IWRAM into FIFO B",
         {{2, 0x03000100}},
         {{kFifoB, 5, 0}, {kFifoB, 7, 1}, {kFifoB, 9, 2}, {kFifoB, 11, 3}}},
        {"both FIFOs at one overflow",
         {{1, 0x03000100}, {2, 0x02000200}},
         {{kFifoA, 5, 0},
          {kFifoA, 7, 1},
          {kFifoA, 9, 2},
          {kFifoA, 11, 3},
          {kFifoB, 20, 0},
          {kFifoB, 27, 1},
          {kFifoB, 34, 2},
          {kFifoB, 41, 3}}},
    };
    struct Seen {
        uint32_t fifo;
        uint64_t at;
        uint32_t value;
    };
    class FifoWrites : public gba::GbaBusObserver {
    public:
        explicit FifoWrites(const gba::GbaIo& io) : io_(io) {}
        bool on_write(uint32_t, uint32_t, uint32_t address, uint8_t, uint32_t,
                      uint32_t value) override {
            if (address == kFifoA || address == kFifoB)
                seen.push_back({address, io_.device_cycles, value});
            return false;
        }
        std::vector<Seen> seen;

    private:
        const gba::GbaIo& io_;
    };
    // The word at `address`, distinct for every source and index.
    const auto word_at = [](uint32_t address) { return 0xA5000000u ^ address; };
    // Without an observer the words reach the FIFOs the short way: the
    // same words must be queued, and the FIFO registers hold the last.
    for (const bool observed : {true, false})
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            SCOPED_TRACE(observed ? "observed" : "unobserved");
            RuntimeClockState zero{};
            runtime_clock_restore_and_reset(&zero);
            bus_write_u16(0x04000084, 0x0080);  // sound on
            // Both FIFOs on timer 0, to both sides, reset.
            bus_write_u16(0x04000082, 0xBB0C);
            for (const Source& s : c.sources) {
                for (uint32_t i = 0; i < 4; ++i)
                    bus_write_u32(s.address + 4 * i, word_at(s.address + 4 * i));
                const uint32_t base = 0x040000B0 + 12 * s.channel;
                bus_write_u32(base, s.address);
                bus_write_u32(base + 4, s.channel == 1 ? kFifoA : kFifoB);
                bus_write_u16(base + 10, 0xB600);  // sound timing, words, repeat
            }
            // Timer 0 from 0xFF00 at one tick per cycle after its 2-cycle start
            // delay: the overflow 258 cycles after the write.
            bus_write_u16(0x04000100, 0xFF00);
            bus_write_u16(0x04000102, 0x0080);
            const uint64_t overflow = bus().io.device_cycles + 2 + 256;
            FifoWrites writes(bus().io);
            if (observed) bus().observer = &writes;
            bus().io.halted = 1;
            gbaostrel::exec::idle_while_halted(2 + 256 + 100);
            bus().observer = nullptr;
            for (const Source& s : c.sources) {
                const gba::ApuFifo& f =
                    s.channel == 1 ? bus().apu.state().fifo_a : bus().apu.state().fifo_b;
                ASSERT_EQ(f.count, 4u);
                for (uint32_t i = 0; i < 4; ++i)
                    EXPECT_EQ(f.words[(f.read + i) % gba::kApuFifoWords],
                              word_at(s.address + 4 * i))
                        << "queued word " << i;
                EXPECT_EQ(bus().io.load32(s.channel == 1 ? 0xA0u : 0xA4u), word_at(s.address + 12));
            }
            ASSERT_EQ(writes.seen.size(), observed ? c.landings.size() : 0u);
            for (size_t i = 0; i < writes.seen.size(); ++i) {
                SCOPED_TRACE(i);
                const Landing& l = c.landings[i];
                const Source& s = c.sources[l.fifo == kFifoA ? 0 : c.sources.size() - 1];
                EXPECT_EQ(writes.seen[i].fifo, l.fifo);
                EXPECT_EQ(writes.seen[i].at, overflow + l.after);
                EXPECT_EQ(writes.seen[i].value, word_at(s.address + 4 * l.word));
            }
            for (const Source& s : c.sources) {
                EXPECT_EQ(bus().io.dma_src[s.channel], s.address + 16)
                    << "the source after its words";
            }
            EXPECT_EQ(bus().io.dma_armed, 0u);
            bus_write_u16(0x04000102, 0);
            for (const Source& s : c.sources) bus_write_u16(0x040000B0 + 12 * s.channel + 10, 0);
        }
}

}  // namespace

namespace {

// Timer overflows that fall among a sound FIFO transfer's words, whose pops
// and wants read the FIFO as its words fill it, and HBlanks among them that
// ask DMA 0 (which goes first) to copy timer 0's count to EWRAM: the
// transfers run while halted. An observer on the bus, which hears each word
// at its cycle, makes the devices catch up at every word; without one they
// end the same: the I/O block (timers, DMA, interrupt line), the sound unit
// (FIFO, samples), the counts copied, the clock and the count of device
// accesses (which the idle loops' elision reads).
TEST_F(HaltIdleAgainstWalk, SoundFifoWordsEndAsAnObservedRunEndsThem) {
    constexpr uint32_t kCounts = 0x02008000;
    // Timer 0's period (cycles) against a word's 7 (EWRAM read and FIFO
    // write): several overflows inside a run, one now and then, one per
    // FIFO byte at the sample rate's pace. At 975 the first overflow comes
    // at cycle 977 (after the 2-cycle start delay) and the run it asks for
    // writes its last word at 977 + 31 = 1008, the cycle of line 0's HBlank;
    // at 973 the run's two closing cycles end there.
    for (const uint32_t period : {3u, 9u, 20u, 64u, 973u, 975u, 1024u}) {
        SCOPED_TRACE("timer 0 every " + std::to_string(period) + " cycles");
        const auto ends = halted_frame_both_ways(
            [period] {
                bus_write_u16(0x04000084, 0x0080);  // sound on
                bus_write_u16(0x04000082, 0x0B04);  // FIFO A on timer 0, both sides, reset
                for (uint32_t i = 0; i < 1024; ++i)
                    bus_write_u32(0x02000100 + 4 * i, 0x9E3779B9u * (i + 1));
                bus_write_u32(0x040000BC, 0x02000100);
                bus_write_u32(0x040000C0, 0x040000A0);
                bus_write_u16(0x040000C6, 0xB600);  // sound timing, words, repeat
                bus_write_u32(0x040000B0, 0x04000100);
                bus_write_u32(0x040000B4, kCounts);
                bus_write_u16(0x040000B8, 1);
                bus_write_u16(0x040000BA, 0xA300);  // HBlank, halfwords, repeat, source fixed
                bus_write_u16(0x04000100, static_cast<uint16_t>(0x10000 - period));
                bus_write_u16(0x04000102, 0x0080);
            },
            [this](HaltedEnds& end) {
                for (uint32_t a = kCounts; a < kCounts + 2 * 160; a += 2)
                    end.counts.push_back(bus().read16(a));
            });
        EXPECT_GT(bus().apu.state().samples_generated, 0u);
        EXPECT_NE(ends[0].counts[159], 0u) << "DMA 0 ran at the last visible line";
        EXPECT_EQ(ends[0].cycles, ends[1].cycles);
        EXPECT_EQ(ends[0].accesses, ends[1].accesses);
        EXPECT_EQ(ends[0].counts, ends[1].counts) << "timer 0's counts at the HBlanks";
        EXPECT_EQ(ends[0].io, ends[1].io) << "the I/O block";
        EXPECT_EQ(ends[0].apu, ends[1].apu) << "the sound unit";
    }
}

// The same for FIFO A's words read every way the source can move: up, down,
// fixed, with control 3 (which counts up), across the end of EWRAM's mirror
// and down out of IWRAM into EWRAM's last word (no longer one region). Each
// halted refill's words, taken in one go where the source stays in one
// region, must be the words and leave the addresses an observed run's
// word-by-word steps read and leave.
TEST_F(HaltIdleAgainstWalk, FifoSourcesMovingEachWayEndAsAnObservedRunEndsThem) {
    struct Case {
        const char* what;
        uint16_t control;  // DMA 1's CNT_H: sound timing, words, repeat
        uint32_t source;
    };
    const Case cases[] = {
        {"up from EWRAM", 0xB600, 0x02000100},
        {"down from IWRAM", 0xB680, 0x03000800},
        {"fixed in EWRAM", 0xB700, 0x02000100},
        {"control 3 counts up", 0xB780, 0x03000100},
        {"up across the end of EWRAM's mirror", 0xB600, 0x0203FFF8},
        {"down out of IWRAM", 0xB680, 0x03000008},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto ends = halted_frame_both_ways(
            [&c] {
                bus_write_u16(0x04000084, 0x0080);  // sound on
                bus_write_u16(0x04000082, 0x0B04);  // FIFO A on timer 0, both sides, reset
                // Distinct words at both ends of each region and in between.
                for (uint32_t i = 0; i < 1024; ++i) {
                    bus_write_u32(0x02000000 + 4 * i, 0x9E3779B9u * (i + 1));
                    bus_write_u32(0x0203F000 + 4 * i, 0x85EBCA6Bu * (i + 5));
                    bus_write_u32(0x03000000 + 4 * i, 0x7F4A7C15u * (i + 3));
                }
                bus_write_u32(0x040000BC, c.source);
                bus_write_u32(0x040000C0, 0x040000A0);
                bus_write_u16(0x040000C6, c.control);
                bus_write_u16(0x04000100, 0xFFC0);  // every 64 cycles
                bus_write_u16(0x04000102, 0x0080);
            },
            [](HaltedEnds&) {});
        EXPECT_GT(bus().apu.state().samples_generated, 0u);
        EXPECT_EQ(ends[0].cycles, ends[1].cycles);
        EXPECT_EQ(ends[0].accesses, ends[1].accesses);
        EXPECT_EQ(ends[0].io, ends[1].io) << "the I/O block (DMA 1's addresses)";
        EXPECT_EQ(ends[0].apu, ends[1].apu) << "the sound unit (FIFO A's bytes)";
    }
}

}  // namespace

namespace {

// The idle run takes the steps of the halted loop in one call, and carries
// a sound FIFO refill's cycles into the walk after it. It must end as the
// same loop does with one runtime_idle_tick per step (each answer the next
// step's `next`, a flush and a fresh answer where none is known): the
// clock, the count of device accesses (the idle loops' elision reads it),
// the VBlanks, the I/O block and the sound unit. The refills come at every
// timer period that leaves room for the transfer, from IWRAM (fast words)
// and EWRAM, to one FIFO or both; a frame's idle passes HBlanks, VBlank and
// the frame's wrap among them.
TEST_F(HaltIdleAgainstWalk, TheIdleRunEndsAsItsTicksOneByOne) {
    struct Case {
        const char* what;
        uint16_t reload;    // timer 0's reload
        uint16_t mix;       // SOUNDCNT_H
        uint32_t source_a;  // DMA 1's source (FIFO A), 0 for none
        uint32_t source_b;  // DMA 2's source (FIFO B), 0 for none
        uint16_t ie;        // IE: timer 1 ends the halt, or nothing does
    };
    const Case cases[] = {
        {"FIFO A from IWRAM every 256 cycles", 0xFF00, 0x0B04, 0x03000100, 0, 0},
        {"FIFO A from EWRAM every 256 cycles", 0xFF00, 0x0B04, 0x02000100, 0, 0},
        {"FIFO A from EWRAM every 64 cycles", 0xFFC0, 0x0B04, 0x02000100, 0, 0},
        {"FIFO A from IWRAM every 20 cycles", 0xFFEC, 0x0B04, 0x03000100, 0, 0},
        {"FIFO A every 975 cycles", 0xFC31, 0x0B04, 0x02000100, 0, 0},
        {"both FIFOs on timer 0", 0xFF00, 0xBB0C, 0x03000100, 0x02000400, 0},
        {"FIFO B alone", 0xFE00, 0xB008, 0, 0x02000400, 0},
        {"timer 1 counts the overflows and ends the halt", 0xFF00, 0x0B04, 0x02000100, 0, 0x0010},
    };
    struct Ends {
        SnapshotWriter io;
        SnapshotWriter apu;
        uint64_t idled = 0;
        uint64_t cycles = 0;
        uint64_t accesses = 0;
        uint64_t vblanks = 0;
    };
    constexpr uint64_t kIdle = 2 * gbaostrel::exec::kFrameCycles;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Ends ends[2];
        for (int by_ticks = 0; by_ticks < 2; ++by_ticks) {
            fresh_machine();
            bus_write_u16(0x04000084, 0x0080);  // sound on
            bus_write_u16(0x04000082, c.mix);
            for (uint32_t i = 0; i < 1024; ++i) {
                bus_write_u32(0x02000100 + 4 * i, 0x9E3779B9u * (i + 1));
                bus_write_u32(0x03000100 + 4 * i, 0x7F4A7C15u * (i + 3));
            }
            const uint32_t sources[2] = {c.source_a, c.source_b};
            for (uint32_t channel = 1; channel <= 2; ++channel) {
                if (sources[channel - 1] == 0) continue;
                const uint32_t base = 0x040000B0 + 12 * channel;
                bus_write_u32(base, sources[channel - 1]);
                bus_write_u32(base + 4, channel == 1 ? 0x040000A0 : 0x040000A4);
                bus_write_u16(base + 10, 0xB600);  // sound timing, words, repeat
            }
            bus_write_u16(0x04000200, c.ie);
            bus_write_u16(0x04000104, 0xFF80);  // timer 1: 128 of timer 0's overflows
            bus_write_u16(0x04000106, 0x00C4);
            bus_write_u16(0x04000100, c.reload);
            bus_write_u16(0x04000102, 0x0080);
            bus().io.halted = 1;
            const uint64_t accesses = g_runtime_access_count;
            uint64_t idled = 0;
            if (by_ticks == 0) {
                idled = gbaostrel::exec::idle_while_halted(kIdle);
            } else {
                uint64_t known = kNextUnknown;
                while (bus().io.halted && idled < kIdle) {
                    uint32_t next = 0;
                    if (known != kNextUnknown && g_runtime_pending_cycles == 0) {
                        next = static_cast<uint32_t>(known);
                    } else {
                        runtime_flush_pending_cycles();
                        next = gba::cycles_to_next_cpu_event(bus(), console_->ppu);
                    }
                    uint64_t step = std::min<uint64_t>(next, kIdle - idled);
                    if (step == 0) step = 1;
                    known = runtime_idle_tick(static_cast<uint32_t>(step), next);
                    idled += step;
                }
            }
            runtime_flush_pending_cycles();
            ends[by_ticks].idled = idled;
            ends[by_ticks].cycles = g_runtime_cycles;
            ends[by_ticks].accesses = g_runtime_access_count - accesses;
            ends[by_ticks].vblanks = g_runtime_vblank_count;
            bus().io.save_state(ends[by_ticks].io);
            bus().apu.save_state(ends[by_ticks].apu);
        }
        EXPECT_GT(bus().apu.state().samples_generated, 0u);
        EXPECT_EQ(bus().io.halted, c.ie != 0 ? 0 : 1);
        EXPECT_EQ(ends[0].idled, ends[1].idled);
        EXPECT_EQ(ends[0].cycles, ends[1].cycles);
        EXPECT_EQ(ends[0].accesses, ends[1].accesses);
        EXPECT_EQ(ends[0].vblanks, ends[1].vblanks);
        EXPECT_EQ(ends[0].io, ends[1].io) << "the I/O block";
        EXPECT_EQ(ends[0].apu, ends[1].apu) << "the sound unit";
    }
}

}  // namespace
