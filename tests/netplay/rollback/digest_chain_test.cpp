/*
 * Feeds local and remote tick digests into a chain and checks how far the two sides agree without
 * a break. A test takes a heap chain from fresh_chain, puts digests tick by tick, then reads back
 * the agreed-through tick and the first disagreement. Agreement moves on while both digests of the
 * next tick are present and equal, so order of arrival matters less than the first hole or
 * mismatch. Restart and gap skipping are the two ways shown here to move past ticks that were
 * never compared.
 */
#include "netplay/rollback/digest_chain.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// The chain is a large block; tests keep it on the heap like the driver does.
std::unique_ptr<RbeDigestChain> fresh_chain(uint32_t seat_mask = 0) {
    // make_unique zero-fills the block, and the mask goes in before the reset, which keeps it
    // (ThreeSeatGathering checks that).
    auto chain = std::make_unique<RbeDigestChain>();
    rbe_chain_set_seat_mask(chain.get(), seat_mask);
    rbe_chain_reset(chain.get());
    return chain;
}

// Gives each tick its own value, so a digest filed under the wrong tick shows up as a mismatch:
// tick 3 gives 0x1015 and tick 4 gives 0x101C.
uint32_t digest_of(uint32_t tick) { return 0x1000 + tick * 7; }

TEST(DigestChain, AgreementStopsAtTheFirstMismatch) {
    auto chain = fresh_chain();
    EXPECT_EQ(rbe_chain_agreed(chain.get(), 0), 0) << "not valid before any agreement";
    for (uint32_t t = 0; t <= 2; ++t) {
        rbe_chain_put_local(chain.get(), t, digest_of(t));
        rbe_chain_put_remote(chain.get(), t, digest_of(t));
    }
    EXPECT_EQ(rbe_chain_agreed_through(chain.get()), 2);
    rbe_chain_put_local(chain.get(), 3, digest_of(3));
    rbe_chain_put_remote(chain.get(), 3, 0xBAD);
    // Tick 4 matches on both sides but cannot count while tick 3 differs. Once tick 3 is repaired,
    // agreement runs from 2 straight to 4, with no new put for tick 4.
    rbe_chain_put_local(chain.get(), 4, digest_of(4));
    rbe_chain_put_remote(chain.get(), 4, digest_of(4));
    EXPECT_EQ(rbe_chain_agreed_through(chain.get()), 2);
    EXPECT_EQ(rbe_chain_agreed(chain.get(), 2), 1);
    EXPECT_EQ(rbe_chain_agreed(chain.get(), 3), 0);
    uint32_t tick = 0, local = 0, other = 0;
    ASSERT_EQ(rbe_chain_first_disagreement(chain.get(), &tick, &local, &other), 1);
    EXPECT_EQ(tick, 3u);
    EXPECT_EQ(local, digest_of(3));
    EXPECT_EQ(other, 0xBADu);
    // A corrected remote digest (a resend after the correction) unblocks it.
    rbe_chain_put_remote(chain.get(), 3, digest_of(3));
    EXPECT_EQ(rbe_chain_agreed_through(chain.get()), 4);
    EXPECT_EQ(rbe_chain_first_disagreement(chain.get(), &tick, &local, &other), 0);
}

TEST(DigestChain, ALaterTickInTheSameSlotNoLongerCountsForTheOldOne) {
    auto chain = fresh_chain();
    rbe_chain_put_local(chain.get(), 2, 5);
    // 130 is 2 + 128, so both ticks fall in one slot and the newer one evicts the older. The slot
    // remembers its tick, which is why the lookup of tick 2 fails instead of returning 6.
    rbe_chain_put_local(chain.get(), 130, 6);
    EXPECT_EQ(rbe_chain_local(chain.get(), 2, nullptr), 0);
    uint32_t d = 0;
    EXPECT_EQ(rbe_chain_local(chain.get(), 130, &d), 1);
    EXPECT_EQ(d, 6u);
    // The remote side has its own storage: tick 2 can still be filed there although the local side
    // now holds 130.
    rbe_chain_put_remote(chain.get(), 2, 5);
    EXPECT_EQ(rbe_chain_remote(chain.get(), 2, &d), 1);
    EXPECT_EQ(rbe_chain_agreed(chain.get(), 0), 0) << "tick 0 never arrived";
}

TEST(DigestChain, RestartCountsOnlyLaterTicks) {
    auto chain = fresh_chain();
    rbe_chain_restart(chain.get(), 100);
    EXPECT_EQ(rbe_chain_agreed_through(chain.get()), 100);
    // Ticks 98 to 100 get unequal digests on purpose. Being at or below the restart tick, they
    // neither pull agreement back nor appear as a disagreement.
    for (uint32_t t = 98; t <= 100; ++t) {
        rbe_chain_put_local(chain.get(), t, 1);
        rbe_chain_put_remote(chain.get(), t, 2);
    }
    EXPECT_EQ(rbe_chain_agreed_through(chain.get()), 100) << "earlier ticks move nothing";
    EXPECT_EQ(rbe_chain_first_disagreement(chain.get(), nullptr, nullptr, nullptr), 0);
    rbe_chain_put_local(chain.get(), 101, 9);
    rbe_chain_put_remote(chain.get(), 101, 9);
    EXPECT_EQ(rbe_chain_agreed_through(chain.get()), 101);
}

TEST(DigestChain, AStoppedChainNeverAdvances) {
    auto chain = fresh_chain();
    // As a signed number this tick is -1, and the tick after it would wrap to 0. Equal digests at
    // tick 0 must therefore not start the chain again.
    rbe_chain_restart(chain.get(), 0xFFFFFFFF);
    rbe_chain_put_local(chain.get(), 0, 1);
    rbe_chain_put_remote(chain.get(), 0, 1);
    EXPECT_EQ(rbe_chain_agreed_through(chain.get()), -1);
    EXPECT_EQ(rbe_chain_skip_gap(chain.get()), 0);
}

TEST(DigestChain, ThreeSeatGathering) {
    // This peer is seat 0; seats 1 and 2 report to one chain.
    auto chain = fresh_chain(0x6);
    rbe_chain_put_local(chain.get(), 0, 0xA0);
    rbe_chain_put_seat(chain.get(), 1, 0, 0xA0);
    EXPECT_EQ(rbe_chain_remote(chain.get(), 0, nullptr), 0) << "seat 2 has not reported";
    rbe_chain_put_seat(chain.get(), 0, 0, 0xA0);
    rbe_chain_put_seat(chain.get(), 9, 0, 0xA0);
    EXPECT_EQ(rbe_chain_remote(chain.get(), 0, nullptr), 0)
        << "seats outside the mask count for nothing";
    rbe_chain_put_seat(chain.get(), 2, 0, 0xA0);
    EXPECT_EQ(rbe_chain_agreed_through(chain.get()), 0);
    EXPECT_EQ(rbe_chain_agreed(chain.get(), 0), 1);

    rbe_chain_put_local(chain.get(), 1, 0xB1);
    rbe_chain_put_seat(chain.get(), 1, 1, 0xB1);
    // Seat 1 matches this peer and seat 2 does not, so the reported digest has to be seat 2's
    // 0xEE.
    rbe_chain_put_seat(chain.get(), 2, 1, 0xEE);
    EXPECT_EQ(rbe_chain_agreed_through(chain.get()), 0) << "the seats disagree at tick 1";
    uint32_t tick = 0, local = 0, other = 0;
    ASSERT_EQ(rbe_chain_first_disagreement(chain.get(), &tick, &local, &other), 1);
    EXPECT_EQ(tick, 1u);
    EXPECT_EQ(local, 0xB1u);
    EXPECT_EQ(other, 0xEEu) << "the first seat that differs from this peer";
    EXPECT_EQ(rbe_chain_seat_mask(chain.get()), 0x6u);
    rbe_chain_reset(chain.get());
    EXPECT_EQ(rbe_chain_seat_mask(chain.get()), 0x6u) << "the mask survives a reset";
}

TEST(DigestChain, GapSkip) {
    const struct {
        const char* what;
        bool later_disagrees;
        bool local_of_gap;
        int expected;
        int32_t agreed_after;
    } cases[] = {
        {"a gap both sides lack, later ticks agree", false, false, 1, 7},
        {"a later tick disagrees", true, false, 0, 4},
        {"the gap tick is known locally", false, true, 0, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto chain = fresh_chain();
        for (uint32_t t = 0; t <= 7; ++t) {
            if (t == 5) {
                if (c.local_of_gap) rbe_chain_put_local(chain.get(), t, 1);
                continue;
            }
            rbe_chain_put_local(chain.get(), t, digest_of(t));
            // The bad remote digest is 0, while digest_of(6) is 0x102A, so tick 6 is present on
            // both sides but unequal.
            const bool bad = c.later_disagrees && t == 6;
            rbe_chain_put_remote(chain.get(), t, bad ? 0 : digest_of(t));
        }
        // Tick 5 stops all three cases at 4. A skip may then cross it only if neither side has it
        // and the later ticks agree, in which case 6 and 7 count at once.
        ASSERT_EQ(rbe_chain_agreed_through(chain.get()), 4);
        EXPECT_EQ(rbe_chain_skip_gap(chain.get()), c.expected);
        EXPECT_EQ(rbe_chain_agreed_through(chain.get()), c.agreed_after);
    }
}

TEST(DigestChain, NullChain) {
    rbe_chain_put_local(nullptr, 0, 0);
    rbe_chain_put_seat(nullptr, 0, 0, 0);
    EXPECT_EQ(rbe_chain_agreed_through(nullptr), 0);
    EXPECT_EQ(rbe_chain_agreed(nullptr, 0), 0);
    EXPECT_EQ(rbe_chain_skip_gap(nullptr), 0);
    EXPECT_EQ(rbe_chain_first_disagreement(nullptr, nullptr, nullptr, nullptr), 0);
}

}  // namespace
