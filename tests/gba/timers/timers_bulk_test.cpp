// The bulk advance: advancing the timers by n cycles at once leaves the
// counters, prescalers, register images and interrupt requests exactly as n
// advances of one cycle do, for every prescaler, cascades and timers that are
// off between counting ones; and the next-event bound is the cycle of the
// first overflow that can be seen (interrupt requested there, not before).

#include <gtest/gtest.h>

#include <random>

#include "gba/io/gba_io.h"

namespace {

using gba::GbaIo;

// Random controls and counts: timers near their overflow, some counting up,
// some off, some interrupting.
void random_timers(GbaIo& io, std::mt19937& rng) {
    for (uint32_t i = 0; i < 4; ++i) {
        const uint16_t reload = static_cast<uint16_t>(0x10000u - 2 - rng() % 300);
        uint16_t control = static_cast<uint16_t>(rng() % 4);
        if (i > 0 && rng() % 3 == 0) control |= 0x0004;  // count up
        if (rng() % 2 == 0) control |= 0x0040;           // interrupt on overflow
        if (rng() % 5 != 0) control |= 0x0080;           // enabled
        io.write32(0x100 + 4 * i, static_cast<uint32_t>(control) << 16 | reload);
    }
}

bool same_timers(const GbaIo& a, const GbaIo& b) {
    for (int i = 0; i < 4; ++i) {
        if (a.timer_counter[i] != b.timer_counter[i] || a.timer_accum[i] != b.timer_accum[i] ||
            a.load16(0x100 + 4 * i) != b.load16(0x100 + 4 * i)) {
            return false;
        }
    }
    return a.interrupt_flags() == b.interrupt_flags();
}

TEST(TimersBulk, OneAdvanceEqualsOneCycleAtATime) {
    for (uint32_t seed = 1; seed <= 60; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        GbaIo bulk;
        GbaIo walk;
        random_timers(bulk, rng);
        std::mt19937 same(seed);
        random_timers(walk, same);
        for (int round = 0; round < 40; ++round) {
            const uint32_t n = 1 + rng() % 3000;
            bulk.advance_timers(n);
            for (uint32_t c = 0; c < n; ++c) walk.advance_timers(1);
            ASSERT_TRUE(same_timers(bulk, walk)) << "round " << round << " n " << n;
        }
    }
}

// A timer counting cycles overflowed in the last cycle when its count left
// 0xFFFF (no reload value is 0xFFFF here).
bool own_overflow(const GbaIo& io, const uint16_t before[4]) {
    for (int i = 0; i < 4; ++i) {
        const uint16_t control = io.timer_control[i];
        const bool own = (control & 0x0080) != 0 && !(i > 0 && (control & 0x0004) != 0);
        if (own && before[i] == 0xFFFF && io.timer_counter[i] != 0xFFFF) return true;
    }
    return false;
}

TEST(TimersBulk, TheNextEventIsTheFirstOverflow) {
    for (uint32_t seed = 1; seed <= 200; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        GbaIo io;
        random_timers(io, rng);
        io.advance_timers(rng() % 5000);
        const uint32_t next = io.cycles_to_next_timer_event();
        if (next == 0xFFFFFFFFu) continue;
        ASSERT_GE(next, 1u);
        uint32_t first = 0;
        for (uint32_t c = 1; c <= next && first == 0; ++c) {
            uint16_t before[4];
            for (int i = 0; i < 4; ++i) before[i] = io.timer_counter[i];
            io.advance_timers(1);
            if (own_overflow(io, before)) first = c;
        }
        ASSERT_EQ(first, next);
    }
}

}  // namespace
