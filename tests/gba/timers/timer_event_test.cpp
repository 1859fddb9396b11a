// The timers' next overflow is kept between queries. Every writer of the
// timer state runs on two buses alike: one asked for the next event after
// every operation (so its kept answer is in use when the writer comes), one
// never asked (its advances take the full path). After each operation both
// hold the same state, byte for byte, and the asked one's answer is the one
// a fresh I/O block loaded with that state works out from nothing; where it
// is near, it is also the cycle of the first overflow counted one cycle at a
// time.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "gba/bus/gba_bus.h"
#include "gba/io/gba_io.h"

namespace {

using gba::GbaBus;
using gba::GbaIo;

std::unique_ptr<GbaBus> make_bus() {
    auto bus = std::make_unique<GbaBus>();
    bus->io.bus = bus.get();
    return bus;
}

SnapshotWriter state_of(const GbaIo& io) {
    SnapshotWriter w;
    io.save_state(w);
    return w;
}

// A fresh block with io's state; it has never answered a query.
std::unique_ptr<GbaIo> fresh_copy(const GbaIo& io) {
    const SnapshotWriter w = state_of(io);
    auto copy = std::make_unique<GbaIo>();
    SnapshotReader r(w);
    EXPECT_TRUE(copy->load_state(r));
    return copy;
}

// The cycle of the first overflow of a timer counting cycles, one cycle at a
// time on a copy that is never asked; 0 when none comes within `limit`. The
// copy's timers all interrupt (which changes no count) and the first
// interrupt request marks the overflow: count-up timers overflow only with
// the one below.
uint32_t first_overflow(const GbaIo& io, uint32_t limit) {
    auto copy = fresh_copy(io);
    for (uint16_t& control : copy->timer_control) control |= 0x0040;
    copy->store16(gba::io_reg::kIf, 0);
    for (uint32_t c = 1; c <= limit; ++c) {
        copy->advance_timers(1);
        if (copy->interrupt_flags() != 0) return c;
    }
    return 0;
}

void expect_kept_answer_holds(const GbaBus& asked, const GbaBus& plain, const std::string& when) {
    SCOPED_TRACE(when);
    ASSERT_EQ(state_of(asked.io), state_of(plain.io)) << "the two buses went apart";
    const uint32_t kept = asked.io.cycles_to_next_timer_event();
    const uint32_t worked_out = fresh_copy(plain.io)->cycles_to_next_timer_event();
    ASSERT_EQ(kept, worked_out);
    if (kept <= 5000) {
        ASSERT_EQ(first_overflow(plain.io, kept), kept);
    }
}

using Op = std::function<void(GbaBus&)>;

struct Case {
    const char* what;
    Op setup;   // timers as the writer finds them
    Op writer;  // what moves them
};

Op write16(uint32_t address, uint16_t value) {
    return [=](GbaBus& b) { b.write16(address, value); };
}
Op write32(uint32_t address, uint32_t value) {
    return [=](GbaBus& b) { b.write32(address, value); };
}
Op write8(uint32_t address, uint8_t value) {
    return [=](GbaBus& b) { b.write8(address, value); };
}
Op advance(uint32_t cycles) {
    return [=](GbaBus& b) { b.io.advance_timers(cycles); };
}
Op all(std::vector<Op> ops) {
    return [ops = std::move(ops)](GbaBus& b) {
        for (const Op& op : ops) op(b);
    };
}

// Timer 0 every 300 cycles, timer 1 counting its overflows, timer 2 at
// prescaler 64, timer 3 off.
Op three_running() {
    return all({write32(0x04000100, 0x00C0FED4), write32(0x04000104, 0x0084FFFC),
                write32(0x04000108, 0x0081FFF0), write32(0x0400010C, 0x0003FF00)});
}

// The state of another bus, loaded whole into the one the writer sees.
Op load_other_state() {
    return [](GbaBus& b) {
        auto other = make_bus();
        other->write32(0x04000108, 0x0080FF9C);
        other->io.advance_timers(37);
        const SnapshotWriter w = state_of(other->io);
        SnapshotReader r(w);
        ASSERT_TRUE(b.io.load_state(r));
    };
}

// DMA 3 copies one halfword from EWRAM into a timer register at once.
Op dma_writes(uint32_t address, uint16_t value) {
    return [=](GbaBus& b) {
        b.write16(0x02000000, value);
        b.write32(0x040000D4, 0x02000000);
        b.write32(0x040000D8, address);
        b.write16(0x040000DC, 1);
        b.write16(0x040000DE, 0x8000);
    };
}

TEST(TimerEvent, TheKeptNextOverflowFollowsEveryWriter) {
    const Case cases[] = {
        {"reload write to a running timer", three_running(), write16(0x04000100, 0xFF00)},
        // The register image keeps the reload value until the count moves.
        {"reload write to a prescaled timer", three_running(), write16(0x04000108, 0xFF00)},
        {"a stopped timer started", three_running(), write16(0x0400010E, 0x0080)},
        {"a timer started, then a cycle inside its start delay", three_running(),
         all({write16(0x0400010E, 0x0080), advance(1)})},
        // With only prescaled timers counting, steps short of every tick
        // take the short road; one in a start delay must not.
        {"a prescaled timer started beside another prescaled one", write32(0x04000108, 0x0081FFF0),
         write16(0x0400010E, 0x0082)},
        {"the nearest timer stopped", three_running(), write16(0x04000102, 0x0000)},
        {"the nearest timer stopped in its overflow cycle", all({three_running(), advance(299)}),
         write16(0x04000102, 0x0000)},
        {"a stopped timer started in its overflow cycle", three_running(),
         all({[](GbaBus& b) { b.io.timer_counter[3] = 0xFFFF; }, write16(0x0400010E, 0x00C0)})},
        {"prescaler changed while running", all({three_running(), advance(100)}),
         write16(0x0400010A, 0x0080)},
        {"prescaler made slower while running", three_running(), write16(0x04000102, 0x00C3)},
        {"count-up turned off", three_running(), write16(0x04000106, 0x0080)},
        {"count-up turned on", all({three_running(), write16(0x04000106, 0x0080)}),
         write16(0x04000106, 0x0084)},
        {"both halves in one word", three_running(), write32(0x04000108, 0x0080FFF8)},
        {"control's low byte alone", three_running(), write8(0x04000102, 0x81)},
        {"control's high byte alone", three_running(), write8(0x0400010B, 0x00)},
        {"an advance short of the overflow", three_running(), advance(250)},
        {"an advance onto the overflow", three_running(), advance(300)},
        {"an advance past several overflows and a cascade", three_running(), advance(1234)},
        {"every timer turned off", three_running(),
         all({write16(0x04000102, 0), write16(0x04000106, 0), write16(0x0400010A, 0)})},
        {"a timer started with every timer off", [](GbaBus&) {}, write32(0x0400010C, 0x0080FFE0)},
        {"state load", three_running(), load_other_state()},
        {"DMA writes a control", three_running(), dma_writes(0x04000102, 0x0000)},
        {"DMA writes a reload", three_running(), dma_writes(0x04000108, 0xFFFE)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto asked = make_bus();
        auto plain = make_bus();
        c.setup(*asked);
        c.setup(*plain);
        expect_kept_answer_holds(*asked, *plain, "before the writer");
        asked->io.advance_timers(7);
        plain->io.advance_timers(7);
        expect_kept_answer_holds(*asked, *plain, "the kept answer moved once");
        c.writer(*asked);
        c.writer(*plain);
        expect_kept_answer_holds(*asked, *plain, "after the writer");
        // Too few cycles for a prescaled tick.
        asked->io.advance_timers(3);
        plain->io.advance_timers(3);
        expect_kept_answer_holds(*asked, *plain, "a few cycles after the writer");
        // Stretches short of, onto and past the next overflow.
        std::mt19937 rng(7);
        for (int round = 0; round < 40; ++round) {
            const uint32_t next = asked->io.cycles_to_next_timer_event();
            uint32_t n = 1 + rng() % 700;
            if (round % 3 == 0 && next < 0x10000) n = next - (round % 2);
            if (n == 0) n = 1;
            asked->io.advance_timers(n);
            plain->io.advance_timers(n);
            expect_kept_answer_holds(*asked, *plain, "round " + std::to_string(round));
        }
    }
}

}  // namespace

// --- the first overflow that raises a request -------------------------------

// Pops of FIFO A until it wants DMA, popped one overflow at a time, against
// the sound unit's own count, from every fill and every byte of the word in
// the shift register.
TEST(TimerRequest, PopsBeforeAFifoWantsDataFollowThePops) {
    for (uint32_t words = 0; words <= 8; ++words) {
        for (uint32_t popped = 0; popped <= 4; ++popped) {
            SCOPED_TRACE("words " + std::to_string(words) + ", popped " + std::to_string(popped));
            auto bus = make_bus();
            bus->write16(0x04000084, 0x0080);  // sound on
            bus->write16(0x04000082, 0x0B00);  // FIFO A on timer 0, reset
            for (uint32_t w = 0; w < words; ++w) bus->write32(0x040000A0, 0x01020304u * (w + 1));
            for (uint32_t p = 0; p < popped; ++p) bus->apu.on_timer_overflow(0);
            const uint32_t expected = bus->apu.fifo_pops_before_want(0);
            uint32_t pops = 0;
            while (!bus->apu.fifo_wants_dma(0) && pops < 100) {
                bus->apu.on_timer_overflow(0);
                ++pops;
            }
            EXPECT_EQ(pops, expected);
        }
    }
}

// The cycle of the first overflow that raises a request on a bus built by
// `ops`, one cycle at a time and never asked: a timer interrupt, a sound DMA
// run, or a count-up timer leaving 0xFFFF; 0 when none comes within `limit`.
uint32_t first_request(const std::vector<Op>& ops, uint32_t limit) {
    auto probe = make_bus();
    for (const Op& op : ops) op(*probe);
    probe->io.store16(gba::io_reg::kIf, 0);
    for (uint32_t c = 1; c <= limit; ++c) {
        const uint64_t runs = probe->io.dma_runs[1] + probe->io.dma_runs[2];
        uint16_t before[4];
        for (int i = 0; i < 4; ++i) before[i] = probe->io.timer_counter[i];
        probe->io.advance_timers(1);
        if ((probe->io.interrupt_flags() & 0x0078) != 0) return c;
        if (probe->io.dma_runs[1] + probe->io.dma_runs[2] != runs) return c;
        for (int i = 1; i < 4; ++i) {
            const uint16_t control = probe->io.timer_control[i];
            const bool up = (control & 0x0084) == 0x0084;
            if (up && before[i] == 0xFFFF && probe->io.timer_counter[i] != 0xFFFF) return c;
        }
    }
    return 0;
}

// Sound on, the FIFOs reset, 256 bytes of samples in EWRAM for the DMA.
Op sound_on(uint16_t soundcnt_h) {
    return [=](GbaBus& b) {
        for (uint32_t a = 0; a < 0x400; a += 4) b.write32(0x02000000 + a, 0x11223344u + a);
        b.write16(0x04000084, 0x0080);
        b.write16(0x04000082, static_cast<uint16_t>(soundcnt_h | 0x8800));
    };
}
// DMA channel 1 or 2 feeding FIFO A or B with `cnt_h`.
Op fifo_dma(uint32_t channel, uint16_t cnt_h) {
    return [=](GbaBus& b) {
        const uint32_t base = 0x040000B0 + 12 * channel;
        b.write32(base, 0x02000000 + 0x200 * (channel - 1));
        b.write32(base + 4, 0x040000A0 + 4 * (channel - 1));
        b.write16(base + 10, cnt_h);
    };
}
constexpr uint16_t kSoundDma = 0xB600;  // enabled, sound timing, repeat, 32-bit

TEST(TimerRequest, TheKeptFirstRequestFollowsEveryWriter) {
    // Timer 0 every 100 cycles; FIFO A on timer 0 fed by DMA 1, four words
    // in it; FIFO B on timer 0 without a channel (it always wants data).
    const Op demo = all({sound_on(0x0000), fifo_dma(1, kSoundDma), write32(0x040000A0, 1),
                         write32(0x040000A0, 2), write32(0x040000A0, 3), write32(0x040000A0, 4),
                         write32(0x04000100, 0x0080FF9C)});
    const Case cases[] = {
        {"FIFO A fed, FIFO B without a channel", demo, advance(1)},
        {"both FIFOs fed on timer 0", all({demo, fifo_dma(2, kSoundDma)}), advance(1)},
        {"FIFO A fed on a prescaled timer", all({demo, write32(0x04000100, 0x0081FFFC)}),
         advance(1)},
        {"FIFO A on timer 1 counting cycles",
         all({sound_on(0x0400), fifo_dma(1, kSoundDma), write32(0x04000104, 0x0080FFC0)}),
         write32(0x040000A0, 5)},
        {"the timer interrupts", demo, write16(0x04000102, 0x00C0)},
        {"a count-up timer above, near its overflow", demo, write32(0x04000104, 0x0084FFFD)},
        {"a count-up timer above that interrupts", demo, write32(0x04000104, 0x00C4FFF0)},
        {"a DMA without 32-bit units answers no FIFO", demo, write16(0x040000C6, 0xB200)},
        {"the channel turned off", demo, write16(0x040000C6, 0x0000)},
        {"the channel turned on", all({demo, write16(0x040000C6, 0x0000)}),
         write16(0x040000C6, kSoundDma)},
        {"a channel without repeat turns itself off", demo, write16(0x040000C6, 0xB400)},
        {"the CPU writes FIFO A", demo, all({write32(0x040000A0, 9), write32(0x040000A0, 10)})},
        {"the CPU writes FIFO A while timer 1 interrupts first",
         all({demo, write32(0x04000104, 0x00C0FFF0)}),
         all({write32(0x040000A0, 9), write32(0x040000A0, 10)})},
        {"the CPU writes FIFO A past seven words, which empties it", demo,
         all({write32(0x040000A0, 5), write32(0x040000A0, 6), write32(0x040000A0, 7),
              write32(0x040000A0, 8)})},
        {"the CPU writes the eighth word into FIFO A, which empties it",
         all({demo, write32(0x040000A0, 5), write32(0x040000A0, 6), write32(0x040000A0, 7)}),
         write32(0x040000A0, 8)},
        {"the CPU writes FIFO B, which no channel feeds", demo, write32(0x040000A4, 9)},
        {"the CPU writes FIFO B while FIFO A's request comes first",
         all({demo, fifo_dma(2, kSoundDma), write32(0x040000A4, 1), write32(0x040000A4, 2),
              write32(0x040000A4, 3), write32(0x040000A4, 4), write32(0x040000A4, 5)}),
         all({write32(0x040000A4, 6), write32(0x040000A4, 7)})},
        {"the CPU writes FIFO A past FIFO B's later want",
         all({demo, fifo_dma(2, kSoundDma), write32(0x040000A4, 1), write32(0x040000A4, 2),
              write32(0x040000A4, 3), write32(0x040000A4, 4), write32(0x040000A4, 5),
              write32(0x040000A4, 6)}),
         all({write32(0x040000A0, 5), write32(0x040000A0, 6), write32(0x040000A0, 7)})},
        {"the CPU writes FIFO A past the carry that overflows a count-up timer above",
         all({demo, write32(0x04000104, 0x0084FFF8)}),
         all({write32(0x040000A0, 5), write32(0x040000A0, 6)})},
        {"the CPU writes FIFO A on timer 1 past FIFO B's want on timer 0",
         all({sound_on(0x0400), fifo_dma(1, kSoundDma), fifo_dma(2, kSoundDma),
              write32(0x040000A0, 1), write32(0x040000A0, 2), write32(0x040000A0, 3),
              write32(0x040000A0, 4), write32(0x040000A4, 1), write32(0x040000A4, 2),
              write32(0x040000A4, 3), write32(0x040000A4, 4), write32(0x040000A4, 5),
              write32(0x04000100, 0x0080FF38), write32(0x04000104, 0x0080FFB0)}),
         all({write32(0x040000A0, 5), write32(0x040000A4, 6), write32(0x040000A0, 6),
              write32(0x040000A0, 7)})},
        {"FIFO A reset", demo, write16(0x04000082, 0x0800)},
        {"FIFO A moved to timer 1", demo, write16(0x04000082, 0x0400)},
        {"FIFO A's timer stopped, timer 1 started", demo,
         all({write16(0x04000102, 0), write32(0x04000104, 0x0080FFF0)})},
        {"an 8-bit write of SOUNDCNT_H", demo, write8(0x04000083, 0x04)},
        {"state load", demo, load_other_state()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Op> ops = {c.setup};
        auto asked = make_bus();
        auto plain = make_bus();
        const auto apply = [&](const Op& op) {
            ops.push_back(op);
            op(*asked);
            op(*plain);
        };
        const auto check = [&](const std::string& when) {
            SCOPED_TRACE(when);
            ASSERT_EQ(state_of(asked->io), state_of(plain->io)) << "the two buses went apart";
            for (int fifo = 0; fifo < 2; ++fifo) {
                ASSERT_EQ(asked->apu.fifo_status(fifo).count, plain->apu.fifo_status(fifo).count);
            }
            const uint32_t kept = asked->io.cycles_to_next_timer_request();
            ASSERT_GE(kept, asked->io.cycles_to_next_timer_event());
            // Worked out from nothing on a bus that was never asked.
            auto fresh = make_bus();
            for (const Op& op : ops) op(*fresh);
            ASSERT_EQ(kept, fresh->io.cycles_to_next_timer_request());
            const uint32_t first = first_request(ops, 3000);
            if (kept <= 3000) {
                ASSERT_EQ(first, kept);
            } else {
                ASSERT_EQ(first, 0u) << "a request before the kept answer";
            }
        };
        c.setup(*asked);
        c.setup(*plain);
        check("before the writer");
        apply(advance(3));
        check("the kept answer moved once");
        apply(c.writer);
        check("after the writer");
        std::mt19937 rng(11);
        for (int round = 0; round < 12; ++round) {
            const uint32_t next = asked->io.cycles_to_next_timer_request();
            uint32_t n = 1 + rng() % 400;
            if (round % 3 == 0 && next < 0x10000) n = next - (round % 2);
            if (n == 0) n = 1;
            apply(advance(n));
            check("round " + std::to_string(round));
        }
        // Onto the next overflow each time, as a walk between device events
        // takes them: the ones that are the request among them.
        for (int round = 0; round < 8; ++round) {
            const uint32_t next = asked->io.cycles_to_next_timer_event();
            apply(advance(next < 0x10000 ? next : 1 + rng() % 400));
            check("onto an overflow, round " + std::to_string(round));
        }
    }
}

// While the CPU is halted the owner steps the DMA transfers: an overflow
// that asks a FIFO's channel only arms it, and the FIFO goes on wanting at
// the overflows after it until the words come. Walked from overflow to
// overflow (the halted walk's steps), the kept request is at each the one
// worked out afresh from the same state, whether the overflow was the
// request or not, and after the words come (written as the transfer writes
// them, one after another).
TEST(TimerRequest, TheKeptRequestPastAFifoWantIsTheOneWorkedOut) {
    const Op fed_a = all({sound_on(0x0000), fifo_dma(1, kSoundDma), write32(0x040000A0, 1),
                          write32(0x040000A0, 2), write32(0x04000100, 0x0080FF9C)});
    const Case cases[] = {
        {"FIFO A on timer 0", fed_a, advance(1)},
        {"both FIFOs on timer 0", all({fed_a, fifo_dma(2, kSoundDma), write32(0x040000A4, 1)}),
         advance(1)},
        {"FIFO B on timer 1, nearer",
         all({fed_a, write16(0x04000082, 0x4000), fifo_dma(2, kSoundDma),
              write32(0x04000104, 0x0080FFC0)}),
         advance(1)},
        {"the FIFO's timer interrupts", fed_a, write16(0x04000102, 0x00C0)},
        {"a count-up timer above, carried over soon", fed_a, write32(0x04000104, 0x0084FFFA)},
        {"a prescaled timer", fed_a, write32(0x04000100, 0x0081FFFC)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto bus = make_bus();
        gba::set_dma_stepped_io(&bus->io);
        c.setup(*bus);
        c.writer(*bus);
        for (int round = 0; round < 40; ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            const uint32_t next = bus->io.cycles_to_next_timer_event();
            ASSERT_LT(next, 0x10000u);
            bus->io.advance_timers(next);
            // The words of the transfer the overflows asked for, now and then.
            if (round % 7 == 6) {
                for (uint32_t w = 0; w < 4; ++w) bus->io.write_sound_fifo(0xA0, 0x10203040u + w);
            }
            const uint32_t kept = bus->io.cycles_to_next_timer_request();
            bus->io.forget_timer_event();
            ASSERT_EQ(kept, bus->io.cycles_to_next_timer_request());
        }
        ASSERT_NE(bus->io.dma_armed, 0u) << "no overflow asked for the words";
        gba::set_dma_stepped_io(nullptr);
    }
}

SnapshotWriter sound_state_of(const gba::GbaApu& apu) {
    SnapshotWriter w;
    apu.save_state(w);
    return w;
}

// A bus whose kept answers were asked for and one never asked hold the same
// timers, sound unit and DMA runs, and the asked one's kept next overflow is
// the one worked out from nothing.
void expect_buses_alike(const GbaBus& asked, const GbaBus& plain) {
    ASSERT_EQ(state_of(asked.io), state_of(plain.io)) << "the two buses went apart";
    ASSERT_EQ(sound_state_of(asked.apu), sound_state_of(plain.apu));
    for (int ch = 0; ch < 4; ++ch) ASSERT_EQ(asked.io.dma_runs[ch], plain.io.dma_runs[ch]);
    ASSERT_EQ(asked.io.cycles_to_next_timer_event(),
              fresh_copy(plain.io)->cycles_to_next_timer_event());
}

// A sound DMA transfer's four words written at once leave what four writes
// one after another leave (the FIFO's words and positions, the I/O block,
// the kept request) and what a bus never asked works out, from every fill
// that takes four words, every byte left of the word in play and every
// write position the ring can start from; a fill that would overrun the
// queue is refused and changes nothing.
TEST(TimerRequest, FourFifoWordsAtOnceLeaveWhatFourWritesLeave) {
    const uint32_t words[4] = {0x80FF017Fu, 0x11223344u, 0xFEDCBA98u, 0x00000001u};
    for (uint32_t fifo = 0; fifo < 2; ++fifo) {
        // FIFO A on timer 0 every 100 cycles, FIFO B on timer 1 every 64;
        // only the one written is fed by its DMA channel, so the request is
        // its own.
        const Op fed = all({sound_on(0x4000), fifo_dma(1 + fifo, kSoundDma),
                            write32(0x04000100, 0x0080FF9C), write32(0x04000104, 0x0080FFC0)});
        const uint32_t address = 0x040000A0 + 4 * fifo;
        for (uint32_t start = 0; start < 8; ++start) {
            for (uint32_t held = 0; held <= 5; ++held) {
                for (uint32_t popped = 0; popped <= 3; ++popped) {
                    const uint32_t queued = held - (popped > 0 && held > 0 ? 1 : 0);
                    if (queued > 4) continue;
                    SCOPED_TRACE("FIFO " + std::to_string(fifo) + ", start " +
                                 std::to_string(start) + ", held " + std::to_string(held) +
                                 ", popped " + std::to_string(popped));
                    // `start` words played through moves the ring's positions on;
                    // then `held` words, `popped` of their bytes played.
                    const Op filled = all({fed, [=](GbaBus& b) {
                                               for (uint32_t w = 0; w < start; ++w)
                                                   b.write32(address, 0x01010101u * (w + 1));
                                               for (uint32_t p = 0; p < 4 * start; ++p)
                                                   b.apu.on_timer_overflow(fifo);
                                               for (uint32_t w = 0; w < held; ++w)
                                                   b.write32(address, 0x21436587u + w);
                                               for (uint32_t p = 0; p < popped; ++p)
                                                   b.apu.on_timer_overflow(fifo);
                                           }});
                    auto at_once = make_bus();
                    auto one_by_one = make_bus();
                    auto never_asked = make_bus();
                    filled(*at_once);
                    filled(*one_by_one);
                    filled(*never_asked);
                    ASSERT_EQ(at_once->apu.fifo_status(static_cast<int>(fifo)).count, queued);
                    // Both keep a request from before the words.
                    at_once->io.cycles_to_next_timer_request();
                    one_by_one->io.cycles_to_next_timer_request();
                    const SnapshotWriter io_before = state_of(at_once->io);
                    const SnapshotWriter sound_before = sound_state_of(at_once->apu);
                    const bool taken =
                        at_once->io.write_sound_fifo_words(address - 0x04000000, words);
                    if (queued > 3) {
                        ASSERT_FALSE(taken);
                        ASSERT_EQ(state_of(at_once->io), io_before);
                        ASSERT_EQ(sound_state_of(at_once->apu), sound_before);
                        continue;
                    }
                    ASSERT_TRUE(taken);
                    for (const uint32_t word : words) {
                        one_by_one->io.write_sound_fifo(address - 0x04000000, word);
                        never_asked->io.write_sound_fifo(address - 0x04000000, word);
                    }
                    ASSERT_EQ(state_of(at_once->io), state_of(one_by_one->io));
                    ASSERT_EQ(sound_state_of(at_once->apu), sound_state_of(one_by_one->apu));
                    const uint32_t kept = at_once->io.cycles_to_next_timer_request();
                    ASSERT_EQ(kept, one_by_one->io.cycles_to_next_timer_request());
                    ASSERT_EQ(kept, never_asked->io.cycles_to_next_timer_request());
                }
            }
        }
    }
}

// --- an advance that ends exactly at the next overflow ------------------------

// A stretch that ends at the next overflow may take that overflow alone;
// whatever the timers, it leaves what the full advance leaves: the I/O block
// (counts, interrupt flags, DMA), the sound unit's FIFOs and the next answer.
TEST(TimerEvent, AnAdvanceOntoTheNextOverflowLeavesWhatTheFullAdvanceLeaves) {
    const Op demo = all({sound_on(0x0000), fifo_dma(1, kSoundDma), write32(0x040000A0, 1),
                         write32(0x04000100, 0x0080FF9C)});
    // A sound DMA on timer 0's overflows whose destination is a timer's
    // registers: each run writes `word` there (a reload and a control).
    const auto dma_into_timer = [](uint32_t timer_address, uint32_t word) {
        return all({sound_on(0x0000),
                    [=](GbaBus& b) {
                        for (uint32_t a = 0; a < 0x400; a += 4)
                            b.write32(0x02000000 + a, word + (a & 0x3C));
                    },
                    write32(0x040000BC, 0x02000000), write32(0x040000C0, timer_address),
                    write16(0x040000C6, kSoundDma), write32(0x04000100, 0x0080FFB0)});
    };
    struct Timers {
        const char* what;
        Op setup;
    };
    const Timers cases[] = {
        {"one timer that interrupts", write32(0x04000100, 0x00C0FF00)},
        {"one prescaled timer", write32(0x04000104, 0x0082FFF0)},
        {"the higher of two timers nearer, the lower one at times",
         all({write32(0x04000100, 0x0080FED4), write32(0x04000108, 0x00C0FFC0)})},
        {"two timers overflowing in the same cycle",
         all({write32(0x04000100, 0x00C0FF9C), write32(0x04000104, 0x00C0FFCE)})},
        {"a timer started at 0xFFFF, its first period one tick",
         all({write16(0x04000100, 0xFFFF), write16(0x04000102, 0x00C0)})},
        {"a prescaler made faster while running",
         all({write32(0x04000100, 0x0083FFFD), advance(1500), write16(0x04000102, 0x00C0)})},
        {"a count-up timer above the last counting timer",
         all({write32(0x04000100, 0x0080FFF0), write32(0x04000104, 0x00C4FFFE)})},
        {"three timers, a count-up one among them", three_running()},
        {"FIFO A fed by DMA on timer 0, FIFO B without a channel", demo},
        {"FIFO A fed by DMA on timer 1, timer 0 running too",
         all({sound_on(0x0400), fifo_dma(1, kSoundDma), write32(0x04000100, 0x0080FF00),
              write32(0x04000104, 0x0080FFC0)})},
        {"a sound DMA giving the overflowing timer another prescaler",
         dma_into_timer(0x04000100, 0x00C1FF00)},
        {"a sound DMA starting the timer above", dma_into_timer(0x04000104, 0x0080FFC0)},
    };
    for (const Timers& c : cases) {
        SCOPED_TRACE(c.what);
        auto asked = make_bus();
        auto plain = make_bus();
        c.setup(*asked);
        c.setup(*plain);
        std::mt19937 rng(5);
        for (int round = 0; round < 60; ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            const uint32_t next = asked->io.cycles_to_next_timer_event();
            // Mostly onto the next overflow; now and then a stretch short of it.
            uint32_t n = next;
            if (round % 5 == 4 && next > 1) n = 1 + rng() % (next - 1);
            if (n > 100000) n = 1 + rng() % 1000;
            asked->io.advance_timers(n);
            plain->io.advance_timers(n);
            ASSERT_NO_FATAL_FAILURE(expect_buses_alike(*asked, *plain));
        }
    }
}

// Timers started together on one prescaler overflow in the same cycle at
// times (every fourth overflow of a timer four times as fast, say). A
// stretch onto such an overflow takes the overflowing timers together and
// keeps the next overflow; walking from overflow to overflow, with the sound
// DMA run at once or stepped (only armed), it leaves what the full advance
// leaves, and the kept next overflow and first request are the ones worked
// out from nothing.
TEST(TimerEvent, OverflowsInTheSameCycleKeepTheAnswersWorkedOutFromNothing) {
    const Op fed_a = all({sound_on(0x0000), fifo_dma(1, kSoundDma), write32(0x040000A0, 1)});
    const Op fed_b = all({sound_on(0x4000), fifo_dma(2, kSoundDma), write32(0x040000A4, 1)});
    // A sound DMA on timer 1's overflows whose destination is timer 2's
    // registers: its first run stops timer 2, in the cycle both overflow.
    const Op fed_into_timer_2 =
        all({sound_on(0x0400),
             [](GbaBus& b) {
                 for (uint32_t a = 0; a < 0x400; a += 4)
                     b.write32(0x02000000 + a, 0x0000FF00 + (a & 0x3C));
             },
             write32(0x040000BC, 0x02000000), write32(0x040000C0, 0x04000108),
             write16(0x040000C6, kSoundDma)});
    const Case cases[] = {
        {"FIFO A on timer 0, timer 1 interrupting at its every fourth overflow", fed_a,
         all({write32(0x04000100, 0x0081FFFC), write32(0x04000104, 0x00C1FFF0)})},
        {"FIFO B on timer 1, timer 0 interrupting at its every other overflow", fed_b,
         all({write32(0x04000100, 0x00C0FF9C), write32(0x04000104, 0x0080FFCE)})},
        {"both FIFOs fed, neither timer interrupting",
         all({fed_a, write16(0x04000082, 0xC800), fifo_dma(2, kSoundDma), write32(0x040000A4, 1)}),
         all({write32(0x04000100, 0x0080FFCE), write32(0x04000104, 0x0080FF9C)})},
        {"a count-up timer above the pair, overflowed by the higher one", fed_a,
         all({write32(0x04000100, 0x0080FFCE), write32(0x04000104, 0x0080FF9C),
              write32(0x04000108, 0x00C4FFFD)})},
        {"three timers, the lowest one off", fed_b,
         all({write32(0x04000104, 0x0080FFCE), write32(0x04000108, 0x00C0FF9C),
              write32(0x0400010C, 0x00C0FF38)})},
        {"four timers, a prescaled pair below an unprescaled pair", fed_a,
         all({write32(0x04000100, 0x0081FFFE), write32(0x04000104, 0x00C1FFFC),
              write32(0x04000108, 0x0080FF80), write32(0x0400010C, 0x00C0FF00)})},
        {"a sound DMA on the lower timer of the pair stopping the higher one", fed_into_timer_2,
         all({write32(0x04000104, 0x0080FF9C), write32(0x04000108, 0x00C0FF9C)})},
    };
    for (const bool stepped : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (stepped ? ", DMA stepped" : ", DMA at once"));
            auto asked = make_bus();
            auto plain = make_bus();
            for (GbaBus* b : {asked.get(), plain.get()}) {
                c.setup(*b);
                c.writer(*b);
            }
            for (int round = 0; round < 80; ++round) {
                SCOPED_TRACE("round " + std::to_string(round));
                const uint32_t next = asked->io.cycles_to_next_timer_event();
                ASSERT_LT(next, 0x10000u);
                // The request is asked for too, so that its kept answer is
                // moved on by the stretch.
                asked->io.cycles_to_next_timer_request();
                if (stepped) gba::set_dma_stepped_io(&asked->io);
                asked->io.advance_timers(next);
                if (stepped) gba::set_dma_stepped_io(&plain->io);
                plain->io.advance_timers(next);
                if (stepped) gba::set_dma_stepped_io(nullptr);
                ASSERT_NO_FATAL_FAILURE(expect_buses_alike(*asked, *plain));
                plain->io.forget_timer_event();
                ASSERT_EQ(asked->io.cycles_to_next_timer_request(),
                          plain->io.cycles_to_next_timer_request());
                plain->io.forget_timer_event();
                // Interrupts acknowledged, so that the next ones show.
                asked->io.store16(gba::io_reg::kIf, 0);
                plain->io.store16(gba::io_reg::kIf, 0);
            }
            EXPECT_NE(plain->io.dma_runs[1] + plain->io.dma_runs[2], 0u) << "no FIFO asked";
        }
    }
}
