// Peer sessions on 127.0.0.1: linking, START and lockstep rows with equal
// digests; the session key; desync detection; delay changes landing at one
// frame on every seat. Under QNET_SIM_* the same cases run over the link
// simulator (a CTest case of its own).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "netplay/net/ostrel_net_rb.h"
#include "peer_harness.h"

namespace {
// Builds sets of sessions in one thread, links them over loopback sockets or an in-memory link,
// and lets run_lockstep pump and step them; delivered rows are then compared frame by frame
// through their digests. When QNET_SIM_LOSS_PCT is set, whatever its value, run_lockstep gets a
// longer limit, and two of the tests start with a larger input delay. Peers have to be opened
// before they are stepped, and the checks on statistics and desync follow the run.
bool simulated() { return std::getenv("QNET_SIM_LOSS_PCT") != nullptr; }
uint64_t limit_ms() { return simulated() ? 30000 : 20000; }

// Seat 0 keeps the default key and guest_key goes to the other seats, so passing a different one
// creates a host and guests that cannot link.
std::vector<std::unique_ptr<TestPeer>> make_peers(int seats, uint8_t delay,
                                                  uint32_t guest_key = 0x514E4554u) {
    std::vector<std::unique_ptr<TestPeer>> peers;
    for (int seat = 0; seat < seats; ++seat)
        peers.push_back(
            make_peer(test_config(static_cast<uint8_t>(seats), static_cast<uint8_t>(seat), delay,
                                  seat == 0 ? 0x514E4554u : guest_key)));
    return peers;
}

// Called after a failed run and before the assertion, which would leave the test and destroy the
// peers with their state.
void print_state(const std::vector<std::unique_ptr<TestPeer>>& peers) {
    for (auto& p : peers) {
        OstrelNetStats st;
        ostrel_net_get_stats(p->session, &st);
        std::fprintf(stderr, "seat %d frame %u delay %u status %s newest remote %u running %u\n",
                     p->seat, st.current_frame, st.input_delay,
                     ostrel_net_status_name(static_cast<int>(st.last_status)),
                     st.newest_remote_frame, st.running);
    }
}

// Presence is checked before the digests are read, because indexing a map with a missing frame
// inserts a zero, and two missing rows would then compare equal. A failed assertion leaves only
// this helper, not the calling test.
void expect_same_rows(const std::vector<std::unique_ptr<TestPeer>>& peers, uint32_t rows) {
    for (uint32_t f = 0; f < rows; ++f)
        for (size_t i = 1; i < peers.size(); ++i) {
            ASSERT_EQ(peers[0]->row_digests.count(f), 1u) << "frame " << f;
            ASSERT_EQ(peers[i]->row_digests.count(f), 1u) << "frame " << f;
            ASSERT_EQ(peers[0]->row_digests[f], peers[i]->row_digests[f]) << "frame " << f;
        }
}
}  // namespace

TEST(Lockstep, TwoPeersDeliverSixHundredEqualRows) {
    auto peers = make_peers(2, simulated() ? 8 : 3);
    ASSERT_TRUE(open_loopback(peers));
    const bool done = run_lockstep(peers, 600, limit_ms());
    if (!done) print_state(peers);
    ASSERT_TRUE(done);
    expect_same_rows(peers, 600);
    for (auto& p : peers) {
        EXPECT_TRUE(ostrel_net_is_running(p->session));
        // A peer that has its 600 rows keeps stepping while the other catches up, so its frame may
        // be past 600.
        EXPECT_GE(ostrel_net_current_frame(p->session), 600u);
        OstrelNetStats stats;
        ostrel_net_get_stats(p->session, &stats);
        // run_lockstep advances the frame once for each successful step, so the two counts have to
        // agree.
        EXPECT_EQ(stats.rows_delivered, ostrel_net_current_frame(p->session));
        EXPECT_EQ(stats.desync, 0u);
        // Four bytes take in the terminating zero, so a longer name that starts with "lan" would
        // fail.
        EXPECT_EQ(std::memcmp(stats.transport, "lan", 4), 0);
    }
}

TEST(Lockstep, HubOfThreeDeliversEqualRows) {
    auto peers = make_peers(3, simulated() ? 8 : 3);
    ASSERT_TRUE(open_loopback(peers));
    const bool done = run_lockstep(peers, 200, limit_ms());
    if (!done) print_state(peers);
    ASSERT_TRUE(done);
    expect_same_rows(peers, 200);
}

TEST(Lockstep, DelayChangeLandsAtOneFrameOnBothSeats) {
    auto peers = make_peers(2, 3);
    ASSERT_TRUE(open_loopback(peers));
    std::map<TestPeer*, uint32_t> changed_at;
    bool asked = false;
    // The hook runs after the pump and before the step, so the frame it sees is the one about to
    // be stepped.
    ASSERT_TRUE(run_lockstep(peers, 200, limit_ms(), [&](TestPeer& p) {
        const uint32_t frame = ostrel_net_current_frame(p.session);
        // A seat can wait at frame 50 for several passes; the flag keeps the request to one.
        if (p.seat == 0 && frame == 50 && !asked) {
            EXPECT_EQ(ostrel_net_set_input_delay(p.session, 6), 1);
            asked = true;
        }
        if (ostrel_net_input_delay(p.session) == 6 && changed_at.count(&p) == 0)
            changed_at[&p] = frame;
    }));
    // Scheduled at frame 50 with delay 3: 50 + 2 x 3 + 8.
    ASSERT_EQ(changed_at.size(), 2u);
    EXPECT_EQ(changed_at[peers[0].get()], 64u);
    EXPECT_EQ(changed_at[peers[1].get()], 64u);
    expect_same_rows(peers, 200);
}

TEST(Lockstep, DelayRequestIsClampedAndScheduledFromTheCurrentDelay) {
    auto peers = make_peers(2, 4);
    ASSERT_TRUE(open_loopback(peers));
    ASSERT_TRUE(run_lockstep(peers, 100, limit_ms()));
    // Seat 0 may have run past 100 while the guest caught up, so its frame is set back to a known
    // value for the arithmetic below.
    ostrel_net_set_frame(peers[0]->session, 100);
    EXPECT_EQ(ostrel_net_set_input_delay(peers[0]->session, 4), 0);   // no change
    EXPECT_EQ(ostrel_net_set_input_delay(peers[0]->session, 25), 1);  // becomes 20
    EXPECT_EQ(ostrel_net_set_input_delay(peers[0]->session, 20), 1);  // repeated, same frame
    // Frame 100, delay 4: applies at 116.
    for (int i = 0; i < 16; ++i) {
        // 100 + 2 x 4 + 8 = 116, so frames 100 to 115 still use delay 4. Nothing is pumped in this
        // loop, so the change has to land by the frame count alone.
        EXPECT_EQ(ostrel_net_input_delay(peers[0]->session), 4) << i;
        ostrel_net_advance_frame(peers[0]->session);
    }
    EXPECT_EQ(ostrel_net_current_frame(peers[0]->session), 116u);
    EXPECT_EQ(ostrel_net_input_delay(peers[0]->session), 20);
}

TEST(Lockstep, DifferentCopiesOfAnInputMakeBothSeatsReportDesyncAtOneFrame) {
    auto peers = make_peers(2, 3);
    MemoryLink link;
    // Every copy of seat 0's input for frame 100 reaches seat 1 altered.
    link.rewrite = [](int from, std::vector<uint8_t>& d) {
        // The samples begin at byte 18 and the trailer takes 4 more, so anything under 22 bytes
        // has no sample to alter.
        if (from != 0 || d.size() < 22 || d[4] != OSTREL_NET_INPUT) return true;
        size_t at = 18;
        // Byte 11 holds the number of samples. Each is a 4-byte frame, a 2-byte size and the
        // payload, low bytes first, so with 4-byte payloads they start at 18, 28, 38 and so on.
        for (int i = 0; i < d[11]; ++i) {
            const uint32_t frame = d[at] | (d[at + 1] << 8) | (d[at + 2] << 16) |
                                   (static_cast<uint32_t>(d[at + 3]) << 24);
            const uint16_t size = static_cast<uint16_t>(d[at + 4] | (d[at + 5] << 8));
            // An empty payload is skipped, since the byte at that place would belong to the next
            // sample or the trailer. The same change to each resend means seat 1 cannot receive
            // two versions.
            if (frame == 100 && size > 0) d[at + 6] ^= 0x5A;
            at += 6 + size;
        }
        // Has to follow the edits: with a stale trailer the datagram would be discarded as
        // damaged, and the seats would never hold different inputs.
        reseal(d);
        return true;
    };
    ASSERT_TRUE(link.open(peers[0]->session, peers[1]->session));
    // False also stands for a timeout, so the desync itself is proved by the checks on each peer
    // below.
    EXPECT_FALSE(run_lockstep(peers, 300, limit_ms()));
    // Let the second seat catch up with the CONFIRM that tells it.
    for (int i = 0; i < 50; ++i)
        for (auto& p : peers) {
            ostrel_net_pump(p->session);
            ostrel_net_step_input(p->session, ostrel_net_current_frame(p->session));
        }
    for (auto& p : peers) {
        uint32_t frame = 0, local = 0, remote = 0;
        ASSERT_EQ(ostrel_net_desync_info(p->session, &frame, &local, &remote), 1) << p->seat;
        EXPECT_EQ(frame, 100u);
        EXPECT_NE(local, remote);
        // Frames 0 to 99 make 100 rows; the disputed frame 100 must not be delivered.
        EXPECT_LE(p->delivered, 100u);
        EXPECT_EQ(ostrel_net_step_input(p->session, ostrel_net_current_frame(p->session)), 0);
        OstrelNetStats stats;
        ostrel_net_get_stats(p->session, &stats);
        EXPECT_STREQ(ostrel_net_status_name(static_cast<int>(stats.last_status)), "desync");
    }
}

TEST(SessionKey, TheDefaultLinksAndDifferentKeysNeverLink) {
    uint32_t key = 0;
    // Starts as non-null so that the check below shows that a successful parse clears it.
    const char* error = "x";
    ASSERT_EQ(ostrel_net_parse_session_key(nullptr, &key, &error), 0);
    EXPECT_EQ(key, 0x514E4554u);
    EXPECT_EQ(error, nullptr);
    auto linked = make_peers(2, 3, key);
    ASSERT_TRUE(open_loopback(linked));
    EXPECT_TRUE(run_lockstep(linked, 10, limit_ms()));

    auto apart = make_peers(2, 3, 0x12345678u);
    ASSERT_TRUE(open_loopback(apart));
    const uint64_t start = qnet_now_ms();
    // No event marks a link that fails to form, so the test pumps for a fixed 400 ms.
    while (qnet_now_ms() - start < 400) {
        for (auto& p : apart) ostrel_net_pump(p->session);
        ostrel_net_wait(apart[0]->session, 2);
    }
    for (auto& p : apart) {
        EXPECT_FALSE(ostrel_net_is_running(p->session));
        OstrelNetStats stats;
        ostrel_net_get_stats(p->session, &stats);
        // Zero shows that datagrams with the other key were not even counted as valid, rather than
        // that linking was merely slow.
        EXPECT_EQ(stats.valid_received, 0u);
    }
}

TEST(SessionKey, SettingTexts) {
    struct Case {
        const char* text;
        int result;
        uint32_t key;
    };
    // Exactly eight hexadecimal digits of either case are accepted, and empty text gives the
    // default. "00000000" is a real key of 0, so success has to be read from the result and not
    // from the key. " 1234567" and "0x123456" have the right length but contain a character that
    // is no digit.
    const Case cases[] = {{"", 0, 0x514E4554u}, {"00000000", 0, 0},   {"DeadBeef", 0, 0xDEADBEEFu},
                          {"1234567", -1, 0},   {"123456789", -1, 0}, {"1234567g", -1, 0},
                          {" 1234567", -1, 0},  {"0x123456", -1, 0}};
    for (const Case& c : cases) {
        // Starts as all ones, so the expected 0 for "00000000" shows that the key was written.
        uint32_t key = 0xFFFFFFFFu;
        const char* error = nullptr;
        EXPECT_EQ(ostrel_net_parse_session_key(c.text, &key, &error), c.result) << c.text;
        if (c.result == 0) {
            EXPECT_EQ(key, c.key) << c.text;
        } else {
            ASSERT_NE(error, nullptr);
            EXPECT_STREQ(error, "QNET_SESSION_KEY must be 8 hexadecimal digits");
        }
    }
    setenv("QNET_SESSION_KEY", "zz", 1);
    uint32_t key = 0;
    const char* error = nullptr;
    EXPECT_EQ(ostrel_net_session_key_setting(&key, &error), -1);
    EXPECT_NE(error, nullptr);
    // Unset before the next call, which expects the default, and so that the bad text does not
    // reach later tests in this process.
    unsetenv("QNET_SESSION_KEY");
    EXPECT_EQ(ostrel_net_session_key_setting(&key, &error), 0);
    EXPECT_EQ(key, 0x514E4554u);
}
