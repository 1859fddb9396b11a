#include "runtime/bridge/local_returns.h"

#include <gtest/gtest.h>

namespace gbaostrel::exec {
namespace {

// Calls that never return used to pile up for the whole bridge run; the list
// keeps the newest and forgets the oldest, and answers as before inside that.
TEST(LocalReturns, KeepsTheNewestCallsAndForgetsTheOldest) {
    LocalReturns r;
    const uint32_t calls = LocalReturns::kCapacity + 44;
    for (uint32_t i = 0; i < calls; ++i) r.push(0x03000000u + 4 * i + 1);  // Thumb returns
    EXPECT_EQ(r.size(), LocalReturns::kCapacity);
    EXPECT_TRUE(r.contains(0x03000000u + 4 * (calls - 1)));
    EXPECT_TRUE(r.contains(0x03000000u + 4 * 44));
    EXPECT_FALSE(r.contains(0x03000000u + 4 * 43));
    EXPECT_FALSE(r.contains(0x03000000u));
}

TEST(LocalReturns, AReturnDropsTheNewestEntriesNamingItOnly) {
    struct Case {
        const char* name;
        std::initializer_list<uint32_t> pushed;
        uint32_t target;
        uint32_t size_after;
    };
    const Case cases[] = {
        {"top matches", {0x100, 0x200}, 0x200, 1},
        {"state bit ignored", {0x100, 0x201}, 0x200, 1},
        {"repeated top", {0x100, 0x200, 0x200}, 0x200, 1},
        {"only below the top", {0x200, 0x100}, 0x200, 2},
        {"nothing matches", {0x100}, 0x300, 1},
        {"empty", {}, 0x100, 0},
    };
    for (const Case& c : cases) {
        LocalReturns r;
        for (const uint32_t a : c.pushed) r.push(a);
        r.pop_returns_to(c.target);
        EXPECT_EQ(r.size(), c.size_after) << c.name;
    }
}

// Returns one after another: each pop, push and wrap leaves the entry below
// (or above) as the one the next return is matched against.
TEST(LocalReturns, EachReturnIsMatchedAgainstTheNewestEntryLeft) {
    struct Op {
        bool push;
        uint32_t address;  // pushed, or the return's target
        uint32_t size_after;
    };
    struct Case {
        const char* name;
        std::initializer_list<Op> ops;
    };
    const Case cases[] = {
        {"nested returns in order",
         {{true, 0x100, 1},
          {true, 0x201, 2},
          {true, 0x300, 3},
          {false, 0x300, 2},
          {false, 0x200, 1},
          {false, 0x100, 0}}},
        {"a repeated top, then the one below",
         {{true, 0x100, 1},
          {true, 0x200, 2},
          {true, 0x200, 3},
          {false, 0x200, 1},
          {false, 0x100, 0}}},
        {"a push after a return",
         {{true, 0x100, 1},
          {true, 0x200, 2},
          {false, 0x200, 1},
          {true, 0x301, 2},
          {false, 0x100, 2},
          {false, 0x300, 1},
          {false, 0x100, 0}}},
        {"emptied, then pushed again",
         {{true, 0x100, 1},
          {false, 0x100, 0},
          {false, 0x100, 0},
          {true, 0x400, 1},
          {false, 0x400, 0}}},
        {"an odd target on an empty list", {{false, 0x1, 0}, {true, 0x1, 1}, {false, 0x0, 0}}},
    };
    for (const Case& c : cases) {
        LocalReturns r;
        int step = 0;
        for (const Op& op : c.ops) {
            if (op.push) {
                r.push(op.address);
            } else {
                r.pop_returns_to(op.address);
            }
            EXPECT_EQ(r.size(), op.size_after) << c.name << ", step " << step;
            ++step;
        }
    }
}

// A return below the newest kept entries after the slots wrapped: the entry
// below the popped one is the one matched next.
TEST(LocalReturns, ReturnsInOrderAfterTheSlotsWrapped) {
    LocalReturns r;
    const uint32_t pushed = LocalReturns::kCapacity + 3;
    for (uint32_t i = 0; i < pushed; ++i) r.push(0x1000u + 4 * i);
    for (uint32_t k = 1; k <= LocalReturns::kCapacity; ++k) {
        r.pop_returns_to(0x1000u + 4 * (pushed - k));
        EXPECT_EQ(r.size(), LocalReturns::kCapacity - k) << "return " << k;
    }
    r.pop_returns_to(0x1000u + 8);  // forgotten when the slots wrapped
    EXPECT_EQ(r.size(), 0u);
}

TEST(LocalReturns, PopsAcrossTheWrapOfTheSlots) {
    LocalReturns r;
    for (uint32_t i = 0; i < LocalReturns::kCapacity + 3; ++i) r.push(0x1000u + 4 * i);
    const uint32_t newest = 0x1000u + 4 * (LocalReturns::kCapacity + 2);
    r.pop_returns_to(newest);
    EXPECT_EQ(r.size(), LocalReturns::kCapacity - 1);
    EXPECT_FALSE(r.contains(newest));
    EXPECT_TRUE(r.contains(newest - 4));
    r.pop_returns_to(newest - 4);
    r.push(0x2000);
    EXPECT_TRUE(r.contains(0x2000));
    EXPECT_TRUE(r.contains(newest - 8));
}

}  // namespace
}  // namespace gbaostrel::exec
