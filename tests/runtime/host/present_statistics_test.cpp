/*
 * Feeds made-up counter values to the present statistics and checks the totals that come out, with
 * no window or real clock involved. For FrameStatistics a test plays the caller: it runs
 * count_present first, then count_audio where audio matters, and moves last_present_counter itself
 * afterwards, because the gap is measured from the previous value. A gap is held as pending and
 * enters the totals at the next present. The cadence recorder is filled past its capacity, and its
 * CSV is read back from a temporary directory.
 */
#include "runtime/host/present_statistics.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace gbaostrel::host {
namespace {

constexpr uint64_t kMicroFrequency = 1000000;  // one counter tick per microsecond

// Presents at the given gaps (microseconds) after a first present at t = 1.
FrameStatistics present_with_gaps(std::initializer_list<uint64_t> gaps) {
    FrameStatistics stats;
    uint64_t now = 1;
    auto present = [&] {
        // This must come before last_present_counter moves, or the gap would be measured as zero.
        stats.count_present(now, kMicroFrequency);
        stats.frames += 1;
        stats.last_present_counter = now;
    };
    present();
    for (uint64_t gap : gaps) {
        now += gap;
        present();
    }
    // The extra gap of 16742 is below the late threshold and stays pending itself, so it disturbs
    // no expected count.
    now += 16742;
    present();  // a gap is counted at the following present
    return stats;
}

TEST(FrameStatistics, LateAndHitchThresholds) {
    // Both limits are exclusive: 25000 is on time and 25001 late, 100000 is late and 100001 also a
    // hitch.
    const struct {
        uint64_t gap;
        uint64_t late, hitches, max_gap;
    } cases[] = {
        {25000, 0, 0, 25000},
        {25001, 1, 0, 25001},
        {100000, 1, 0, 100000},
        {100001, 1, 1, 100001},
        {1999999, 1, 1, 1999999},
        {2000000, 0, 0, 0},  // too long to be a frame gap: ignored entirely
    };
    for (const auto& c : cases) {
        const FrameStatistics stats = present_with_gaps({c.gap});
        EXPECT_EQ(stats.late_frames, c.late) << c.gap;
        EXPECT_EQ(stats.hitches, c.hitches) << c.gap;
        EXPECT_EQ(stats.max_gap_us, c.max_gap) << c.gap;
    }
}

TEST(FrameStatistics, OnlyTwentyHitchLinesButAllCounted) {
    FrameStatistics stats;
    uint64_t now = 1;
    // 23 presents make 22 gaps, of which 21 are counted and 20 logged.
    for (int i = 0; i < 23; ++i) {
        stats.count_present(now, kMicroFrequency);
        stats.frames += 1;
        stats.last_present_counter = now;
        now += 150000;
    }
    EXPECT_EQ(stats.hitches, 21u);  // the last gap is still pending
    EXPECT_EQ(stats.hitches_logged, 20u);
    EXPECT_EQ(stats.pending_gap_us, 150000u);
}

TEST(FrameStatistics, AudioCountersSkipStallsAndBaselines) {
    FrameStatistics stats;
    EXPECT_FALSE(stats.count_present(1, kMicroFrequency));  // first present: baseline only
    stats.count_audio(false, 100, 5);
    stats.last_present_counter = 1;
    EXPECT_TRUE(stats.count_present(16743, kMicroFrequency));
    // The audio arguments are running totals, so 130 against the baseline of 100 adds 30 dry
    // samples.
    stats.count_audio(true, 130, 5);
    stats.last_present_counter = 16743;
    EXPECT_EQ(stats.audio_dry_samples, 30u);
    EXPECT_FALSE(stats.count_present(16743 + 150000, kMicroFrequency));  // after a 150 ms stall
    // The totals after the stall add nothing but become the new baseline, which is why 12 against
    // 9 later gives 3 dropped frames.
    stats.count_audio(false, 5000, 9);
    EXPECT_EQ(stats.audio_dry_samples, 30u);
    EXPECT_EQ(stats.audio_dropped_frames, 0u);
    stats.count_audio(true, 10, 12);  // a counter that went down adds nothing
    EXPECT_EQ(stats.audio_dry_samples, 30u);
    EXPECT_EQ(stats.audio_dropped_frames, 3u);
}

TEST(Percentile, IndexFloorOfNMinusOneTimesQ) {
    std::vector<uint32_t> values = {50, 10, 40, 20, 30};
    // The input is unsorted; floor(4 * 0.5) = 2 selects 30 in sorted order.
    EXPECT_EQ(percentile_u32(values, 0.5), 30u);
    EXPECT_EQ(percentile_u32(values, 0.95), 40u);  // floor(4 * 0.95) = 3
    std::vector<uint32_t> empty;
    EXPECT_EQ(percentile_u32(empty, 0.5), 0u);
    // A zero frequency gives 0 instead of a division by zero, and a span too large for 32 bits
    // saturates.
    EXPECT_EQ(counter_span_us(0, 10, 0), 0u);
    EXPECT_EQ(counter_span_us(0, 1ull << 40, 1), UINT32_MAX);
}

TEST(PresentCadence, CsvKeepsTheLastRingOfPresents) {
    char pattern[] = "/tmp/host_cadence_XXXXXX";
    // mkdtemp replaces the X characters in place, so the template must be a writable array and is
    // copied afterwards.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    const std::string csv = dir + "/cadence.csv";
    PresentCadence cadence;
    cadence.start(kMicroFrequency, csv);
    for (uint64_t n = 0; n < 20000; ++n)
        cadence.record(1000 + n * 16742, 1000 + n * 16742 + 100, false);
    EXPECT_EQ(cadence.at(19999).gap_us, 16742u);
    EXPECT_EQ(cadence.at(0 + 16384).block_us, 100u);
    cadence.write_csv();

    std::ifstream in(csv);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "idx,t_ms,gap_us,block_us,dwm_refresh,rdelta,fullscreen");
    std::getline(in, line);
    // The ring holds 16384 presents, so the oldest one left is 20000 - 16384 = 3616, and its time
    // is the zero of the t_ms column.
    EXPECT_EQ(line, "3616,0.000,16742,100,0,-1,0");
    size_t rows = 1;
    std::string last;
    while (std::getline(in, line)) {
        ++rows;
        last = line;
    }
    EXPECT_EQ(rows, 16384u);
    EXPECT_EQ(last.substr(0, 6), "19999,");
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace gbaostrel::host
