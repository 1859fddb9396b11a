// The output ring (wrap, loss of the oldest samples, runs of one rate) and
// the per-sample capture ring.

#include <gtest/gtest.h>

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
