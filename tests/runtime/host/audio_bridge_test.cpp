/*
 * Pins how the audio bridge turns 16-bit samples at one rate into samples at the device's rate
 * through a ring buffer. The tests call init on a configuration, push sine tones or constants with
 * write, pull with read, then check the output and the bridge's public counters and read position.
 * The expected numbers rest on the 250 ms prefill, the 60 ms target and the 32 default taps, so a
 * change to those means working them out again.
 */
#include "runtime/host/audio_bridge.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// The configuration the host window builds: mono, 250 ms prefill, 60 ms target.
AudioBridgeConfig window_config(double in_rate, double out_rate) {
    AudioBridgeConfig config;
    audio_bridge_default_config(&config);
    config.channels = 1;
    config.in_rate = in_rate;
    config.out_rate = out_rate;
    config.target_ms = 60.0;
    config.prefill_ms = 250.0;
    return config;
}

// The caller keeps the phase, counted in samples, so a second block carries on where the first
// ended and the joined tone has no jump.
std::vector<int16_t> tone(int frames, double hz, double rate, int64_t* phase) {
    std::vector<int16_t> out(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i, ++*phase) {
        out[static_cast<size_t>(i)] =
            static_cast<int16_t>(12000.0 * std::sin(2.0 * M_PI * hz * (*phase) / rate));
    }
    return out;
}

TEST(AudioBridgeInit, RejectsBadConfigurations) {
    const struct {
        const char* what;
        void (*change)(AudioBridgeConfig&);
        int status;
    } cases[] = {
        {"defaults", [](AudioBridgeConfig&) {}, AudioBridge::kInitOk},
        {"31 taps", [](AudioBridgeConfig& c) { c.taps = 31; }, AudioBridge::kInitBadTaps},
        {"2 taps", [](AudioBridgeConfig& c) { c.taps = 2; }, AudioBridge::kInitBadTaps},
        {"8 phases", [](AudioBridgeConfig& c) { c.phases = 8; }, AudioBridge::kInitBadPhases},
        {"input rate 0", [](AudioBridgeConfig& c) { c.in_rate = 0; }, AudioBridge::kInitBadRate},
        {"output rate -1", [](AudioBridgeConfig& c) { c.out_rate = -1; },
         AudioBridge::kInitBadRate},
        {"3 channels", [](AudioBridgeConfig& c) { c.channels = 3; }, AudioBridge::kInitBadChannels},
    };
    for (const auto& c : cases) {
        AudioBridgeConfig config;
        audio_bridge_default_config(&config);
        c.change(config);
        AudioBridge bridge;
        EXPECT_EQ(bridge.init(&config), c.status) << c.what;
    }
    AudioBridge bridge;
    EXPECT_EQ(bridge.init(nullptr), AudioBridge::kInitNullPointer);
}

TEST(AudioBridgeInit, EveryFilterRowHasUnityGain) {
    for (double out_rate : {48000.0, 65536.0}) {
        AudioBridge bridge;
        const AudioBridgeConfig config = window_config(65536, out_rate);
        ASSERT_EQ(bridge.init(&config), 0);
        // Row p starts at p * taps in the flat table. A sum of 1 means a constant input comes out
        // at its own level, whichever row is used.
        for (int p = 0; p < config.phases; ++p) {
            double sum = 0;
            for (int j = 0; j < config.taps; ++j)
                sum += bridge.table[static_cast<size_t>(p) * config.taps + j];
            ASSERT_NEAR(sum, 1.0, 1e-5) << "row " << p;
        }
    }
}

// The ring holds the prefill at the larger of the input and device rates, so
// an input rate the bridge later takes over without a rebuild still fits.
TEST(AudioBridgeInit, RingSizedForTheLargerRate) {
    const struct {
        double in_rate, out_rate;
        int64_t frames;
    } cases[] = {
        {65536, 48000, 19039},                         // 290 ms at 65,536 Hz + taps + 2
        {65536, 65536, 19039}, {32768, 48000, 13954},  // 290 ms at 48,000 Hz
        {32768, 96000, 27874}, {32768, 192000, 55714}, {262144, 48000, 76055},
    };
    for (const auto& c : cases) {
        AudioBridge bridge;
        const AudioBridgeConfig config = window_config(c.in_rate, c.out_rate);
        ASSERT_EQ(bridge.init(&config), 0);
        EXPECT_EQ(bridge.capacity, c.frames) << c.in_rate << " -> " << c.out_rate;
        EXPECT_EQ(bridge.ring.size(), static_cast<size_t>(c.frames));
    }
}

TEST(AudioBridgeRate, RebuildsOnlyWhenARateIsAboveTheDevice) {
    AudioBridge at48;
    AudioBridgeConfig config = window_config(65536, 48000);
    ASSERT_EQ(at48.init(&config), 0);
    // The old input rate, 65,536 Hz, was above the 48,000 Hz device, so leaving it needs a rebuild
    // even though 32,768 Hz is below.
    EXPECT_EQ(at48.change_in_rate(32768), AudioBridge::kRateRebuilt);
    EXPECT_EQ(at48.change_in_rate(32768), AudioBridge::kRateUnchanged);
    EXPECT_EQ(at48.change_in_rate(0), AudioBridge::kRateUnchanged);
    EXPECT_EQ(at48.change_in_rate(65536), AudioBridge::kRateRebuilt);

    AudioBridge at65;
    config = window_config(65536, 65536);
    ASSERT_EQ(at65.init(&config), 0);
    // Equal to the device does not count as above it, so this change keeps the bridge and stores
    // the new rate.
    EXPECT_EQ(at65.change_in_rate(32768), AudioBridge::kRateTakenOver);
    EXPECT_EQ(at65.config.in_rate, 32768);
}

// A 192 kHz device keeps the bridge built at 65,536 Hz when the game
// switches to 131,072 Hz; the ring must still hold the 250 ms prefill.
TEST(AudioBridgeRate, FastDeviceStartsAfterAnInputRateTakeover) {
    for (double device : {96000.0, 192000.0}) {
        AudioBridge bridge;
        const AudioBridgeConfig config = window_config(65536, device);
        ASSERT_EQ(bridge.init(&config), 0);
        // 131,072 Hz is above the 96,000 Hz device, which forces a rebuild, and below the 192,000
        // Hz one, where the existing ring must do.
        const auto expected =
            131072 > device ? AudioBridge::kRateRebuilt : AudioBridge::kRateTakenOver;
        ASSERT_EQ(bridge.change_in_rate(131072), expected);
        int64_t phase = 0;
        // 34,078 frames pass the 32,768 that make 250 ms at the new rate. A ring sized for 65,536
        // Hz alone, 19,039 frames, could not hold them, and the drop counter would show it.
        const std::vector<int16_t> input = tone(131072 * 26 / 100, 440, 131072, &phase);  // 260 ms
        bridge.write(input.data(), static_cast<int>(input.size()));
        std::vector<int16_t> out(1024);
        bridge.read(out.data(), 1024);
        EXPECT_EQ(bridge.started, 1) << device;
        EXPECT_EQ(bridge.overflow_drops, 0u) << device;
    }
}

TEST(AudioBridgeRead, SilentUntilThePrefillIsBuffered) {
    AudioBridge bridge;
    const AudioBridgeConfig config = window_config(65536, 48000);
    ASSERT_EQ(bridge.init(&config), 0);
    int64_t phase = 0;
    // The prefill is 65,536 * 0.250 = 16,384 frames, so 16,000 must not start playback.
    std::vector<int16_t> input = tone(16000, 1000, 65536, &phase);
    bridge.write(input.data(), static_cast<int>(input.size()));
    std::vector<int16_t> out(1024);
    bridge.read(out.data(), 1024);
    for (int16_t s : out) ASSERT_EQ(s, 0);
    EXPECT_EQ(bridge.started, 0);

    // 16,600 frames in total pass the threshold. The silent read must not have used up input: 1024
    // output samples are worth about 1,398 frames, and without them only some 15,200 would be
    // left.
    input = tone(600, 1000, 65536, &phase);
    bridge.write(input.data(), static_cast<int>(input.size()));
    bridge.read(out.data(), 1024);
    EXPECT_EQ(bridge.started, 1);
    int nonzero = 0;
    for (int16_t s : out) nonzero += s != 0;
    // Some of the 1024 samples may still be 0, since the output fades in and a sine passes through
    // 0.
    EXPECT_GT(nonzero, 900);
}

TEST(AudioBridgeWrite, OverflowDropsTheOldestFrames) {
    AudioBridge bridge;
    const AudioBridgeConfig config = window_config(65536, 48000);
    ASSERT_EQ(bridge.init(&config), 0);
    const int64_t capacity = bridge.capacity;
    std::vector<int16_t> input(static_cast<size_t>(capacity + 100), 1000);
    bridge.write(input.data(), static_cast<int>(input.size()));
    // The reader starts at taps / 2 - 1 = 15; frames beyond capacity - 1
    // ahead of it push it forward one by one.
    EXPECT_EQ(bridge.overflow_drops, 86u);
    // With a capacity of 19,039 the test writes 19,139 frames. 19,124 of them lie ahead of
    // position 15, which is 86 more than the 19,038 allowed.
    EXPECT_DOUBLE_EQ(bridge.read_pos, 15.0 + 86.0);
    EXPECT_EQ(bridge.pushed, static_cast<uint64_t>(capacity + 100));
    std::vector<int16_t> out(256);
    const double before = bridge.read_pos;
    bridge.read(out.data(), 256);
    EXPECT_GT(bridge.read_pos, before);
}

int zero_crossings(const std::vector<int16_t>& samples) {
    int crossings = 0;
    for (size_t i = 1; i < samples.size(); ++i) {
        // Zero counts as positive here, so -5, 0, 5 is one crossing and not two. A pure tone
        // crosses twice per cycle.
        if ((samples[i - 1] < 0) != (samples[i] < 0)) ++crossings;
    }
    return crossings;
}

// 32,768 Hz input to 48,000, 96,000 and 192,000 Hz devices: the input is
// consumed at in / out frames per output frame and a 1 kHz tone stays 1 kHz.
TEST(AudioBridgeRead, ConvertsRatesAndKeepsPitch) {
    for (double device : {48000.0, 96000.0, 192000.0}) {
        AudioBridge bridge;
        const AudioBridgeConfig config = window_config(32768, device);
        ASSERT_EQ(bridge.init(&config), 0);
        int64_t phase = 0;
        // 300 ms, or 9,830 frames, is more than the 250 ms prefill, so the first read already
        // plays.
        std::vector<int16_t> input = tone(32768 * 3 / 10, 1000, 32768, &phase);
        bridge.write(input.data(), static_cast<int>(input.size()));

        const int chunk = 1024;
        const int chunks = static_cast<int>(device) / chunk;  // about one second of output
        std::vector<int16_t> out(static_cast<size_t>(chunk));
        std::vector<int16_t> heard;
        double owed = 0;
        const double start = bridge.read_pos;
        for (int c = 0; c < chunks; ++c) {
            bridge.read(out.data(), chunk);
            heard.insert(heard.end(), out.begin(), out.end());
            // Each read is paid back with the input it should use. At 48,000 Hz that is 1024 *
            // 32768 / 48000 = 699.05 frames; the fraction is carried over in owed, since dropping
            // it would slowly drain the ring.
            owed += chunk * 32768.0 / device;
            const int frames = static_cast<int>(owed);
            owed -= frames;
            input = tone(frames, 1000, 32768, &phase);
            bridge.write(input.data(), frames);
        }
        const double consumed = bridge.read_pos - start;
        const double expected = static_cast<double>(chunks) * chunk * 32768.0 / device;
        // The 0.6 percent margin leaves room for latency control, because the queue starts far
        // above the 60 ms target.
        EXPECT_NEAR(consumed / expected, 1.0, 0.006) << device;
        EXPECT_EQ(bridge.underrun_samples, 0u) << device;
        heard.erase(heard.begin(),
                    heard.begin() + static_cast<long>(device / 100));  // skip the fade-in
        const double seconds = heard.size() / device;
        EXPECT_NEAR(zero_crossings(heard) / seconds, 2000.0, 2000.0 * 0.01) << device;
    }
}

TEST(AudioBridgeRead, StretchesAShortUnderrunThenFallsSilent) {
    AudioBridge bridge;
    const AudioBridgeConfig config = window_config(65536, 48000);
    ASSERT_EQ(bridge.init(&config), 0);
    int64_t phase = 0;
    // 20,000 frames last about 305 ms, or some 14,650 output samples, so the 48,000 asked for
    // below outrun the input by far.
    std::vector<int16_t> input = tone(20000, 500, 65536, &phase);
    bridge.write(input.data(), static_cast<int>(input.size()));
    std::vector<int16_t> out(48000);
    bridge.read(out.data(), 48000);  // one second: drains the 300 ms and runs dry
    EXPECT_EQ(bridge.stretch_events, 1u);
    EXPECT_EQ(bridge.stretch_samples, 3840u);  // 80 ms at 48 kHz
    EXPECT_GT(bridge.underrun_samples, 0u);
    EXPECT_EQ(out.back(), 0);  // faded out to the held sample at gain 0
    AudioBridgeStats stats;
    bridge.stats(&stats);
    EXPECT_EQ(stats.pulled, 48000u);
    EXPECT_EQ(stats.stretch_samples, 3840u);
}

TEST(AudioBridgeRead, LatencyControlRestsInsideTheDeadband) {
    AudioBridge bridge;
    const AudioBridgeConfig config = window_config(65536, 65536);
    ASSERT_EQ(bridge.init(&config), 0);
    bridge.correction = 0.001;
    // Setting this by hand skips the prefill, which the short input below would not reach.
    bridge.started = 1;
    // 3,932 frames are 60 ms, and 15 more make up for the starting read position, so the queue
    // sits on its target and the correction must shrink.
    std::vector<int16_t> input(static_cast<size_t>(65536 * 60 / 1000 + 15), 100);
    bridge.write(input.data(), static_cast<int>(input.size()));
    std::vector<int16_t> out(1);
    bridge.read(out.data(), 1);
    EXPECT_NEAR(bridge.correction, 0.001 - 0.00009, 1e-12);
}

}  // namespace
