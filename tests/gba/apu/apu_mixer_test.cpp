// Mixing: PSG volume and routing, the FIFO scales and sides, saturation and
// the master switch. Channel 3 with every wave sample at 15 gives a steady
// +15 (or -15 with samples at 0), so the mix can be worked out by hand.

#include <gtest/gtest.h>

#include "apu_test_support.h"

namespace {

using namespace apu_test;

struct PsgMixCase {
    const char* name;
    uint8_t soundcnt_l_low;   // volumes: right bits 0-2, left bits 4-6
    uint8_t soundcnt_l_high;  // routing: right bits 0-3, left bits 4-7
    uint8_t volume_code;      // SOUNDCNT_H bits 0-1
    int16_t mixed;
};

class PsgMix : public testing::TestWithParam<PsgMixCase> {};

TEST_P(PsgMix, VolumeAndRouting) {
    const auto& c = GetParam();
    gba::GbaApu apu;
    power_on(apu);
    constant_wave(apu, 0xFF);
    apu.write8(kSoundCntL, c.soundcnt_l_low);
    apu.write8(kSoundCntL + 1, c.soundcnt_l_high);
    apu.write8(kSoundCntH, c.volume_code);
    const auto out = step(apu);
    EXPECT_EQ(out.ch3, 15);
    EXPECT_EQ(out.mixed, c.mixed);
}

// P = ((S x (left + right)) / 14) / divisor x 600 with S = 15.
const PsgMixCase kPsgMixCases[] = {
    {"FullBothSides", 0x77, 0x44, 2, 9000},
    {"OneSideCountsOnce", 0x77, 0x04, 2, 9000},
    {"HalfVolumeCode", 0x77, 0x44, 1, 4200},     // 15 / 2 = 7
    {"QuarterVolumeCode", 0x77, 0x44, 0, 1800},  // 15 / 4 = 3
    {"CodeThreeSilencesPsg", 0x77, 0x44, 3, 0},
    {"LeftVolumeOnly", 0x30, 0x44, 2, 1800},  // 15 x 3 / 14 = 3
    {"ZeroVolume", 0x00, 0x44, 2, 0},
    {"NotRouted", 0x77, 0xBB, 2, 0},
};

INSTANTIATE_TEST_SUITE_P(Apu, PsgMix, testing::ValuesIn(kPsgMixCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ApuMixer, ChannelsAddBeforeScaling) {
    gba::GbaApu apu;
    power_on(apu);
    constant_wave(apu, 0xFF);           // +15
    apu.write8(kSound4CntL + 1, 0x70);  // noise at volume 7
    apu.write8(kSound4CntH, 0x40);
    apu.write8(kSound4CntH + 1, 0x80);
    apu.write8(kSoundCntL + 1, 0xCC);  // channels 3 and 4 on both sides
    const auto out = step(apu);        // the first noise shift leaves bit 0 set: -7
    EXPECT_EQ(out.ch4, -7);
    EXPECT_EQ(out.mixed, 8 * 600);  // ((8 x 14) / 14) / 1 x 600
}

TEST(ApuMixer, SquaresAndWaveAdd) {
    gba::GbaApu apu;
    power_on(apu);
    for (uint32_t base : {kSound1CntH, kSound2CntL}) {
        apu.write8(base, 0xC0);  // duty 3: step 1 is high
        apu.write8(base + 1, 0xF0);
    }
    apu.write8(kSound1CntX, 0xE0);
    apu.write8(kSound1CntX + 1, 0x87);
    apu.write8(kSound2CntH, 0xE0);
    apu.write8(kSound2CntH + 1, 0x87);
    constant_wave(apu, 0xFF);
    apu.write8(kSoundCntL + 1, 0x17);  // channels 1-3, channel 1 also left
    EXPECT_EQ(step(apu).mixed, 45 * 600);
}

// Channel 3 at +15 or -15 (9,000 or -9,000) plus both FIFOs at full scale on
// both sides ((2 x 2 x 4 x sample) / 2 x 48) passes the 16-bit range.
void loud_mix(gba::GbaApu& apu, uint8_t wave_byte, uint32_t fifo_word) {
    power_on(apu);
    constant_wave(apu, wave_byte);
    apu.write8(kSoundCntL + 1, 0x44);
    apu.write8(kSoundCntH, 0x0E);      // PSG 100 %, both FIFOs full scale
    apu.write8(kSoundCntH + 1, 0x33);  // both FIFOs on both sides, timer 0
    apu.write32(kFifoA, fifo_word);
    apu.write32(kFifoB, fifo_word);
    apu.on_timer_overflow(0);
}

TEST(ApuMixer, SaturatesAtPlusMinus32767) {
    gba::GbaApu high;
    loud_mix(high, 0xFF, 0x7F7F7F7F);
    EXPECT_EQ(high.mix_psg(1, true, nullptr), 32767);
    gba::GbaApu low;
    loud_mix(low, 0x00, 0x80808080);
    EXPECT_EQ(low.mix_psg(1, true, nullptr), -32767);
}

struct FifoMixCase {
    const char* name;
    uint8_t soundcnt_h_low;   // bit 2 A full, bit 3 B full (PSG code 3: PSG silent)
    uint8_t soundcnt_h_high;  // A right/left bits 0/1, B right/left bits 4/5
    int8_t a;
    int8_t b;
    int16_t mixed;
};

class FifoMix : public testing::TestWithParam<FifoMixCase> {};

TEST_P(FifoMix, ScaleAndSides) {
    const auto& c = GetParam();
    gba::GbaApu apu;
    power_on(apu);
    constant_wave(apu, 0xFF);
    apu.write8(kSoundCntL + 1, 0x44);  // the PSG part is removed by code 3
    apu.write8(kSoundCntH, c.soundcnt_h_low);
    apu.write8(kSoundCntH + 1, c.soundcnt_h_high);  // both FIFOs on timer 0
    apu.write32(kFifoA, static_cast<uint8_t>(c.a));
    apu.write32(kFifoB, static_cast<uint8_t>(c.b));
    apu.on_timer_overflow(0);
    gba::ApuSampleCapture comp{};
    EXPECT_EQ(apu.mix_psg(1, true, &comp), c.mixed);
    EXPECT_EQ(comp.direct_a, c.a);
    EXPECT_EQ(comp.direct_b, c.b);
    EXPECT_EQ(comp.ch3, 15);
}

// out = ((L + R) / 2) x 48 with a = sample x 4 (full) or x 2 (half).
const FifoMixCase kFifoMixCases[] = {
    {"AFullBothSides", 0x07, 0x03, 100, 0, 19200},
    {"AHalfLeft", 0x03, 0x02, 100, 0, 4800},
    {"AFullLeftBHalfRight", 0x07, 0x12, 100, -50, 7200},
    {"BFullBothSides", 0x0B, 0x30, 0, -128, -24576},
    {"NoSides", 0x0F, 0x00, 100, 100, 0},
    {"SmallestStep", 0x03, 0x02, -1, 0, -48},
};

INSTANTIATE_TEST_SUITE_P(Apu, FifoMix, testing::ValuesIn(kFifoMixCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ApuMixer, CodeThreeKeepsTheFifos) {
    gba::GbaApu apu;
    power_on(apu);
    constant_wave(apu, 0xFF);
    apu.write8(kSoundCntL + 1, 0x44);
    apu.write8(kSoundCntH, 0x03 | 0x04);
    apu.write8(kSoundCntH + 1, 0x03);
    apu.write32(kFifoA, 10);
    apu.on_timer_overflow(0);
    EXPECT_EQ(apu.mix_psg(1, true, nullptr), 1920);  // FIFO only
    EXPECT_EQ(apu.mix_psg(1, false, nullptr), 0);    // PSG only: silenced
}

TEST(ApuMixer, MasterOffIsSilentAndFreezesChannels) {
    gba::GbaApu apu;
    power_on(apu);
    apu.write8(kSoundCntH + 1, 0x03);
    apu.write8(kSoundCntH, 0x04);
    apu.write32(kFifoA, 0x40404040);
    apu.on_timer_overflow(0);
    ASSERT_NE(apu.mix_psg(1, true, nullptr), 0);
    apu.write8(kSoundCntX, 0x00);
    gba::ApuSampleCapture comp{};
    EXPECT_EQ(apu.mix_psg(1, true, &comp), 0);
    EXPECT_EQ(comp.direct_a, 0);  // the components record is left alone
    // Channels do not advance while the unit is off.
    apu.write8(kSound4CntL + 1, 0xF0);
    apu.write8(kSound4CntH, 0x40);
    apu.write8(kSound4CntH + 1, 0x80);  // trigger is accepted...
    EXPECT_EQ(apu.state().ch4.enabled, 1);
    step_n(apu, 10);  // ...but nothing steps
    EXPECT_EQ(apu.state().ch4.lfsr, 0x7FFF);
    EXPECT_EQ(apu.state().ch4.phase, 0u);
}

}  // namespace
