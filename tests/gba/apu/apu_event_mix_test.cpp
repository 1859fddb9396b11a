// A sample event mixes its samples a channel at a time; it must give what
// mixing them one sample at a time (mix_psg) gives, sample for sample, with
// the channels left in the same state. Random register programs cover every
// channel, length counters running out mid-event, sweeps, envelopes, the
// routing and volume codes, both FIFOs, rate changes and catch-ups in the
// middle of an event. A FIFO-only event also follows mixer fields changed
// in the state itself (as a state record's reader changes them), with no
// register write in between.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>

#include "apu_test_support.h"

namespace {

using namespace apu_test;

// A copy of `from` made through its state record.
void copy_into(const gba::GbaApu& from, gba::GbaApu& to) {
    const std::vector<uint8_t> bytes = saved(from);
    SnapshotReader r(bytes);
    std::string error;
    ASSERT_TRUE(to.load_state(r, &error)) << error;
}

bool same_channels(const gba::ApuState& a, const gba::ApuState& b) {
    return std::memcmp(&a.ch1, &b.ch1, sizeof a.ch1) == 0 &&
           std::memcmp(&a.ch2, &b.ch2, sizeof a.ch2) == 0 &&
           std::memcmp(&a.ch3, &b.ch3, sizeof a.ch3) == 0 &&
           std::memcmp(&a.ch4, &b.ch4, sizeof a.ch4) == 0;
}

// Mixes samples [from, to) of the current event one at a time on `model`.
std::vector<gba::ApuSampleCapture> one_at_a_time(gba::GbaApu& model, uint32_t from, uint32_t to) {
    std::vector<gba::ApuSampleCapture> out;
    for (uint32_t i = from; i < to; ++i) {
        gba::ApuSampleCapture c{};
        c.mixed = model.mix_psg(i, true, &c);
        out.push_back(c);
    }
    return out;
}

// A random register write of the sound unit (never FIFO or wave RAM here);
// with `catching_up` only one that first makes the samples due before it
// (SOUNDCNT_H is decoded without).
void random_write(gba::GbaApu& apu, std::mt19937& rng, bool catching_up = false) {
    static const uint32_t kRegs[] = {
        kSound1CntL,     kSound1CntH,     kSound1CntH + 1, kSound1CntX,     kSound1CntX + 1,
        kSound2CntL,     kSound2CntL + 1, kSound2CntH,     kSound2CntH + 1, kSound3CntL,
        kSound3CntH,     kSound3CntH + 1, kSound3CntX,     kSound3CntX + 1, kSound4CntL,
        kSound4CntL + 1, kSound4CntH,     kSound4CntH + 1, kSoundCntL,      kSoundCntL + 1,
        kSoundCntH,      kSoundCntH + 1,  kSoundBias + 1};
    uint32_t reg = kRegs[rng() % std::size(kRegs)];
    while (catching_up && (reg == kSoundCntH || reg == kSoundCntH + 1)) {
        reg = kRegs[rng() % std::size(kRegs)];
    }
    uint8_t value = static_cast<uint8_t>(rng());
    // Triggers (bit 7 of the high control bytes) often, so channels play.
    if (reg == kSound1CntX + 1 || reg == kSound2CntH + 1 || reg == kSound3CntX + 1 ||
        reg == kSound4CntH + 1) {
        value |= (rng() % 3 != 0) ? 0x80 : 0;
    }
    // Lengths near their end, so they run out within a few thousand cycles.
    if (reg == kSound1CntH || reg == kSound2CntL || reg == kSound4CntL) value |= 0x3C;
    if (reg == kSound3CntH) value |= 0xF8;
    // The FIFO reset bits would only empty the FIFOs.
    if (reg == kSoundCntH + 1) value &= 0x77;
    if (reg == kSoundBias + 1) value &= 0xC3;
    apu.write8(reg, value);
}

TEST(ApuEventMix, EventsAndCatchUpsMixAsOneSampleAtATime) {
    for (uint32_t seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        gba::GbaApu apu;
        gba::GbaApu model;
        power_on(apu);
        for (uint32_t i = 0; i < 16; ++i) apu.write8(kWaveRam + i, static_cast<uint8_t>(rng()));
        apu.write8(kSoundCntX, (rng() % 8 == 0) ? 0x00 : 0x80);
        for (int i = 0; i < 12; ++i) random_write(apu, rng);
        // Lengths, envelopes and sweeps clock at 256, 64 and 128 Hz: a program
        // runs for a few hundred events between writes.
        for (int op = 0; op < 1500; ++op) {
            const gba::ApuState& s = apu.state();
            const uint32_t until = apu.cycles_until_event();
            const uint32_t step = 1 + rng() % until;
            const uint32_t from = s.event_produced;
            if (step < until && rng() % 16 == 0) {
                // A register write after `step` cycles first makes the samples
                // due before it.
                apu.advance(step);
                copy_into(apu, model);
                const uint32_t target =
                    std::min(apu.samples_per_event(), s.cycle_accumulator / s.cycles_per_sample);
                const auto expected = one_at_a_time(model, from, std::max(from, target));
                random_write(apu, rng, /*catching_up=*/true);
                for (uint32_t i = from; i < target; ++i) {
                    ASSERT_EQ(s.event_samples[i], expected[i - from].mixed) << "op " << op;
                }
                continue;
            }
            if (rng() % 4 == 0) {
                apu.write32(kFifoA, static_cast<uint32_t>(rng()));
                apu.write32(kFifoB, static_cast<uint32_t>(rng()));
            }
            if (rng() % 3 == 0) apu.on_timer_overflow(static_cast<int>(rng() % 2));
            if (step < until && rng() % 2 == 0) {
                apu.advance(step);
                continue;
            }
            // The event: the rest of its samples, then out they go.
            if (step < until) apu.advance(until - 1);
            copy_into(apu, model);
            const uint32_t n = apu.samples_per_event();
            const auto expected = one_at_a_time(model, from, n);
            const uint64_t first_out = s.samples_generated;
            apu.advance(apu.cycles_until_event());
            ASSERT_TRUE(same_channels(apu.state(), model.state())) << "op " << op;
            std::vector<gba::ApuSampleCapture> got(n);
            uint64_t first = 0;
            ASSERT_EQ(apu.read_sample_capture(first_out, n, got.data(), &first), n);
            for (uint32_t i = from; i < n; ++i) {
                const gba::ApuSampleCapture& e = expected[i - from];
                const gba::ApuSampleCapture& g = got[i];
                ASSERT_EQ(g.mixed, e.mixed) << "op " << op << " sample " << i;
                ASSERT_EQ(g.ch1, e.ch1);
                ASSERT_EQ(g.ch2, e.ch2);
                ASSERT_EQ(g.ch3, e.ch3);
                ASSERT_EQ(g.ch4, e.ch4);
                ASSERT_EQ(g.direct_a, e.direct_a);
                ASSERT_EQ(g.direct_b, e.direct_b);
                ASSERT_EQ(s.event_samples[i], g.mixed) << "op " << op << " sample " << i;
            }
            // Each FIFO's value at the event's last sample holds in every slot
            // until the next pop.
            for (int f = 0; f < 2; ++f) {
                const int8_t last = model.fifo_status(f).samples[n - 1];
                for (const int8_t v : apu.fifo_status(f).samples) {
                    ASSERT_EQ(v, last) << "op " << op << " fifo " << f;
                }
            }
        }
    }
}

struct MixerFieldCase {
    const char* name;
    uint8_t gba::ApuMixer::*field;  // null: SOUNDBIAS's rate bits
    uint8_t value;
};

class FifoMixFollowsTheState : public testing::TestWithParam<MixerFieldCase> {};

// Both FIFOs at half volume on both sides, timer 0, each playing a byte of
// its own; an event runs, the case's field changes in the state, and the
// next event's samples take the new gains, routing and rate code.
TEST_P(FifoMixFollowsTheState, AfterAFieldChangedInTheState) {
    const MixerFieldCase& c = GetParam();
    gba::GbaApu apu;
    apu.write8(kSoundCntX, 0x80);
    apu.write16(kSoundCntH, 0x3300);
    apu.write32(kFifoA, 0x5A5A5A5Au);
    apu.write32(kFifoB, 0xC3C3C3C3u);
    apu.advance(1024);
    apu.on_timer_overflow(0);
    apu.advance(1024);
    drain_all(apu);

    gba::ApuMixer& m = apu.state_for_restore().mixer;
    if (c.field != nullptr)
        m.*c.field = c.value;
    else
        m.soundbias = static_cast<uint16_t>((m.soundbias & 0x3FFF) | c.value << 14);
    const uint64_t from = apu.state().samples_generated;
    apu.advance(1024);

    gba::ApuSampleCapture got[2];
    uint64_t first = 0;
    ASSERT_EQ(apu.read_sample_capture(from, 2, got, &first), 2u);
    const int32_t weight_a = gba::apu_fifo_weight(m.fifo_a_full, m.fifo_a_left, m.fifo_a_right);
    const int32_t weight_b = gba::apu_fifo_weight(m.fifo_b_full, m.fifo_b_left, m.fifo_b_right);
    for (const gba::ApuSampleCapture& g : got) {
        ASSERT_EQ(g.direct_a, 0x5A);
        ASSERT_EQ(g.direct_b, static_cast<int8_t>(0xC3));
        const int32_t part = gba::apu_fifo_part(weight_a, weight_b, g.direct_a, g.direct_b);
        EXPECT_EQ(g.mixed, std::clamp(part, -gba::kApuOutputLimit, gba::kApuOutputLimit));
    }
    int16_t out[4];
    uint32_t rate = 0;
    ASSERT_EQ(apu.drain_output(out, 4, &rate), 2u);
    EXPECT_EQ(rate, 32'768u << (m.soundbias >> 14));
}

const MixerFieldCase kMixerFieldCases[] = {
    {"FifoAFull", &gba::ApuMixer::fifo_a_full, 1},
    {"FifoALeftOff", &gba::ApuMixer::fifo_a_left, 0},
    {"FifoARightOff", &gba::ApuMixer::fifo_a_right, 0},
    {"FifoBFull", &gba::ApuMixer::fifo_b_full, 1},
    {"FifoBLeftOff", &gba::ApuMixer::fifo_b_left, 0},
    {"FifoBRightOff", &gba::ApuMixer::fifo_b_right, 0},
    {"RateCode", nullptr, 3},
};
INSTANTIATE_TEST_SUITE_P(Apu, FifoMixFollowsTheState, testing::ValuesIn(kMixerFieldCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
