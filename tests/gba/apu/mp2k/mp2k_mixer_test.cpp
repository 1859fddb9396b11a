// The shadow mixer on a synthetic SoundInfo in fake IWRAM with PCM and
// compressed waves in a fake cartridge: envelope levels, gains, release,
// wave reads, driver ticks, and the sound unit's arming and shadow path.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "gba/apu/gba_apu.h"
#include "gba/apu/mp2k/mp2k_envelope.h"
#include "gba/apu/mp2k/mp2k_shadow_mixer.h"
#include "gba/apu/mp2k/mp2k_voice.h"
#include "mp2k_fake_guest.h"

namespace {

using gba::Mp2kEnvelopeFields;
using gba::Mp2kShadowMixer;
using gba::Mp2kShadowVoice;
using mp2k_test::FakeGuest;

// Address of the routine whose run the tests report to the mixer as a driver tick.
constexpr uint32_t kRoutine = 0x03000400u;
constexpr uint32_t kWave = 0x08000100u;

// One tick of the envelope worked from the record's fields. The first result, g, is the level for
// this tick and f the level expected at the next. They are what the gain test below sees as the
// start and end of the voice's ramp.
TEST(Mp2kEnvelope, LevelsOfEveryCase) {
    struct Case {
        const char* what;
        Mp2kEnvelopeFields in;  // status, A, D, S, R, env, E, echo length
        uint32_t g, f;
        bool starts, releases;
    };
    // Decay and release scale by value / 256 and round down: 255 x 128 >> 8 = 127, which stays
    // above a sustain of 100, while 255 x 64 >> 8 = 63 is lifted to a sustain of 200. Attack adds
    // and stops at 255, so 200 is followed by 255, not 400. An echo length of 1 counts down to 0
    // and releases.
    const std::vector<Case> cases = {
        {"start with stop releases", {0xC0, 255, 0, 0, 0, 0, 0, 0}, 0, 0, false, true},
        {"start, full attack", {0x80, 255, 128, 100, 0, 0, 0, 0}, 255, 127, true, false},
        {"start, full attack, sustain above decay",
         {0x80, 255, 64, 200, 0, 0, 0, 0},
         255,
         200,
         true,
         false},
        {"start, slow attack", {0x80, 100, 0, 0, 0, 0, 0, 0}, 100, 200, true, false},
        {"start, attack above half", {0x80, 200, 0, 0, 0, 0, 0, 0}, 200, 255, true, false},
        {"echo with length 1 releases", {0x04, 0, 0, 0, 0, 90, 0, 1}, 0, 0, false, true},
        {"echo holds the envelope", {0x04, 0, 0, 0, 0, 90, 0, 5}, 90, 90, false, false},
        {"stop above the echo level", {0x40, 0, 0, 0, 128, 200, 10, 0}, 100, 50, false, false},
        {"stop reaching the echo level", {0x41, 0, 0, 0, 128, 10, 30, 0}, 30, 30, false, false},
        {"stop reaching silence releases", {0x40, 0, 0, 0, 0, 200, 0, 0}, 0, 0, false, true},
        {"attack still rising", {0x03, 20, 0, 0, 0, 100, 0, 0}, 120, 140, false, false},
        {"attack at the top", {0x03, 200, 128, 90, 0, 100, 0, 0}, 255, 127, false, false},
        {"decay above sustain", {0x02, 0, 128, 50, 0, 200, 0, 0}, 100, 50, false, false},
        {"decay reaching sustain", {0x02, 0, 128, 150, 0, 200, 0, 0}, 150, 150, false, false},
        {"decay to silence with echo", {0x02, 0, 0, 0, 0, 200, 40, 0}, 40, 40, false, false},
        {"decay to silence without echo releases",
         {0x02, 0, 0, 0, 0, 200, 0, 0},
         0,
         0,
         false,
         true},
        {"sustain holds", {0x01, 0, 0, 0, 0, 77, 0, 0}, 77, 77, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto lv = gba::mp2k_envelope_levels(c.in);
        EXPECT_EQ(lv.starts, c.starts);
        EXPECT_EQ(lv.releases, c.releases);
        // A releasing voice has no levels to compare, so the zeros in those rows are only fillers.
        if (!c.releases) {
            EXPECT_EQ(lv.g, c.g);
            EXPECT_EQ(lv.f, c.f);
        }
    }
}

// A mixer watching kRoutine over a guest with a SoundInfo and a looped PCM
// wave of 64 samples in the cartridge.
struct MixerFixture : ::testing::Test {
    FakeGuest g;
    Mp2kShadowMixer mixer;
    // Time in output samples, handed to the mixer with each tick; mixing moves it by one per
    // sample, and tests add to it directly to skip ahead.
    uint64_t clock = 0;

    void SetUp() override {
        g.sound_info();
        std::vector<int8_t> ramp(64);
        // A ramp from -64 to 62 in steps of 2, so neighbouring samples differ.
        for (int k = 0; k < 64; ++k) ramp[k] = static_cast<int8_t>(k * 2 - 64);
        g.wave(kWave, ramp, /*looped=*/true, 0);
        const Mp2kDriverMatch m{0x100, kRoutine};
        mixer.set_watch({&m, 1});
    }
    void tick() { mixer.driver_tick(g.views(), clock, kRoutine); }
    // Feeds silent hardware samples and drops the outputs; the tests that use it look at the
    // voices or the counters instead.
    void mix(int n) {
        for (int i = 0; i < n; ++i) {
            float a, b;
            const char* msg;
            mixer.mix_sample(g.views(), 0, 0, &a, &b, &msg);
            ++clock;
        }
    }
};

TEST_F(MixerFixture, GainsFromLevelsMasterVolumeAndSides) {
    struct Case {
        const char* what;
        // Worked for the second row: level 100 x 8 >> 4 = 50, right 50 x 200 >> 8 = 39, left 50 x
        // 100 >> 8 = 19. The ramp ends on level 200, which gives 100, then 78 and 39.
        uint8_t master, right, left, status, attack;
        float start_r, start_l, end_r, end_l;
    };
    // level(x) = x * (mv + 1) >> 4; side = level * volume >> 8; gain = side / 256.
    const std::vector<Case> cases = {
        {"full volume start", 15, 255, 128, 0x80, 255, 254 / 256.f, 127 / 256.f, 254 / 256.f,
         127 / 256.f},
        {"half master volume, slow attack", 7, 200, 100, 0x80, 100, 39 / 256.f, 19 / 256.f,
         78 / 256.f, 39 / 256.f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Master volume is byte 7 of the SoundInfo head and must be in place before the tick,
        // which is when the gains are worked out.
        g.put8(mp2k_test::kSoundInfo + 7, c.master);
        FakeGuest::Channel ch;
        ch.status = c.status;
        ch.attack = c.attack;
        // With the decay left at 0, a full sustain holds the level at 255 after a full attack, so
        // both ends of the first row's ramp are equal.
        ch.sustain = 255;
        ch.right = c.right;
        ch.left = c.left;
        ch.wave = kWave;
        g.set_channel(0, ch);
        tick();
        const Mp2kShadowVoice& v = mixer.voice(0);
        ASSERT_TRUE(v.active);
        EXPECT_FLOAT_EQ(v.gain_start.right, c.start_r);
        EXPECT_FLOAT_EQ(v.gain_start.left, c.start_l);
        EXPECT_FLOAT_EQ(v.gain_end.right, c.end_r);
        EXPECT_FLOAT_EQ(v.gain_end.left, c.end_l);
        EXPECT_DOUBLE_EQ(v.step, 1.0);  // frequency 65,536 x 2^-16
    }
}

// Three ticks take one voice through start, sustain and silence. The fade is measured in mixed
// samples, with a lower bound as well, so that a sudden cut fails as much as a fade that drags on.
TEST_F(MixerFixture, ReleaseEndsWithin217Samples) {
    FakeGuest::Channel ch;
    ch.status = 0x80;
    ch.wave = kWave;
    g.set_channel(0, ch);
    tick();
    ch.status = 0x01;  // sustained at the top
    ch.env = 255;
    g.set_channel(0, ch);
    // Skips a frame of 1097 samples without mixing, so that the next tick sees an ordinary frame
    // distance.
    clock += 1097;
    tick();
    mix(4000);  // the smoothed gains settle at the full level
    // The full gain is 254 / 256 = 0.992, since 255 x 255 >> 8 is 254, so 0.99 is only just below
    // the settled value.
    ASSERT_GT(mixer.voice(0).smoothed.right, 0.99f);
    g.put8(FakeGuest::channel(0), 0);  // the channel goes silent
    clock += 1097;
    tick();
    EXPECT_TRUE(mixer.voice(0).active) << "it fades rather than stopping at once";
    int n = 0;
    // The cap of 1000 ends the loop even if the voice never goes inactive; the bounds below then
    // report the failure.
    while (mixer.voice(0).active && n < 1000) {
        mix(1);
        ++n;
    }
    EXPECT_LE(n, 217);
    EXPECT_GT(n, 200);
}

// The channel is ready to start, but the record carries the idle ident. The tick is counted both
// as a driver tick and as stale, and the channel records are not acted on.
TEST_F(MixerFixture, IdleDriverTickIsStale) {
    FakeGuest::Channel ch;
    ch.status = 0x80;
    ch.wave = kWave;
    g.set_channel(0, ch);
    g.put32(mp2k_test::kSoundInfo, mp2k_test::kIdle);
    tick();
    EXPECT_EQ(mixer.driver_ticks(), 1u);
    EXPECT_EQ(mixer.stale_ticks(), 1u);
    EXPECT_FALSE(mixer.voice(0).active);
    EXPECT_FALSE(mixer.sound_info_seen());
}

TEST_F(MixerFixture, BadSoundInfoPointersAreStale) {
    // None of these can hold the record: null, a cartridge address, and an IWRAM address with only
    // 64 bytes left, while the channel records start 80 bytes in.
    for (uint32_t p : {0u, 0x08000000u, 0x03007FC0u /* head runs past IWRAM */}) {
        SCOPED_TRACE(p);
        g.put32(0x03007FF0u, p);
        tick();
    }
    EXPECT_EQ(mixer.stale_ticks(), 3u);
}

// Three reasons to refuse a start: an unsupported type bit, a header with 8 of its 16 bytes in
// reach, and a size of 15,728,640 samples in a 65,536-byte cartridge. Each refusal adds one to the
// same counter and leaves its voice inactive.
TEST_F(MixerFixture, UnsupportedAndUnreadableWaves) {
    FakeGuest::Channel reversed;
    reversed.status = 0x80;
    reversed.type = 0x10;
    reversed.wave = kWave;
    FakeGuest::Channel past_end;
    past_end.status = 0x80;
    past_end.wave = 0x0800FFF8u;  // header runs past the cartridge
    FakeGuest::Channel huge;
    huge.status = 0x80;
    huge.wave = 0x08000400u;
    g.put32(0x08000400u + 12, 0x00F00000u);  // more samples than the cartridge holds
    g.set_channel(0, reversed);
    g.set_channel(1, past_end);
    g.set_channel(2, huge);
    tick();
    EXPECT_EQ(mixer.unsupported_waves(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(mixer.voice(i).active) << i;
}

// Four records ask to start but the head allows two, so voices 0 and 1 run and the later records
// are passed over.
TEST_F(MixerFixture, MaxChannelsLimitsTheVoices) {
    g.put8(mp2k_test::kSoundInfo + 6, 2);
    FakeGuest::Channel ch;
    ch.status = 0x80;
    ch.wave = kWave;
    for (int i = 0; i < 4; ++i) g.set_channel(i, ch);
    tick();
    EXPECT_TRUE(mixer.voice(1).active);
    EXPECT_FALSE(mixer.voice(2).active);
}

TEST_F(MixerFixture, FirstWatchedRoutineThatRunsStays) {
    const Mp2kDriverMatch two[] = {{0x100, 0x03000400u}, {0x200, 0x03000801u}};
    // Replaces the single entry set by the fixture. The odd address is reported back unchanged, so
    // a tick must name it with bit 0 set.
    mixer.set_watch(two);
    ASSERT_EQ(mixer.watch_count(), 2u);
    mixer.driver_tick(g.views(), 0, 0x03000801u);
    EXPECT_EQ(mixer.watch_count(), 1u);
    EXPECT_EQ(mixer.watch_pc(0), 0x03000801u);
    // The first tick narrowed the watch list to one entry, so this address no longer matches and
    // leaves the counter at 1.
    mixer.driver_tick(g.views(), 100, 0x03000400u);
    EXPECT_EQ(mixer.driver_ticks(), 1u) << "the other routine no longer ticks";
    mixer.driver_tick(g.views(), 200, 0x03000801u);
    EXPECT_EQ(mixer.driver_ticks(), 2u);
}

// The window is the distance between ticks in samples, kept within 256 and 8192. A tick only 40
// samples after the last is counted as no frame at all and leaves the window alone, instead of
// being raised to 256.
TEST_F(MixerFixture, FrameWindowFollowsTheTicks) {
    // The first tick is measured from clock 0, which gives a window of 2000.
    clock = 2000;
    tick();
    EXPECT_EQ(mixer.samples_per_tick(), 2000u);
    clock += 40;  // too close: the window stays
    tick();
    EXPECT_EQ(mixer.samples_per_tick(), 2000u);
    clock += 100;  // limited to 256 and up
    tick();
    EXPECT_EQ(mixer.samples_per_tick(), 256u);
    clock += 100000;
    tick();
    EXPECT_EQ(mixer.samples_per_tick(), 8192u);
}

// Resetting also drops the watch list, so the mixer needs a new one before it can take ticks
// again. The window returns to its default of 1097 samples.
TEST_F(MixerFixture, ResetRestoresTheConstructedState) {
    FakeGuest::Channel ch;
    ch.status = 0x80;
    ch.wave = kWave;
    g.set_channel(0, ch);
    // Byte 5 is the reverb level; a nonzero value gives the reset something to clear.
    g.put8(mp2k_test::kSoundInfo + 5, 40);
    tick();
    mix(100);
    mixer.reset();
    EXPECT_EQ(mixer.watch_count(), 0u);
    EXPECT_EQ(mixer.driver_ticks(), 0u);
    EXPECT_FALSE(mixer.voice(0).active);
    EXPECT_EQ(mixer.reverb(), 0u);
    EXPECT_EQ(mixer.samples_per_tick(), 1097u);
}

// Two seconds whose level is right but whose envelope does not follow the
// voices (weak correlation) switch the wave start to the driver variant that
// starts at the record's count.
TEST_F(MixerFixture, WeakSecondsSwitchTheStartVariant) {
    // A constant wave makes the voice's level flat: 64 / 128 = 0.5, times the gain of 254 / 256,
    // is 0.496. Any swing in the hardware level then finds no match in it.
    g.wave(kWave, std::vector<int8_t>(64, 64), /*looped=*/true, 0);
    FakeGuest::Channel ch;
    ch.status = 0x80;
    ch.wave = kWave;
    g.set_channel(0, ch);
    tick();
    // After the start, the record is moved to sustain with its envelope at 255, so later ticks
    // hold the voice at full level instead of starting it again.
    g.put8(FakeGuest::channel(0), 0x01);
    g.put8(FakeGuest::channel(0) + 9, 255);
    for (int second = 0; second < 2; ++second) {
        // Checked before each second, so one weak second alone must not switch the variant; the
        // second one does.
        EXPECT_FALSE(mixer.start_variant()) << second;
        for (int n = 0; n < 65536; ++n) {
            // The clock moves a whole frame at each tick rather than with each sample, so the
            // ticks are still 1097 apart.
            if (n % 1097 == 0) {
                clock += 1097;
                tick();
            }
            // The voice's level (0.496) on average, but on and off every
            // quarter second.
            const int8_t hw = (n / 16384) % 2 ? 0 : 127;
            float a, b;
            const char* msg;
            mixer.mix_sample(g.views(), hw, hw, &a, &b, &msg);
        }
        EXPECT_TRUE(mixer.check().weak())
            << "ratio " << mixer.check().last_ratio() << " corr " << mixer.check().last_corr();
    }
    EXPECT_TRUE(mixer.start_variant());
}

TEST(Mp2kVoice, LoopWrapAndEndOfOneShot) {
    FakeGuest g;
    g.wave(kWave, {0, 16, 32, 48, 64, 80, 96, 112}, /*looped=*/true, /*loop_start=*/4);
    Mp2kShadowVoice v;
    ASSERT_TRUE(gba::mp2k_start_voice(v, g.views(), kWave, 0, false, false));
    // Set by hand after the start, because these tests go without the driver tick that would take
    // the step from the record's frequency.
    v.step = 1.5;
    std::vector<float> got;
    // The reader returns samples scaled to the range of -1 to 1, so 128 brings them back to the
    // stored byte values.
    for (int i = 0; i < 8; ++i) got.push_back(gba::mp2k_next_sample(v, g.views()) * 128.0f);
    // positions 0, 1.5, 3, 4.5, 6, 7.5 (next is the loop start), 9 -> 5, 6.5
    const std::vector<float> want = {0, 24, 48, 72, 96, (112 + 64) / 2.0f, 80, 104};
    for (size_t i = 0; i < want.size(); ++i) EXPECT_FLOAT_EQ(got[i], want[i]) << i;

    Mp2kShadowVoice once;
    g.wave(kWave, {10, 20, 30, 40}, /*looped=*/false);
    ASSERT_TRUE(gba::mp2k_start_voice(once, g.views(), kWave, 0, false, false));
    once.step = 1.0;
    // A step of 1 lands on whole samples, so no value is blended; past the fourth sample the
    // reader gives silence.
    for (float w : {10.f, 20.f, 30.f, 40.f, 0.f, 0.f})
        EXPECT_FLOAT_EQ(gba::mp2k_next_sample(once, g.views()) * 128.0f, w);
    EXPECT_DOUBLE_EQ(once.position, 4.0) << "a one-shot wave holds at its end";
}

TEST(Mp2kVoice, StartFromCountInTheVariant) {
    FakeGuest g;
    g.wave(kWave, std::vector<int8_t>(10, 1));
    Mp2kShadowVoice v;
    ASSERT_TRUE(gba::mp2k_start_voice(v, g.views(), kWave, 7, false, true));
    EXPECT_DOUBLE_EQ(v.position, 7.0);
    // A count past the end is limited to the wave's size, so 70 becomes 10 and the start still
    // succeeds.
    ASSERT_TRUE(gba::mp2k_start_voice(v, g.views(), kWave, 70, false, true));
    EXPECT_DOUBLE_EQ(v.position, 10.0);
}

// Each block can be decoded by itself, since its first byte is a full sample and the following
// codes add to it. The running value is a signed byte and wraps.
TEST(Mp2kVoice, CompressedDeltaDecode) {
    FakeGuest g;
    // Two blocks of 64 samples (33 bytes each). Block 0 starts at 10; codes:
    // j=1 low nibble of byte 1 = 1 (+1), j=2 high nibble of byte 2 = 8 (-64),
    // j=3 low nibble of byte 2 = 7 (+49), the rest 0. Block 1 starts at -128
    // and steps by -1 (code 15) from j=1 on, wrapping to +127.
    g.put16(kWave + 2, 0);
    // The size is in samples: 128 of them make two blocks, or 66 bytes of data.
    g.put32(kWave + 12, 128);
    const uint32_t d = kWave + 16;
    g.put8(d + 0, 10);
    g.put8(d + 1, 0x01);
    g.put8(d + 2, 0x87);
    g.put8(d + 33, 0x80);
    for (uint32_t k = 1; k < 33; ++k) g.put8(d + 33 + k, 0xFF);
    Mp2kShadowVoice v;
    ASSERT_TRUE(gba::mp2k_start_voice(v, g.views(), kWave, 0, /*compressed=*/true, false));
    // Traced: 10 + 1 = 11, - 64 = -53, + 49 = -4, which then holds to the end of block 0. In block
    // 1, sample 127 is -128 - 63 = -191, which wraps to 65.
    const std::vector<std::pair<uint32_t, int>> want = {
        {0, 10}, {1, 11}, {2, -53}, {3, -4}, {63, -4}, {64, -128}, {65, 127}, {66, 126}, {127, 65}};
    for (const auto& [k, s] : want) EXPECT_EQ(gba::mp2k_wave_sample(v, g.views(), k), s) << k;
    // The voice records which block was decoded last, and the final read was in block 1.
    EXPECT_EQ(v.block_index, 1);
}

// The fit is judged in whole 33-byte blocks against the bytes left after the header, not by the
// sample count, since 64 samples would not fit in 40 bytes uncompressed.
TEST(Mp2kVoice, CompressedWaveMustFitItsBlocks) {
    FakeGuest g;
    const uint32_t w = 0x08000000u + 0x10000 - 16 - 40;  // 40 data bytes left
    g.put32(w + 12, 64);                                 // 33 bytes needed: fits
    Mp2kShadowVoice v;
    EXPECT_TRUE(gba::mp2k_start_voice(v, g.views(), w, 0, true, false));
    g.put32(w + 12, 128);  // 66 bytes needed
    EXPECT_FALSE(gba::mp2k_start_voice(v, g.views(), w, 0, true, false));
}

// Only the exact text "0" keeps the mixer off, so "00" and the empty text arm it. A value that is
// set overrides the default, and an empty watch list overrides both.
TEST(Mp2kShadowArming, EnvironmentValues) {
    struct Case {
        const char* what;
        const char* env;
        size_t watched;
        bool default_on;
        bool arms;
    };
    const std::vector<Case> cases = {
        {"unset follows the default (on)", nullptr, 1, true, true},
        {"unset follows the default (off)", nullptr, 1, false, false},
        {"empty arms", "", 1, false, true},
        {"00 arms", "00", 1, false, true},
        {"1 arms", "1", 2, false, true},
        {"0 does not", "0", 1, true, false},
        {"nothing watched never arms", "1", 0, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(mp2k_shadow_arms(c.env, c.watched, c.default_on), c.arms);
    }
}

// --- The sound unit -----------------------------------------------------------

struct ApuFixture : ::testing::Test {
    // Declared before the sound unit and so destroyed after it, because the armed unit is given
    // raw pointers into these arrays.
    FakeGuest g;
    gba::GbaApu apu;
    // Bit 0 is set, as ARM code marks a Thumb address, so tests can tell whether the unit clears
    // it.
    const Mp2kDriverMatch match{0x100, kRoutine | 1};

    // Hands over pointers and sizes once; later ticks carry no memory views, so the guest's
    // vectors must not be resized after this call.
    void arm(bool on = true, bool with_match = true) {
        apu.arm_mp2k_shadow(with_match ? std::span(&match, 1) : std::span<const Mp2kDriverMatch>{},
                            g.rom.data(), g.rom.size(), g.ewram.data(), g.ewram.size(),
                            g.iwram.data(), g.iwram.size(), on);
    }
    // The rate code sits in the top two bits of SOUNDBIAS: 0 selects 32,768 Hz and 1 selects
    // 65,536 Hz. The 0x0200 keeps the bias at its middle level.
    void rate(uint32_t code) {
        apu.write8(0x84, 0x80);                                           // master on
        apu.write16(0x88, static_cast<uint16_t>(0x0200 | (code << 14)));  // SOUNDBIAS
    }
};

// Without a matched routine there is nothing to watch, so neither the request at arming nor the
// later switch turns the mixer on.
TEST_F(ApuFixture, NoMatchNeverArmsAndTheSwitchDoesNothing) {
    arm(true, false);
    EXPECT_FALSE(apu.mp2k_shadow_armed());
    apu.set_mp2k_shadow_enabled(true);
    EXPECT_FALSE(apu.mp2k_shadow_armed());
    uint32_t pcs[4];
    EXPECT_EQ(apu.mp2k_watch_pcs(pcs, 4), 0u);
}

TEST_F(ApuFixture, WatchPcsClearBitZero) {
    arm();
    uint32_t pcs[4] = {};
    ASSERT_EQ(apu.mp2k_watch_pcs(pcs, 4), 1u);
    EXPECT_EQ(pcs[0], kRoutine);
    // A capacity of 0 must report nothing, although one address is being watched.
    EXPECT_EQ(apu.mp2k_watch_pcs(pcs, 0), 0u);
}

// Which sample events must run at their own cycle: only those made while the
// shadow mixer makes the samples (armed, at 65,536 Hz), powered on or off, as
// it reads guest memory and counts driver ticks.
TEST_F(ApuFixture, TimedSampleEvents) {
    struct Case {
        const char* name;
        bool armed;
        uint32_t rate;  // SOUNDBIAS rate code
        bool master;
        bool timed;
    };
    const Case cases[] = {
        {"OffPlain", false, 0, false, false},     {"OnPlain", false, 0, true, false},
        {"OffPlainFast", false, 3, false, false}, {"OffShadow", true, 1, false, true},
        {"OnShadow", true, 1, true, true},        {"OffArmedAt32k", true, 0, false, false},
        {"OnArmedAt32k", true, 0, true, false},
    };
    g.sound_info();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gba::GbaApu unit;
        if (c.armed) {
            unit.arm_mp2k_shadow({&match, 1}, g.rom.data(), g.rom.size(), g.ewram.data(),
                                 g.ewram.size(), g.iwram.data(), g.iwram.size(), true);
            ASSERT_TRUE(unit.mp2k_shadow_armed());
        }
        unit.write16(0x88, static_cast<uint16_t>(0x0200 | (c.rate << 14)));
        unit.write8(0x84, c.master ? 0x80 : 0x00);
        unit.advance(100);  // the first event at once, 100 cycles into the next
        // Sample events lie 1024 cycles apart at the rate codes tried here, so 1024 - 100 = 924
        // remain. The timed query gives the same distance or, when no event needs exact timing,
        // the largest 32-bit value.
        EXPECT_EQ(unit.cycles_until_event(), 924u);
        EXPECT_EQ(apu_cycles_to_next_timed_event(unit), c.timed ? 924u : 0xFFFFFFFFu);
    }
}

// At 32,768 Hz the armed unit drops the tick before it reaches the mixer's counter; the same call
// counts once the rate is changed.
TEST_F(ApuFixture, TicksCountOnlyAt65536Hz) {
    g.sound_info();
    arm();
    ASSERT_TRUE(apu.mp2k_shadow_armed());
    rate(0);  // 32,768 Hz
    apu.on_mp2k_driver_tick(kRoutine, true);
    EXPECT_EQ(apu.mp2k_shadow().driver_ticks(), 0u);
    rate(1);  // 65,536 Hz
    apu.on_mp2k_driver_tick(kRoutine, true);
    EXPECT_EQ(apu.mp2k_shadow().driver_ticks(), 1u);
}

// Switching off keeps the old counters readable but stops ticks. Switching on builds a fresh mixer
// with the counter at 0, while the watch list from the first arming is put back.
TEST_F(ApuFixture, SwitchOffThenOnRebuildsTheMixer) {
    g.sound_info();
    arm();
    rate(1);
    apu.on_mp2k_driver_tick(kRoutine, true);
    apu.set_mp2k_shadow_enabled(false);
    EXPECT_FALSE(apu.mp2k_shadow_armed());
    apu.on_mp2k_driver_tick(kRoutine, true);
    EXPECT_EQ(apu.mp2k_shadow().driver_ticks(), 1u) << "no ticks while off";
    apu.set_mp2k_shadow_enabled(true);
    EXPECT_TRUE(apu.mp2k_shadow_armed());
    EXPECT_EQ(apu.mp2k_shadow().driver_ticks(), 0u);
    EXPECT_EQ(apu.mp2k_shadow().watch_count(), 1u);
}

// Until the check locks, the shadow path sends out exactly the hardware mix.
TEST_F(ApuFixture, NotLiveShadowPathIsTheHardwareMix) {
    g.sound_info();
    FakeGuest::Channel ch;
    ch.status = 0x80;
    ch.wave = kWave;
    g.wave(kWave, std::vector<int8_t>(64, 90), true);
    g.set_channel(0, ch);
    // The reference unit is never armed but gets the same register writes and the same timing, so
    // a difference in the output can only come from the shadow path.
    gba::GbaApu plain;
    arm();
    for (gba::GbaApu* a : {&apu, &plain}) {
        a->write8(0x84, 0x80);
        a->write8(0x80, 0x77);
        a->write16(0x82, 0x3302);  // FIFO A right, B left, full volume, tone channels on
        a->write16(0x88, 0x4200);
        a->write8(0x62, 0xF0);
        a->write8(0x65, 0x87);
        // Low byte first, A gets 16, 32, 48, 64 and B gets -64, -48, -32, -16, so swapped sides
        // would show up in the comparison.
        a->write32(0xA0, 0x40302010u);
        a->write32(0xA4, 0xF0E0D0C0u);
    }
    // Starts the voice in the armed unit only, so the mixer has real sound that would be heard if
    // it leaked into the output.
    apu.on_mp2k_driver_tick(kRoutine, true);
    for (int n = 0; n < 200; ++n) {
        for (gba::GbaApu* a : {&apu, &plain}) {
            // At 65,536 Hz a sample takes 256 cycles, so the loop covers about 200 sample times.
            // That is far less than the 65,536 samples of one check second, so the lock cannot
            // happen.
            a->advance(256);
            if (n % 8 == 0) a->on_timer_overflow(0);
        }
    }
    std::vector<int16_t> x(2000), y(2000);
    const size_t nx = apu.drain_samples(x.data(), x.size());
    const size_t ny = plain.drain_samples(y.data(), y.size());
    ASSERT_EQ(nx, ny);
    ASSERT_GT(nx, 100u);
    x.resize(nx);
    y.resize(ny);
    EXPECT_EQ(x, y);
    // Shows that the shadow path really ran; without it, equal outputs could just mean that the
    // mixer had been left out.
    EXPECT_GT(apu.mp2k_shadow_samples(), 0u);
    EXPECT_EQ(apu.mp2k_shadow_live_samples(), 0u);
}

}  // namespace
