/*
 * Drives a rollback input core through its episodes against a fake driver that supplies input rows
 * and accepts snapshots. An episode begins with a record, seals a span of ticks by capturing rows
 * from the driver, fills the holes with rows sent by peers, and after being posted can commit. The
 * tests follow that order, since sealing belongs to the begun episode and commit is refused before
 * posting. Others cover creation limits, the window rule, the note queue and null cores.
 */
#include "netplay/rollback/input_core.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <utility>

namespace {

// The row source of a fake driver: rows by (seat, tick); what it lacks it
// does not supply.
struct FakeDriver {
    std::map<std::pair<uint32_t, uint32_t>, RbeInputRow> rows;

    // Rows made here are always present; a test expresses a missing row by not setting it. Setting
    // the same seat and tick again replaces the earlier row.
    void set(uint32_t seat, uint32_t tick, uint16_t buttons, bool predicted = false) {
        RbeInputRow r{};
        r.tick = tick;
        r.buttons = buttons;
        r.present = 1;
        r.predicted = predicted ? 1 : 0;
        rows[{seat, tick}] = r;
    }
    // A missing row is reported by returning 0 and leaving the output untouched, which is
    // different from supplying a row with no buttons.
    static int source(void* user, uint32_t seat, uint32_t tick, RbeInputRow* out) {
        auto& rows = static_cast<FakeDriver*>(user)->rows;
        auto it = rows.find({seat, tick});
        if (it == rows.end()) return 0;
        *out = it->second;
        return 1;
    }
    // Serves as both save and load and always reports success, so no test here depends on real
    // snapshot contents.
    static int snap(void*, uint32_t) { return 1; }
    RbeCoreHost host() {
        RbeCoreHost h{};
        // The core reaches the rows through this pointer, so the driver must outlive it. The tests
        // declare the driver first, which makes it the last to be destroyed.
        h.user = this;
        h.save_snapshot = &snap;
        h.load_snapshot = &snap;
        h.row_source = &source;
        return h;
    }
};

struct CoreDeleter {
    void operator()(RbeInputCore* core) const { rbe_core_destroy(core); }
};
using Core = std::unique_ptr<RbeInputCore, CoreDeleter>;

RbeCoreConfig config(uint32_t local_seat = 0, uint32_t seats = 2) {
    RbeCoreConfig c{};
    c.local_seat = local_seat;
    c.input_delay = 2;
    c.history_len = 64;
    c.seat_count = seats;
    c.tip_runway = 12;
    c.window = 16;
    return c;
}

// Mismatch and load tick are the same here, and the follower field stays 0 unless a test sets it.
// The span includes both ends, so 30 to 33 is four ticks.
RbeEpisodeRecord episode(uint32_t epoch, uint32_t load, uint32_t target) {
    RbeEpisodeRecord e{};
    e.epoch = epoch;
    e.mismatch_tick = load;
    e.load_tick = load;
    e.target_tick = target;
    e.slot = 3;
    e.initiator = 1;
    return e;
}

TEST(InputCore, CreationClampsAndRefuses) {
    FakeDriver driver;
    const RbeCoreHost host = driver.host();
    struct Case {
        const char* what;
        RbeCoreConfig cfg;
        uint32_t extension, window, history_span;
    };
    RbeCoreConfig ext0 = config();
    RbeCoreConfig no_runway = config();
    no_runway.tip_runway = 0;
    // Extension 0 means a default that depends on the runway, while -1 asks for none outright.
    RbeCoreConfig minus = config();
    minus.extension = -1;
    minus.tip_runway = 0;
    // Everything here is above its bound: extension 20 is cut to 8 and window 99 to 32. Creation
    // succeeds with the reduced values instead of failing.
    RbeCoreConfig big = config();
    big.extension = 20;
    big.window = 99;
    big.history_len = 100;
    const Case cases[] = {
        {"extension 0 with a runway gives 2", ext0, 2, 16, 64},
        {"extension 0 without a runway stays 0", no_runway, 0, 16, 64},
        {"extension -1 gives 0", minus, 0, 16, 64},
        {"extension, window and history above their bounds", big, 8, 32, 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Core core(rbe_core_create(&c.cfg, &host));
        ASSERT_TRUE(core);
        EXPECT_EQ(rbe_core_extension(core.get()), c.extension);
        EXPECT_EQ(rbe_core_window(core.get()), c.window);
        EXPECT_EQ(rbe_core_slot(core.get()), -1);
        EXPECT_EQ(rbe_core_stage(core.get()), RBE_CORE_IDLE);
    }

    // A local seat equal to the seat count is an observer. It owns no seat, so both players are
    // remote and the mask is 0x3; one seat higher is refused.
    RbeCoreConfig observer = config(2, 2);
    Core watching(rbe_core_create(&observer, &host));
    ASSERT_TRUE(watching);
    EXPECT_EQ(rbe_core_is_observer(watching.get()), 1);
    EXPECT_EQ(rbe_core_remote_mask(watching.get()), 0x3u);

    RbeCoreConfig beyond = config(3, 2);
    EXPECT_EQ(rbe_core_create(&beyond, &host), nullptr) << "seat above the seat count";
    RbeCoreHost missing = host;
    missing.row_source = nullptr;
    RbeCoreConfig ok = config();
    EXPECT_EQ(rbe_core_create(&ok, &missing), nullptr);
    EXPECT_EQ(rbe_core_create(nullptr, &host), nullptr);
}

TEST(InputCore, RemoteMaskFollowsSeatsMaskAndLocalSeat) {
    FakeDriver driver;
    const RbeCoreHost host = driver.host();
    RbeCoreConfig c = config(1, 4);
    Core four(rbe_core_create(&c, &host));
    // Four seats give 0xF, and taking out the local seat's bit 0x2 leaves 0xD.
    EXPECT_EQ(rbe_core_remote_mask(four.get()), 0xDu);
    // The seat mask narrows the players to seats 1 and 2. Without local seat 1 that leaves 0x4.
    c.seat_mask = 0x6;
    Core masked(rbe_core_create(&c, &host));
    EXPECT_EQ(rbe_core_remote_mask(masked.get()), 0x4u);
}

TEST(InputCore, SealingCapturesConfirmedRemoteRowsOnly) {
    FakeDriver driver;
    for (uint32_t t = 10; t <= 13; ++t) driver.set(0, t, 0x10);
    // Seat 1 gets a confirmed row at 10 and 13, a predicted one at 11 and none at 12. Capture
    // therefore leaves exactly 11 and 12 open for the peer's rows.
    driver.set(1, 10, 0x1);
    driver.set(1, 11, 0x2, /*predicted=*/true);
    driver.set(1, 13, 0x4);
    const RbeCoreHost host = driver.host();
    const RbeCoreConfig c = config();
    Core core(rbe_core_create(&c, &host));
    const RbeEpisodeRecord e = episode(5, 10, 13);
    rbe_core_begin(core.get(), &e);
    EXPECT_EQ(rbe_core_stage(core.get()), RBE_CORE_SEALING);
    rbe_core_seal_span(core.get(), 10, 13, 3);
    ASSERT_EQ(rbe_core_span_ready(core.get()), 1);
    EXPECT_EQ(rbe_core_span_count(core.get()), 4u);
    EXPECT_EQ(rbe_core_span_first(core.get()), 10u);

    EXPECT_EQ(rbe_core_row_sealed(core.get(), 0, 12), 1) << "the local seat's own row";
    EXPECT_EQ(rbe_core_row_sealed(core.get(), 1, 10), 1);
    EXPECT_EQ(rbe_core_row_sealed(core.get(), 1, 11), 0) << "a predicted row is not captured";
    EXPECT_EQ(rbe_core_row_sealed(core.get(), 1, 12), 0) << "no row supplied";
    EXPECT_EQ(rbe_core_all_sealed(core.get()), 0);

    // The rows carry no tick of their own. They are applied at offset 1 from load tick 10, so the
    // first lands on 11 and the second, with buttons 0x40, on 12.
    RbeInputRow rows[2]{};
    rows[0].present = 1;
    rows[0].buttons = 0x20;
    rows[1].present = 1;
    rows[1].buttons = 0x40;
    // Each refused call differs in one argument from the accepted one below, so each shows a
    // single check at work: epoch, load tick, target and seat.
    EXPECT_EQ(rbe_core_apply_seal_rows(core.get(), 4, 10, 13, 1, 1, rows, 2), 0) << "old epoch";
    EXPECT_EQ(rbe_core_apply_seal_rows(core.get(), 5, 9, 13, 1, 1, rows, 2), 0) << "other load";
    EXPECT_EQ(rbe_core_apply_seal_rows(core.get(), 5, 10, 12, 1, 1, rows, 2), 0)
        << "a smaller target";
    EXPECT_EQ(rbe_core_apply_seal_rows(core.get(), 5, 10, 13, 0, 1, rows, 2), 0)
        << "a peer never seals this peer's own seat";
    EXPECT_EQ(rbe_core_apply_seal_rows(core.get(), 5, 10, 13, 1, 1, rows, 2), 1);
    EXPECT_EQ(rbe_core_all_sealed(core.get()), 1);
    RbeInputRow out{};
    ASSERT_EQ(rbe_core_row(core.get(), 1, 12, &out), 1);
    EXPECT_EQ(out.buttons, 0x40);
    EXPECT_EQ(out.tick, 12u) << "a sealed row's tick comes from its index";
    EXPECT_EQ(rbe_core_row(core.get(), 1, 14, &out), 0) << "outside the span";
}

TEST(InputCore, APredictedSealedRowNeverReplacesAConfirmedOne) {
    FakeDriver driver;
    driver.set(1, 20, 0x1);
    const RbeCoreHost host = driver.host();
    const RbeCoreConfig c = config();
    Core core(rbe_core_create(&c, &host));
    const RbeEpisodeRecord e = episode(1, 20, 21);
    rbe_core_begin(core.get(), &e);
    // Captures the confirmed row at tick 20 and leaves 21 empty, which sets up both outcomes for
    // the two predicted rows that follow.
    rbe_core_seal_span(core.get(), 20, 21, 0);
    RbeInputRow rows[2]{};
    rows[0].present = 1;
    rows[0].predicted = 1;
    rows[0].buttons = 0x8;
    rows[1] = rows[0];
    // A result of 1 means the message was accepted, not that each row was written: tick 20 keeps
    // its confirmed buttons, yet still counts as sealed.
    ASSERT_EQ(rbe_core_apply_seal_rows(core.get(), 1, 20, 21, 1, 0, rows, 2), 1);
    RbeInputRow out{};
    rbe_core_row(core.get(), 1, 20, &out);
    EXPECT_EQ(out.buttons, 0x1) << "the confirmed row stays";
    rbe_core_row(core.get(), 1, 21, &out);
    EXPECT_EQ(out.buttons, 0x8) << "an empty slot takes the predicted row";
    EXPECT_EQ(rbe_core_seat_sealed(core.get(), 1), 1) << "both seal bits are set";
}

TEST(InputCore, SpanLengthAndExtension) {
    FakeDriver driver;
    const RbeCoreHost host = driver.host();
    const RbeCoreConfig c = config();
    Core core(rbe_core_create(&c, &host));
    const RbeEpisodeRecord e = episode(2, 100, 164);
    rbe_core_begin(core.get(), &e);
    rbe_core_seal_span(core.get(), 100, 164, 0);
    EXPECT_EQ(rbe_core_span_ready(core.get()), 0) << "65 ticks exceed a history of 64";
    // A refused span does not spoil the episode, and a shorter one can be sealed right after. 100
    // to 163 is exactly 64 ticks, so extending by one more tick fails.
    rbe_core_seal_span(core.get(), 100, 163, 0);
    EXPECT_EQ(rbe_core_span_ready(core.get()), 1);
    EXPECT_EQ(rbe_core_span_count(core.get()), 64u);
    EXPECT_EQ(rbe_core_extend(core.get(), 164), 0);

    // Sealing again replaces the full span with one of 11 ticks, which makes room to extend.
    rbe_core_seal_span(core.get(), 100, 110, 0);
    RbeInputRow none[1]{};
    // The row count is 0, so this call carries nothing but the new target. The span still grows to
    // 120 - 100 + 1 = 21 ticks.
    EXPECT_EQ(rbe_core_apply_seal_rows(core.get(), 2, 100, 120, 1, 0, none, 0), 1)
        << "a larger target extends first";
    EXPECT_EQ(rbe_core_target_tick(core.get()), 120u);
    EXPECT_EQ(rbe_core_span_count(core.get()), 21u);

    rbe_core_mark_posted(core.get());
    // 115 is below the current target of 120, so the target stays. The call still returns 1 and
    // moves the stage back, after which the episode has to be posted again before a commit.
    EXPECT_EQ(rbe_core_extend(core.get(), 115), 1);
    EXPECT_EQ(rbe_core_stage(core.get()), RBE_CORE_REPLAYING)
        << "posted falls back to replaying even without extending";
    EXPECT_EQ(rbe_core_target_tick(core.get()), 120u);
}

TEST(InputCore, CommitAndConfirmedThrough) {
    FakeDriver driver;
    const RbeCoreHost host = driver.host();
    const RbeCoreConfig c = config();
    Core core(rbe_core_create(&c, &host));
    const RbeEpisodeRecord e = episode(1, 30, 33);
    rbe_core_begin(core.get(), &e);
    rbe_core_seal_span(core.get(), 30, 33, 0);
    EXPECT_EQ(rbe_core_commit(core.get()), 0) << "outside stage 4";
    EXPECT_EQ(rbe_core_confirmed_through(core.get()), 0u);
    rbe_core_mark_posted(core.get());
    // Commit raises the confirmed tick to the episode's target, 33.
    EXPECT_EQ(rbe_core_commit(core.get()), 1);
    EXPECT_EQ(rbe_core_in_tiphold(core.get()), 1);
    EXPECT_EQ(rbe_core_confirmed_through(core.get()), 33u);
    rbe_core_lower_confirmed(core.get(), 31);
    EXPECT_EQ(rbe_core_confirmed_through(core.get()), 31u);
    // Raising works upward only: 29 is below 31 and changes nothing, so a late lower value cannot
    // undo progress.
    rbe_core_raise_confirmed(core.get(), 29);
    EXPECT_EQ(rbe_core_confirmed_through(core.get()), 31u);
    // Entering this stage brings the confirmed tick back up from 31 to the target 33, without a
    // second commit.
    rbe_core_set_stage(core.get(), RBE_CORE_CLOSED_ALT);
    EXPECT_EQ(rbe_core_confirmed_through(core.get()), 33u);
    EXPECT_EQ(rbe_core_row_in_reach(core.get(), 31), 0) << "a closed episode reaches nothing";
    rbe_core_reset(core.get());
    EXPECT_EQ(rbe_core_confirmed_through(core.get()), 33u) << "kept across a reset";
    EXPECT_EQ(rbe_core_span_ready(core.get()), 0);
}

TEST(InputCore, WindowRule) {
    // With confirmed 8 the last target allowed for load 10 is 26, which is load plus window. With
    // confirmed 0 the limit is much tighter: 12 passes and 13 does not. A confirmed tick beyond
    // the load, or a target before it, fails at any length.
    const struct {
        uint32_t load, target, confirmed, window;
        int expected;
    } cases[] = {
        {10, 12, 0, 16, 1}, {10, 13, 0, 16, 0},  {10, 26, 8, 16, 1},
        {10, 27, 8, 16, 0}, {10, 20, 11, 16, 0}, {10, 9, 0, 16, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.load << ".." << c.target << " ct " << c.confirmed);
        EXPECT_EQ(rbe_span_in_window(c.load, c.target, c.confirmed, c.window), c.expected);
    }
    FakeDriver driver;
    const RbeCoreHost host = driver.host();
    const RbeCoreConfig c = config();
    Core core(rbe_core_create(&c, &host));
    EXPECT_EQ(rbe_core_episode_target(core.get(), 40, 44), 46u);
    EXPECT_EQ(rbe_core_episode_target(core.get(), 0xFFFFFFFF, 0), 0xFFFFFFFFu) << "no wrap";
    // Both records cover 10 to 40, which is 30 ticks against a window of 16, and both carry flag
    // 1. The follower field alone decides whether that flag is kept or the span is judged afresh.
    RbeEpisodeRecord follower = episode(1, 10, 40);
    follower.follower = 1;
    follower.flags = 1;
    rbe_core_begin(core.get(), &follower);
    EXPECT_EQ(rbe_core_within_window(core.get()), 1) << "a follower keeps the sent bit";
    RbeEpisodeRecord initiator = episode(1, 10, 40);
    initiator.flags = 1;
    rbe_core_begin(core.get(), &initiator);
    EXPECT_EQ(rbe_core_within_window(core.get()), 0);
}

TEST(InputCore, NoteQueueHoldsSeven) {
    FakeDriver driver;
    const RbeCoreHost host = driver.host();
    const RbeCoreConfig c = config();
    Core core(rbe_core_create(&c, &host));
    // Pushes 7 and 8 are refused and the queued notes stay as they are. The pops then return 0 to
    // 6 in order, so a full queue loses the newest note and not the oldest.
    for (uint8_t i = 0; i < 9; ++i) {
        RbeCoreNote note{};
        note.bytes[0] = i;
        EXPECT_EQ(rbe_core_note_push(core.get(), &note), i < 7 ? 1 : 0);
    }
    RbeCoreNote out{};
    for (uint8_t i = 0; i < 7; ++i) {
        ASSERT_EQ(rbe_core_note_pop(core.get(), &out), 1);
        EXPECT_EQ(out.bytes[0], i);
    }
    EXPECT_EQ(rbe_core_note_pending(core.get()), 0);
    EXPECT_EQ(rbe_core_note_pop(core.get(), &out), 0);
}

// The neutral answers are not all zero: the window is 16 and the slot is -1, the same slot a newly
// created core reports.
TEST(InputCore, NullCoreAnswersNeutrally) {
    EXPECT_EQ(rbe_core_window(nullptr), 16u);
    EXPECT_EQ(rbe_core_slot(nullptr), -1);
    EXPECT_EQ(rbe_core_all_sealed(nullptr), 0);
    EXPECT_EQ(rbe_core_extend(nullptr, 3), 0);
    EXPECT_EQ(rbe_core_commit(nullptr), 0);
    rbe_core_seal_span(nullptr, 0, 1, 0);
    rbe_core_destroy(nullptr);
}

}  // namespace
