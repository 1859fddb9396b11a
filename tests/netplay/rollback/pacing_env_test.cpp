// Pacing rules that depend on an environment key. The keys are read once
// per process, so each case runs as its own CTest case with its own
// environment (see CMakeLists.txt); without its key a case fails.
#include <gtest/gtest.h>

#include "pacing_fixture.h"

namespace {

using namespace pacing_test;
using rbe_pacing::g_state;

// RBE_RB_ZERO_DELAY=1
TEST(PacingEnv, ZeroDelayPlaysTheWireDTicksAhead) {
    FakeWorld w;
    w.start();
    ASSERT_EQ(rbe_real_delay(), 0);
    EXPECT_EQ(rbe_wire_of_tick(100), 103u);
    w.delay = 300;
    EXPECT_EQ(rbe_wire_of_tick(100), 355u) << "D counts at most 255";
    w.delay = -4;
    EXPECT_EQ(rbe_wire_of_tick(100), 100u);
    rbe_pacing_start(nullptr);
    EXPECT_EQ(rbe_wire_of_tick(100), 100u) << "no D pointer adds nothing";
    // The rollback floor of 3 is a real-delay rule.
    w.start();
    w.session_delay = 2;
    rbe_delay_commit();
    EXPECT_EQ(w.delay, 2);
}

// RBE_RB_GAP1_GRACE_MS=0
TEST(PacingEnv, AFlatGapOneGraceOfZeroInventsAtOnce) {
    FakeWorld w;
    w.start();
    const RbePacingStats s = stats(55, 1);
    const char* reason = nullptr;
    EXPECT_EQ(rbe_invent_decision(1, 56, 56, &s, 8, &reason), 0);
    EXPECT_STREQ(reason, "GAP1_LEGACY");
}

// RBE_RB_GAP1_GRACE_MS=30
TEST(PacingEnv, AFlatGapOneGraceIsClampedAndShrinks) {
    FakeWorld w;
    w.start();
    w.rtt = 100;
    w.delay = 8;  // a budget limited by the cap alone
    const char* reason = nullptr;
    uint32_t wire = 56;
    // Ten expiries with a trusted round-trip time open the 6 ms shrink window.
    for (int i = 0; i < 10; ++i, ++wire) {
        const RbePacingStats s = stats(wire - 1, 1);
        EXPECT_EQ(rbe_invent_decision(1, wire, wire, &s, 8, &reason), 1);
        w.now += 30;
        EXPECT_EQ(rbe_invent_decision(1, wire, wire, &s, 8, &reason), 0);
        EXPECT_STREQ(reason, "GAP1_LEGACY");
        w.now += 1;
    }
    ASSERT_TRUE(g_state.shrink);
    const RbePacingStats s = stats(wire - 1, 1);
    EXPECT_EQ(rbe_invent_decision(1, wire, wire, &s, 8, &reason), 1);
    w.now += 6;
    EXPECT_EQ(rbe_invent_decision(1, wire, wire, &s, 8, &reason), 0) << "at most 6 ms";
}

// RBE_RB_TIMESYNC=0
TEST(PacingEnv, TimesyncOffAddsNoDebt) {
    FakeWorld w;
    w.start();
    rbe_note_correction(1);
    EXPECT_EQ(g_state.debt, 0u);
    EXPECT_EQ(g_state.corrections, 1u) << "still counted";
    const RbePacingStats behind = stats(10, -1);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(rbe_pace(5, uint32_t(i), &behind), 0);
    EXPECT_EQ(g_state.debt, 0u);
}

// RBE_RB_INVENT_GRACE_MS=0
TEST(PacingEnv, AGraceFloorOfZeroTurnsTheGraceOff) {
    FakeWorld w;
    w.start();
    EXPECT_EQ(rbe_invent_grace(1, 10, 12, 1), 0);
    const RbePacingStats s = stats(40, 1);
    const char* reason = nullptr;
    EXPECT_EQ(rbe_invent_decision(1, 41, 41, &s, 8, &reason), 0);
    EXPECT_STREQ(reason, "GAP1_LEGACY") << "the gap-1 grace is over at once";
}

// RBE_RB_GAP1_INVENT=0
TEST(PacingEnv, WithoutGapOneInventionAHealthyTipWaitsUntilStale) {
    FakeWorld w;
    w.start();
    const RbePacingStats s = stats(40, 1);
    const char* reason = nullptr;
    EXPECT_EQ(rbe_invent_decision(1, 41, 41, &s, 8, &reason), 1);
    EXPECT_STREQ(reason, "tip_stale_wait");
    w.now += 149;
    EXPECT_EQ(rbe_invent_decision(1, 41, 41, &s, 8, &reason), 1);
    w.now += 1;
    EXPECT_EQ(rbe_invent_decision(1, 41, 41, &s, 8, &reason), 0) << "stale after 150 ms";
    EXPECT_STREQ(reason, "TIP_STALE");
}

// RBE_RB_AUTO_DELAY=0 RBE_RB_ADAPT_DELAY=0
TEST(PacingEnv, DelayAdaptationOff) {
    FakeWorld w;
    w.start();
    const RbePacingStats s = stats(50, 1);
    for (int i = 0; i < 3; ++i) {
        w.now += 100;
        EXPECT_EQ(rbe_invent_decision(1, 60, 60, &s, 8, nullptr), 1);
        rbe_step_done(0);
    }
    EXPECT_TRUE(w.delay_requests.empty()) << "no adaptive bump";
    for (uint32_t sim = 0; sim < 400; ++sim) {
        w.now += 20;
        const RbePacingStats fast = stats(sim + 10, 10);
        rbe_pace(sim, sim, &fast);
    }
    EXPECT_TRUE(w.delay_requests.empty()) << "no auto delay";
}

}  // namespace
