// The sound unit's shadow path end to end: a driver stand-in streams a steady
// voice through both FIFOs while its SoundInfo keeps the same voice on; the
// check locks, the float mix replaces the FIFO streams, and when the stand-in
// mutes its output every other half second the check reverts to the hardware
// mix with the "DEGRADED" message.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gba/apu/gba_apu.h"
#include "gba/apu/mp2k/mp2k_shadow_mixer.h"
#include "mp2k_fake_guest.h"

namespace {

using mp2k_test::FakeGuest;

constexpr uint32_t kRoutine = 0x03000400u;
constexpr uint32_t kWave = 0x08000100u;
constexpr uint32_t kCyclesPerPcmSample = 1254;  // 16,777,216 / 13,379
constexpr uint32_t kCyclesPerFrame = 280896;

struct DriverStandIn {
    FakeGuest g;
    gba::GbaApu apu;
    const Mp2kDriverMatch match{0x100, kRoutine};
    uint64_t cycles = 0;
    uint64_t next_frame = 0;

    DriverStandIn() {
        g.sound_info();
        g.wave(kWave, std::vector<int8_t>(256, 64), /*looped=*/true, 0);
        FakeGuest::Channel ch;
        ch.status = 0x80;
        ch.wave = kWave;
        g.set_channel(0, ch);
        apu.arm_mp2k_shadow({&match, 1}, g.rom.data(), g.rom.size(), g.ewram.data(), g.ewram.size(),
                            g.iwram.data(), g.iwram.size(), true);
        apu.write8(0x84, 0x80);     // master on
        apu.write16(0x82, 0x210E);  // PSG 100 %, FIFO A full right, FIFO B full left, timer 0
        apu.write16(0x88, 0x4200);  // 65,536 Hz
    }

    // Runs the stand-in for `seconds`: each PCM sample pops both FIFOs, which
    // are refilled with `level` (or 0 while muted) as DMA would; each frame
    // the driver's main routine runs once.
    void run(double seconds, bool mute_every_other_half_second) {
        const uint64_t end = cycles + static_cast<uint64_t>(seconds * 16777216.0);
        while (cycles < end) {
            if (cycles >= next_frame) {
                apu.on_mp2k_driver_tick(kRoutine, false);
                g.put8(FakeGuest::channel(0), 0x01);  // started: sustain from now on
                g.put8(FakeGuest::channel(0) + 9, 255);
                next_frame += kCyclesPerFrame;
            }
            apu.advance(kCyclesPerPcmSample);
            cycles += kCyclesPerPcmSample;
            const bool muted = mute_every_other_half_second && (cycles / 8388608) % 2 == 1;
            // The driver's mix of the voice: 64 x 254/256 at full volume.
            const uint32_t byte = muted ? 0 : 63;
            const uint32_t word = byte * 0x01010101u;
            for (int fifo = 0; fifo < 2; ++fifo) {
                while (apu.fifo_wants_dma(fifo)) apu.write32(fifo == 0 ? 0xA0 : 0xA4, word);
            }
            apu.on_timer_overflow(0);
            std::vector<int16_t> sink(4096);
            last_count = apu.drain_samples(sink.data(), sink.size());
            if (last_count) last_sample = sink[last_count - 1];
        }
    }
    size_t last_count = 0;
    int16_t last_sample = 0;
};

TEST(Mp2kShadowPath, LocksGoesLiveAndRevertsOnAMutedDriver) {
    DriverStandIn d;
    d.run(3.0, false);
    const gba::Mp2kShadowMixer& m = d.apu.mp2k_shadow();
    EXPECT_TRUE(m.sound_info_seen());
    EXPECT_GT(m.driver_ticks(), 150u);
    EXPECT_EQ(m.stale_ticks(), 0u);
    ASSERT_TRUE(m.live()) << "corr " << m.check().last_corr() << " ratio "
                          << m.check().last_ratio();
    EXPECT_GT(d.apu.mp2k_shadow_live_samples(), 0u);
    // The FIFO mix of the stand-in is 63 x 4 per side: (252 + 252) / 2 x 48.
    EXPECT_NEAR(d.last_sample, 12096, 12096 * 0.03) << "the float mix is as loud as the FIFOs";
    EXPECT_NE(d.last_sample, 12096) << "and it is the float mix that goes out";

    testing::internal::CaptureStderr();
    d.run(5.0, true);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[audio] MP2K shadow DEGRADED: shadow/canon correlation "),
              std::string::npos)
        << err;
    EXPECT_FALSE(m.live());
    EXPECT_EQ(m.check().reverts(), 1u);

    testing::internal::CaptureStderr();
    d.apu.report_mp2k_shadow("exit");
    const std::string report = testing::internal::GetCapturedStderr();
    EXPECT_EQ(report.rfind("[audio] MP2K shadow (exit): live ", 0), 0u) << report;
    EXPECT_NE(report.find("reverts 1, unsupported waves 0"), std::string::npos) << report;
}

}  // namespace
