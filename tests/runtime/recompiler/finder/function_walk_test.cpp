// Function analysis: extents, the targets each walk reports, the register
// values that make computed targets visible, and literal code pointers.
#include <gtest/gtest.h>

#include <bit>

#include "finder_run.h"

namespace {

constexpr uint32_t kBase = 0x08000000;

TEST(FinderWalk, UnconditionalBranchEntry) {
    ImageBuilder b;
    b.arm(arm_b(kBase, kBase + 12));
    b.arm(kArmNop);
    b.arm(kArmNop);
    b.arm(kArmBxLr);
    auto finder = run_finder(b, {seed(kBase, false)});
    const FoundFunction* f = finder->find_function(kBase, false);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->end, kBase + 4);
    EXPECT_TRUE(has_target(*f, kBase + 12));
    EXPECT_EQ(f->name, "afunc_08000000");
    EXPECT_NE(finder->find_function(kBase + 12, false), nullptr);
    EXPECT_EQ(finder->find_function(kBase + 4, false), nullptr);
}

TEST(FinderWalk, ConditionalBranchSplitsTheFunction) {
    ImageBuilder b;
    b.arm(0xE3500000);                                // cmp r0, #0
    b.arm(arm_b(kBase + 4, kBase + 12, false, 0x0));  // beq
    b.arm(0xE3A00001);                                // mov r0, #1
    b.arm(kArmBxLr);
    auto finder = run_finder(b, {seed(kBase, false)});
    ASSERT_NE(finder->find_function(kBase, false), nullptr);
    EXPECT_EQ(finder->find_function(kBase, false)->end, kBase + 12);  // clipped at the target
    ASSERT_NE(finder->find_function(kBase + 12, false), nullptr);
    EXPECT_EQ(finder->find_function(kBase + 12, false)->end, kBase + 16);
}

TEST(FinderWalk, ConditionalReturnEndsTheBlock) {
    ImageBuilder b;
    b.arm(0x012FFF1E);  // bxeq lr
    b.arm(0xE3A00001);  // mov r0, #1
    b.arm(kArmBxLr);
    auto finder = run_finder(b, {seed(kBase, false)});
    const FoundFunction* f = finder->find_function(kBase, false);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->end, kBase + 4);
    EXPECT_TRUE(has_target(*f, kBase + 4));
    EXPECT_NE(finder->find_function(kBase + 4, false), nullptr);
}

TEST(FinderWalk, CallsAndReturnPoints) {
    // Thumb: the callee and the address after the pair. ARM: the callee only.
    ImageBuilder t;
    t.thumb(kThumbPushLr);
    t.thumb(thumb_bl_hi(kBase + 2, kBase + 12));
    t.thumb(thumb_bl_lo(kBase + 2, kBase + 12));
    t.thumb(kThumbPopPc);
    t.pad_to(kBase + 12);
    t.thumb(kThumbBxLr);
    auto thumb = run_finder(t, {seed(kBase, true)});
    const FoundFunction* f = thumb->find_function(kBase, true);
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(has_target(*f, kBase + 12));
    EXPECT_TRUE(has_target(*f, kBase + 6));
    EXPECT_EQ(f->end, kBase + 6);

    ImageBuilder a;
    a.arm(kArmPushR4Lr);
    a.arm(arm_b(kBase + 4, kBase + 16, true));
    a.arm(kArmPopR4Pc);
    a.arm(kArmNop);
    a.arm(kArmBxLr);
    auto arm = run_finder(a, {seed(kBase, false)});
    const FoundFunction* g = arm->find_function(kBase, false);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->call_targets, std::vector<uint32_t>{kBase + 16});
    EXPECT_EQ(g->end, kBase + 12);
}

TEST(FinderWalk, ModeSwitchTargets) {
    // ARM: ldr r0, [pc, #0]; bx r0; .word thumb + 1. Thumb: the reverse.
    ImageBuilder b;
    b.arm(0xE59F0000);
    b.arm(0xE12FFF10);
    const uint32_t literal = b.word(0);
    const uint32_t thumb = b.thumb(0x4800);  // ldr r0, [pc, #0]
    b.thumb(0x4700);                         // bx r0
    const uint32_t literal2 = b.word(0);
    const uint32_t arm = b.arm(kArmBxLr);
    b.patch_word(literal, thumb + 1);
    b.patch_word(literal2, arm);
    auto finder = run_finder(b, {seed(kBase, false)});
    const FoundFunction* a = finder->find_function(kBase, false);
    ASSERT_NE(a, nullptr);
    EXPECT_FALSE(has_target(*a, thumb));
    EXPECT_TRUE(a->has_computed_jump);
    EXPECT_NE(finder->find_function(thumb, true), nullptr);
    EXPECT_NE(finder->find_function(arm, false), nullptr);
    EXPECT_EQ(finder->find_function(arm, true), nullptr);
}

TEST(FinderWalk, ComputedTargetsFromKnownValues) {
    struct Case {
        const char* text;
        std::vector<uint16_t> thumb_code;  // at kBase, Thumb
        std::vector<uint32_t> arm_code;    // at kBase, ARM (when no Thumb code)
        uint32_t target;
        bool target_thumb;
    };
    const Case cases[] = {
        // mov r0, pc; bx r0: r0 = a + 8, the word after the bx.
        {"arm mov r0, pc", {}, {0xE1A0000F, 0xE12FFF10, kArmBxLr}, kBase + 8, false},
        // add r0, pc, #4; bx r0: ((a + 4) & ~3) + 4, an ARM address.
        {"thumb adr", {0xA001, 0x4700, kThumbNop, kThumbNop, 0x4770, 0x4770}, {}, kBase + 8, false},
        // ldr r0, [pc, #4]; push {r0}; pop {pc}: the pushed literal. Its target
        // fails the literal-pointer check (undefined third instruction), so
        // only the pop can reach it.
        {"thumb push then pop pc",
         {0x4801, 0xB401, kThumbPopPc, kThumbNop, 0x000D, 0x0800, kThumbBxLr, kThumbBxLr,
          kThumbUndefined},
         {},
         kBase + 12,
         true},
        // add pc, pc, #4: a + 8 + 4.
        {"arm add pc, pc, #imm", {}, {0xE28FF004, kArmNop, kArmNop, kArmBxLr}, kBase + 12, false},
    };
    for (const Case& c : cases) {
        ImageBuilder b;
        for (uint16_t h : c.thumb_code) b.thumb(h);
        for (uint32_t w : c.arm_code) b.arm(w);
        const bool thumb = !c.thumb_code.empty();
        auto finder = run_finder(b, {seed(kBase, thumb)});
        EXPECT_NE(finder->find_function(c.target, c.target_thumb), nullptr) << c.text;
    }
}

TEST(FinderWalk, ConditionalWritesKeepAValueOnlyWhenBothPathsGiveIt) {
    // Three instructions at kBase, bx lr, two literal words at +16 and +20;
    // A (mov r0, #1; bx lr) at +0x20, B (mov r0, #2; bx lr) at +0x30. A
    // conditional write may leave the old value, so a target computed after
    // it is not known: taking the written value would add B, which the jump
    // never reaches when it runs under the opposite condition.
    constexpr uint32_t kA = kBase + 0x20;
    constexpr uint32_t kB = kBase + 0x30;
    struct Case {
        const char* text;
        uint32_t code[3];
        uint32_t literals[2];
        uint32_t found;   // must be a function (0: none)
        uint32_t absent;  // must not be one (0: none)
    };
    const Case cases[] = {
        {"ldr r0, =A; ldrne r0, =B; bxeq r0",
         {0xE59F0008, 0x159F0008, 0x012FFF10},
         {kA, kB},
         0,
         kB},
        {"ldr r0, =A; ldrne r0, =A; bx r0: both paths give A",
         {0xE59F0008, 0x159F0008, 0xE12FFF10},
         {kA, kA},
         kA,
         kB},
        {"mov r1, #0x10; movne r1, #0x20; addeq pc, pc, r1",
         {0xE3A01010, 0x13A01020, 0x008FF001},
         {0, 0},
         0,
         kB},
        {"ldr r0, =A; addne r0, r0, #0x10; bxeq r0",
         {0xE59F0008, 0x12800010, 0x012FFF10},
         {kA, 0},
         0,
         kB},
        {"ldr r2, =B; movne r0, r2; bxeq r0", {0xE59F2008, 0x11A00002, 0x012FFF10}, {kB, 0}, 0, kB},
    };
    for (const Case& c : cases) {
        ImageBuilder b;
        for (uint32_t w : c.code) b.arm(w);
        b.arm(kArmBxLr);
        b.word(c.literals[0]);
        b.word(c.literals[1]);
        b.pad_to(kA);
        b.arm(0xE3A00001);
        b.arm(kArmBxLr);
        b.pad_to(kB);
        b.arm(0xE3A00002);
        b.arm(kArmBxLr);
        auto finder = run_finder(b, {seed(kBase, false)});
        if (c.found != 0) {
            EXPECT_NE(finder->find_function(c.found, false), nullptr) << c.text;
        }
        if (c.absent != 0) {
            EXPECT_EQ(finder->find_function(c.absent, false), nullptr) << c.text;
        }
    }
}

TEST(FinderWalk, UnalignedLiteralLoadIsRotated) {
    // ldr r0, [pc, #2] reads the word at a + 8 rotated by 16 bits.
    ImageBuilder b;
    b.arm(0xE59F0002);
    b.arm(0xE12FFF10);  // bx r0
    const uint32_t literal = b.word(0);
    const uint32_t thumb = b.thumb(kThumbBxLr);
    b.patch_word(literal, std::rotl(thumb + 1, 16));
    auto finder = run_finder(b, {seed(kBase, false)});
    EXPECT_NE(finder->find_function(thumb, true), nullptr);
}

TEST(FinderWalk, BlockBudget) {
    ImageBuilder b;
    for (int i = 0; i < 5000; ++i) b.arm(kArmNop);
    auto finder = run_finder(b, {seed(kBase, false)});
    ASSERT_NE(finder->find_function(kBase, false), nullptr);
    EXPECT_EQ(finder->find_function(kBase, false)->end, kBase + 4096 * 4);
}

TEST(FinderWalk, NamesAndRepeatedEntries) {
    ImageBuilder b;
    b.thumb(kThumbBxLr);
    auto finder = run_finder(b, {FinderFunction{kBase, 1, "given", 0, 0, 0}, seed(kBase, true)});
    ASSERT_EQ(finder->functions().size(), 1u);
    EXPECT_EQ(finder->functions()[0].name, "given");
    EXPECT_EQ(finder->functions()[0].end, kBase + 2);
    auto other = run_finder(b, {seed(kBase, true)});
    EXPECT_EQ(other->functions()[0].name, "tfunc_08000000");
}

TEST(FinderWalk, WalkIntoData) {
    ImageBuilder b;
    for (int i = 0; i < 4; ++i) b.arm(kArmNop);
    b.arm(kArmBxLr);
    for (bool speculative : {false, true}) {
        CodeFinder finder(b.bytes.data(), b.bytes.size(), kBase);
        finder.add_data_range(kBase + 8, kBase + 12, "auto jump_table");
        finder.add_seed(seed(kBase, false, speculative));
        finder.run(1u << 20);
        if (speculative) {
            EXPECT_TRUE(finder.functions().empty());
            EXPECT_TRUE(finder.conflict_notes().empty());
        } else {
            ASSERT_EQ(finder.functions().size(), 1u);
            EXPECT_EQ(finder.functions()[0].end, kBase + 8);
            ASSERT_EQ(finder.conflict_notes().size(), 1u);
            EXPECT_EQ(finder.conflict_notes()[0].address, kBase + 8);
            EXPECT_EQ(finder.conflict_notes()[0].reason, "branch");
            EXPECT_EQ(finder.conflict_notes()[0].range_name, "auto jump_table");
        }
    }
}

TEST(FinderWalk, LiteralCodePointers) {
    // A function loading four literals; which of them become functions.
    ImageBuilder b;
    b.arm(0xE59F000C);  // ldr r0, [pc, #12]
    b.arm(0xE59F100C);  // ldr r1, [pc, #12]
    b.arm(0xE59F200C);  // ldr r2, [pc, #12]
    b.arm(0xE59F300C);  // ldr r3, [pc, #12]
    b.arm(kArmBxLr);
    const uint32_t pool = b.here();
    for (int i = 0; i < 4; ++i) b.word(0);
    const uint32_t thumb_code = b.thumb(0x2001);  // movs r0, #1
    b.thumb(kThumbBxLr);
    for (int i = 0; i < 4; ++i) b.thumb(kThumbNop);  // six plausible halfwords
    const uint32_t arm_push = b.arm(kArmPushR4Lr);
    b.arm(kArmPopR4Pc);
    const uint32_t arm_plain = b.arm(0xE3A00001);
    b.arm(kArmBxLr);
    b.patch_word(pool, thumb_code + 1);
    b.patch_word(pool + 4, arm_push);
    b.patch_word(pool + 8, arm_plain);
    b.patch_word(pool + 12, arm_plain + 2);  // 2 modulo 4: ignored
    auto finder = run_finder(b, {seed(kBase, false)});
    EXPECT_NE(finder->find_function(thumb_code, true), nullptr);
    EXPECT_NE(finder->find_function(arm_push, false), nullptr);
    EXPECT_EQ(finder->find_function(arm_plain, false), nullptr);
    EXPECT_EQ(finder->find_function(arm_plain + 2, true), nullptr);
    EXPECT_EQ(finder->find_function(arm_plain + 2, false), nullptr);
}

}  // namespace
