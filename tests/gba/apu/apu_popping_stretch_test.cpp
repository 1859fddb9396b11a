// A stretch of timer overflows run at once (advance_popping) must leave what
// the same overflows one at a time leave: the state, the FIFOs' slots, every
// capture record and the output. The table covers the rate of two samples an
// event and one of more, FIFO weights that never reach the output's limit and
// ones that do, a FIFO on another timer whose slots hold one value or two, an
// event begun before the stretch (a catch-up), FIFOs that run dry, overflows
// on an event's first cycle and in its second sample, a FIFO left alone
// holding a value it played (FIFO B on timer 1, or A), the output ring
// overrunning in the middle of the stretch, and odd counts of samples made
// and write positions (as a loaded state may hold) crossing both rings' ends.
// With a FIFO held, it also covers several events before the first overflow,
// several between two, and even counts crossing both rings' ends.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "apu_test_support.h"

namespace {

using namespace apu_test;

struct StretchCase {
    const char* name;
    uint16_t soundbias;
    uint16_t soundcnt_h;
    uint32_t first;
    uint32_t period;
    uint32_t count;
    bool catch_up;                // a register write makes the event's first sample first
    bool pop_b;                   // FIFO B (timer 1) pops once into the event's second sample
    uint32_t fill_events;         // events run before the stretch, none drained
    bool odd_near_ends = false;   // odd counts a few samples short of the rings' ends
    uint32_t after_pop = 0;       // cycles run after FIFO B's pop (pop_b), before the rest
    bool even_near_ends = false;  // even counts a few samples short of the rings' ends
};

class PoppingStretch : public testing::TestWithParam<StretchCase> {};

// Master on, the case's mix and rate, seven words queued in each FIFO whose
// bytes reach both ends of the range.
void set_up(gba::GbaApu& apu, const StretchCase& c) {
    apu.write8(kSoundCntX, 0x80);
    apu.write16(kSoundCntH, c.soundcnt_h);
    apu.write16(kSoundBias, c.soundbias);
    for (uint32_t k = 0; k < 7; ++k) {
        apu.write32(kFifoA, 0x80'7F'81'7Eu ^ (k * 0x01'02'03'04u));
        apu.write32(kFifoB, 0x80'7F'81'7Eu ^ (k * 0x04'03'02'01u));
    }
    apu.advance(1024);
    drain_all(apu);
    apu.advance(c.fill_events * 1024);
    if (c.pop_b) {
        apu.advance(600);
        apu.on_timer_overflow(1);
        apu.advance(c.after_pop);
    }
    if (c.catch_up) {
        apu.advance(c.pop_b ? 200 : 700);
        apu.write8(kSoundBias, static_cast<uint8_t>(c.soundbias));
    }
    if (c.odd_near_ends || c.even_near_ends) {
        const uint32_t short_of_end = c.odd_near_ends ? 5 : 6;
        gba::ApuState& s = apu.state_for_restore();
        s.samples_generated = gba::kApuCaptureRingSize - short_of_end;
        s.output_ring.write_pos = gba::kApuOutputRingSize - short_of_end;
        s.output_ring.read_pos = s.output_ring.write_pos;
    }
}

TEST_P(PoppingStretch, LeavesWhatOverflowsOneAtATimeLeave) {
    const StretchCase& c = GetParam();
    gba::GbaApu bulk;
    gba::GbaApu steps;
    set_up(bulk, c);
    set_up(steps, c);
    ASSERT_EQ(saved(bulk), saved(steps));
    if (c.catch_up) {
        ASSERT_GT(bulk.state().event_produced, 0u);
    }
    const uint64_t start = bulk.state().samples_generated;
    const size_t unread_before = bulk.state().output_ring.unread();

    bulk.advance_popping(c.first, c.period, c.count, 0);
    steps.advance(c.first);
    steps.on_timer_overflow(0);
    for (uint32_t k = 1; k < c.count; ++k) {
        steps.advance(c.period);
        steps.on_timer_overflow(0);
    }

    const uint64_t made = bulk.state().samples_generated - start;
    ASSERT_GT(made, 0u);
    if (c.fill_events != 0) {
        // The ring overran in the stretch, not before it.
        ASSERT_LT(unread_before, gba::kApuOutputRingSize - 1);
        ASSERT_GT(unread_before + made, gba::kApuOutputRingSize - 1);
    }
    if (c.odd_near_ends) {
        // Both rings' ends fell inside the stretch.
        ASSERT_GT(made, 5u);
        ASSERT_LT(bulk.state().output_ring.write_pos, gba::kApuOutputRingSize - 5);
    }
    EXPECT_EQ(saved(bulk), saved(steps));
    for (int f = 0; f < 2; ++f) {
        const gba::ApuFifoStatus x = bulk.fifo_status(f);
        const gba::ApuFifoStatus y = steps.fifo_status(f);
        EXPECT_EQ(std::memcmp(x.samples, y.samples, sizeof x.samples), 0) << "fifo " << f;
        EXPECT_EQ(x.count, y.count) << "fifo " << f;
        EXPECT_EQ(x.bytes_remaining, y.bytes_remaining) << "fifo " << f;
    }
    EXPECT_EQ(bulk.state().output_ring.read_pos, steps.state().output_ring.read_pos);
    EXPECT_EQ(bulk.state().cycle_accumulator, steps.state().cycle_accumulator);

    std::vector<gba::ApuSampleCapture> got(made), want(made);
    uint64_t first = 0;
    ASSERT_EQ(bulk.read_sample_capture(start, made, got.data(), &first), made);
    ASSERT_EQ(steps.read_sample_capture(start, made, want.data(), &first), made);
    bool clamped = false;
    for (uint64_t i = 0; i < made; ++i) {
        EXPECT_EQ(std::memcmp(&got[i], &want[i], sizeof got[i]), 0) << "sample " << i;
        clamped = clamped || got[i].mixed == 32'767 || got[i].mixed == -32'767;
    }
    // Full volume on both sides of both FIFOs reaches the output's limit.
    if ((c.soundcnt_h & 0x330C) == 0x330C) {
        EXPECT_TRUE(clamped);
    }

    for (int run = 0; run < 3; ++run) {
        std::vector<int16_t> a(gba::kApuOutputRingSize), b(gba::kApuOutputRingSize);
        uint32_t rate_a = 0, rate_b = 0;
        a.resize(bulk.drain_output(a.data(), a.size(), &rate_a));
        b.resize(steps.drain_output(b.data(), b.size(), &rate_b));
        EXPECT_EQ(a, b) << "run " << run;
        EXPECT_EQ(rate_a, rate_b) << "run " << run;
    }
}

// SOUNDCNT_H: 0x3300 both FIFOs at half volume on both sides and timer 0
// (weights 2 + 2); 0x330C the same at full volume (4 + 4); 0x7300 FIFO B on
// timer 1; 0x3304 FIFO A at full volume (4 + 2, past the limit's bound).
const StretchCase kStretchCases[] = {
    {"HalfAPopPerEvent", 0x0200, 0x3300, 300, 1000, 40, false, false, 0},
    {"FullClampsAPopPerEvent", 0x0200, 0x330C, 300, 1000, 40, false, false, 0},
    {"FullAHalfB", 0x0200, 0x3304, 300, 1000, 40, false, false, 0},
    {"PopsInBothSlots", 0x0200, 0x3300, 1, 256, 70, false, false, 0},
    {"EventsBetweenPops", 0x0200, 0x330C, 1023, 3000, 12, false, false, 0},
    {"OnTheEventsFirstCycle", 0x0200, 0x3300, 1024, 2048, 20, false, false, 0},
    {"InTheSecondSample", 0x0200, 0x3300, 512, 1024, 20, false, false, 0},
    {"BOnItsTimerHeld", 0x0200, 0x7300, 300, 1000, 40, false, false, 0},
    {"BOnItsTimerTwoValues", 0x0200, 0x7300, 300, 1000, 40, false, true, 0},
    {"BOnItsTimerHeldPlayed", 0x0200, 0x7300, 300, 1000, 40, false, true, 0, false, 1024},
    {"BOnItsTimerHeldFullA", 0x0200, 0x7304, 300, 1000, 40, false, true, 0, false, 1024},
    {"BOnItsTimerHeldAfterACatchUp", 0x0200, 0x7300, 100, 1000, 30, true, true, 0, false, 1024},
    {"BOnItsTimerHeldEventsBeforeTheFirstPop", 0x0200, 0x7300, 3000, 1000, 40, false, true, 0,
     false, 1024},
    {"BOnItsTimerHeldEventsBetweenPops", 0x0200, 0x7300, 300, 3000, 12, false, true, 0, false,
     1024},
    {"BOnItsTimerHeldCrossesTheEnds", 0x0200, 0x7300, 300, 1000, 40, false, true, 0, false, 1024,
     true},
    {"AOnItsTimerHeld", 0x0200, 0x3700, 1, 256, 70, false, true, 0, false, 1024},
    {"AOnItsTimerHeldCrossesTheEnds", 0x0200, 0x3708, 1, 256, 70, false, true, 0, false, 1024,
     true},
    {"AOnItsTimerHeldFullB", 0x0200, 0x3708, 300, 1000, 40, false, true, 0, false, 1024},
    {"AfterACatchUp", 0x0200, 0x3300, 100, 1000, 30, true, false, 0},
    {"AfterACatchUpPopsFirst", 0x0200, 0x3300, 100, 200, 30, true, false, 0},
    {"OverrunMidStretch", 0x0200, 0x3300, 300, 1000, 40, false, false, 8'180},
    {"OverrunAfterACatchUp", 0x0200, 0x330C, 300, 1000, 40, true, true, 8'180},
    {"FourSamplesAnEvent", 0x4200, 0x330C, 300, 700, 60, true, true, 0},
    {"SixteenSamplesAnEvent", 0xC200, 0x3300, 1, 300, 60, false, false, 0},
    {"OddCountsCrossTheEnds", 0x0200, 0x3300, 300, 1000, 40, false, false, 0, true},
    {"OddCountsCrossTheEndsClamped", 0x0200, 0x330C, 300, 1000, 40, true, true, 0, true},
};
INSTANTIATE_TEST_SUITE_P(Apu, PoppingStretch, testing::ValuesIn(kStretchCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Overflows of a timer that neither FIFO takes pop nothing: the stretch runs
// its cycles alone, up to its last overflow, at two samples an event and at
// four.
TEST(PoppingStretchOfAnotherTimer, RunsItsCyclesAlone) {
    for (const uint16_t soundbias : {uint16_t{0x0200}, uint16_t{0x4200}}) {
        const StretchCase c{"", soundbias, 0x3300, 300, 1000, 40, false, false, 0};
        gba::GbaApu bulk;
        gba::GbaApu steps;
        set_up(bulk, c);
        set_up(steps, c);
        bulk.advance_popping(c.first, c.period, c.count, 1);
        steps.advance(c.first + (c.count - 1) * c.period);
        EXPECT_EQ(saved(bulk), saved(steps)) << "SOUNDBIAS " << soundbias;
        EXPECT_EQ(bulk.state().samples_generated, steps.state().samples_generated)
            << "SOUNDBIAS " << soundbias;
        EXPECT_EQ(bulk.state().cycle_accumulator, steps.state().cycle_accumulator)
            << "SOUNDBIAS " << soundbias;
    }
}

}  // namespace
