// The pacing's rules on a fake clock, in the default environment (no RBE_*
// keys set; the cases that set them are pacing_env_test.cpp).
#include <gtest/gtest.h>

#include "pacing_fixture.h"

namespace {

using namespace pacing_test;
using rbe_pacing::g_state;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Paces wire ticks `every_ms` apart with a healthy lead, so the tick
// average settles at that interval. Returns the next wire frame.
uint32_t settle_tick(FakeWorld& w, uint32_t first_wire, uint32_t count, uint32_t every_ms,
                     int32_t lead = 2) {
    uint32_t wire = first_wire;
    for (uint32_t i = 0; i < count; ++i, ++wire) {
        const RbePacingStats s = stats(wire + uint32_t(lead), lead);
        // Each tick must be admitted at the first call, so a leftover debt or hold shows up here
        // and not later in the case that uses the helper.
        EXPECT_EQ(rbe_pace(wire, wire, &s), 0);
        // The clock also moves after the last tick, so on return the next tick is due right now.
        // Six ticks therefore give five measured intervals.
        w.now += every_ms;
    }
    return wire;
}

// The fixture's delay is 3, yet tick 100 maps to wire frame 100: the delay is not added to the
// number here.
TEST(Pacing, RealDelayPlaysTheTickItself) {
    FakeWorld w;
    w.start();
    EXPECT_EQ(rbe_real_delay(), 1);
    EXPECT_EQ(rbe_wire_of_tick(100), 100u);
}

// One shave takes at most 6 ms here, half of the 12 ms tick, so a debt of 15 goes to 9, 3 and 0.
// The clock does not move between a release and the next frame's first call, so each shave is
// measured from the release before it.
TEST(Pacing, DebtIsShavedSixSixThree) {
    FakeWorld w;
    w.start();
    uint32_t wire = settle_tick(w, 0, 6, 12);
    ASSERT_EQ(g_state.tick_ema, 12u);
    rbe_note_correction(1);  // 5/4 of a 12 ms tick
    ASSERT_EQ(g_state.debt, 15u);

    CaptureStderr();
    for (const uint32_t shave : {6u, 6u, 3u}) {
        SCOPED_TRACE(shave);
        const RbePacingStats s = stats(wire + 2, 2);
        EXPECT_EQ(rbe_pace(wire, wire, &s), 1);
        EXPECT_STREQ(rbe_stall_reason(), "timesync_pace");
        // Stops one millisecond before the release: the same frame must still be held, and the
        // next millisecond must let it through.
        w.now += shave - 1;
        EXPECT_EQ(rbe_pace(wire, wire, &s), 1) << "held until the release time";
        w.now += 1;
        EXPECT_EQ(rbe_pace(wire, wire, &s), 0);
        ++wire;
    }
    const RbePacingStats s = stats(wire + 2, 2);
    EXPECT_EQ(rbe_pace(wire, wire, &s), 0) << "the debt is paid";
    const auto lines = lines_with(GetCapturedStderr(), "timesync pacing");
    ASSERT_EQ(lines.size(), 2u) << "printed on the first shave and on the one that pays off";
    // The printed debt is the amount before the shave: 15 on the first and 3 on the last.
    EXPECT_NE(lines[0].find("debt=15 ms"), std::string::npos);
    EXPECT_NE(lines[1].find("debt=3 ms"), std::string::npos);
}

TEST(Pacing, ANegativeLeadAddsDebtOnTheEighthStepAndEveryFourthAfter) {
    FakeWorld w;
    w.start();
    const RbePacingStats behind = stats(10, -1), level = stats(10, 0);
    std::vector<uint32_t> debts;
    // The same frame is paced each time and the clock stands still, so the streak counts calls,
    // not frames, and no tick average can form. debts[n] is the debt after step n + 1.
    for (int step = 1; step <= 12; ++step) {
        rbe_pace(5, 5, &behind);
        debts.push_back(g_state.debt);
    }
    EXPECT_EQ(debts[6], 0u);
    EXPECT_EQ(debts[7], 8u) << "8 ms without a tick average";
    EXPECT_EQ(debts[10], 8u);
    EXPECT_EQ(debts[11], 16u) << "12th step";
    rbe_pace(5, 5, &level);
    // Seven steps stop one short of the eighth. The call with the episode open would be that
    // eighth step, yet it adds nothing.
    for (int step = 1; step <= 7; ++step) rbe_pace(5, 5, &behind);
    EXPECT_EQ(g_state.debt, 16u) << "a level lead restarted the streak";
    w.episode = true;
    rbe_pace(5, 5, &behind);
    EXPECT_EQ(g_state.debt, 16u) << "an open episode clears the streak too";
}

TEST(Pacing, CorrectionsThatKeepLandingAtTheCapSwitchTimesyncOff) {
    FakeWorld w;
    w.start();
    rbe_note_correction(1);
    rbe_note_correction(1);
    rbe_note_correction(1);
    ASSERT_EQ(g_state.debt, 50u) << "20 ms each, capped at 50";
    CaptureStderr();
    // The third correction above only brought the debt up to the cap and is not counted. These 17
    // find it there already, and the one after the loop is the 18th.
    for (int n = 1; n <= 17; ++n) rbe_note_correction(1);
    EXPECT_EQ(g_state.debt, 50u);
    rbe_note_correction(1);
    EXPECT_EQ(g_state.debt, 0u) << "the 18th at the cap clears the debt";
    EXPECT_EQ(lines_with(GetCapturedStderr(), "rbe: timesync OFF 10s").size(), 1u);
    // Probes both sides of the limit: at 9,999 ms a correction is still dropped, and at exactly
    // 10,000 ms it adds its 20 ms again.
    w.now += 9999;
    rbe_note_correction(1);
    EXPECT_EQ(g_state.debt, 0u) << "corrections add nothing for 10 s";
    w.now += 1;
    rbe_note_correction(1);
    EXPECT_EQ(g_state.debt, 20u);

    // A late correction adds a quarter more per tick beyond D.
    w.start();
    // The restart has cleared the 20 ms left from above; carried over, they would make this 50 and
    // not 30.
    rbe_note_correction(5);  // D = 3: 20 + 20 * 2 / 4
    EXPECT_EQ(g_state.debt, 30u);
    w.episode = true;
    rbe_note_correction(5);
    EXPECT_EQ(g_state.debt, 30u) << "suppressed while an episode is open";
}

TEST(Pacing, DelayCommitTakesTheSessionDelay) {
    FakeWorld w;
    w.delay = 1;
    w.start();
    // The rows share one world, so their order matters: each starts from the delay the row before
    // it left. The ignored 1 is only visible because the delay already stands at 3.
    const struct {
        const char* what;
        int32_t session, rollback, expected;
    } steps[] = {
        {"2 becomes the rollback floor of 3", 2, 1, 3},
        {"1 is ignored", 1, 1, 3},
        {"5 is taken", 5, 1, 5},
        {"2 stays 2 without the rollback flag", 2, 0, 2},
    };
    CaptureStderr();
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        w.session_delay = s.session;
        w.rollback = s.rollback;
        rbe_delay_commit();
        EXPECT_EQ(w.delay, s.expected);
    }
    // Applies the floor a second time, now from a delay of 2, to show that its line is not printed
    // again.
    w.rollback = 1;
    w.session_delay = 2;
    rbe_delay_commit();
    const std::string err = GetCapturedStderr();
    EXPECT_EQ(lines_with(err, "rbe: delay floor 2 → 3").size(), 1u) << "printed once";
    // The left number is the host's delay before the commit, and the right one is the value after
    // the floor, not the session's 2.
    EXPECT_EQ(lines_with(err, "rbe: delay committed 1 → 3 (session)").size(), 1u);
}

// One auto-delay window: `samples` sim ticks paced within 5 s, `misses` of
// them waited for and confirmed `late_ms` later, at a 17 ms tick.
void auto_delay_window(FakeWorld& w, uint32_t samples, uint32_t misses, uint32_t late_ms,
                       int32_t lead = 2) {
    const uint32_t window_start = w.now;
    uint32_t sim = 0;
    // These six ticks are the first samples, sims 0 to 5, and take 102 ms. They settle the tick
    // average that lateness is measured against.
    settle_tick(w, 0, 6, 17, lead);
    sim = 6;
    uint32_t wire = 100;
    // Leaves one sample for the call after the loop. For 120 samples the loop runs sims 6 to 118,
    // which is 113, so 6 + 113 + 1 = 120.
    for (uint32_t i = 0; sim + 1 < samples; ++i, ++sim, wire += 2) {
        const RbePacingStats s = stats(wire + uint32_t(lead), lead);
        rbe_pace(sim, wire, &s);
        if (i < misses) {
            // The hold forces the decision to wait, which opens a miss. It is lifted before the
            // clock moves, and the confirmation then comes exactly late_ms after the wait began.
            w.hold = true;
            // In a helper ASSERT_EQ returns from the helper only; the calling case goes on with an
            // unfinished window.
            ASSERT_EQ(rbe_invent_decision(1, sim, wire, &s, 8, nullptr), 1);
            w.hold = false;
            w.now += late_ms;
            rbe_note_confirmed();
        }
        w.now += 10;
    }
    // The window must not run out inside the loop, or it would close with too few samples. With
    // 120 samples and 30 misses of 20 ms, 102 + 1,130 + 600 = 1,832 ms are used.
    ASSERT_LT(w.now - window_start, 5000u);
    // Jumps to the window's end, so the last call both adds the final sample and has the window
    // judged.
    w.now = window_start + 5000;
    const RbePacingStats s = stats(wire + uint32_t(lead), lead);
    rbe_pace(sim, wire, &s);
}

TEST(Pacing, AutoDelayProposesFromArrivals) {
    const struct {
        const char* what;
        uint32_t samples;
        uint32_t option;
        std::vector<int32_t> requests;
    } cases[] = {
        {"119 samples are too few", 119, 0, {}},
        {"120 samples, 30 misses 20 ms late: D 3 + 2", 120, 0, {5}},
        {"the option word raises the floor to 6", 120, 1, {6}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeWorld w;
        w.start(c.option);
        CaptureStderr();
        auto_delay_window(w, c.samples, 30, 20);
        const std::string err = GetCapturedStderr();
        EXPECT_EQ(w.delay_requests, c.requests);
        if (!c.requests.empty()) {
            // The needle ends after the miss count, so whatever the line prints behind it is left
            // open.
            const std::string line =
                "rbe: auto delay 3 → " + std::to_string(c.requests[0]) + " (arrival: miss=30/120";
            EXPECT_EQ(lines_with(err, line).size(), 1u) << err;
        }
    }
}

TEST(Pacing, AutoDelayDecreasesWaitAndLaterIncreasesNeedTwoWindows) {
    FakeWorld w;
    w.start();
    testing::internal::CaptureStderr();
    auto_delay_window(w, 120, 30, 20);
    ASSERT_EQ(w.delay_requests, std::vector<int32_t>{5}) << "the first change applies at once";
    w.delay = 5;  // the session took it; the delay commit brings it here
    // Steady windows with no misses and a lead of 4 propose 5 - 4 + 2 = 3,
    // but only 30 s after the change.
    for (int window = 1; window <= 5; ++window) {
        SCOPED_TRACE(window);
        auto_delay_window(w, 120, 0, 0, 4);
        EXPECT_EQ(w.delay_requests.size(), 1u) << "within 30 s of the change";
    }
    // The change came at the end of the first window, at 5 s. The five windows above end at 10 to
    // 30 s, at most 25 s after it; this one ends at 35 s, exactly 30 s after it.
    auto_delay_window(w, 120, 0, 0, 4);
    EXPECT_EQ(w.delay_requests, (std::vector<int32_t>{5, 3})) << "30 s after the change";
    w.delay = 3;
    // The same misses that were answered at once in the first window now have to repeat in a
    // second one before 3 + 2 = 5 is requested.
    auto_delay_window(w, 120, 30, 20);
    EXPECT_EQ(w.delay_requests.size(), 2u) << "one window of misses is not enough now";
    auto_delay_window(w, 120, 30, 20);
    EXPECT_EQ(w.delay_requests, (std::vector<int32_t>{5, 3, 5}));
    GetCapturedStderr();
}

TEST(Pacing, GapOneWithAHealthyTipWaitsAtMostNineMs) {
    FakeWorld w;
    w.start();
    w.rtt = 10;
    // The tip advances every 17 ms.
    for (uint32_t i = 0; i < 6; ++i) {
        const RbePacingStats s = stats(50 + i, 1);
        rbe_pace(i, i, &s);
        // No time is added after the last step, so tip 55 has only just arrived when the loop
        // ends.
        if (i < 5) w.now += 17;
    }
    ASSERT_EQ(g_state.tip_ema, 17u);
    // The first question comes 1 ms after the tip, and the 9 ms run from that question. The wait
    // thus ends when the tip is 10 ms old, before the next one is due at 17 ms.
    w.now += 1;
    const RbePacingStats s = stats(55, 1);
    const char* reason = nullptr;
    EXPECT_EQ(rbe_invent_decision(1, 56, 56, &s, 8, &reason), 1);
    EXPECT_STREQ(reason, "gap1_grace");
    w.now += 8;
    EXPECT_EQ(rbe_invent_decision(1, 56, 56, &s, 8, &reason), 1);
    w.now += 1;
    EXPECT_EQ(rbe_invent_decision(1, 56, 56, &s, 8, &reason), 0) << "cap 10 / 2 + 4 = 9 ms";
    EXPECT_STREQ(reason, "GAP1_PHASE");
}

TEST(Pacing, PredictionCapFreezesAndTheThirdFreezeBumpsTheDelay) {
    FakeWorld w;
    w.start();
    const RbePacingStats s = stats(50, 1);
    // One complete freeze: frame 60 is 10 past tip 50, more than the 8 predicted frames allowed.
    // rbe_step_done ends the freeze, so the next call counts as a new one. The lambda works on the
    // process-wide pacing, so it acts on whichever world was started last.
    auto freeze = [&] {
        const char* reason = nullptr;
        EXPECT_EQ(rbe_invent_decision(1, 60, 60, &s, 8, &reason), 1);
        EXPECT_STREQ(reason, "pcap_freeze");
        rbe_step_done(0);
    };
    CaptureStderr();
    freeze();
    w.now += 1000;
    freeze();
    EXPECT_TRUE(w.delay_requests.empty());
    w.now += 1000;
    freeze();
    EXPECT_EQ(w.delay_requests, std::vector<int32_t>{4});
    // The comma keeps both the clock step and the freeze inside the loop.
    for (int i = 0; i < 3; ++i) w.now += 1000, freeze();
    EXPECT_EQ(w.delay_requests.size(), 1u) << "at most one bump per 10 s";
    // The first bump was 2 s into the case, and three more freezes took it to 5 s. After this jump
    // the freezes fall at 13.1, 13.2 and 13.3 s, more than 10 s after the bump, so a second one is
    // allowed.
    w.now += 8000;
    for (int i = 0; i < 3; ++i) w.now += 100, freeze();
    EXPECT_EQ(w.delay_requests.size(), 2u);
    const std::string err = GetCapturedStderr();
    // All nine lines show D=3 because the fixture records the requested delay without applying it.
    EXPECT_EQ(lines_with(err, "rbe: pcap FREEZE enter wire=60 remote=50 P=8 gap=10 D=3").size(),
              9u);
    EXPECT_EQ(lines_with(err, "rbe: pcap FREEZE exit").size(), 9u);

    FakeWorld top;
    top.delay = 16;
    // From here freeze() runs against this world, whose delay of 16 leaves no room for a bump.
    top.start();
    for (int i = 0; i < 3; ++i) top.now += 100, freeze();
    EXPECT_TRUE(top.delay_requests.empty()) << "never above 16";
}

TEST(Pacing, ACommitRefusesPredictionUntilTheCushionIsRebuilt) {
    const RbePacingStats waiting = stats(40, 1);
    struct Case {
        const char* what;
        int32_t lead;
        uint32_t held_ms;
        bool rebuilt;
    };
    // With D = 3 and P = 8 the achievable lead is 2 and needs 400 ms. Leads of 3 and of 11 rebuild
    // the cushion at once, while 12 is beyond D + P and is not believed.
    const Case cases[] = {
        {"lead below the achievable lead", 1, 1000, false},
        {"achievable lead held 399 ms", 2, 399, false},
        {"achievable lead held 400 ms", 2, 400, true},
        {"lead reaches D", 3, 0, true},
        {"lead at D + P", 11, 0, true},
        {"absurd lead", 12, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeWorld w;
        w.start();
        rbe_note_commit(100);
        const char* reason = nullptr;
        EXPECT_EQ(rbe_invent_decision(1, 41, 41, &waiting, 8, &reason), 1);
        EXPECT_STREQ(reason, "cushion_rebuild");
        // The row's lead is shown to the pacing only once, after this step, so the held time has
        // to count from before that call.
        w.now += c.held_ms;
        const RbePacingStats s = stats(60, c.lead);
        rbe_pace(41, 41, &s);
        EXPECT_EQ(g_state.cushion, !c.rebuilt);
        // Only the reason is compared. The return value is left open, since a rebuilt cushion does
        // not mean that the frame is invented at once.
        rbe_invent_decision(1, 41, 41, &waiting, 8, &reason);
        EXPECT_EQ(std::string(reason) == "cushion_rebuild", !c.rebuilt);
    }
}

TEST(Pacing, FifteenExpiredGracesSwitchTheGraceOffForFiveSeconds) {
    FakeWorld w;
    w.start();
    CaptureStderr();
    // Each round starts a wait on a new frame, finds it running at 11 ms and spent at 12 ms. That
    // is one expiry per round, with none answered in time between them.
    for (uint32_t i = 0; i < 15; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(rbe_invent_grace(1, 100 + i, 12, 1), 1) << "a new frame starts a wait";
        w.now += 11;
        ASSERT_EQ(rbe_invent_grace(1, 100 + i, 12, 1), 1);
        w.now += 1;
        ASSERT_EQ(rbe_invent_grace(1, 100 + i, 12, 1), 0) << "the 12 ms budget is spent";
        w.now += 1;
    }
    const std::string err = GetCapturedStderr();
    EXPECT_EQ(
        lines_with(err, "rbe: invent grace OFF 5s (remote input consistently later than 12 ms)")
            .size(),
        1u);
    // Each check from here on uses a frame not asked about before, so a 0 means that the grace is
    // off and not that this frame's budget was already spent.
    EXPECT_EQ(rbe_invent_grace(1, 200, 12, 1), 0);
    // One millisecond already passed after the 15th expiry, at the end of the loop, hence 4,998
    // and not 4,999.
    w.now += 4998;  // 4,999 ms after the 15th expiry
    EXPECT_EQ(rbe_invent_grace(1, 201, 12, 1), 0);
    w.now += 1;
    EXPECT_EQ(rbe_invent_grace(1, 202, 12, 1), 1);
    EXPECT_EQ(rbe_invent_grace(8, 203, 12, 1), 0) << "slots above 7 have no grace";
}

TEST(Pacing, AnArrivalInTimeBreaksTheLateStreak) {
    FakeWorld w;
    w.start();
    // Frames 100 to 109 and 111 to 119 use up their 12 ms. Without frame 110 between them they
    // would form one streak, long enough to switch the grace off.
    for (uint32_t i = 0; i < 20; ++i) {
        rbe_invent_grace(1, 100 + i, 12, 1);
        w.now += i == 10 ? 5 : 12;  // frame 110 is answered within its grace
        rbe_invent_grace(1, 100 + i, 12, 1);
        w.now += 1;
    }
    EXPECT_FALSE(g_state.grace_off) << "14 expiries after the break are not 15";
}

TEST(Pacing, HoldsWaitWithTheirReason) {
    struct Case {
        const char* what;
        bool give_reason;
        const char* text;
        uint32_t tip;
        const char* reason;
        const char* stall;
    };
    const Case cases[] = {
        {"the driver's reason", true, "session_hold", 40, "session_hold", "session_hold"},
        {"an empty reason", true, "", 40, "lockstep_no_invent", "lockstep_no_invent"},
        {"no reason callback", false, nullptr, 40, "lockstep_no_invent", "lockstep_no_invent"},
        {"a frame below the tip is a wire hole", true, "lockstep_pinned", 45, "lockstep_pinned",
         "wire_hole"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeWorld w;
        // The reason callback is installed by start(), so this must be set before it.
        w.give_hold_reason = c.give_reason;
        w.hold_text = c.text;
        w.hold = true;
        // Frame 43 ends the hole in the last row: needing 41 with only 43 present leaves 41 and 42
        // missing, a span of 2. The other rows have tip 40, below frame 41, so no hole is looked
        // for.
        w.present_frames = {43};
        w.start();
        const RbePacingStats s = stats(c.tip, 1);
        const char* reason = nullptr;
        CaptureStderr();
        EXPECT_EQ(rbe_invent_decision(1, 41, 41, &s, 8, &reason), 1);
        const std::string err = GetCapturedStderr();
        // The two reasons can differ: the caller gets the driver's text, while the stall reason
        // names the wire hole.
        EXPECT_STREQ(reason, c.reason);
        EXPECT_STREQ(rbe_stall_reason(), c.stall);
        if (c.tip == 45) {
            EXPECT_EQ(lines_with(err,
                                 "rbe: WIRE_HOLE slot=1 sim=41 need=41 tip=45 hole_end=42 "
                                 "hole_span=2 first_present=43")
                          .size(),
                      1u)
                << err;
        }
    }
}

TEST(Pacing, NoInventionBeforeThePeerPassesTheDelayPrefix) {
    FakeWorld w;
    w.start();
    // With D = 3 a tip of 3 has not passed the prefix yet, so frame 4 waits although the gap is
    // only one. The second question repeats the wait but not its line.
    const RbePacingStats s = stats(3, 0);
    const char* reason = nullptr;
    CaptureStderr();
    EXPECT_EQ(rbe_invent_decision(1, 4, 4, &s, 8, &reason), 1);
    EXPECT_EQ(rbe_invent_decision(1, 4, 4, &s, 8, &reason), 1);
    EXPECT_STREQ(reason, "boot_tip_wait");
    EXPECT_EQ(lines_with(GetCapturedStderr(), "rbe: boot tip wait").size(), 1u);
}

TEST(Pacing, DeepGapsWaitForAStaleTipThenTheRunwayGrace) {
    FakeWorld w;
    w.start();
    const RbePacingStats s = stats(40, 1);  // wire 43: three frames ahead of the tip
    const char* reason = nullptr;
    EXPECT_EQ(rbe_invent_decision(1, 43, 43, &s, 8, &reason), 1);
    EXPECT_STREQ(reason, "depth_stale_wait");
    // At 40 ms the tip counts as stale, and only then does the 12 ms runway grace begin. Frame 43
    // is therefore invented 52 ms after the first question.
    w.now += 40;
    EXPECT_EQ(rbe_invent_decision(1, 43, 43, &s, 8, &reason), 1);
    EXPECT_STREQ(reason, "runway_grace");
    w.now += 12;
    EXPECT_EQ(rbe_invent_decision(1, 43, 43, &s, 8, &reason), 0);
    EXPECT_STREQ(reason, "RUNWAY_EMPTY");
    EXPECT_EQ(g_state.invent_gap3, 1u);
}

TEST(Pacing, NullContextAndStatisticsAreNeutral) {
    // Most calls below have no result to compare; coming back from them is the check. The neutral
    // answers differ: pacing admits the tick, while the invent decision waits.
    rbe_pacing_start(nullptr);
    EXPECT_EQ(rbe_pace(0, 0, nullptr), 0);
    const char* reason = nullptr;
    EXPECT_EQ(rbe_invent_decision(9, 0, 0, nullptr, 0, &reason), 1);
    rbe_delay_commit();
    rbe_step_done(1);
    rbe_note_correction(3);
    rbe_wire_hole(0, 0, 0, nullptr, nullptr);
    // The temporary string is gone after this statement, so the next line can only read the
    // pacing's own copy, cut to 79 characters.
    rbe_set_stall_reason(std::string(100, 'x').c_str());
    EXPECT_EQ(std::string(rbe_stall_reason()).size(), 79u);
    rbe_set_stall_reason(nullptr);
    EXPECT_STREQ(rbe_stall_reason(), "");
}

}  // namespace
