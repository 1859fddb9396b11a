// Session lifecycle rules on a fake clock and the services for the rollback
// driver, over an in-memory link: liveness limits, linking rules, GOODBYE,
// the rollback message queues and the timeline calls.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "netplay/net/ostrel_net_rb.h"
#include "netplay/net/wire_bytes.h"
#include "peer_harness.h"

namespace {
// The time fake_clock hands out, in milliseconds. A test moves it by plain assignment, so limits
// of a minute or more are checked without sleeping.
uint64_t g_fake_now = 1000;
uint64_t fake_clock(void*) { return g_fake_now; }

// Installs the clock hook for one test and takes it off again at scope end. Declare it before the
// peers: locals are destroyed in reverse order, so the sessions then live entirely on the fake
// clock. The constructor also resets the time to 1000, because the variable is shared and the test
// before may have moved it.
struct FakeClock {
    FakeClock() {
        g_fake_now = 1000;
        qnet_set_clock_hook(fake_clock, nullptr);
    }
    ~FakeClock() { qnet_set_clock_hook(nullptr, nullptr); }
};

// Two sessions of a two-seat match, the host in seat 0 and the guest in seat 1, joined by one
// MemoryLink. With open set to false the link stays closed, for a test that has to act on the
// sessions before they are connected.
struct LinkedPair {
    std::vector<std::unique_ptr<TestPeer>> peers;
    MemoryLink link;
    explicit LinkedPair(uint8_t delay = 3, bool open = true) {
        peers.push_back(make_peer(test_config(2, 0, delay)));
        peers.push_back(make_peer(test_config(2, 1, delay)));
        if (open) link.open(peers[0]->session, peers[1]->session);
    }
    OstrelNetSession* host() { return peers[0]->session; }
    OstrelNetSession* guest() { return peers[1]->session; }
    // The host is pumped first, so what it sends in its turn is already queued when the guest's
    // turn comes. The guest's own datagrams wait until the next round.
    void pump() {
        for (auto& p : peers) ostrel_net_pump(p->session);
    }
    // Queues a datagram built by `build` into the guest's inbox.
    void to_guest(const std::function<int(uint8_t*, size_t)>& build) {
        // The builder writes into a buffer of the maximum size and returns the length used, to
        // which the buffer is then cut. It has to succeed, since a negative result cast to size_t
        // would ask for an enormous vector.
        std::vector<uint8_t> d(kOstrelNetMaxDatagram);
        d.resize(static_cast<size_t>(build(d.data(), d.size())));
        // Going straight into the guest's queue leaves the host's session untouched, so a test can
        // send header values that this host would not send itself.
        link.queue[1].push_back(d);
    }
};
// Key and match number for datagrams built by hand. The lost-frame test also parses datagrams of
// real sessions with kKey, so it has to agree with the key the harness configures.
constexpr uint32_t kKey = 0x514E4554u;
constexpr uint32_t kMatch = 0xC0FFEE01u;
}  // namespace

TEST(SessionCreate, RefusesBadConfigurations) {
    OstrelNetHost host{};
    host.sample_input = test_sample;
    host.deliver_row = test_deliver;
    struct Case {
        uint8_t seats, seat, wire_seat;
        bool ok;
    };
    // Both ends of the seat count are covered: 2 and 8 pass, 1 and 9 fail. With two seats, local
    // seat 2 (one past the last) passes with wire_seat 0 or 2 but not with 1, and seat 3 fails.
    const Case cases[] = {{2, 0, 0, true},  {8, 7, 0, true}, {1, 0, 0, false}, {9, 0, 0, false},
                          {2, 3, 0, false}, {2, 2, 0, true}, {2, 2, 1, false}, {2, 2, 2, true}};
    for (const Case& c : cases) {
        OstrelNetConfig config = test_config(c.seats, c.seat, 3);
        config.wire_seat = c.wire_seat;
        OstrelNetSession* s = ostrel_net_create(&config, &host);
        EXPECT_EQ(s != nullptr, c.ok) << int(c.seats) << " " << int(c.seat);
        // Refused rows hand a null session to destroy, so the loop relies on null being accepted
        // there.
        ostrel_net_destroy(s);
    }
    OstrelNetConfig config = test_config(2, 0, 3);
    EXPECT_EQ(ostrel_net_create(&config, nullptr), nullptr);
    // The config is valid and sample_input is still set, which leaves the missing deliver_row as
    // the only reason for the refusal.
    host.deliver_row = nullptr;
    EXPECT_EQ(ostrel_net_create(&config, &host), nullptr);
    EXPECT_STREQ(ostrel_net_version(), "0.1.0");
    EXPECT_STREQ(ostrel_net_status_name(6), "wait_remote_input");
    EXPECT_STREQ(ostrel_net_status_name(8), "unknown");
}

// A peer that has never been heard gets much longer than the limit passed in: 90000 ms for a limit
// of 1000 and 120000 ms for 2000. The session is opened on callbacks, but nothing ever arrives.
TEST(SessionLiveness, NeverHeardLimitsRunOnTheProcessClock) {
    FakeClock clock;
    auto peer = make_peer(test_config(2, 1, 3));
    MemoryLink link;
    ASSERT_EQ(ostrel_net_open_callbacks(peer->session, MemoryLink::send, MemoryLink::receive,
                                        &link.ends[0]),
              0);
    struct Case {
        uint32_t limit;
        uint64_t expires_after;
    };
    for (const Case c : {Case{1000, 90000}, Case{2000, 120000}}) {
        // Time is counted from 1000, where the clock stood when the session was made. The bound
        // itself still counts as alive: with limit 1000 the link holds at 91000 and is timed out
        // at 91001.
        g_fake_now = 1000 + c.expires_after;
        EXPECT_FALSE(ostrel_net_link_timed_out(peer->session, c.limit)) << c.limit;
        EXPECT_FALSE(ostrel_net_seat_timed_out(peer->session, 0, c.limit));
        g_fake_now = 1000 + c.expires_after + 1;
        EXPECT_TRUE(ostrel_net_link_timed_out(peer->session, c.limit)) << c.limit;
        EXPECT_TRUE(ostrel_net_seat_timed_out(peer->session, 0, c.limit));
        // Bit n stands for seat n, so 1 means seat 0 alone; the guest's own bit 1 stays clear.
        EXPECT_EQ(ostrel_net_timed_out_mask(peer->session, c.limit), 1u);
    }
    // The clock now stands at 121001, past both bounds, yet a limit of 0 switches the silence
    // check off.
    EXPECT_FALSE(ostrel_net_link_timed_out(peer->session, 0));
    EXPECT_FALSE(ostrel_net_seat_timed_out(peer->session, 1, 1000));  // the local seat
}

// Once a seat has been heard, the limit applies as given, and reaching it is enough: 999 ms of
// silence is still alive, 1000 ms is timed out. This differs from the never-heard case, where the
// bound itself still passes.
TEST(SessionLiveness, HeardSeatsTimeOutAfterTheLimitAndGoodbyeDeparts) {
    FakeClock clock;
    LinkedPair pair;
    pair.pump();
    pair.pump();
    // The clock has not moved since the exchange, so the host's silence is 0 ms. The guest's own
    // seat has no such value and gives -1.
    EXPECT_EQ(ostrel_net_ms_since_heard(pair.guest(), 0), 0);
    EXPECT_EQ(ostrel_net_ms_since_heard(pair.guest(), 1), -1);
    g_fake_now += 999;
    EXPECT_FALSE(ostrel_net_link_timed_out(pair.guest(), 1000));
    EXPECT_EQ(ostrel_net_ms_since_heard(pair.guest(), 0), 999);
    g_fake_now += 1;
    EXPECT_TRUE(ostrel_net_link_timed_out(pair.guest(), 1000));
    EXPECT_TRUE(ostrel_net_seat_timed_out(pair.guest(), 0, 1000));
    // Restarts the silence measurement without any datagram, so the same limit passes again
    // although the clock has not gone back.
    ostrel_net_touch_liveness(pair.guest());
    EXPECT_FALSE(ostrel_net_link_timed_out(pair.guest(), 1000));
    ASSERT_EQ(ostrel_net_goodbye(pair.host()), 0);
    pair.pump();
    // A limit of 0 ignores silence, so only the GOODBYE can make this true.
    EXPECT_TRUE(ostrel_net_link_timed_out(pair.guest(), 0));
    EXPECT_TRUE(ostrel_net_seat_departed(pair.guest(), 0));
    EXPECT_EQ(ostrel_net_departed_mask(pair.guest()), 1u);
    EXPECT_FALSE(ostrel_net_seat_departed(pair.guest(), 1));
}

TEST(SessionLinking, HelloRulesForSeatCountVersionAndDelay) {
    LinkedPair pair(3);
    // Another seat count: ignored entirely.
    pair.to_guest([](uint8_t* b, size_t c) {
        // The last four arguments are the sender's seat, the seat count, the delay and the wire
        // version. The steps below vary these to hit one rule at a time.
        return ostrel_net_build_hello(b, c, kKey, kMatch, 0, 3, 5, 2);
    });
    // Only the guest works here. The host is not pumped, so it sends no HELLO of its own that
    // could cover up the effect of the built one.
    ostrel_net_receive(pair.guest());
    EXPECT_EQ(ostrel_net_input_delay(pair.guest()), 3);
    // Another version: remembered, no link, no delay change.
    pair.to_guest([](uint8_t* b, size_t c) {
        return ostrel_net_build_hello(b, c, kKey, kMatch, 0, 2, 5, 3);
    });
    ostrel_net_receive(pair.guest());
    EXPECT_EQ(ostrel_net_peer_wire_version(pair.guest()), 3);
    EXPECT_EQ(ostrel_net_input_delay(pair.guest()), 3);
    // The host's delay is adopted before running.
    pair.to_guest([](uint8_t* b, size_t c) {
        return ostrel_net_build_hello(b, c, kKey, kMatch, 0, 2, 5, 2);
    });
    ostrel_net_receive(pair.guest());
    EXPECT_EQ(ostrel_net_input_delay(pair.guest()), 5);
    // Running at frame 0 the guest still follows the host's own delay (3).
    ASSERT_TRUE(run_lockstep(pair.peers, 3, 5000));
    EXPECT_EQ(ostrel_net_input_delay(pair.guest()), 3);
    // Past frame 0: kept, with one line.
    testing::internal::CaptureStderr();
    for (int i = 0; i < 2; ++i) {
        pair.to_guest([](uint8_t* b, size_t c) {
            return ostrel_net_build_hello(b, c, kKey, kMatch, 0, 2, 7, 2);
        });
        ostrel_net_receive(pair.guest());
    }
    // The same mismatch was sent twice, but the line must appear once. The second search starts
    // one character after the first hit, so it finds only a repeat.
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(ostrel_net_input_delay(pair.guest()), 3);
    const std::string line = "ostrel-net: HELLO delay mismatch local=3 peer=7 after RUNNING";
    const size_t first = log.find(line);
    EXPECT_NE(first, std::string::npos);
    EXPECT_EQ(log.find(line, first + 1), std::string::npos);
}

TEST(SessionLinking, SenderBytesNamingTheOwnSeatOrBeyondTheCountMoveNothing) {
    LinkedPair pair;
    ASSERT_TRUE(run_lockstep(pair.peers, 3, 5000));
    // Seat 1 is the guest itself, 2 is the first seat beyond the count, and 9 lies beyond the
    // largest count a session accepts.
    for (uint8_t seat : {uint8_t{1}, uint8_t{2}, uint8_t{9}}) {
        pair.to_guest([seat](uint8_t* b, size_t c) {
            return ostrel_net_build_goodbye(b, c, kKey, kMatch, seat);
        });
        pair.to_guest([seat](uint8_t* b, size_t c) {
            return ostrel_net_build_rb_tick_digest(b, c, kKey, kMatch, seat, 5, 6);
        });
    }
    ostrel_net_receive(pair.guest());
    // With limit 0 silence cannot count, so this would turn true only if one of the GOODBYEs had
    // been credited to a seat.
    EXPECT_FALSE(ostrel_net_link_timed_out(pair.guest(), 0));
    EXPECT_EQ(ostrel_net_departed_mask(pair.guest()), 0u);
    EXPECT_EQ(ostrel_net_rb_pop_tick_digest(pair.guest(), nullptr, nullptr), 0);
}

TEST(RollbackServices, MessagesArriveInOrderWithTheirSender) {
    LinkedPair pair;
    ASSERT_TRUE(run_lockstep(pair.peers, 3, 5000));
    OstrelNetSession* h = pair.host();
    OstrelNetSession* g = pair.guest();
    EXPECT_EQ(ostrel_net_rb_last_sender(g), -1);
    // The argument values all differ, so a field that lands in the wrong place shows up in the
    // checks. The epoch 2 message goes out twice and must be queued once: the pops give 1, then 2,
    // then nothing.
    ASSERT_EQ(ostrel_net_rb_send_sync(h, 1, 2, 3, 4, 5, 6, 7), 0);
    ASSERT_EQ(ostrel_net_rb_send_sync(h, 2, 2, 3, 4, 5, 6, 7), 0);
    ASSERT_EQ(ostrel_net_rb_send_sync(h, 2, 2, 3, 4, 5, 6, 7), 0);  // duplicate
    RbeInputRow rows[30] = {};
    for (int i = 0; i < 30; ++i) {
        // Each row carries its index in the buttons, so a row that comes out can be matched to the
        // one that went in. The tick is left at 0, because the receiver works it out from the
        // first tick.
        rows[i].buttons = static_cast<uint16_t>(0x300 + i);
        rows[i].stick_x = -3;
        rows[i].present = 1;
        rows[i].host3 = 9;
    }
    // Thirty rows are offered but a message carries 24. They start at tick 100, so the last one to
    // arrive is index 23 with tick 100 + 23 = 123.
    ASSERT_EQ(ostrel_net_rb_send_seal_rows(h, 4, 10, 20, 1, 100, rows, 30), 0);
    ASSERT_EQ(ostrel_net_rb_send_baseline(h, 4, 10, 0xAA, 1, 2, 3), 0);
    ASSERT_EQ(ostrel_net_rb_send_post(h, 4, 20, 0xBB, 0, 1), 0);
    ASSERT_EQ(ostrel_net_rb_send_tick_digest(h, 30, 0xCC), 0);
    ASSERT_EQ(ostrel_net_rb_send_resolved(h, 15), 0);
    ASSERT_EQ(ostrel_net_rb_send_resolved(h, 17), 0);
    ASSERT_EQ(ostrel_net_rb_send_mod_set(h, "mod list"), 0);
    ASSERT_EQ(ostrel_net_rb_send_mod_reply(h, 4, nullptr), 0);
    ASSERT_EQ(ostrel_net_send_notice(h, 3, 99, 1, 2), 0);
    // All kinds are received together and then popped one kind at a time. Each kind is stored
    // separately, so the order of the pops below need not follow the order of sending.
    ostrel_net_receive(g);

    uint32_t epoch = 0, a = 0;
    uint8_t kind = 0;
    ASSERT_EQ(ostrel_net_rb_pop_sync(g, &epoch, &a, nullptr, nullptr, nullptr, &kind, nullptr), 1);
    EXPECT_EQ(epoch, 1u);
    EXPECT_EQ(kind, 6);
    EXPECT_EQ(ostrel_net_rb_last_sender(g), 0);
    ASSERT_EQ(
        ostrel_net_rb_pop_sync(g, &epoch, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(epoch, 2u);
    EXPECT_EQ(
        ostrel_net_rb_pop_sync(g, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
        0);

    // The pop is told no capacity, so the array must have room for a full message of 24 rows.
    RbeInputRow got[24];
    int count = 0;
    uint32_t first = 0;
    uint8_t rows_seat = 0;
    ASSERT_EQ(
        ostrel_net_rb_pop_seal_rows(g, nullptr, nullptr, nullptr, &rows_seat, &first, got, &count),
        1);
    EXPECT_EQ(count, 24);
    EXPECT_EQ(rows_seat, 1);
    EXPECT_EQ(got[23].tick, 123u);
    EXPECT_EQ(got[23].buttons, 0x300 + 23);
    EXPECT_EQ(got[23].stick_x, -3);
    EXPECT_EQ(got[23].present, 1);
    EXPECT_EQ(got[23].host3, 9);
    uint32_t master = 0, part2 = 0;
    ASSERT_EQ(ostrel_net_rb_pop_baseline(g, nullptr, nullptr, &master, nullptr, nullptr, &part2),
              1);
    EXPECT_EQ(master, 0xAAu);
    EXPECT_EQ(part2, 3u);
    uint32_t digest = 0;
    uint8_t flag = 0;
    ASSERT_EQ(ostrel_net_rb_pop_post(g, nullptr, nullptr, &digest, nullptr, &flag), 1);
    EXPECT_EQ(digest, 0xBBu);
    EXPECT_EQ(flag, 1);
    uint32_t tick = 0;
    ASSERT_EQ(ostrel_net_rb_pop_tick_digest(g, &tick, &digest), 1);
    EXPECT_EQ(tick, 30u);
    ASSERT_EQ(ostrel_net_rb_pop_resolved(g, &tick), 1);
    EXPECT_EQ(tick, 17u);  // one entry per sender, the later tick
    EXPECT_EQ(ostrel_net_rb_pop_resolved(g, &tick), 0);
    char text[16];
    ASSERT_EQ(ostrel_net_rb_take_mod_set(g, text, sizeof text), 1);
    EXPECT_STREQ(text, "mod list");
    EXPECT_EQ(ostrel_net_rb_take_mod_set(g, text, sizeof text), 0);
    uint8_t result = 0;
    // The text buffer still holds "mod list" here. The reply was sent with a null text, which has
    // to come out as an empty string and overwrite it.
    ASSERT_EQ(ostrel_net_rb_take_mod_reply(g, &result, text, sizeof text), 1);
    EXPECT_EQ(result, 4);
    EXPECT_STREQ(text, "");
    uint8_t code = 0;
    uint32_t value = 0;
    ASSERT_EQ(ostrel_net_pop_notice(g, &code, &value, nullptr, nullptr), 1);
    EXPECT_EQ(code, 3);
    EXPECT_EQ(value, 99u);
    EXPECT_EQ(ostrel_net_pop_notice(g, &code, &value, nullptr, nullptr), 1);  // sent twice
}

// Sends 96 different messages to a queue of 32 entries without popping any. The first 32 stay and
// the other 64 are counted as dropped.
TEST(RollbackServices, AFullSyncQueueDropsAndReports) {
    LinkedPair pair;
    ASSERT_TRUE(run_lockstep(pair.peers, 3, 5000));
    for (uint32_t i = 0; i < 32 + 64; ++i)
        ASSERT_EQ(ostrel_net_rb_send_sync(pair.host(), i, 0, 0, 0, 0, 1, 0), 0);
    // Equal to the loop's message for i = 0, which is still queued. The count must stay at 64 and
    // not become 65, so a duplicate is recognised before the queue is found full.
    ostrel_net_rb_send_sync(pair.host(), 0, 0, 0, 0, 0, 1, 0);  // duplicate of a queued one
    testing::internal::CaptureStderr();
    while (!pair.link.queue[1].empty()) ostrel_net_receive(pair.guest());
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(ostrel_net_rb_dropped_count(pair.guest()), 64u);
    EXPECT_NE(log.find("ostrel_net: RB_SYNC dropped -- episode-control queue full (32 entries, 1 "
                       "dropped this session)"),
              std::string::npos);
    EXPECT_NE(log.find("(32 entries, 64 dropped this session)"), std::string::npos);
    // Not every drop is logged. This text would also match 12, 22 and so on up to 62 dropped, so
    // its absence rules out all of those counts at once.
    EXPECT_EQ(log.find("2 dropped"), std::string::npos);
}

// Baselines for epochs 0 to 31 fill the queue. Epoch 40 then pushes out epoch 0 instead of being
// refused, which leaves 1 to 31 and 40, again 32 entries. An eviction does not add to the dropped
// count.
TEST(RollbackServices, AFullBaselineQueueEvictsOlderEpochs) {
    LinkedPair pair;
    ASSERT_TRUE(run_lockstep(pair.peers, 3, 5000));
    for (uint32_t i = 0; i < 32; ++i) ostrel_net_rb_send_baseline(pair.host(), i, i, 0, 0, 0, 0);
    ostrel_net_rb_send_baseline(pair.host(), 40, 1, 0, 0, 0, 0);
    ostrel_net_receive(pair.guest());
    EXPECT_EQ(ostrel_net_rb_dropped_count(pair.guest()), 0u);
    uint32_t epoch = 99, last = 0;
    int n = 0;
    while (ostrel_net_rb_pop_baseline(pair.guest(), &epoch, nullptr, nullptr, nullptr, nullptr,
                                      nullptr) == 1) {
        if (n == 0) {
            EXPECT_EQ(epoch, 1u);  // epoch 0 was evicted
        }
        last = epoch;
        ++n;
    }
    EXPECT_EQ(n, 32);
    EXPECT_EQ(last, 40u);
}

TEST(RollbackServices, ResetTimelineBumpsTheGenerationAndDropsOldMessages) {
    LinkedPair pair;
    ASSERT_TRUE(run_lockstep(pair.peers, 5, 5000));
    ostrel_net_reset_timeline(pair.guest());
    // The reset takes the guest back to frame 0 and forgets held inputs, so the host's sample for
    // frame 2 is gone.
    EXPECT_EQ(ostrel_net_current_frame(pair.guest()), 0u);
    OstrelNetInputSample s;
    EXPECT_EQ(ostrel_net_seat_sample(pair.guest(), 0, 2, &s), 0);
    // The host is still at generation 0: its rollback messages are dropped.
    ostrel_net_rb_send_tick_digest(pair.host(), 1, 2);
    ostrel_net_receive(pair.guest());
    EXPECT_EQ(ostrel_net_rb_pop_tick_digest(pair.guest(), nullptr, nullptr), 0);
    // Once the host has reset too, both are at the same generation, and the very same digest that
    // was dropped before now gets through.
    ostrel_net_reset_timeline(pair.host());
    ostrel_net_rb_send_tick_digest(pair.host(), 1, 2);
    ostrel_net_receive(pair.guest());
    EXPECT_EQ(ostrel_net_rb_pop_tick_digest(pair.guest(), nullptr, nullptr), 1);
}

TEST(RollbackServices, PrefillAndFillWriteTheDelayFrames) {
    LinkedPair pair(4);
    ASSERT_TRUE(run_lockstep(pair.peers, 1, 5000));
    OstrelNetSession* g = pair.guest();
    ostrel_net_reset_timeline(g);
    const uint8_t payload[2] = {0xAB, 0xCD};
    uint8_t too_long[33] = {};
    // A payload of 33 bytes is refused as a whole: frame 0 stays empty rather than holding a
    // shortened copy. This runs before the valid prefill, which would hide a partial write.
    ostrel_net_prefill_local_input(g, too_long, 33);
    OstrelNetInputSample s{};
    EXPECT_EQ(ostrel_net_seat_sample(g, 1, 0, &s), 0);
    ostrel_net_prefill_local_input(g, payload, 2);
    // With a delay of 4 the prefill covers frames 0 to 3, those for which no local input can have
    // been sampled after the reset. Frame 4 belongs to the first fill.
    for (uint32_t f = 0; f < 4; ++f) {
        ASSERT_EQ(ostrel_net_seat_sample(g, 1, f, &s), 1) << f;
        EXPECT_EQ(s.payload[1], 0xCD);
    }
    EXPECT_EQ(ostrel_net_seat_sample(g, 1, 4, &s), 0);
    EXPECT_EQ(ostrel_net_fill_local_input(g, 1), 0);  // not the current frame
    // Filling at frame 2 reaches 2 + 4 = 6. Frames 4 and 5 were never filled, as the frame jumped
    // from 0 to 2, so the call has to write them too and not just frame 6.
    ostrel_net_set_frame(g, 2);
    EXPECT_EQ(ostrel_net_fill_local_input(g, 2), 1);
    for (uint32_t f = 4; f <= 6; ++f) EXPECT_EQ(ostrel_net_seat_sample(g, 1, f, &s), 1) << f;
    EXPECT_EQ(ostrel_net_seat_sample(g, 1, 7, &s), 0);
    EXPECT_EQ(ostrel_net_input_age(g, 1, 2), -1);
    EXPECT_EQ(ostrel_net_seat_confirmed_sample(g, 1, 2, &s), 0);  // the local seat
}

// Rollback peers run at different frames. The leader's frame `lost` is cut
// out of every INPUT until the leader reached `heal_at`, while the frames
// around it still arrive: the partner holds later frames but not that one.
// Its acknowledgement must keep naming the hole so the leader resends it,
// and the partner must take the resent frame in although newer ones are
// already held, both when it lags behind the leader and when it runs ahead.
TEST(RollbackServices, AFrameLostWhileLaterOnesArriveIsResentUntilHeld) {
    struct Case {
        int32_t partner_offset;
        uint32_t lost, heal_at;
    };
    // The offset is the partner's frame minus the leader's: at leader frame 10 the partner stands
    // at 8 in the first case and at 16 in the second.
    for (const Case c : {Case{-2, 20, 30}, Case{+6, 20, 30}}) {
        LinkedPair pair;
        ASSERT_TRUE(run_lockstep(pair.peers, 1, 5000));
        OstrelNetSession* h = pair.host();
        OstrelNetSession* g = pair.guest();
        uint32_t lead = ostrel_net_current_frame(h);
        // Returning true lets the datagram through, possibly changed, and false discards it. Only
        // INPUT from the host is altered, and only before heal_at. The hook captures lead by
        // reference, so it follows the loop below.
        pair.link.rewrite = [&](int from, std::vector<uint8_t>& d) {
            OstrelNetMessage m{};
            if (from != 0 || lead >= c.heal_at ||
                ostrel_net_parse(d.data(), d.size(), kKey, &m) != 0 || m.type != OSTREL_NET_INPUT)
                return true;
            OstrelNetInputSample kept[kOstrelNetMaxInputEntries];
            int n = 0;
            for (int i = 0; i < m.entry_count; ++i)
                if (m.entries[i].frame != c.lost) kept[n++] = m.entries[i];
            if (n == m.entry_count) return true;
            // The lost frame was the only entry, so the whole datagram goes rather than an empty
            // INPUT.
            if (n == 0) return false;
            d.resize(kOstrelNetMaxDatagram);
            // Seat, generation and acknowledgement are copied from the original, so the missing
            // entry is the only thing the guest can notice.
            d.resize(size_t(ostrel_net_build_input(d.data(), d.size(), kKey, kMatch, m.seat,
                                                   m.generation, m.ack, kept, n, nullptr, 2)));
            return true;
        };
        // Running to frame 60 leaves thirty frames after the hole heals, in which the resend must
        // happen.
        for (++lead; lead < 60; ++lead) {
            // The frame has to be set first, because fill accepts only the current frame.
            ostrel_net_set_frame(h, lead);
            ostrel_net_fill_local_input(h, lead);
            const int64_t partner = int64_t(lead) + c.partner_offset;
            // The partner never moves backwards. With offset -2 it stands still until the leader
            // is more than two frames ahead of it, and the signed type keeps a small lead minus 2
            // from wrapping around.
            if (partner > int64_t(ostrel_net_current_frame(g))) {
                ostrel_net_set_frame(g, uint32_t(partner));
                ostrel_net_fill_local_input(g, uint32_t(partner));
            }
            pair.pump();
        }
        OstrelNetInputSample sample{};
        // First shows that a later frame arrived, then that the hole before it was filled.
        EXPECT_EQ(ostrel_net_seat_confirmed_sample(g, 0, c.lost + 1, &sample), 1);
        EXPECT_EQ(ostrel_net_seat_confirmed_sample(g, 0, c.lost, &sample), 1)
            << "partner offset " << c.partner_offset;
    }
}

TEST(RollbackServices, InactiveSeatsGiveEmptyConfirmedSamples) {
    OstrelNetConfig config = test_config(3, 0, 3);
    // Mask 0x3 makes seats 0 and 1 active, so seat 2 of the three is inactive.
    config.active_seat_mask = 0x3;
    auto peer = make_peer(config);
    OstrelNetInputSample s{};
    s.size = 7;
    // No link is open, yet the inactive seat counts as confirmed for any frame asked. The preset
    // size of 7 must be overwritten with 0. Active seat 1 has sent nothing and seat 3 does not
    // exist, so both give 0 below.
    ASSERT_EQ(ostrel_net_seat_confirmed_sample(peer->session, 2, 40, &s), 1);
    EXPECT_EQ(s.frame, 40u);
    EXPECT_EQ(s.size, 0);
    EXPECT_EQ(s.present, 1);
    EXPECT_EQ(ostrel_net_seat_confirmed_sample(peer->session, 1, 40, &s), 0);
    EXPECT_EQ(ostrel_net_seat_confirmed_sample(peer->session, 3, 40, &s), 0);
    EXPECT_EQ(ostrel_net_rb_send_sync(peer->session, 0, 0, 0, 0, 0, 0, 0), -1);  // not running
}

TEST(SeatAgreement, TwoSeatsAgreeOnTheHighestCommonLevel) {
    LinkedPair pair(3, false);
    uint8_t p0[16] = {}, p1[16] = {};
    wire_put32(p0, 11);
    // The word at offset 8 is a set of levels, one per bit. The host offers bits 0, 2 and 3, the
    // guest bits 0 and 2. The highest bit in both is 2, the level expected below; the host's bit 3
    // has no partner.
    wire_put32(p0 + 8, 0x1 | 0x4 | 0x8);
    wire_put32(p1, 22);
    wire_put32(p1 + 8, 0x1 | 0x4);
    // Both sides begin before the link opens. A second begin on the same session is refused.
    ASSERT_EQ(ostrel_net_agree_begin(pair.host(), 0x77, p0), 0);
    ASSERT_EQ(ostrel_net_agree_begin(pair.guest(), 0x77, p1), 0);
    EXPECT_EQ(ostrel_net_agree_begin(pair.guest(), 0x77, p1), -1);
    ASSERT_TRUE(pair.link.open(pair.host(), pair.guest()));
    EXPECT_EQ(ostrel_net_agree_result(pair.host(), nullptr, nullptr), 0);
    uint32_t level[2] = {}, digest[2] = {};
    // The two sides may finish in different rounds, so the loop ends only when both report a
    // result. If 200 rounds are not enough, the assertions after it fail.
    for (int i = 0; i < 200; ++i) {
        pair.pump();
        ostrel_net_step_input(pair.host(), 0);
        if (ostrel_net_agree_result(pair.host(), &level[0], &digest[0]) == 1 &&
            ostrel_net_agree_result(pair.guest(), &level[1], &digest[1]) == 1)
            break;
    }
    ASSERT_EQ(ostrel_net_agree_result(pair.host(), &level[0], &digest[0]), 1);
    ASSERT_EQ(ostrel_net_agree_result(pair.guest(), &level[1], &digest[1]), 1);
    EXPECT_EQ(level[0], 2u);
    EXPECT_EQ(level[1], 2u);
    // The two proposals differ in their first word, 11 against 22, but both sides must reach the
    // same digest.
    EXPECT_EQ(digest[0], digest[1]);
    uint8_t seen[16];
    ASSERT_EQ(ostrel_net_agree_value(pair.host(), 1, seen), 1);
    EXPECT_EQ(std::memcmp(seen, p1, 16), 0);
}
