// Bulk transfers and offers between linked sessions: blobs of every size
// class both ways under loss, recovery from a damaged chunk, late duplicate
// XFER_BEGIN messages, and an offer that one of two guests refuses.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "netplay/net/ostrel_net_session_state.h"
#include "netplay/net/qnet_state.h"
#include "netplay/net/wire_bytes.h"
#include "peer_harness.h"

namespace {
// Drives transfers and offers between two or three sessions and checks both the results and the
// state that each side is left in. Most tests follow one path: make the peers, link them by
// loopback or MemoryLink, run lockstep until sends are accepted, then pump all sessions in turn
// while polling for results. MemoryLink's rewrite hook sees each datagram on its way and can
// record, change or drop it. The blobs come from a seeded generator with a fixed output, so a
// failing case repeats with the same bytes. The last test replaces the clock and steps the sender
// by hand.
std::vector<uint8_t> blob_of(uint32_t size, uint32_t seed) {
    std::vector<uint8_t> b(size);
    std::mt19937 r(seed);
    for (auto& x : b) x = static_cast<uint8_t>(r());
    return b;
}

// One turn for each session in seat order, without waiting. The offer test on MemoryLink counts on
// a single pass to carry an offer or an answer across.
void pump_all(std::vector<std::unique_ptr<TestPeer>>& peers) {
    for (auto& p : peers) ostrel_net_pump(p->session);
}

// Runs one transfer to completion: the receiver holds the same bytes and the
// sender sees its own transfer complete; both are then discarded.
void transfer(std::vector<std::unique_ptr<TestPeer>>& peers, int from, int to, uint8_t kind,
              const std::vector<uint8_t>& blob, uint64_t limit_ms) {
    OstrelNetSession* sender = peers[from]->session;
    OstrelNetSession* receiver = peers[to]->session;
    ASSERT_EQ(qnet_state_send(sender, kind, 9, blob.data(), static_cast<uint32_t>(blob.size())), 0);
    // The two sides may finish in either order, so each is tracked on its own and polled only
    // until it has reported.
    bool got = false, done = false;
    const uint64_t start = qnet_now_ms();
    while (!(got && done)) {
        ASSERT_LT(qnet_now_ms() - start, limit_ms) << "size " << blob.size();
        pump_all(peers);
        int seat = -1;
        uint8_t k = 0, v = 0;
        const uint8_t* data = nullptr;
        uint32_t size = 0;
        // The bytes are compared while the receiver still holds the blob; the discard comes after
        // the loop.
        if (!got && qnet_state_poll_received(receiver, &seat, &k, &v, &data, &size) == 1) {
            EXPECT_EQ(seat, from);
            EXPECT_EQ(k, kind);
            EXPECT_EQ(v, 9);
            ASSERT_EQ(size, blob.size());
            EXPECT_EQ(std::vector<uint8_t>(data, data + size), blob);
            got = true;
        }
        // The sender learns of its own completion through the same poll, and the seat it gets
        // there is its own.
        if (!done && qnet_state_poll_received(sender, &seat, &k, nullptr, nullptr, &size) == 1) {
            EXPECT_EQ(seat, from);
            EXPECT_EQ(size, blob.size());
            done = true;
        }
        if (!(got && done)) ostrel_net_wait(peers[0]->session, 1);
    }
    // Both sides must let go of the finished transfer, or the next one could not start: a session
    // takes one at a time.
    qnet_state_discard_polled(sender, 0);
    qnet_state_discard_polled(receiver, 0);
    EXPECT_EQ(qnet_state_poll_received(sender, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(qnet_state_busy(sender), 0);
}

// The sessions are only created here. The caller still has to link them and run lockstep before a
// send is accepted.
std::vector<std::unique_ptr<TestPeer>> running_pair() {
    std::vector<std::unique_ptr<TestPeer>> peers;
    peers.push_back(make_peer(test_config(2, 0, 3)));
    peers.push_back(make_peer(test_config(2, 1, 3)));
    return peers;
}

// Keeps the name's pointer, not a copy, so the string must outlive the object; the literal used
// here does.
struct ScopedEnv {
    const char* name;
    ScopedEnv(const char* n, const char* value) : name(n) { setenv(n, value, 1); }
    ~ScopedEnv() { unsetenv(name); }
};
}  // namespace

TEST(BulkTransfer, EverySizeBothWaysUnderTwentyPercentLoss) {
    // Declared before the peers, so the loss setting is in place when they are made and is removed
    // only after they are destroyed.
    ScopedEnv loss("QNET_SIM_LOSS_PCT", "20");
    auto peers = running_pair();
    ASSERT_TRUE(open_loopback(peers));
    ASSERT_TRUE(run_lockstep(peers, 5, 20000));
    // A chunk carries 1120 bytes, so 1120 fills one exactly and 1121 puts a single byte into a
    // second. 1 is the smallest size allowed, and 2 MiB and 8 MiB need many chunks.
    const uint32_t sizes[] = {1, 1120, 1121, 2u << 20, 8u << 20};
    uint32_t seed = 1;
    for (uint32_t size : sizes) {
        SCOPED_TRACE(size);
        // Kind 0 goes from host to guest and kind 5 from guest to host. Each blob has a new seed,
        // so bytes left over from the transfer before would not match.
        transfer(peers, 0, 1, 0, blob_of(size, seed++), 120000);
        transfer(peers, 1, 0, 5, blob_of(size, seed++), 120000);
    }
}

TEST(BulkTransfer, IdsCountUpAndGuestIdsCarryTheirSeat) {
    auto peers = running_pair();
    MemoryLink link;
    std::vector<uint32_t> ids;
    link.rewrite = [&](int, std::vector<uint8_t>& d) {
        // The message type is at byte 4, and a BEGIN carries its transfer id at offset 14.
        if (d[4] == OSTREL_NET_XFER_BEGIN) ids.push_back(wire_get32(d.data() + 14));
        return true;
    };
    ASSERT_TRUE(link.open(peers[0]->session, peers[1]->session));
    ASSERT_TRUE(run_lockstep(peers, 2, 5000));
    const auto blob = blob_of(3000, 7);
    transfer(peers, 0, 1, 0, blob, 5000);
    transfer(peers, 0, 1, 0, blob, 5000);
    transfer(peers, 1, 0, 5, blob, 5000);
    // A BEGIN may be sent more than once, so the list can hold repeats; the test looks at the
    // first, the last and the presence of 2, not at fixed positions.
    ASSERT_GE(ids.size(), 3u);
    EXPECT_EQ(ids.front(), 1u);
    EXPECT_NE(std::find(ids.begin(), ids.end(), 2u), ids.end());
    EXPECT_EQ(ids.back(), 0x40000000u | 1u);  // seat 1 - 1 = 0 in bits 24..29
}

TEST(BulkTransfer, RefusedSendsChangeNothing) {
    auto peers = running_pair();
    MemoryLink link;
    ASSERT_TRUE(link.open(peers[0]->session, peers[1]->session));
    const auto blob = blob_of(16, 1);
    OstrelNetSession* host = peers[0]->session;
    OstrelNetSession* guest = peers[1]->session;
    EXPECT_EQ(qnet_state_send(host, 0, 0, blob.data(), 16), -1);  // not running yet
    ASSERT_TRUE(run_lockstep(peers, 2, 5000));
    // The kinds have a direction: 5 is refused from the host and 0 from the guest.
    EXPECT_EQ(qnet_state_send(host, 5, 0, blob.data(), 16), -1);
    EXPECT_EQ(qnet_state_send(guest, 0, 0, blob.data(), 16), -1);
    EXPECT_EQ(qnet_state_send(host, 7, 0, blob.data(), 16), -1);
    EXPECT_EQ(qnet_state_send(host, 0, 0, blob.data(), 0), -1);
    EXPECT_EQ(qnet_state_send(host, 0, 0, nullptr, 16), -1);
    // The blob holds only 16 bytes, so the size has to be refused before any data is read.
    EXPECT_EQ(qnet_state_send(host, 0, 0, blob.data(), kOstrelNetMaxBlob + 1), -1);
    EXPECT_EQ(qnet_state_offer(guest, 0, 0, 0, 1), -1);
    EXPECT_EQ(qnet_state_offer(host, 5, 0, 0, 1), -1);
    // None of the refused calls may leave the host busy, or the valid send below would fail.
    EXPECT_EQ(qnet_state_busy(host), 0);
    ASSERT_EQ(qnet_state_send(host, 0, 0, blob.data(), 16), 0);
    EXPECT_EQ(qnet_state_send(host, 0, 0, blob.data(), 16), -1);  // one at a time
    // A mask with bit 1 set, for seat 1: the refused second send left the first one waiting for
    // its receiver.
    EXPECT_EQ(qnet_state_pending_receivers(host), 2u);
}

TEST(BulkTransfer, ADamagedChunkStillEndsDeliveredOnBothSides) {
    auto peers = running_pair();
    MemoryLink link;
    int damaged = 0;
    link.rewrite = [&](int from, std::vector<uint8_t>& d) {
        // Damage the first copy of the second chunk, resealed so that only
        // the whole-blob checksum can see it.
        if (from == 0 && d[4] == OSTREL_NET_XFER_CHUNK && wire_get32(d.data() + 18) == 1120 &&
            damaged == 0) {
            // The chunk's offset is at byte 18 and its data starts at byte 26, so this changes the
            // first data byte and leaves the header alone.
            d[26] ^= 0xFF;
            reseal(d);
            ++damaged;
        }
        return true;
    };
    ASSERT_TRUE(link.open(peers[0]->session, peers[1]->session));
    ASSERT_TRUE(run_lockstep(peers, 2, 5000));
    // 5000 bytes make four full chunks and one of 520. The transfer passes only if the receiver
    // notices the bad blob and gets good data after all.
    transfer(peers, 0, 1, 0, blob_of(5000, 3), 10000);
    // Shows that the damage really happened; without it the test would pass on an ordinary
    // transfer.
    EXPECT_EQ(damaged, 1);
}

TEST(BulkTransfer, ARepeatedBeginAfterCompletionGivesAFullAckAndNoBuffer) {
    auto peers = running_pair();
    MemoryLink link;
    std::vector<uint8_t> begin;
    std::vector<uint32_t> acks;
    link.rewrite = [&](int from, std::vector<uint8_t>& d) {
        // Keeps a copy of the real message to play back later, with the id of the finished
        // transfer.
        if (from == 0 && d[4] == OSTREL_NET_XFER_BEGIN) begin = d;
        if (from == 1 && d[4] == OSTREL_NET_XFER_ACK) acks.push_back(wire_get32(d.data() + 18));
        return true;
    };
    ASSERT_TRUE(link.open(peers[0]->session, peers[1]->session));
    ASSERT_TRUE(run_lockstep(peers, 2, 5000));
    transfer(peers, 0, 1, 0, blob_of(2500, 4), 5000);
    ASSERT_FALSE(begin.empty());
    for (int repeat = 0; repeat < 2; ++repeat) {
        acks.clear();
        // Placed straight into the guest's incoming queue, as a late duplicate from the network
        // would arrive.
        link.queue[1].push_back(begin);
        ostrel_net_pump(peers[1]->session);
        // The hook sees the acknowledgement as the guest sends it, so the host need not be pumped.
        ASSERT_FALSE(acks.empty());
        // The full size, which tells the sender that nothing is left to send.
        EXPECT_EQ(acks.back(), 2500u);
        // No bit set means that the guest did not start receiving the blob again.
        EXPECT_EQ(qnet_state_incoming_mask(peers[1]->session), 0u);
        EXPECT_EQ(qnet_state_poll_received(peers[1]->session, nullptr, nullptr, nullptr, nullptr,
                                           nullptr),
                  0);
    }
}

TEST(Offers, OneOfTwoGuestsRefuses) {
    std::vector<std::unique_ptr<TestPeer>> peers;
    for (uint8_t seat = 0; seat < 3; ++seat) peers.push_back(make_peer(test_config(3, seat, 3)));
    ASSERT_TRUE(open_loopback(peers));
    ASSERT_TRUE(run_lockstep(peers, 3, 10000));
    OstrelNetSession* host = peers[0]->session;
    ASSERT_EQ(qnet_state_offer(host, 0, 1, 4096, 77), 0);
    EXPECT_EQ(qnet_state_offer(host, 0, 1, 4096, 78), -1);  // the first lacks answers
    bool answered[3] = {};
    const uint64_t start = qnet_now_ms();
    int all = -1;
    // Settled means that every expected guest has answered, not that they agreed; `all` tells
    // whether all of them accepted.
    while (qnet_state_offer_settled(host, &all) != 1) {
        ASSERT_LT(qnet_now_ms() - start, 5000u);
        pump_all(peers);
        for (int seat = 1; seat < 3; ++seat) {
            uint8_t kind = 0, value = 0;
            uint32_t length = 0, tag = 0;
            if (!answered[seat] &&
                qnet_state_peer_offer(peers[seat]->session, &kind, &value, &length, &tag) == 1) {
                EXPECT_EQ(kind, 0);
                EXPECT_EQ(value, 1);
                EXPECT_EQ(length, 4096u);
                EXPECT_EQ(tag, 77u);
                // An offer keeps the guest busy even before it answers.
                EXPECT_EQ(qnet_state_busy(peers[seat]->session), 1);
                // Seat 1 accepts and seat 2 refuses.
                ASSERT_EQ(qnet_state_answer_offer(peers[seat]->session, seat == 1), 0);
                answered[seat] = true;
            }
        }
        ostrel_net_wait(host, 1);
    }
    EXPECT_EQ(all, 0);
    uint32_t expected = 0, got = 0, accepted = 0;
    ASSERT_EQ(qnet_state_offer_masks(host, &expected, &got, &accepted), 1);
    // The masks have one bit for each seat: 6 is seats 1 and 2, both asked and both answered, and
    // 2 is seat 1 alone, which accepted.
    EXPECT_EQ(expected, 6u);
    EXPECT_EQ(got, 6u);
    EXPECT_EQ(accepted, 2u);
    int yes = -1;
    ASSERT_EQ(qnet_state_offer_seat_answer(host, 2, &yes), 1);
    EXPECT_EQ(yes, 0);
    qnet_state_close_offer(host);
    EXPECT_EQ(qnet_state_offer_settled(host, nullptr), 0);
    EXPECT_EQ(qnet_state_busy(host), 0);
    // No go was sent: the accepting guest still waits for one.
    for (int i = 0; i < 20; ++i) {
        pump_all(peers);
        ostrel_net_wait(host, 1);
    }
    EXPECT_EQ(qnet_state_busy(peers[1]->session), 1);
    // After answers the host may replace the offer; a barrier both accept.
    ASSERT_EQ(qnet_state_offer(host, 4, 2, 0, 79), 0);
    bool seen[3] = {};
    while (qnet_state_offer_settled(host, &all) != 1) {
        // The start time is that of the first offer, so the 10 seconds cover both rounds together.
        ASSERT_LT(qnet_now_ms() - start, 10000u);
        pump_all(peers);
        for (int seat = 1; seat < 3; ++seat)
            if (!seen[seat] && qnet_state_peer_offer(peers[seat]->session, nullptr, nullptr,
                                                     nullptr, nullptr) == 1) {
                ASSERT_EQ(qnet_state_answer_offer(peers[seat]->session, 1), 0);
                EXPECT_EQ(qnet_state_busy(peers[seat]->session), 0);  // kind 4 closes at once
                seen[seat] = true;
            }
        ostrel_net_wait(host, 1);
    }
    EXPECT_EQ(all, 1);
}

TEST(Offers, AnAcceptedOfferWithALengthWaitsForTheGo) {
    auto peers = running_pair();
    MemoryLink link;
    ASSERT_TRUE(link.open(peers[0]->session, peers[1]->session));
    ASSERT_TRUE(run_lockstep(peers, 2, 5000));
    OstrelNetSession* host = peers[0]->session;
    OstrelNetSession* guest = peers[1]->session;
    ASSERT_EQ(qnet_state_offer(host, 0, 3, 100, 5), 0);
    pump_all(peers);
    ASSERT_EQ(qnet_state_peer_offer(guest, nullptr, nullptr, nullptr, nullptr), 1);
    ASSERT_EQ(qnet_state_answer_offer(guest, 1), 0);
    // Accepting is not the end when data is to follow: the offer has a length of 100, so the guest
    // stays reserved.
    EXPECT_EQ(qnet_state_busy(guest), 1);
    pump_all(peers);
    int all = 0;
    ASSERT_EQ(qnet_state_offer_settled(host, &all), 1);
    EXPECT_EQ(all, 1);
    // Everyone accepted, so this close releases the guest on the next pass; after the refusal in
    // the test above, the close left the accepting guest waiting.
    qnet_state_close_offer(host);
    pump_all(peers);
    EXPECT_EQ(qnet_state_busy(guest), 0);
    EXPECT_EQ(qnet_state_peer_offer(guest, nullptr, nullptr, nullptr, nullptr), 0);
}

namespace {
// This clock moves only when the test adds to it, so each timeout falls exactly where the test
// puts it.
uint64_t g_now = 5000;
uint64_t test_clock(void*) { return g_now; }
}  // namespace

TEST(BulkTransfer, TwoTimeOutsOnTheCallbackTransportQuarterTheWindow) {
    // Installed before the sessions are made, so they never see the real clock, and taken out at
    // the end because the hook is shared by the whole process.
    qnet_set_clock_hook(test_clock, nullptr);
    g_now = 5000;
    auto peers = running_pair();
    MemoryLink link;
    bool drop_acks = false;
    link.rewrite = [&](int, std::vector<uint8_t>& d) {
        // Returning false drops the datagram.
        return !(drop_acks && d[4] == OSTREL_NET_XFER_ACK);
    };
    ASSERT_TRUE(link.open(peers[0]->session, peers[1]->session));
    for (int i = 0; i < 50 && !ostrel_net_is_running(peers[1]->session); ++i) {
        g_now += 5;
        pump_all(peers);
    }
    ASSERT_TRUE(ostrel_net_is_running(peers[1]->session));
    OstrelNetSession* host = peers[0]->session;
    // Sets what the session has learned about the link, so that the next send starts from this
    // known window and chunk count.
    host->learned_window = 262144;
    host->learned_chunks = 64;
    const auto blob = blob_of(1u << 20, 5);
    // The guest's first acknowledgements pass, then none: every round times out.
    ASSERT_EQ(qnet_state_send(host, 0, 0, blob.data(), static_cast<uint32_t>(blob.size())), 0);
    EXPECT_EQ(host->out.window, 262144u);
    EXPECT_EQ(host->out.chunks, 64u);
    EXPECT_EQ(host->out.timeout_ms, 80u);
    pump_all(peers);
    drop_acks = true;
    testing::internal::CaptureStderr();
    // The acknowledgements that got through may have changed the window, so the checks below
    // compare with this value and not with 262,144.
    const uint32_t grown = host->out.window;
    for (int timeouts = 0; timeouts < 2; ++timeouts) {
        // Moves the clock by the current timeout, which the first round may have changed, so that
        // each round finds its wait just expired.
        g_now += host->out.timeout_ms;
        qnet_state_sender_round(host);
    }
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(host->out.window, grown / 4);
    // Halved twice: 64, 32, 16.
    EXPECT_EQ(host->out.chunks, 16u);
    EXPECT_EQ(host->out.timeout_ms, 120u);
    // The lower window is remembered by the session too, so a later transfer does not start again
    // from the value that failed.
    EXPECT_EQ(host->learned_window, grown / 4);
    qnet_set_clock_hook(nullptr, nullptr);
}
