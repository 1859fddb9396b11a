// The process-wide jump-table switches act when merely present: this
// executable sets them before any finder runs.
#include <gtest/gtest.h>

#include <cstdlib>

#include "finder_run.h"
#include "runtime/recompiler/finder/function_walk.h"

namespace {

const bool kSwitchesSet = [] {
    setenv("GBAOSTREL_NO_JT", "0", 1);
    setenv("GBAOSTREL_JT_REPORT", "", 1);
    return true;
}();

TEST(FinderJumpTableSwitches, PresentMeansOnWhateverTheValue) {
    ASSERT_TRUE(kSwitchesSet);
    EXPECT_FALSE(jump_tables_enabled());
    EXPECT_TRUE(jump_table_report_enabled());
    // cmp r0, #1; bhi; ldr r1, =table; ldr r0, [r1, r0, lsl #2]; bx r0.
    ImageBuilder b;
    b.arm(0xE3500001);
    b.arm(0x8A3FFFFF);
    b.arm(0xE59F1004);
    b.arm(0xE7910100);
    b.arm(0xE12FFF10);
    const uint32_t literal = b.word(0);
    b.patch_word(literal, b.here());
    b.word(b.here() + 8);
    b.word(b.here() + 8);
    b.arm(kArmBxLr);
    b.arm(kArmBxLr);
    auto finder = run_finder(b, {seed(b.base, false)});
    EXPECT_TRUE(finder->jump_tables().empty());
    EXPECT_TRUE(finder->data_ranges().empty());
}

}  // namespace
