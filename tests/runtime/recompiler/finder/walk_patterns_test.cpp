// Instruction patterns of the walk: bounds from compare-and-branch, table
// jumps through a BX veneer or through addresses built in steps, record
// probes and installed IRQ handlers.
#include <gtest/gtest.h>

#include <vector>

#include "finder_run.h"

namespace {

constexpr uint32_t kBase = 0x08000000;

// ldr r1, =table; ldr r0, [r1, r0, lsl #2]; bx r0; the literal; a table of
// three ARM cases; the cases. Returns the table address.
uint32_t append_dispatch(ImageBuilder& b) {
    b.arm(0xE59F1004);  // ldr r1, [pc, #4]
    b.arm(0xE7910100);  // ldr r0, [r1, r0, lsl #2]
    b.arm(0xE12FFF10);  // bx r0
    const uint32_t literal = b.word(0);
    const uint32_t table = b.here();
    b.patch_word(literal, table);
    for (int i = 0; i < 3; ++i) b.word(0);
    for (int k = 0; k < 3; ++k) {
        b.patch_word(table + 4 * k, b.here());
        b.arm(0xE3A00000u + k);  // mov r0, #k
        b.arm(kArmBxLr);
    }
    return table;
}

TEST(FinderWalkPatterns, CompareBoundsSizeTheTable) {
    enum Variant { kHiFallThrough, kLsEntryBound, kInstructionBetween, kBoundBeforeCall };
    struct Case {
        const char* text;
        Variant variant;
        uint32_t count;  // entries of the accepted table
    };
    const Case cases[] = {
        {"cmp r0, #1; bhi: bound on the fall-through", kHiFallThrough, 2},
        {"cmp r0, #1; bls L: L starts with r0 bounded", kLsEntryBound, 2},
        {"cmp r0, #1; nop; bls L: nothing learnt", kInstructionBetween, 3},
        {"cmp r0, #1; bhi; bl: bound from before the call", kBoundBeforeCall, 3},
    };
    for (const Case& c : cases) {
        ImageBuilder b;
        b.arm(0xE3500001);  // cmp r0, #1
        if (c.variant == kInstructionBetween) b.arm(kArmNop);
        if (c.variant == kHiFallThrough || c.variant == kBoundBeforeCall) {
            b.arm(0x8A000000 | 0x3FFFFF);  // bhi far away (outside the image)
            if (c.variant == kBoundBeforeCall) b.arm(arm_b(b.here(), b.here() + 4, true));
        } else {
            b.arm(0x9A000000);  // bls to the word after the next
            b.arm(kArmBxLr);
        }
        append_dispatch(b);
        auto finder = run_finder(b, {seed(kBase, false)});
        ASSERT_EQ(finder->jump_tables().size(), 1u) << c.text;
        EXPECT_EQ(finder->jump_tables()[0].count, c.count) << c.text;
    }
}

TEST(FinderWalkPatterns, TableJumpThroughAThumbVeneer) {
    ImageBuilder b;
    b.thumb(0x4A02);  // ldr r2, [pc, #8] (the literal at +12)
    b.thumb(0x5853);  // ldr r3, [r2, r1]
    b.thumb(thumb_bl_hi(kBase + 4, kBase + 16));
    b.thumb(thumb_bl_lo(kBase + 4, kBase + 16));
    b.thumb(kThumbBxLr);
    b.thumb(kThumbNop);
    const uint32_t literal = b.word(0);
    b.thumb(0x4718);  // veneer at +16: bx r3
    b.thumb(kThumbNop);
    const uint32_t table = b.word(0);
    b.word(0);
    b.word(0xFFFFFFF1);
    b.patch_word(literal, table);
    std::vector<uint32_t> cases;
    for (int k = 0; k < 2; ++k) {
        cases.push_back(b.here());
        b.patch_word(table + 4 * k, b.here() + 1);
        b.thumb(static_cast<uint16_t>(0x2000 + k));  // movs r0, #k
        b.thumb(kThumbBxLr);
        for (int i = 0; i < 4; ++i) b.thumb(kThumbNop);
    }
    auto finder = run_finder(b, {seed(kBase, true)});
    ASSERT_EQ(finder->jump_tables().size(), 1u);
    EXPECT_EQ(finder->jump_tables()[0].site, kBase + 4);
    EXPECT_EQ(finder->jump_tables()[0].bx, 1);
    for (uint32_t c : cases) EXPECT_NE(finder->find_function(c, true), nullptr);
}

TEST(FinderWalkPatterns, TableAddressesBuiltInSteps) {
    // r11 = the table's address built by immediates, maybe plus a row offset
    // in r12; r11 += index * 4; ldr r11, [r11]; msr; bx r11. The table at
    // +0x40 holds two rows of three ARM cases, then a word that is no code.
    struct Case {
        const char* text;
        std::vector<uint32_t> build;
        uint32_t count;  // entries of the accepted table; 0 = no table
    };
    const Case cases[] = {
        {"mov; orr", {0xE3A0B040, 0xE38BB302}, 6},
        {"mov; bic; orr", {0xE3A0B303, 0xE3CBB301, 0xE38BB040}, 6},
        {"mov; eor", {0xE3A0B040, 0xE22BB302}, 6},
        {"mov; orrne: the address is not known", {0xE3A0B040, 0x138BB302}, 0},
        {"movne; orr: the other path keeps the caller's value", {0x13A0B040, 0xE38BB302}, 0},
        {"mov another; movne; orr: two addresses", {0xE3A0B0C0, 0x13A0B040, 0xE38BB302}, 0},
        {"mov; movne the same; orr: both paths give it", {0xE3A0B040, 0x13A0B040, 0xE38BB302}, 6},
        {"mov; orr; orrne bits already set", {0xE3A0B040, 0xE38BB302, 0x138BB040}, 6},
        {"mov; orr; add a row offset; and an index",
         {0xE3A0B040, 0xE38BB302, 0xE08BB00C, 0xE209C01F},
         6},
    };
    for (const Case& c : cases) {
        ImageBuilder b;
        for (uint32_t w : c.build) b.arm(w);
        b.arm(c.build.size() == 4 ? 0xE08BB10C : 0xE08BB108);  // add r11, r11, r12|r8, lsl #2
        b.arm(0xE59BB000);                                     // ldr r11, [r11]
        b.arm(0xE128F00A);                                     // msr cpsr_f, r10
        b.arm(0xE12FFF1B);                                     // bx r11
        b.pad_to(kBase + 0x40);
        const uint32_t table = b.here();
        for (int i = 0; i < 6; ++i) b.word(0);
        b.word(0xFFFFFFF0);
        std::vector<uint32_t> targets;
        for (int k = 0; k < 6; ++k) {
            targets.push_back(b.here());
            b.patch_word(table + 4 * k, b.here());
            b.arm(0xE3A00000u + k);  // mov r0, #k
            b.arm(kArmBxLr);
        }
        auto finder = run_finder(b, {seed(kBase, false)});
        if (c.count == 0) {
            EXPECT_TRUE(finder->jump_tables().empty()) << c.text;
            EXPECT_EQ(finder->find_function(targets[0], false), nullptr) << c.text;
            continue;
        }
        ASSERT_EQ(finder->jump_tables().size(), 1u) << c.text;
        EXPECT_EQ(finder->jump_tables()[0].table, table) << c.text;
        EXPECT_EQ(finder->jump_tables()[0].count, c.count) << c.text;
        for (uint32_t t : targets) EXPECT_NE(finder->find_function(t, false), nullptr) << c.text;
    }
}

TEST(FinderWalkPatterns, RecordProbeFindsSpeculativeFunctions) {
    // r1 = records + r0 * 16; ldr r0, [r1, #8]; bx r0.
    ImageBuilder b;
    b.arm(0xE59F2008);  // ldr r2, [pc, #8]
    b.arm(0xE0821200);  // add r1, r2, r0, lsl #4
    b.arm(0xE5910008);  // ldr r0, [r1, #8]
    b.arm(0xE12FFF10);  // bx r0
    const uint32_t literal = b.word(0);
    const uint32_t records = b.here();
    b.patch_word(literal, records);
    for (int i = 0; i < 8; ++i) b.word(0);  // two records of 16 bytes
    std::vector<uint32_t> handlers;
    for (int k = 0; k < 2; ++k) {
        handlers.push_back(b.here());
        b.patch_word(records + 16 * k + 8, b.here() + 1);
        b.thumb(kThumbPushLr);
        for (int i = 0; i < 4; ++i) b.thumb(kThumbNop);
        b.thumb(kThumbPopPc);
    }
    auto finder = run_finder(b, {seed(kBase, false)});
    for (uint32_t h : handlers) EXPECT_NE(finder->find_function(h, true), nullptr);
    EXPECT_TRUE(finder->jump_tables().empty());  // a probe is no jump table
}

TEST(FinderWalkPatterns, HandlerStoredToTheIrqVector) {
    for (uint32_t slot : {0x03007FFCu, 0x03007FF8u}) {
        ImageBuilder b;
        b.arm(0xE59F0008);  // ldr r0, [pc, #8]
        b.arm(0xE28F1008);  // add r1, pc, #8: the handler below
        b.arm(0xE5801000);  // str r1, [r0]
        b.arm(kArmBxLr);
        b.word(slot);
        const uint32_t handler = b.arm(0xE3A00001);
        b.arm(kArmBxLr);
        for (int i = 0; i < 4; ++i) b.arm(kArmNop);
        auto finder = run_finder(b, {seed(kBase, false)});
        EXPECT_EQ(finder->find_function(handler, false) != nullptr, slot == 0x03007FFCu)
            << std::hex << slot;
    }
}

}  // namespace
