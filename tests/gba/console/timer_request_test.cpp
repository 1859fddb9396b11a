// The timers' share of the device clock's step bound: the first overflow that
// raises an interrupt, a cascade or a sound DMA request, with the FIFO pops
// before it passed inside steps at their own cycles.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "gba/console/gba_console.h"

namespace {

constexpr uint32_t kNone = 0xFFFFFFFFu;

struct TimerSetup {
    uint16_t reload0 = 0, control0 = 0;
    uint16_t reload1 = 0, control1 = 0;
    uint16_t reload2 = 0, control2 = 0;
    uint16_t soundcnt_h = 0;
    uint32_t words_a = 0;
    uint32_t words_b = 0;
    bool dma = false;  // channels 1 and 2 feed FIFO A and B
    uint16_t soundbias = 0x0200;
};

std::unique_ptr<gba::GbaConsole> make_console(const TimerSetup& s) {
    auto console = std::make_unique<gba::GbaConsole>();
    gba::GbaBus& bus = console->bus;
    bus.write16(0x04000084, 0x0080);
    bus.write16(0x04000088, s.soundbias);
    bus.write16(0x04000082, s.soundcnt_h);
    for (uint32_t w = 0; w < s.words_a; ++w) bus.write32(0x040000A0, 0x01020304u * (w + 1));
    for (uint32_t w = 0; w < s.words_b; ++w) bus.write32(0x040000A4, 0x05060708u * (w + 1));
    if (s.dma) {
        for (uint32_t ch = 0; ch < 2; ++ch) {
            const uint32_t base = 0x040000BC + 12 * ch;
            bus.write32(base, 0x02000000 + 0x1000 * ch);
            bus.write32(base + 4, 0x040000A0 + 4 * ch);
            bus.write16(base + 10, 0xB600);  // sound DMA, repeat, 32-bit
        }
    }
    const uint16_t reloads[3] = {s.reload0, s.reload1, s.reload2};
    const uint16_t controls[3] = {s.control0, s.control1, s.control2};
    for (uint32_t i = 0; i < 3; ++i) bus.write16(0x04000100 + 4 * i, reloads[i]);
    // Count-up timers first, so that the timer below starts last.
    for (int i = 2; i >= 0; --i) bus.write16(0x04000102 + 4 * i, controls[i]);
    bus.io.store16(gba::io_reg::kIf, 0);
    return console;
}

// Cycles until the first timer interrupt or sound DMA request (a console
// alone runs the transfer at once), walking one cycle at a time; kNone when
// none comes in `limit` cycles.
uint32_t first_request(gba::GbaConsole& console, uint32_t limit) {
    const uint16_t timer_bits =
        gba::kIrqTimer0 | (gba::kIrqTimer0 << 1) | (gba::kIrqTimer0 << 2) | (gba::kIrqTimer0 << 3);
    const gba::GbaIo& io = console.bus.io;
    const uint64_t runs = io.dma_runs[1] + io.dma_runs[2];
    for (uint32_t c = 1; c <= limit; ++c) {
        console.advance(1);
        if ((io.interrupt_flags() & timer_bits) != 0 || io.dma_runs[1] + io.dma_runs[2] != runs)
            return c;
    }
    return kNone;
}

// Every case but the cascade names the request exactly; the cascade ends a
// step at each overflow below it, whether the timer above overflows or not.
TEST(TimerRequest, NamesTheFirstOverflowThatRaisesARequest) {
    struct Case {
        const char* what;
        TimerSetup setup;
        bool exact = true;  // else the bound may come first (a cascade counts whole)
    };
    constexpr uint16_t kOn = 0x0080, kIrq = 0x0040, kCountUp = 0x0004;
    // FIFO A alone on timer 0 parks B on timer 1 (off in those cases).
    constexpr uint16_t kAOnTimer0 = 0x4300, kBothOnTimer0 = 0x3300, kBOnTimer1 = 0x7300;
    const Case cases[] = {
        {"FIFO A full on timer 0", {0xFF00, kOn, 0, 0, 0, 0, kAOnTimer0, 8, 0, true}},
        {"FIFO A at five words", {0xFF00, kOn, 0, 0, 0, 0, kAOnTimer0, 5, 0, true}},
        {"FIFO A at four words", {0xFF00, kOn, 0, 0, 0, 0, kAOnTimer0, 4, 0, true}},
        {"FIFO A wanting already", {0xFF00, kOn, 0, 0, 0, 0, kAOnTimer0, 3, 0, true}},
        {"both FIFOs on timer 0, B emptier", {0xFFC0, kOn, 0, 0, 0, 0, kBothOnTimer0, 8, 5, true}},
        {"B on a slower timer 1 comes first",
         {0xFF00, kOn, 0xFE00, kOn, 0, 0, kBOnTimer1, 8, 4, true}},
        {"A on a faster timer 0 comes first",
         {0xFF80, kOn, 0xFE00, kOn, 0, 0, kBOnTimer1, 7, 8, true}},
        {"timer 0's interrupt before any want",
         {0xFF00, kOn | kIrq, 0, 0, 0, 0, kAOnTimer0, 8, 0, true}},
        {"timer 0 cascades into timer 1",
         {0xFF00, kOn, 0xFFF0, kOn | kCountUp | kIrq, 0, 0, kAOnTimer0, 8, 0, true},
         false},
        {"prescaled by 64", {0xFFF0, kOn | 1, 0, 0, 0, 0, kAOnTimer0, 5, 0, true}},
        {"timer 2's interrupt among quiet pops",
         {0xFF00, kOn, 0, 0, 0xF000, kOn | kIrq, kAOnTimer0, 8, 0, true}},
        {"timer 1 pops nothing: only timer 0's FIFO counts",
         {0xFF00, kOn, 0xFFE0, kOn, 0, 0, kBothOnTimer0, 6, 8, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto console = make_console(c.setup);
        const uint32_t predicted = gba::cycles_to_next_timer_request(console->bus);
        ASSERT_NE(predicted, kNone);
        const uint32_t first = first_request(*console, predicted + 8192);
        if (c.exact) {
            EXPECT_EQ(predicted, first);
        } else {
            ASSERT_NE(first, kNone);
            EXPECT_LE(predicted, first);
        }
    }
}

TEST(TimerRequest, OverflowsThatRaiseNothingAreNoBound) {
    struct Case {
        const char* what;
        TimerSetup setup;
    };
    constexpr uint16_t kOn = 0x0080;
    const Case cases[] = {
        {"timer 2 free-running", {0, 0, 0, 0, 0xFF00, kOn, 0x0300, 0, 0, true}},
        {"timer 1 with no FIFO", {0, 0, 0xFF00, kOn, 0, 0, 0x3300, 0, 0, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto console = make_console(c.setup);
        EXPECT_EQ(gba::cycles_to_next_timer_request(console->bus), kNone);
        EXPECT_EQ(first_request(*console, 4096), kNone);
    }
}

// FIFO samples of a stretch walked whole (quiet pops inside its steps) and a
// cycle at a time, at the fastest rate so that every pop lands in a sample
// slot of its own: a pop run with the sample clock anywhere but at its own
// cycle moves a value to another slot.
std::vector<gba::ApuSampleCapture> fifo_samples(uint32_t chunk) {
    TimerSetup s;
    s.reload0 = static_cast<uint16_t>(0x10000 - 71);
    s.control0 = 0x0080;
    s.soundcnt_h = 0x3300;  // both FIFOs on timer 0
    s.words_a = 8;
    s.words_b = 8;
    s.soundbias = 0xC200;
    auto console = make_console(s);
    const uint32_t quiet = gba::cycles_to_next_timer_request(console->bus);
    EXPECT_GT(quiet, 71u * 16) << "sixteen quiet pops";
    for (uint32_t left = quiet; left > 0;) {
        const uint32_t n = left < chunk ? left : chunk;
        console->advance(n);
        left -= n;
    }
    console->advance(gba::kApuCyclesPerEvent);  // the last event out
    const gba::GbaApu& apu = console->bus.apu;
    std::vector<gba::ApuSampleCapture> out(apu.state().samples_generated);
    uint64_t first = 0;
    out.resize(apu.read_sample_capture(0, out.size(), out.data(), &first));
    return out;
}

TEST(TimerRequest, QuietPopsPlayAtTheirOwnCycle) {
    const std::vector<gba::ApuSampleCapture> by_cycle = fifo_samples(1);
    ASSERT_GT(by_cycle.size(), 16u);
    const std::vector<gba::ApuSampleCapture> whole = fifo_samples(0xFFFFFFFFu);
    ASSERT_EQ(whole.size(), by_cycle.size());
    for (size_t i = 0; i < whole.size(); ++i) {
        ASSERT_EQ(whole[i].direct_a, by_cycle[i].direct_a) << "sample " << i;
        ASSERT_EQ(whole[i].direct_b, by_cycle[i].direct_b) << "sample " << i;
        ASSERT_EQ(whole[i].mixed, by_cycle[i].mixed) << "sample " << i;
    }
}

}  // namespace
