// The match timeline: its packet and snapshot-blob rules on their own, and
// its ticks, snapshots and frames on two linked consoles of our demo.
#include "netplay/match/match_timeline.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../../runtime/multiplayer/linked_demo.h"

namespace {

using gbaostrel::GbaMatchTimeline;
using gbaostrel::kNoTick;

// Checks the decoding of controller packets and snapshot blobs on plain bytes, then drives
// GbaMatchTimeline through the callback tables it hands out, passing back the table's user
// pointer. A tick is a publish of one row per seat for the current sim_tick, followed by run_tick,
// which moves the boundary on by one. Saves are made at that boundary, and a load takes the
// session and the first flagged tick back together. Refused calls leave their reason in error(),
// so cases that expect different texts each use a new timeline.
OstrelNetInputSample sample(uint16_t size, uint8_t b0, uint8_t b1, uint8_t present = 1) {
    OstrelNetInputSample s{};
    // The size is set apart from the payload, so a case can claim 0, 1 or 3 bytes while two are
    // filled in.
    s.size = size;
    s.payload[0] = b0;
    s.payload[1] = b1;
    s.present = present;
    return s;
}

TEST(ControllerPacket, Decoding) {
    struct Case {
        OstrelNetInputSample s;
        bool ok;
        uint16_t word;
    };
    // The low byte comes first: 0xFF, 0x07 gives 0x07FF, the highest word accepted, and 0xFF, 0x08
    // sets bit 11 and is refused. Size 0 is valid and means no keys, whatever the payload holds;
    // otherwise only size 2 passes, and only when present.
    const Case cases[] = {
        {sample(0, 0xAA, 0xBB), true, 0},      {sample(2, 0x01, 0x00), true, 0x0001},
        {sample(2, 0xFF, 0x07), true, 0x07FF}, {sample(2, 0xFF, 0x08), false, 0},
        {sample(1, 0x01, 0x00), false, 0},     {sample(3, 0x01, 0x00), false, 0},
        {sample(2, 0x01, 0x00, 0), false, 0},
    };
    for (const Case& c : cases) {
        uint16_t word = 0xBEEF;
        EXPECT_EQ(gbaostrel::gba_decode_controller_packet(c.s, &word), c.ok) << c.s.size;
        if (c.ok) {
            EXPECT_EQ(word, c.word);
        }
    }
}

TEST(SnapshotBlob, HeaderChecks) {
    // Builds 4 bytes of magic, the tick and the flagged tick as little-endian 32-bit values, and
    // one state byte, 13 bytes in all. The cut then shortens it: 3 ends inside the magic, 7 inside
    // the tick, 11 inside the flagged tick.
    auto blob = [](const char* magic, uint32_t tick, uint32_t flagged, size_t cut) {
        std::vector<uint8_t> b(magic, magic + 4);
        for (uint32_t v : {tick, flagged})
            for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
        b.push_back(0x5A);
        b.resize(cut);
        return b;
    };
    struct Case {
        std::vector<uint8_t> bytes;
        uint32_t tick;
        const char* text;
    };
    // A flagged tick must lie before the blob's own tick, so 8 passes for tick 9 and 9 does not;
    // kNoTick passes as no flag. The tick asked for must equal the stored one, which is why 10
    // fails against 9.
    const Case cases[] = {
        {blob("GBN1", 9, kNoTick, 13), 9, ""},
        {blob("GBN1", 9, 8, 13), 9, ""},
        {blob("GBN1", 9, 9, 13), 9, "invalid checkpoint request in netplay snapshot"},
        {blob("GBN1", 9, kNoTick, 3), 9, "truncated simulation state"},
        {blob("GBN2", 9, kNoTick, 13), 9, "simulation state identity mismatch"},
        {blob("GBN1", 9, kNoTick, 7), 9, "truncated simulation state"},
        {blob("GBN1", 9, kNoTick, 13), 10, "simulation state identity mismatch"},
        {blob("GBN1", 9, kNoTick, 11), 9, "truncated simulation state"},
    };
    for (const Case& c : cases) {
        std::string text;
        try {
            const auto p = gbaostrel::gba_snapshot_payload(c.bytes.data(), c.bytes.size(), c.tick);
            EXPECT_EQ(p.size, 1u);
            EXPECT_EQ(p.state[0], 0x5A);
        } catch (const std::invalid_argument& e) {
            text = e.what();
        }
        EXPECT_EQ(text, c.text) << c.bytes.size() << " bytes for tick " << c.tick;
    }
}

TEST(FlaggedDigest, MixesOnlyWithATick) {
    EXPECT_EQ(gbaostrel::mix_flagged_digest(0x12345678u, kNoTick), 0x12345678u);
    // The expected value is worked out by hand: one FNV-1a style step with a constant, then one
    // for each byte of tick 64, lowest first. The three zero bytes still count, since each
    // multiplies the hash again, modulo 2^32.
    uint32_t h = (0x12345678u ^ 0x434B5054u) * 16777619u;
    for (uint8_t b : {0x40, 0x00, 0x00, 0x00}) h = (h ^ b) * 16777619u;
    EXPECT_EQ(gbaostrel::mix_flagged_digest(0x12345678u, 64), h);
}

class Timeline : public linked_test::LinkedDemo {
protected:
    static std::vector<RbeInputRow> rows(uint32_t tick, uint16_t a, uint16_t b) {
        std::vector<RbeInputRow> r(2);
        for (int i = 0; i < 2; ++i) {
            r[i].tick = tick;
            r[i].present = 1;
            r[i].buttons = i == 0 ? a : b;
        }
        return r;
    }
    // Publishes and runs one tick with the rollback host's table.
    static bool tick(GbaMatchTimeline& t, uint16_t a = 0, uint16_t b = 0, int replay = 0) {
        // The row has to carry the current sim_tick, so it is read afresh for each call; only the
        // result of run_tick is returned.
        const QnetRbHost& h = t.rollback_host();
        const auto r = rows(t.sim_tick(), a, b);
        h.publish(h.user, t.sim_tick(), r.data(), 2, replay);
        return h.run_tick(h.user, t.sim_tick());
    }
};

TEST_F(Timeline, TicksSnapshotsAndTheFlaggedTick) {
    auto session = make(2);
    GbaMatchTimeline t(*session);
    const QnetRbHost& h = t.rollback_host();
    ASSERT_TRUE(h.snap_save(h.user, 0));
    ASSERT_TRUE(tick(t, 0x001, 0));
    ASSERT_TRUE(tick(t, 0x400 | 0x002, 0));  // seat 0 asks to save and leave at tick 1
    EXPECT_EQ(t.first_flagged_tick(), 1u);
    // Tick 1 has already run, so this blob carries its flag. The blob of tick 0 was saved before
    // it and does not, which the two loads below tell apart.
    ASSERT_TRUE(h.snap_save(h.user, 2));
    ASSERT_TRUE(tick(t, 0, 0x400));
    EXPECT_EQ(t.first_flagged_tick(), 1u) << "a later flag does not move it";
    EXPECT_EQ(t.sim_tick(), 3u);
    const std::vector<uint8_t> at3 = session->snapshot();

    // The master digest is the plain digest of the snapshot only without a flag.
    EXPECT_NE(h.digest_master(h.user), gbaostrel::state_digest_fnv1a(at3.data(), at3.size()));
    uint32_t parts[4];
    h.digest_parts(h.user, parts);
    EXPECT_EQ(parts[0], h.digest_master(h.user));

    ASSERT_TRUE(h.snap_load(h.user, 2));
    EXPECT_EQ(t.sim_tick(), 2u);
    EXPECT_EQ(t.first_flagged_tick(), 1u);
    ASSERT_TRUE(tick(t, 0, 0x400));
    EXPECT_EQ(session->snapshot(), at3) << "a replay from tick 2 gives the same state";

    ASSERT_TRUE(h.snap_load(h.user, 0));
    EXPECT_EQ(t.first_flagged_tick(), kNoTick) << "the blob of tick 0 carries no flag";
    const std::vector<uint8_t> at0 = session->snapshot();
    EXPECT_EQ(h.digest_master(h.user), gbaostrel::state_digest_fnv1a(at0.data(), at0.size()));
    EXPECT_FALSE(t.failed()) << t.error();
    EXPECT_FALSE(h.snap_save(h.user, 5)) << "only the boundary can be saved";
    EXPECT_EQ(t.error(), "snapshot tick is not the simulation boundary");
}

TEST_F(Timeline, PublicationBoundaries) {
    auto session = make(2);
    struct Case {
        uint32_t tick;
        uint32_t seats;
        int replay;
        bool present;
        const char* text;
    };
    const Case cases[] = {
        {0, 2, 0, true, ""},
        {1, 2, 0, true, "invalid netplay input publication boundary"},
        {0, 3, 0, true, "invalid netplay input publication boundary"},
        {0, 2, 1, true, "invalid netplay input publication boundary"},
        {0, 2, 0, false, "missing netplay input seat"},
    };
    for (const Case& c : cases) {
        // The session is only published to here and never run, so every new timeline starts at
        // tick 0 with no error from the case before.
        GbaMatchTimeline t(*session);
        const QnetRbHost& h = t.rollback_host();
        auto r = rows(c.tick, 1, 2);
        // The third row gives the case with 3 seats a real row to read, so the refusal comes from
        // the count and not from reading past the end.
        r.push_back(r[0]);
        r[1].present = c.present;
        h.publish(h.user, c.tick, r.data(), c.seats, c.replay);
        EXPECT_EQ(t.error(), c.text);
        EXPECT_EQ(t.published(), *c.text == 0);
    }
    GbaMatchTimeline t(*session);
    const QnetRbHost& h = t.rollback_host();
    h.resim_begin(h.user);
    auto r = rows(0, 0, 0);
    h.publish(h.user, 0, r.data(), 2, 0);
    EXPECT_EQ(t.error(), "invalid netplay input publication boundary") << "a live row in a replay";

    // The lockstep delivery checks its packets and seat count.
    GbaMatchTimeline d(*session);
    const OstrelNetHost& n = d.net_host();
    // Seat 1 sends 0x0801, whose bit 11 is out of range; the whole row is then refused, including
    // seat 0's valid packet. The other samples stay zeroed and fill the array for the call with 9
    // seats.
    OstrelNetInputSample s[9] = {sample(2, 1, 0), sample(2, 1, 8)};
    n.deliver_row(0, s, 2, n.user);
    EXPECT_EQ(d.error(), "invalid GBA controller packet");
    EXPECT_FALSE(d.published());
    GbaMatchTimeline e(*session);
    e.net_host().deliver_row(0, s, 9, e.net_host().user);
    EXPECT_EQ(e.error(), "invalid GBA seat count");
}

TEST_F(Timeline, FramesAndCheckpointState) {
    auto session = make(2);
    GbaMatchTimeline t(*session);
    const QnetRbHost& h = t.rollback_host();
    gbaostrel::GbaNetplayFrame frame;
    EXPECT_FALSE(t.take_frame(0, frame));
    ASSERT_TRUE(tick(t));
    ASSERT_TRUE(t.take_frame(1, frame));
    EXPECT_EQ(frame.tick, 0u);
    EXPECT_EQ(frame.machine_id, 1u);
    uint64_t counted = 0;
    for (const auto& run : frame.runs) {
        EXPECT_GE(run.rate_hz, 32768u) << "runs carry rates in Hz";
        counted += run.count;
    }
    EXPECT_EQ(counted, frame.samples.size());
    EXPECT_FALSE(t.take_frame(1, frame)) << "once per live tick";
    EXPECT_THROW(t.take_frame(2, frame), std::out_of_range);

    ASSERT_TRUE(h.snap_save(h.user, 1));
    h.resim_begin(h.user);
    ASSERT_TRUE(tick(t, 0, 0, 1));
    h.resim_end(h.user);
    // Seat 0's frame of tick 0 was never taken either, so this also shows that an older frame is
    // not handed out after the replay.
    EXPECT_FALSE(t.take_frame(0, frame)) << "a replayed tick is not presented";

    // The boundary state of the target is kept before its tick runs.
    t.set_checkpoint_target(3);
    ASSERT_TRUE(h.snap_save(h.user, 2));
    ASSERT_TRUE(tick(t));
    // This runs tick 3 and leaves the boundary at 4, so the state of boundary 3 must have been
    // kept before it ran.
    ASSERT_TRUE(tick(t));
    EXPECT_TRUE(t.holds_checkpoint_state());
    gbaostrel::GbaCheckpointRecord record;
    // The state at 3 results from ticks 0 to 2, so confirmation up to 2 is enough and up to 1 is
    // not.
    EXPECT_FALSE(t.checkpoint_at(3, 1, record)) << "confirmation below target - 1";
    ASSERT_TRUE(t.checkpoint_at(3, 2, record));
    EXPECT_EQ(record.tick, 3u);
    EXPECT_TRUE(t.checkpoint_matches(record));
    EXPECT_TRUE(t.checkpoint_at(0, kNoTick, record)) << "tick 0 needs no confirmation";
    // Dropping after a tick keeps that tick itself: 3 survives a drop after 3 and goes with a drop
    // after 2, while the snapshots saved at 1 and 2 remain.
    h.snap_drop_after(h.user, 3);
    EXPECT_TRUE(t.holds_checkpoint_state());
    h.snap_drop_after(h.user, 2);
    EXPECT_FALSE(t.holds_checkpoint_state());
    EXPECT_EQ(t.saved_ticks(), (std::vector<uint32_t>{1, 2}));
    EXPECT_FALSE(t.failed()) << t.error();
}

}  // namespace
