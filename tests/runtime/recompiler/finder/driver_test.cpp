// The worklist driver: what gets analysed under a limit, seed names, end
// clipping, nested declared entries and entry points.
#include <gtest/gtest.h>

#include "finder_run.h"

namespace {

constexpr uint32_t kBase = 0x08000000;

// The image holds a valid return instruction, yet nothing is reported: analysis begins at seeds
// and does not sweep the image for code.
TEST(FinderDriver, NoSeedsNoFunctions) {
    ImageBuilder b;
    b.arm(kArmBxLr);
    auto finder = run_finder(b, {});
    EXPECT_TRUE(finder->functions().empty());
}

// The seed at +0 calls a at +12, which calls b at +20. With a limit of 0 all three are still
// found, so calls are followed from a discovered function as well as from the seed.
TEST(FinderDriver, LimitZeroStillFollowsTheSeedsCalls) {
    ImageBuilder b;
    b.arm(arm_b(kBase, kBase + 12, true));  // bl a
    b.arm(kArmBxLr);
    b.arm(kArmNop);
    b.arm(arm_b(kBase + 12, kBase + 20, true));  // a: bl b
    b.arm(kArmBxLr);
    b.arm(kArmBxLr);  // b
    auto finder = run_finder(b, {seed(kBase, false)}, 0);
    EXPECT_NE(finder->find_function(kBase, false), nullptr);
    EXPECT_NE(finder->find_function(kBase + 12, false), nullptr);
    EXPECT_NE(finder->find_function(kBase + 20, false), nullptr);
}

// The address +8 is reached three ways: by the call at +0 and by two seeds. They merge into one
// function that keeps the first seed's name, which gives two functions in total.
TEST(FinderDriver, SeedNameWinsOverDiscovery) {
    ImageBuilder b;
    b.arm(arm_b(kBase, kBase + 8, true));
    b.arm(kArmBxLr);
    b.arm(kArmBxLr);
    auto finder =
        run_finder(b, {seed(kBase, false), FinderFunction{kBase + 8, 0, "callee", 0, 0, 0},
                       FinderFunction{kBase + 8, 0, "later copy", 0, 0, 0}});
    ASSERT_NE(finder->find_function(kBase + 8, false), nullptr);
    EXPECT_EQ(finder->find_function(kBase + 8, false)->name, "callee");
    EXPECT_EQ(finder->functions().size(), 2u);
}

TEST(FinderDriver, EndsClipAtTheNextEntryOfTheSameMode) {
    // Two ARM seeds in one straight run, and a Thumb seed inside it.
    ImageBuilder b;
    // Eight ARM nops and the return take 36 bytes. The first function ends at +16, where the next
    // ARM seed starts; the Thumb seed at +8 does not cut it short.
    for (int i = 0; i < 8; ++i) b.arm(kArmNop);
    b.arm(kArmBxLr);
    auto finder =
        run_finder(b, {seed(kBase, false), seed(kBase + 8, true), seed(kBase + 16, false)});
    ASSERT_EQ(finder->functions().size(), 3u);
    EXPECT_EQ(finder->find_function(kBase, false)->end, kBase + 16);
    EXPECT_EQ(finder->find_function(kBase + 16, false)->end, kBase + 36);
    // The sorted list: by address, then mode.
    EXPECT_EQ(finder->functions()[1].address, kBase + 8);
    EXPECT_EQ(finder->functions()[1].thumb, 1);
}

TEST(FinderDriver, DeclaredEntriesNestInTheirContainer) {
    ImageBuilder b;
    for (int i = 0; i < 4; ++i) b.arm(kArmNop);
    b.arm(kArmBxLr);
    // The final 1 marks the entry at +8 as declared. It becomes an entry point of the function
    // around it, not a function of its own, and the whole 20 bytes stay together.
    auto finder =
        run_finder(b, {seed(kBase, false), FinderFunction{kBase + 8, 0, "inner", 0, 0, 1}});
    ASSERT_EQ(finder->functions().size(), 1u);
    const FoundFunction& outer = finder->functions()[0];
    EXPECT_EQ(outer.address, kBase);
    EXPECT_EQ(outer.end, kBase + 20);  // a declared entry never clips
    // Binary search needs the entry points in ascending order, so the finder has to keep them
    // sorted.
    EXPECT_TRUE(
        std::binary_search(outer.entry_points.begin(), outer.entry_points.end(), kBase + 8));
}

TEST(FinderDriver, EveryInstructionIsAnEntryPoint) {
    ImageBuilder b;
    b.thumb(kThumbNop);
    b.thumb(kThumbNop);
    b.thumb(kThumbBxLr);
    auto finder = run_finder(b, {seed(kBase, true)});
    ASSERT_EQ(finder->functions().size(), 1u);
    // Three Thumb instructions sit at +0, +2 and +4. The function's own start is not repeated in
    // the list.
    EXPECT_EQ(finder->functions()[0].entry_points, (std::vector<uint32_t>{kBase + 2, kBase + 4}));
}

}  // namespace
