/*
 * Runs one digest chain per remote seat and checks how reports are routed to them and combined.
 * Local digests go to the chains of all participating peers, while a peer's report goes to the
 * chain of its sender, either directly or drained from a queue through a source of callbacks.
 * Settling first lets chains cross gaps and then returns the lowest agreed tick, so the slowest
 * peer sets the result.
 */
#include "netplay/rollback/digest_chains.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>

namespace {

// The argument is a bit mask of seats, not a count: 0x6 means seats 1 and 2, and 0x2 means seat 1
// alone.
std::unique_ptr<RbeDigestChains> chains_for(uint32_t peers) {
    auto chains = std::make_unique<RbeDigestChains>();
    rbe_chains_reset(chains.get(), peers);
    return chains;
}

// A peer session's queue of tick digests, as the seam sees it.
struct FakeQueue {
    struct Report {
        uint32_t tick, digest;
        int32_t sender;
    };
    std::deque<Report> reports;
    int32_t last = -1;
    static int pop(void* user, uint32_t* tick, uint32_t* digest) {
        auto* q = static_cast<FakeQueue*>(user);
        if (q->reports.empty()) return 0;
        *tick = q->reports.front().tick;
        *digest = q->reports.front().digest;
        // The sender is saved before the report is removed, because last_sender is asked
        // separately after the pop. Its answer holds until the next successful pop; before the
        // first one it is -1.
        q->last = q->reports.front().sender;
        q->reports.pop_front();
        return 1;
    }
    static int32_t last_sender(void* user) { return static_cast<FakeQueue*>(user)->last; }
    // The source points back at this queue, so the queue must outlive it and stay at the same
    // address.
    RbeDigestSource source() { return {this, &pop, &last_sender}; }
};

TEST(DigestChains, ThreeSeatsAgreeOnlyWhenEveryPeerDoes) {
    auto chains = chains_for(0x6);  // this peer is seat 0
    FakeQueue queue;
    for (uint32_t t = 0; t < 4; ++t) {
        rbe_chains_put_local(chains.get(), t, 100 + t);
        queue.reports.push_back({t, 100 + t, 1});
        if (t < 2) queue.reports.push_back({t, 100 + t, 2});
    }
    queue.reports.push_back({0, 100, 5});  // a seat that does not take part
    const RbeDigestSource source = queue.source();
    // Seven reports are queued: four from seat 1, two from seat 2 and one from seat 5. The result
    // is 6 because the foreign one is not counted.
    EXPECT_EQ(rbe_chains_gather(chains.get(), &source, 64), 6u);
    EXPECT_EQ(rbe_chain_agreed_through(&chains->chain[1]), 3);
    EXPECT_EQ(rbe_chain_agreed_through(&chains->chain[2]), 1);
    EXPECT_EQ(rbe_chains_agreed(chains.get(), 1), 1);
    EXPECT_EQ(rbe_chains_agreed(chains.get(), 2), 0) << "seat 2 has not reported tick 2";
    EXPECT_EQ(rbe_chains_settle(chains.get()), 1u);
    EXPECT_EQ(rbe_chain_local(&chains->chain[0], 0, nullptr), 0)
        << "no chain for this peer's own seat";
    EXPECT_EQ(rbe_chain_local(&chains->chain[5], 0, nullptr), 0);
}

TEST(DigestChains, WithOnePeerTheReportGoesToItWhateverSeatIsNamed) {
    auto chains = chains_for(0x2);
    rbe_chains_put_local(chains.get(), 0, 7);
    EXPECT_EQ(rbe_chains_put_peer(chains.get(), 3, 0, 7), 1);
    EXPECT_EQ(rbe_chains_agreed(chains.get(), 0), 1);
    // With a single peer in the mask even the unknown sender -1 is accepted, since the report can
    // belong to nobody else.
    EXPECT_EQ(rbe_chains_put_peer(chains.get(), -1, 1, 7), 1);

    auto two = chains_for(0x6);
    EXPECT_EQ(rbe_chains_put_peer(two.get(), 3, 0, 7), 0) << "seat 3 does not take part";
    EXPECT_EQ(rbe_chains_put_peer(two.get(), -1, 0, 7), 0) << "an unknown sender";
}

TEST(DigestChains, APeersTickMovesNothingOutsideTheChainsReach) {
    auto chains = chains_for(0x2);
    // Agreement through 100 leaves a reach of 128 ticks, 101 to 228. Tick 229 is 101 + 128 and
    // would land in the slot of 101, so it has to be refused rather than stored.
    rbe_chains_restart(chains.get(), 100);
    const struct {
        const char* what;
        uint32_t tick;
        int recorded;
    } cases[] = {
        {"the tick after agreed-through", 101, 1},
        {"the last tick of the reach", 228, 1},
        {"one past the reach", 229, 0},
        {"an agreed tick", 100, 0},
        {"a far tick", 0xFFFFFFF0u, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(rbe_chains_put_peer(chains.get(), 1, c.tick, 5), c.recorded);
    }
    uint32_t digest = 0;
    EXPECT_EQ(rbe_chain_remote(&chains->chain[1], 228, &digest), 1);
    EXPECT_EQ(rbe_chain_remote(&chains->chain[1], 101, &digest), 1)
        << "tick 229 did not overwrite the slot of tick 101";
}

TEST(DigestChains, SettleSkipsGapsAndGivesTheLowestAgreement) {
    auto chains = chains_for(0x6);
    for (uint32_t t = 0; t <= 6; ++t) {
        if (t != 3) {
            rbe_chains_put_local(chains.get(), t, t);
            rbe_chains_put_peer(chains.get(), 1, t, t);
        }
        if (t <= 1) rbe_chains_put_peer(chains.get(), 2, t, t);
    }
    EXPECT_EQ(rbe_chain_agreed_through(&chains->chain[1]), 2);
    // Settling carries seat 1 over tick 3, from 2 to 6. Seat 2 stays at 1 because tick 2 has a
    // local digest and so is no gap, and the lower of 6 and 1 is returned.
    EXPECT_EQ(rbe_chains_settle(chains.get()), 1u) << "seat 2 agrees through 1";
    EXPECT_EQ(rbe_chain_agreed_through(&chains->chain[1]), 6) << "tick 3 is a settled gap";
    rbe_chains_restart(chains.get(), 50);
    EXPECT_EQ(rbe_chains_settle(chains.get()), 50u);
    EXPECT_EQ(rbe_chains_settle(nullptr), 0u);
    EXPECT_EQ(rbe_chains_gather(chains.get(), nullptr, 8), 0u);
}

}  // namespace
