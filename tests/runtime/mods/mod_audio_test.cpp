/*
 * Checks the mod mixer by its output: a block is filled with a constant game level, sounds are
 * mixed into it, and the resulting values are compared one by one. A sound is loaded or opened,
 * then enabled, then played, and the next mix pulls from it. The mixer's state is shared by the
 * whole process, so each test starts with mod_audio_reset_runtime. Streams get their data from a
 * callback, which the tests use to control both the values and the count reported back.
 */
#include "runtime/mods/mod_audio.h"

#include <gtest/gtest.h>

#include <vector>

namespace gbaostrel {
namespace {

// Opens the stream as a plugin's apply call would.
uint64_t open_stream(ModAudioStreamCallback cb, void* user) {
    mod_audio_enter_plugin_scope();
    const uint64_t h = mod_audio_open_stream(cb, user);
    mod_audio_leave_plugin_scope();
    return h;
}

uint32_t loaded(std::vector<int16_t> pcm) {
    const uint32_t slot =
        mod_audio_load_sample(pcm.data(), static_cast<uint32_t>(pcm.size()), 65536);
    // EXPECT is needed here, since the ASSERT macros return without a value and so do not compile
    // in a function that returns one.
    EXPECT_NE(slot, 0u);
    EXPECT_TRUE(mod_audio_set_sample_enabled(slot, true));
    return slot;
}

std::vector<int16_t> mix(size_t n, uint32_t rate, int16_t game = 0) {
    std::vector<int16_t> out(n, game);
    mod_audio_mix_into(out.data(), out.size(), rate);
    return out;
}

TEST(ModAudio, VoicesVolumesAndStealing) {
    mod_audio_reset_runtime();
    const uint32_t slot = loaded(std::vector<int16_t>(100, 100));
    EXPECT_FALSE(mod_audio_play_sample(0, 100, false));
    // A rate of 32768 is refused with slot 0, the same value play_sample rejects above.
    EXPECT_EQ(mod_audio_load_sample(std::vector<int16_t>(4, 1).data(), 4, 32768), 0u);
    // Volume 200 doubles, then the voice ends after exactly 100 samples.
    ASSERT_TRUE(mod_audio_play_sample(slot, 200, false));
    std::vector<int16_t> out = mix(101, 65536);
    EXPECT_EQ(out[99], 200);
    EXPECT_EQ(out[100], 0);
    // Volumes clamp to 0..200.
    mod_audio_stop_all();
    ASSERT_TRUE(mod_audio_play_sample(slot, -5, false));
    EXPECT_EQ(mix(1, 65536)[0], 0);
    mod_audio_stop_all();
    ASSERT_TRUE(mod_audio_play_sample(slot, 250, false));
    EXPECT_EQ(mix(1, 65536)[0], 200);
    // Nine voices at once: the ninth steals voice 0, the tenth voice 1.
    mod_audio_stop_all();
    std::vector<uint32_t> slots;
    for (int i = 0; i < 10; ++i)
        slots.push_back(loaded(std::vector<int16_t>(10, static_cast<int16_t>(1 << i))));
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(mod_audio_play_sample(slots[i], 100, true));
    int sum = 0;
    // Bits 0 and 1 belong to the stolen voices, so the sum is 4 + 8 + ... + 512 = 1020. Giving
    // each sample its own bit makes a wrongly stolen voice visible in the total.
    for (int i = 2; i < 10; ++i) sum += 1 << i;
    EXPECT_EQ(mix(1, 65536)[0], sum);
}

TEST(ModAudio, BaseVolumeAndClamping) {
    mod_audio_reset_runtime();
    EXPECT_EQ(mix(1, 65536, 30000)[0], 30000);
    const auto cb = [](void*, int16_t* buffer, uint32_t wanted) {
        for (uint32_t i = 0; i < wanted; ++i) buffer[i] = 10000;
        return wanted;
    };
    const uint64_t h = open_stream(cb, nullptr);
    ASSERT_NE(h, 0u);
    EXPECT_EQ(mod_audio_open_stream(cb, nullptr), 0u) << "outside a plugin's apply call";
    EXPECT_FALSE(mod_audio_set_base_volume(h, 101));
    ASSERT_TRUE(mod_audio_set_stream_enabled(h, true));
    ASSERT_TRUE(mod_audio_play_stream(h, 100));
    // 30000 + 10000 would overflow int16_t, so the sum stops at 32767.
    EXPECT_EQ(mix(1, 65536, 30000)[0], 32767);
    ASSERT_TRUE(mod_audio_stop_stream(h));
    ASSERT_TRUE(mod_audio_set_base_volume(h, 50));
    // Half of -3 is -1.5 and must round towards zero; an arithmetic shift would give -2. The
    // stream is stopped by now, yet its base volume still scales the game.
    EXPECT_EQ(mix(1, 65536, -3)[0], -1);
    mod_audio_reset();
    EXPECT_EQ(mix(1, 65536, -3)[0], -3);
}

struct Feed {
    std::vector<int16_t> values;
    uint32_t delta = 0;  // added to the count reported
    size_t at = 0;
};

uint32_t feed(void* user, int16_t* buffer, uint32_t wanted) {
    Feed& f = *static_cast<Feed*>(user);
    for (uint32_t i = 0; i < wanted; ++i) buffer[i] = f.values[(f.at + i) % f.values.size()];
    // Moves on by what was asked for, not by the count reported, so delta changes the return value
    // alone. A delta of -1 is stored as the largest uint32_t and wraps to wanted - 1.
    f.at += wanted;
    return wanted + f.delta;
}

TEST(ModAudio, RatesAdvanceAt65536PerSecond) {
    struct Case {
        uint32_t rate;
        std::vector<int16_t> stream;
        std::vector<int16_t> expected;
    };
    // The step is a whole number. At 32768 the first of each pair is kept, not an average; at
    // 262144 each value repeats four times. At 48000 values pass one to one: a step of 1.365 would
    // read positions 0, 1, 2, 4 and give 7, 8, 7, 7.
    const Case cases[] = {
        {32768, {3, 4, -3, -4}, {3, -3, 3, -3}},
        {131072, {1, 2}, {1, 1, 2, 2, 1, 1}},
        {262144, {5, 6}, {5, 5, 5, 5, 6, 6, 6}},
        {48000, {7, 8}, {7, 8, 7, 8}},
        {65536, {9, 10}, {9, 10, 9}},
    };
    for (const Case& c : cases) {
        mod_audio_reset_runtime();
        Feed f{c.stream};
        const uint64_t h = open_stream(feed, &f);
        ASSERT_TRUE(mod_audio_set_stream_enabled(h, true));
        ASSERT_TRUE(mod_audio_play_stream(h, 100));
        EXPECT_EQ(mix(c.expected.size(), c.rate), c.expected) << c.rate;
    }
    // A run of repeats cut by the block end carries on in the next call.
    mod_audio_reset_runtime();
    Feed f{{1, 2}};
    const uint64_t h = open_stream(feed, &f);
    ASSERT_TRUE(mod_audio_set_stream_enabled(h, true));
    ASSERT_TRUE(mod_audio_play_stream(h, 100));
    EXPECT_EQ(mix(3, 131072), (std::vector<int16_t>{1, 1, 2}));
    EXPECT_EQ(mix(1, 131072), (std::vector<int16_t>{2}));
}

TEST(ModAudio, StreamOverOrUnderDeliveringStops) {
    for (const int delta : {1, -1}) {
        mod_audio_reset_runtime();
        Feed f{{100}, static_cast<uint32_t>(delta)};
        const uint64_t h = open_stream(feed, &f);
        ASSERT_TRUE(mod_audio_set_stream_enabled(h, true));
        ASSERT_TRUE(mod_audio_play_stream(h, 100));
        const std::vector<int16_t> first = mix(4, 48000);
        if (delta > 0) {
            EXPECT_EQ(first, (std::vector<int16_t>{0, 0, 0, 0})) << "more than asked: nothing used";
        } else {
            // The callback fills all four values with 100 but reports three, so the last output
            // stays 0.
            EXPECT_EQ(first, (std::vector<int16_t>{100, 100, 100, 0})) << "fewer: those are used";
        }
        EXPECT_EQ(mix(2, 48000), (std::vector<int16_t>{0, 0})) << "stopped";
        EXPECT_TRUE(mod_audio_play_stream(h, 100)) << "still registered and enabled";
    }
}

}  // namespace
}  // namespace gbaostrel
