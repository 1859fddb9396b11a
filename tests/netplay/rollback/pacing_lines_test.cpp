// The pacing's diagnostic lines are rate-limited; these cases count them on
// a fake clock.
#include <gtest/gtest.h>

#include "pacing_fixture.h"

namespace {

using namespace pacing_test;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

TEST(PacingLines, RunwayAndPhaseLinesAtMostOncePerSecond) {
    FakeWorld w;
    w.start();
    CaptureStderr();
    // The clock and the frame numbers move together, 10 ms a frame. The last step is at 2,490 ms,
    // so a fourth line at 3,000 ms is never due.
    for (uint32_t ms = 0; ms < 2500; ms += 10, w.now += 10) {
        const RbePacingStats s = stats(ms / 10 + 2, 2);
        rbe_pace(ms / 10, ms / 10, &s);
    }
    const std::string err = GetCapturedStderr();
    EXPECT_EQ(lines_with(err, "rbe: runway sim=").size(), 3u) << "at 0, 1,000 and 2,000 ms";
    const auto phase = lines_with(err, "rbe: phase ctrl slot=0");
    ASSERT_EQ(phase.size(), 3u);
    // Every sample had a lead of 2, so the average and both extremes must be 2 as well.
    EXPECT_NE(phase[1].find("lead=2 lead_avg=2 lead_min=2 lead_max=2"), std::string::npos)
        << phase[1];
}

TEST(PacingLines, ScorecardEveryThirtySeconds) {
    FakeWorld w;
    w.start();
    CaptureStderr();
    const RbePacingStats s = stats(100, 3);
    // Steps of one second reach 69 s after the first call, past the marks at 30 and 60 s but short
    // of 90 s, hence two lines.
    for (uint32_t sim = 0; sim < 70; ++sim) {
        rbe_pace(sim, sim, &s);
        w.now += 1000;
    }
    const auto lines = lines_with(GetCapturedStderr(), "rbe: scorecard dt=");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("dt=30.0s"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("lead avg=3.00 min=3 max=3"), std::string::npos) << lines[0];
}

TEST(PacingLines, InventLinesInABurstPrintEverySixteenth) {
    FakeWorld w;
    w.suppressing = true;  // a gap of one then invents at once
    w.start();
    CaptureStderr();
    // The tip moves along with the frame, which keeps the gap at one on every step: frame 300 with
    // tip 299, up to frame 332 with tip 331.
    for (uint32_t i = 0; i < 33; ++i) {
        const RbePacingStats s = stats(299 + i, 1);
        ASSERT_EQ(rbe_invent_decision(1, 300 + i, 300 + i, &s, 8, nullptr), 0);
        w.now += 10;
    }
    // With the 10 ms added after the last step, 60 ms have passed since the last invention. That
    // ends the burst, so frame 400 prints as a first line without the burst mark.
    w.now += 50;
    const RbePacingStats s = stats(399, 1);
    rbe_invent_decision(1, 400, 400, &s, 8, nullptr);
    const std::string err = GetCapturedStderr();
    EXPECT_EQ(lines_with(err, "rbe: invent sim=").size(), 4u)
        << "the first, the 16th and 32nd of the burst, and one after it";
    EXPECT_EQ(lines_with(err, "(burst)").size(), 2u);
}

TEST(PacingLines, AWireHoleIsReportedOncePerSecondForTheSameNeed) {
    FakeWorld w;
    w.start();
    const RbePacingStats s = stats(50, 4);
    CaptureStderr();
    rbe_wire_hole(1, 40, 46, &s, "runway_grace");
    w.now += 999;
    rbe_wire_hole(1, 40, 46, &s, "runway_grace");
    // Need 47 differs from the need last reported, so it prints at once although only 999 ms have
    // passed. The repeat of 46 just before it stays silent.
    rbe_wire_hole(1, 40, 47, &s, "runway_grace");
    w.now += 1000;
    rbe_wire_hole(1, 40, 47, &s, "runway_grace");
    rbe_wire_hole(1, 40, 55, &s, "runway_grace");  // not below the tip: no hole
    const auto lines = lines_with(GetCapturedStderr(), "rbe: WIRE_HOLE");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].find("need=46 tip=50 hole_end=50 hole_span=5 first_present=-1 lead=4 "
                            "red_win_lo≈42 need_in_red_win=1 stall=runway_grace"),
              std::string::npos)
        << lines[0];
    // A reported hole replaces the stall reason passed in, and the last call, which found no hole,
    // leaves it standing.
    EXPECT_STREQ(rbe_stall_reason(), "wire_hole");
}

TEST(PacingLines, AdmitStatisticsAtMostEveryFiveSeconds) {
    FakeWorld w;
    w.start();
    CaptureStderr();
    // The bound is inclusive so that the call at 10,000 ms happens; the three lines fall at 0,
    // 5,000 and 10,000 ms.
    for (uint32_t ms = 0; ms <= 10000; ms += 500, w.now += 500) rbe_admit_stats(w.now);
    EXPECT_EQ(lines_with(GetCapturedStderr(), "rbe: admit stats invent_gap1=").size(), 3u);
}

}  // namespace
