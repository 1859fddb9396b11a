// Tone channel timing: square duty steps, envelope, length and sweep clocks,
// wave playback from both banks, and the noise shift register. Channels are
// stepped one output sample at a time through mix_psg; at the default 32,768
// Hz one sample is 512 cycles.

#include <gtest/gtest.h>

#include "apu_test_support.h"

namespace {

using namespace apu_test;

// Channel 1 at frequency 2016: one duty step per 512-cycle sample.
void start_square1(gba::GbaApu& apu, uint8_t duty_length, uint8_t envelope, uint8_t control_high) {
    apu.write8(kSound1CntH, duty_length);
    apu.write8(kSound1CntH + 1, envelope);
    apu.write8(kSound1CntX, 0xE0);
    apu.write8(kSound1CntX + 1, static_cast<uint8_t>(0x87 | control_high));
}

class SquareDuty : public testing::TestWithParam<int> {};

TEST_P(SquareDuty, OutputFollowsThePattern) {
    const int duty = GetParam();
    gba::GbaApu apu;
    power_on(apu);
    start_square1(apu, static_cast<uint8_t>(duty << 6), 0xF0, 0);
    for (int k = 1; k <= 16; ++k) {
        const int expected = gba::kApuDutyTable[duty][k % 8] ? 15 : -15;
        EXPECT_EQ(step(apu).ch1, expected) << "sample " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Apu, SquareDuty, testing::Values(0, 1, 2, 3));

TEST(ApuSquare, SlowFrequencyStepsOncePerPeriod) {
    gba::GbaApu apu;
    power_on(apu);
    apu.write8(kSound2CntL, 0x80);  // duty 2: 1 0 0 0 0 1 1 1
    apu.write8(kSound2CntL + 1, 0xF0);
    apu.write8(kSound2CntH, 0x00);  // frequency 0: period 32,768 cycles = 64 samples
    apu.write8(kSound2CntH + 1, 0x80);
    for (int k = 1; k < 64; ++k) ASSERT_EQ(step(apu).ch2, 15) << k;  // step 0 is high
    EXPECT_EQ(step(apu).ch2, -15);                                   // step 1
    EXPECT_EQ(apu.state().ch2.duty_step, 1);
}

struct EnvelopeCase {
    uint32_t soundbias;
    uint8_t envelope;  // NR12-style byte: initial << 4 | increase << 3 | step
    int samples;
    int volume;
};

class SquareEnvelope : public testing::TestWithParam<EnvelopeCase> {};

TEST_P(SquareEnvelope, VolumeMovesAtSixtyFourHertzTimesStep) {
    const auto& c = GetParam();
    gba::GbaApu apu;
    power_on(apu);
    apu.write16(kSoundBias, static_cast<uint16_t>(c.soundbias));
    start_square1(apu, 0x80, c.envelope, 0);
    step_n(apu, c.samples);
    EXPECT_EQ(apu.state().ch1.volume, c.volume);
}

// 32,768 Hz: one envelope step per 512 x step samples; 65,536 Hz: 1,024 x step.
INSTANTIATE_TEST_SUITE_P(
    Apu, SquareEnvelope,
    testing::Values(EnvelopeCase{0x0200, 0xF1, 511, 15}, EnvelopeCase{0x0200, 0xF1, 512, 14},
                    EnvelopeCase{0x0200, 0xF1, 512 * 15, 0},
                    EnvelopeCase{0x0200, 0xF1, 512 * 20, 0}, EnvelopeCase{0x0200, 0xF3, 1535, 15},
                    EnvelopeCase{0x0200, 0xF3, 1536, 14}, EnvelopeCase{0x0200, 0x09, 512 * 3, 3},
                    EnvelopeCase{0x0200, 0x09, 512 * 30, 15}, EnvelopeCase{0x0200, 0xF0, 5000, 15},
                    EnvelopeCase{0x4200, 0xF1, 1023, 15}, EnvelopeCase{0x4200, 0xF1, 1024, 14}),
    [](const auto& info) {
        const auto& c = info.param;
        return "Bias" + std::to_string(c.soundbias >> 14) + "Env" + std::to_string(c.envelope) +
               "After" + std::to_string(c.samples);
    });

TEST(ApuSquare, LengthCounterStopsAtTwoHundredFiftySixHertz) {
    gba::GbaApu apu;
    power_on(apu);
    start_square1(apu, 0x80 | 0x3E, 0xF0, 0x40);  // length 2, length enabled
    step_n(apu, 255);                             // 128 samples per length clock at 32,768 Hz
    EXPECT_EQ(apu.state().ch1.enabled, 1);
    EXPECT_EQ(apu.state().ch1.length, 1);
    EXPECT_EQ(step(apu).ch1, 0);  // the sample that ends the length is silent
    EXPECT_EQ(apu.state().ch1.enabled, 0);
    EXPECT_EQ(apu.state().ch1.length, 0);
}

TEST(ApuSquare, LengthIgnoredWhenNotEnabled) {
    gba::GbaApu apu;
    power_on(apu);
    start_square1(apu, 0x80 | 0x3F, 0xF0, 0);  // length 1, not enabled
    step_n(apu, 1000);
    EXPECT_EQ(apu.state().ch1.enabled, 1);
}

struct SweepCase {
    const char* name;
    uint8_t sweep;       // SOUND1CNT_L
    uint16_t frequency;  // start frequency
    int samples;
    uint16_t frequency_after;
    uint8_t enabled_after;
};

class Sweep : public testing::TestWithParam<SweepCase> {};

TEST_P(Sweep, ClocksAtOneHundredTwentyEightHertzTimesTime) {
    const auto& c = GetParam();
    gba::GbaApu apu;
    power_on(apu);
    apu.write8(kSound1CntL, c.sweep);
    apu.write8(kSound1CntH + 1, 0xF0);
    apu.write8(kSound1CntX, static_cast<uint8_t>(c.frequency));
    apu.write8(kSound1CntX + 1, static_cast<uint8_t>(0x80 | (c.frequency >> 8)));
    step_n(apu, c.samples);
    EXPECT_EQ(apu.state().ch1.frequency, c.frequency_after);
    EXPECT_EQ(apu.state().ch1.enabled, c.enabled_after);
}

// At 32,768 Hz the sweep clock comes every 256 x time samples.
const SweepCase kSweepCases[] = {
    {"NotYet", 0x11, 256, 255, 256, 1},
    {"IncreaseByHalf", 0x11, 256, 256, 384, 1},
    {"ShiftZeroDoubles", 0x10, 256, 256, 512, 1},
    {"ShiftZeroOverflowSilences", 0x10, 1500, 256, 1500, 0},
    {"Decrease", 0x1A, 256, 256, 192, 1},
    {"TimeTwoWaitsTwice", 0x21, 256, 511, 256, 1},
    {"TimeTwoSteps", 0x21, 256, 512, 384, 1},
    {"TimeZeroNeverSweeps", 0x01, 256, 3000, 256, 1},
};

INSTANTIATE_TEST_SUITE_P(Apu, Sweep, testing::ValuesIn(kSweepCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ApuSquare, ClocksKeepRealTimeAtHigherRates) {
    // 65,536 Hz: the length clock comes every 256 samples, the sweep every 512.
    gba::GbaApu apu;
    power_on(apu);
    apu.write16(kSoundBias, 0x4200);
    apu.write8(kSound1CntL, 0x11);
    start_square1(apu, 0x80 | 0x3F, 0xF0, 0x40);  // length 1
    apu.write8(kSound1CntX, 0x00);
    apu.write8(kSound1CntX + 1, 0xC1);  // frequency 256, length on, trigger
    step_n(apu, 255);
    EXPECT_EQ(apu.state().ch1.enabled, 1);
    step(apu);
    EXPECT_EQ(apu.state().ch1.enabled, 0);
    // The sweep clock still counted the sample that silenced the channel.
    EXPECT_EQ(apu.state().ch1.sweep_timer, 256u);

    gba::GbaApu sweeping;
    power_on(sweeping);
    sweeping.write16(kSoundBias, 0x4200);
    sweeping.write8(kSound1CntL, 0x11);
    sweeping.write8(kSound1CntH + 1, 0xF0);
    sweeping.write8(kSound1CntX, 0x00);
    sweeping.write8(kSound1CntX + 1, 0x81);  // frequency 256, trigger
    step_n(sweeping, 511);
    EXPECT_EQ(sweeping.state().ch1.frequency, 256);
    step(sweeping);
    EXPECT_EQ(sweeping.state().ch1.frequency, 384);
}

// Channel 3 at frequency 1984: one wave position per 512-cycle sample.
void start_wave(gba::GbaApu& apu, uint8_t control, uint8_t volume) {
    apu.write8(kSound3CntL, control);
    apu.write8(kSound3CntH + 1, volume);
    apu.write8(kSound3CntX, 0xC0);
    apu.write8(kSound3CntX + 1, 0x87);
}

void fill_bank(gba::GbaApu& apu, int bank, const uint8_t (&bytes)[16]) {
    apu.write8(kSound3CntL, bank == 0 ? 0x40 : 0x00);  // write the bank that does not play
    for (uint32_t i = 0; i < 16; ++i) apu.write8(kWaveRam + i, bytes[i]);
}

constexpr uint8_t kBank0[16] = {0x0F, 0x84, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x3C};
constexpr uint8_t kBank1[16] = {0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77,
                                0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77};

struct WaveVolumeCase {
    uint8_t volume;  // SOUND3CNT_H high byte
    int out[3];      // positions 1, 2, 3 hold nibbles 15, 8, 4 (levels 15, 1, -7)
};

class WaveVolume : public testing::TestWithParam<WaveVolumeCase> {};

TEST_P(WaveVolume, ScalesTowardZero) {
    gba::GbaApu apu;
    power_on(apu);
    fill_bank(apu, 0, kBank0);
    start_wave(apu, 0x80, GetParam().volume);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(step(apu).ch3, GetParam().out[k]) << k;
}

INSTANTIATE_TEST_SUITE_P(
    Apu, WaveVolume,
    testing::Values(WaveVolumeCase{0x00, {0, 0, 0}}, WaveVolumeCase{0x20, {15, 1, -7}},
                    WaveVolumeCase{0x40, {7, 0, -3}}, WaveVolumeCase{0x60, {3, 0, -1}},
                    WaveVolumeCase{0x80, {11, 0, -5}}, WaveVolumeCase{0xE0, {11, 0, -5}}),
    [](const auto& info) { return "Volume" + std::to_string(info.param.volume); });

TEST(ApuWave, SingleBankWrapsAfterThirtyTwoSamples) {
    gba::GbaApu apu;
    power_on(apu);
    fill_bank(apu, 0, kBank0);
    fill_bank(apu, 1, kBank1);
    start_wave(apu, 0x80, 0x20);
    step_n(apu, 30);
    EXPECT_EQ(step(apu).ch3, 2 * 0xC - 15);  // position 31: low nibble of the last byte
    EXPECT_EQ(step(apu).ch3, 2 * 0x0 - 15);  // position 0 again
    EXPECT_EQ(apu.state().ch3.position, 0);
}

TEST(ApuWave, TwoBanksPlaySixtyFourSamples) {
    gba::GbaApu apu;
    power_on(apu);
    fill_bank(apu, 0, kBank0);
    fill_bank(apu, 1, kBank1);
    start_wave(apu, 0xA0, 0x20);  // two banks, starting in bank 0
    step_n(apu, 31);
    EXPECT_EQ(step(apu).ch3, 2 * 7 - 15);  // position 32: first sample of bank 1
    step_n(apu, 31);
    EXPECT_EQ(step(apu).ch3, -15);  // position 0 of bank 0 (nibble 0)
}

TEST(ApuWave, WritingTheIdleBankKeepsPlayback) {
    gba::GbaApu apu;
    power_on(apu);
    fill_bank(apu, 1, kBank1);
    start_wave(apu, 0xC0, 0x20);                                       // bank 1 plays
    for (uint32_t i = 0; i < 16; ++i) apu.write8(kWaveRam + i, 0x00);  // lands in bank 0
    EXPECT_EQ(step(apu).ch3, -1);
    EXPECT_EQ(apu.state().wave_ram[0], 0x00);
    EXPECT_EQ(apu.state().wave_ram[16], 0x77);
}

TEST(ApuWave, LengthStopsAfterItsCount) {
    gba::GbaApu apu;
    power_on(apu);
    fill_bank(apu, 0, kBank0);
    apu.write8(kSound3CntH, 0xFF);  // length 1
    apu.write8(kSound3CntL, 0x80);
    apu.write8(kSound3CntH + 1, 0x20);
    apu.write8(kSound3CntX + 1, 0xC7);  // length enabled, trigger
    step_n(apu, 127);
    EXPECT_EQ(apu.state().ch3.enabled, 1);
    EXPECT_EQ(step(apu).ch3, 0);
    EXPECT_EQ(apu.state().ch3.enabled, 0);
}

// Noise at 512 cycles per shift (divisor 8, shift 4): one shift per sample.
void start_noise(gba::GbaApu& apu, uint8_t polynomial) {
    apu.write8(kSound4CntL + 1, 0xF0);
    apu.write8(kSound4CntH, polynomial);
    apu.write8(kSound4CntH + 1, 0x80);
}

TEST(ApuNoise, FifteenStageRegisterShiftsInTheXorOfItsLowBits) {
    gba::GbaApu apu;
    power_on(apu);
    start_noise(apu, 0x40);
    // 0x7FFF shifts in zeros until only bit 0 is left (14 shifts), all with
    // bit 0 set (output low); the 15th shift brings 1 ^ 0 = 1 into bit 14.
    EXPECT_EQ(step(apu).ch4, -15);
    EXPECT_EQ(apu.state().ch4.lfsr, 0x3FFF);
    step_n(apu, 12);
    EXPECT_EQ(step(apu).ch4, -15);
    EXPECT_EQ(apu.state().ch4.lfsr, 0x0001);
    EXPECT_EQ(step(apu).ch4, 15);
    EXPECT_EQ(apu.state().ch4.lfsr, 0x4000);
}

TEST(ApuNoise, SevenStageRegisterCopiesTheBitIntoBitSix) {
    gba::GbaApu apu;
    power_on(apu);
    start_noise(apu, 0x48);
    step(apu);
    EXPECT_EQ(apu.state().ch4.lfsr, 0x3FBF);
    step(apu);
    EXPECT_EQ(apu.state().ch4.lfsr, 0x1F9F);
}

struct NoisePeriodCase {
    uint8_t polynomial;
    uint32_t repeat;  // shifts after which the register repeats
};

class NoisePeriod : public testing::TestWithParam<NoisePeriodCase> {};

TEST_P(NoisePeriod, SequenceLength) {
    const auto& c = GetParam();
    gba::GbaApu apu;
    power_on(apu);
    start_noise(apu, c.polynomial);
    step_n(apu, 200);  // past the start-up of the 7-stage form
    const uint16_t reference = apu.state().ch4.lfsr;
    uint32_t shifts = 0;
    do {
        step(apu);
        ++shifts;
    } while (apu.state().ch4.lfsr != reference && shifts < 40000);
    EXPECT_EQ(shifts, c.repeat);
}

INSTANTIATE_TEST_SUITE_P(Apu, NoisePeriod,
                         testing::Values(NoisePeriodCase{0x40, 32767},  // 15 stages
                                         NoisePeriodCase{0x48, 127}),   // 7 stages
                         [](const auto& info) {
                             return "Poly" + std::to_string(info.param.polynomial);
                         });

struct NoiseClockCase {
    uint8_t polynomial;
    int samples;
    uint16_t lfsr;
};

class NoiseClock : public testing::TestWithParam<NoiseClockCase> {};

TEST_P(NoiseClock, DivisorAndShiftSetThePeriod) {
    gba::GbaApu apu;
    power_on(apu);
    start_noise(apu, GetParam().polynomial);
    step_n(apu, GetParam().samples);
    EXPECT_EQ(apu.state().ch4.lfsr, GetParam().lfsr);
}

// From 0x7FFF the first 14 shifts only shift right, so n shifts leave 0x7FFF >> n.
INSTANTIATE_TEST_SUITE_P(
    Apu, NoiseClock,
    testing::Values(NoiseClockCase{0x13, 3, 0x7FFF >> 4},  // 48 << 1 << 2 = 384 cycles
                    NoiseClockCase{0x07, 7, 0x7FFF >> 8},  // 112 << 2 = 448 cycles
                    NoiseClockCase{0x30, 2, 0x7FFF >> 4},  // 8 << 3 << 2 = 256 cycles
                    NoiseClockCase{0x00, 0, 0x7FFF},
                    NoiseClockCase{0x51, 4, 0x7FFF >> 1}),  // 16 << 5 << 2 = 2,048 cycles
    [](const auto& info) {
        return "Poly" + std::to_string(info.param.polynomial) + "After" +
               std::to_string(info.param.samples);
    });

TEST(ApuNoise, LengthAndEnvelopeApply) {
    gba::GbaApu apu;
    power_on(apu);
    apu.write8(kSound4CntL, 0x3F);      // length 1
    apu.write8(kSound4CntL + 1, 0xF1);  // 15, falling every 512 samples
    apu.write8(kSound4CntH, 0x40);
    apu.write8(kSound4CntH + 1, 0xC0);  // length on, trigger
    step_n(apu, 127);
    EXPECT_EQ(apu.state().ch4.enabled, 1);
    EXPECT_EQ(step(apu).ch4, 0);
    EXPECT_EQ(apu.state().ch4.enabled, 0);
}

}  // namespace
