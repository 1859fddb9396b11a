// The output ring (wrap, loss of the oldest samples, runs of one rate) and
// the per-sample capture ring.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "apu_test_support.h"

namespace {

using namespace apu_test;

// A unit at an event boundary with nothing unread, playing channel 3 at +15
// (9,000 per sample) on both sides.
void steady_tone(gba::GbaApu& apu) {
    power_on(apu);
    constant_wave(apu, 0xFF);
    apu.write8(kSoundCntL + 1, 0x44);
    apu.advance(1);
    drain_all(apu);
}

TEST(ApuOutputRing, KeepsTheNewestWhenOverrun) {
    gba::GbaApu apu;
    steady_tone(apu);
    apu.advance(50 * 1024);        // 100 samples of 9,000
    apu.write8(kSoundCntL, 0x00);  // then 16,334 silent ones
    apu.advance(8167 * 1024);
    const auto& ring = apu.state().output_ring;
    EXPECT_EQ(apu.state().samples_generated, 2u + 16'434u);
    EXPECT_EQ(ring.unread(), 16'383u);
    EXPECT_EQ(ring.write_pos, apu.state().samples_generated % 16'384);
    EXPECT_EQ(ring.read_pos, (ring.write_pos + 1) % 16'384);

    const auto out = drain_all(apu);
    ASSERT_EQ(out.size(), 16'383u);  // 16,434 pushed, the oldest 51 lost
    EXPECT_EQ(out[48], 9000);
    EXPECT_EQ(out[49], 0);
    EXPECT_TRUE(apu.state().output_ring.empty());
}

TEST(ApuOutputRing, DrainOutputStopsAtMaxAndAtARateChange) {
    gba::GbaApu apu;
    steady_tone(apu);
    apu.advance(3 * 1024);            // 6 samples at 32,768 Hz
    apu.write16(kSoundBias, 0x4200);  // then 8 at 65,536 Hz
    apu.advance(2 * 1024);
    std::vector<int16_t> out(16);
    uint32_t rate = 0;
    EXPECT_EQ(apu.drain_output(out.data(), 4, &rate), 4u);
    EXPECT_EQ(rate, 32'768u);
    EXPECT_EQ(out[0], 9000);
    EXPECT_EQ(apu.drain_output(out.data(), 16, &rate), 2u);
    EXPECT_EQ(rate, 32'768u);
    EXPECT_EQ(apu.drain_output(out.data(), 16, &rate), 8u);
    EXPECT_EQ(rate, 65'536u);
    rate = 123;
    EXPECT_EQ(apu.drain_output(out.data(), 16, &rate), 0u);
    EXPECT_EQ(rate, 123u);  // left alone when nothing is copied
}

// A ring laid out by hand: sample i holds i, and `codes` gives the rate code
// of the stretches [from, to) (every other sample has code 1).
struct CodeStretch {
    uint64_t from, to;
    uint8_t code;
};
struct DrainCase {
    const char* name;
    uint64_t read, write;
    std::vector<CodeStretch> codes;
    size_t max;
    // Each call's samples: the first value, the count and the rate code.
    std::vector<std::array<int, 3>> calls;
};

class DrainOutput : public testing::TestWithParam<DrainCase> {};

TEST_P(DrainOutput, CopiesOneRunOfOneRateUpToMax) {
    const DrainCase& c = GetParam();
    gba::GbaApu apu;
    gba::ApuOutputRing& ring = apu.state_for_restore().output_ring;
    for (size_t i = 0; i < gba::kApuOutputRingSize; ++i) {
        ring.samples[i] = static_cast<int16_t>(i);
        ring.codes[i] = 1;
    }
    for (const CodeStretch& s : c.codes)
        for (uint64_t i = s.from; i != s.to; i = (i + 1) % gba::kApuOutputRingSize)
            ring.codes[i] = s.code;
    ring.read_pos = c.read;
    ring.write_pos = c.write;
    std::vector<int16_t> out(c.max + 1, -1);
    for (size_t k = 0; k < c.calls.size(); ++k) {
        uint32_t rate = 0;
        const size_t n = apu.drain_output(out.data(), c.max, &rate);
        ASSERT_EQ(n, static_cast<size_t>(c.calls[k][1])) << "call " << k;
        EXPECT_EQ(rate, 32'768u << (c.calls[k][2] - 1)) << "call " << k;
        for (size_t i = 0; i < n; ++i)
            ASSERT_EQ(out[i], static_cast<int16_t>((c.calls[k][0] + i) % gba::kApuOutputRingSize))
                << "call " << k << " sample " << i;
        EXPECT_EQ(out[c.max], -1) << "call " << k;  // nothing past max
    }
    std::vector<int16_t> rest(16);
    EXPECT_EQ(apu.drain_output(rest.data(), rest.size(), nullptr), 0u);
    EXPECT_TRUE(ring.empty());
}

const DrainCase kDrainCases[] = {
    {"AcrossTheWrap", 16'380, 20, {}, 100, {{16'380, 24, 1}}},
    {"RateChangeJustAfterTheWrap", 16'380, 20, {{3, 20, 2}}, 100, {{16'380, 7, 1}, {3, 17, 2}}},
    {"RateChangeAtTheWrap", 16'370, 20, {{0, 20, 4}}, 100, {{16'370, 14, 1}, {0, 20, 4}}},
    {"RateChangePastSixteen", 100, 200, {{141, 200, 3}}, 100, {{100, 41, 1}, {141, 59, 3}}},
    {"RateChangeInAShortRun", 100, 110, {{105, 110, 2}}, 100, {{100, 5, 1}, {105, 5, 2}}},
    {"RateChangeAtSixteen", 100, 200, {{116, 200, 2}}, 100, {{100, 16, 1}, {116, 84, 2}}},
    {"MaxCutsTheRun", 100, 200, {}, 37, {{100, 37, 1}, {137, 37, 1}, {174, 26, 1}}},
    {"MaxCutsAtTheWrap",
     16'374,
     30,
     {},
     10,
     {{16'374, 10, 1}, {0, 10, 1}, {10, 10, 1}, {20, 10, 1}}},
    {"NoRateSkippedAcrossTheWrap", 16'382, 10, {{16'382, 1, 0}}, 100, {{1, 9, 1}}},
    {"NoRateInTheMiddle", 0, 40, {{20, 25, 0}}, 100, {{0, 20, 1}, {25, 15, 1}}},
    {"RateChangeBeforeRingEnd",
     16'000,
     16'383,
     {{16'200, 16'383, 2}},
     2048,
     {{16'000, 200, 1}, {16'200, 183, 2}}},
};
INSTANTIATE_TEST_SUITE_P(Apu, DrainOutput, testing::ValuesIn(kDrainCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ApuOutputRing, DrainSamplesIgnoresRates) {
    gba::GbaApu apu;
    steady_tone(apu);
    apu.advance(1024);
    apu.write16(kSoundBias, 0xC200);
    apu.advance(1024);
    std::vector<int16_t> out(64);
    EXPECT_EQ(apu.drain_samples(out.data(), 5), 5u);
    EXPECT_EQ(apu.drain_samples(out.data(), 64), 13u);
    EXPECT_EQ(apu.drain_samples(out.data(), 64), 0u);
}

TEST(ApuCapture, RecordsWhatEachSampleWasMadeOf) {
    gba::GbaApu apu;
    steady_tone(apu);
    apu.write8(kSoundCntH, 0x06);      // PSG 100 %, FIFO A full scale
    apu.write8(kSoundCntH + 1, 0x03);  // FIFO A both sides
    apu.write32(kFifoA, 0x05);
    apu.on_timer_overflow(0);
    apu.advance(1024);
    gba::ApuSampleCapture rec[4];
    uint64_t first = 0;
    ASSERT_EQ(apu.read_sample_capture(2, 4, rec, &first), 2u);
    EXPECT_EQ(first, 2u);
    for (int i = 0; i < 2; ++i) {
        const auto& r = rec[i];
        EXPECT_EQ(r.mixed, 9000 + 5 * 4 * 48);
        EXPECT_EQ(r.ch3, 15);
        EXPECT_EQ(r.ch1, 0);
        EXPECT_EQ(r.direct_a, 5);
        EXPECT_EQ(r.direct_b, 0);
    }
}

TEST(ApuCapture, OldestRecordsAreOverwritten) {
    gba::GbaApu apu;
    apu.write16(kSoundBias, 0xC200);  // 16 samples per event, the pending one included
    apu.advance(1 + 18'749 * 1024);   // 18,750 events
    const uint64_t generated = apu.state().samples_generated;
    ASSERT_EQ(generated, 300'000u);
    std::vector<gba::ApuSampleCapture> rec(8);
    uint64_t first = 0;
    EXPECT_EQ(apu.read_sample_capture(0, 8, rec.data(), &first), 8u);
    EXPECT_EQ(first, 37'856u);
    EXPECT_EQ(apu.read_sample_capture(generated - 3, 8, rec.data(), &first), 3u);
    EXPECT_EQ(first, generated - 3);
    EXPECT_EQ(apu.read_sample_capture(generated, 8, rec.data(), &first), 0u);
    EXPECT_EQ(apu.read_sample_capture(5, 0, rec.data(), &first), 0u);
    EXPECT_EQ(first, 5u);
}

}  // namespace

// A powered-off unit's events are pushed straight out, and a unit that mixes
// the FIFOs alone makes its events' samples as it pushes them; both must
// leave what the mixer's own path leaves (the one a catch-up earlier in the
// event takes), at every rate and wherever in an event's samples the ring
// overruns.
struct PoweredOffCase {
    const char* name;
    uint16_t soundbias;
    uint32_t drop;    // samples drained once the unit is off
    uint32_t events;  // then run; the ring holds 16,383 unread at most
};

class PoweredOff : public testing::TestWithParam<PoweredOffCase> {};
class FifoOnly : public testing::TestWithParam<PoweredOffCase> {};

// `direct` runs the events whole, `mixed` catches up a sample into each;
// every event's samples are `level`.
void expect_events_as_the_mixer_makes_them(gba::GbaApu& direct, gba::GbaApu& mixed,
                                           const PoweredOffCase& c, int16_t level) {
    for (gba::GbaApu* apu : {&direct, &mixed}) {
        std::vector<int16_t> dropped(c.drop + 1);
        ASSERT_EQ(apu->drain_samples(dropped.data(), c.drop), c.drop);
    }
    const uint32_t n = direct.samples_per_event();
    const uint64_t start = direct.state().samples_generated;
    const size_t unread_before = direct.state().output_ring.unread();
    const uint64_t read_before = direct.state().output_ring.read_pos;
    for (uint32_t e = 0; e < c.events; ++e) {
        direct.advance(1024);
        // A write that catches up makes the event's first sample early.
        mixed.advance(mixed.state().cycles_per_sample);
        mixed.write8(kSoundBias, static_cast<uint8_t>(c.soundbias));
        ASSERT_EQ(mixed.state().event_produced, 1u);
        mixed.advance(1024 - mixed.state().cycles_per_sample);
    }
    EXPECT_EQ(saved(direct), saved(mixed));
    const gba::ApuState& s = direct.state();
    ASSERT_EQ(s.samples_generated - start, uint64_t{c.events} * n);
    const gba::ApuOutputRing& ring = s.output_ring;
    const uint64_t unread = unread_before + uint64_t{c.events} * n;
    EXPECT_EQ(ring.unread(), std::min<uint64_t>(unread, 16'383));
    if (unread > 16'383) {
        EXPECT_EQ(ring.read_pos, (ring.write_pos + 1) % 16'384);
    } else {
        EXPECT_EQ(ring.read_pos, read_before);
    }

    std::vector<gba::ApuSampleCapture> got(n), want(n);
    uint64_t first = 0;
    ASSERT_EQ(direct.read_sample_capture(s.samples_generated - n, n, got.data(), &first), n);
    ASSERT_EQ(mixed.read_sample_capture(s.samples_generated - n, n, want.data(), &first), n);
    for (uint32_t i = 0; i < n; ++i) {
        EXPECT_EQ(std::memcmp(&got[i], &want[i], sizeof got[i]), 0) << "sample " << i;
        EXPECT_EQ(got[i].mixed, level);
    }
    // Runs of one rate: what is left of the tone's at 32,768 Hz, the events'.
    uint32_t last_rate = 0;
    for (int run = 0; run < 3; ++run) {
        std::vector<int16_t> a(16'384), b(16'384);
        uint32_t rate_a = 0, rate_b = 0;
        a.resize(direct.drain_output(a.data(), a.size(), &rate_a));
        b.resize(mixed.drain_output(b.data(), b.size(), &rate_b));
        EXPECT_EQ(a, b) << "run " << run;
        EXPECT_EQ(rate_a, rate_b);
        if (a.empty()) break;
        last_rate = rate_a;
    }
    EXPECT_EQ(last_rate, 32'768u << (c.soundbias >> 14));
}

// Something in the rings and FIFO slots first (a tone, FIFO A at half
// volume on both sides holding 0x11), then `off` written 0 and SOUNDBIAS
// set to `soundbias`.
void start_then_stop(gba::GbaApu& apu, uint16_t soundbias, uint32_t off) {
    steady_tone(apu);
    apu.write8(kSoundCntH + 1, 0x03);
    apu.write32(kFifoA, 0x7F'05'F0'11u);
    apu.on_timer_overflow(0);
    apu.advance(1024);
    apu.write8(off, 0x00);
    apu.write16(kSoundBias, soundbias);
    apu.advance(1024);
}

TEST_P(PoweredOff, EventsLeaveWhatTheMixerPathLeaves) {
    const PoweredOffCase& c = GetParam();
    gba::GbaApu direct;
    gba::GbaApu mixed;
    for (gba::GbaApu* apu : {&direct, &mixed}) start_then_stop(*apu, c.soundbias, kSoundCntX);
    expect_events_as_the_mixer_makes_them(direct, mixed, c, 0);
}

// The same with the unit on and the tone stopped: FIFO A (half volume, both
// sides) holds 0x11, FIFO B its silence.
TEST_P(FifoOnly, EventsLeaveWhatTheMixerPathLeaves) {
    const PoweredOffCase& c = GetParam();
    gba::GbaApu direct;
    gba::GbaApu mixed;
    // DAC off: no tone channel runs.
    for (gba::GbaApu* apu : {&direct, &mixed}) start_then_stop(*apu, c.soundbias, kSound3CntL);
    expect_events_as_the_mixer_makes_them(direct, mixed, c, 0x11 * 2 * 48);
}

const PoweredOffCase kPoweredOffCases[] = {
    {"Rate32k", 0x0200, 0, 40},
    {"Rate65k", 0x4200, 0, 40},
    {"Rate131k", 0x8200, 0, 40},
    {"Rate262k", 0xC200, 0, 40},
    // At 32,768 Hz, 3 unread + 8,190 events of 2 fill the ring exactly; 4
    // unread overrun it at the last event's second sample.
    {"FullAtTheLastSample", 0x0200, 1, 8'190},
    {"OverrunAtTheLastSample", 0x0200, 0, 8'190},
    {"OverrunLongBefore", 0x0200, 0, 8'300},
    // At 262,144 Hz, 18 unread + 1,023 events of 16 overrun the ring at the
    // last event's fourteenth sample; one event less does not.
    {"NoOverrunAmongSixteen", 0xC200, 0, 1'022},
    {"OverrunAmongSixteen", 0xC200, 0, 1'023},
};
INSTANTIATE_TEST_SUITE_P(Apu, PoweredOff, testing::ValuesIn(kPoweredOffCases),
                         [](const auto& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Apu, FifoOnly, testing::ValuesIn(kPoweredOffCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A FIFO-only event at two samples, FIFO A's weight changed after a write
// that caught the unit up (SOUNDCNT_H itself catches up nothing): the
// samples made before keep the old weight, the rest of the event takes the
// new one. The event must not make again the samples already made.
struct WeightChangeCase {
    const char* name;
    uint32_t write_at;  // cycles into the event
    int16_t first;      // the event's two samples
    int16_t second;
};

class FifoOnlyWeightChange : public testing::TestWithParam<WeightChangeCase> {};

TEST_P(FifoOnlyWeightChange, KeepsTheSamplesMadeBeforeTheWrite) {
    const WeightChangeCase& c = GetParam();
    gba::GbaApu apu;
    // FIFO A both sides at half volume, the tone's DAC off: no tone channel runs.
    start_then_stop(apu, 0x0200, kSound3CntL);
    ASSERT_EQ(apu.samples_per_event(), 2u);
    apu.advance(c.write_at);
    apu.write16(kSoundBias, 0x0200);  // the same bias and rate: a catch-up
    apu.write8(kSoundCntH, 0x04);     // FIFO A full volume
    apu.advance(1024 - c.write_at);
    const uint64_t generated = apu.state().samples_generated;
    gba::ApuSampleCapture rec[2];
    uint64_t first = 0;
    ASSERT_EQ(apu.read_sample_capture(generated - 2, 2, rec, &first), 2u);
    EXPECT_EQ(rec[0].mixed, c.first);
    EXPECT_EQ(rec[1].mixed, c.second);
    for (const auto& r : rec) EXPECT_EQ(r.direct_a, 0x11);
    std::vector<int16_t> out(16'384);
    uint32_t rate = 0;
    out.resize(apu.drain_output(out.data(), out.size(), &rate));
    ASSERT_GE(out.size(), 2u);
    EXPECT_EQ(out[out.size() - 2], c.first);
    EXPECT_EQ(out.back(), c.second);
}

const WeightChangeCase kWeightChangeCases[] = {
    {"BeforeTheFirstSample", 100, 0x11 * 4 * 48, 0x11 * 4 * 48},
    {"InTheSecondSample", 600, 0x11 * 2 * 48, 0x11 * 4 * 48},
    {"LateInTheSecondSample", 1000, 0x11 * 2 * 48, 0x11 * 4 * 48},
};
INSTANTIATE_TEST_SUITE_P(Apu, FifoOnlyWeightChange, testing::ValuesIn(kWeightChangeCases),
                         [](const auto& info) { return std::string(info.param.name); });
