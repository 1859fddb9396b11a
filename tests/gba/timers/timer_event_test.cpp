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
