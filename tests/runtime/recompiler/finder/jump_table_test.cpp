// Jump-table detection: word tables (bounded by the dispatch, inferred from
// an ARM entry, or scanned) and Thumb relative tables.
#include <gtest/gtest.h>

#include "finder_run.h"

namespace {

constexpr uint32_t kBase = 0x08000000;

const DataRange* range_named(const CodeFinder& finder, const std::string& name) {
    for (const DataRange& r : finder.data_ranges()) {
        if (r.name == name) return &r;
    }
    return nullptr;
}

TEST(FinderJumpTables, ArmTableBeforeItsFunctionInfersTheBound) {
    ImageBuilder b;
    const uint32_t table = b.word(0);
    b.word(0);  // case 1
    b.word(0);  // case 2
    const uint32_t entry = b.arm(kArmPushR4Lr);
    b.arm(0xE59F1004);  // ldr r1, [pc, #4]
    b.arm(0xE7910000);  // ldr r0, [r1, r0]: no bound from the dispatch
    b.arm(0xE12FFF10);  // bx r0
    b.word(table);
    const uint32_t case1 = b.arm(0xE3A00001);
    b.arm(kArmBxLr);
    const uint32_t case2 = b.arm(0xE3A00002);
    b.arm(kArmBxLr);
    b.patch_word(table + 4, case1);
    b.patch_word(table + 8, case2);
    auto finder = run_finder(b, {seed(entry, false)});
    ASSERT_EQ(finder->jump_tables().size(), 1u);
    EXPECT_EQ(finder->jump_tables()[0].count, 3u);
    EXPECT_EQ(finder->jump_tables()[0].bounded, 1);
    const DataRange* r = range_named(*finder, "auto jump_table");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->start, table);
    EXPECT_EQ(r->end, table + 12);
    ASSERT_NE(finder->find_function(case1, false), nullptr);
    EXPECT_EQ(finder->find_function(case1, false)->name, "autojt_08000000_01");
    ASSERT_NE(finder->find_function(case2, false), nullptr);
    EXPECT_EQ(finder->find_function(case2, false)->name, "autojt_08000000_02");
}

// A table of three entries after its dispatch; the third case is broken.
ImageBuilder three_case_table(bool bounded, bool first_undefined) {
    ImageBuilder b;
    if (bounded) {
        b.arm(0xE3500002);  // cmp r0, #2
        b.arm(0x8A000007);  // bhi to the first case
        b.arm(0xE59F1004);  // ldr r1, [pc, #4]
        b.arm(0xE7910100);  // ldr r0, [r1, r0, lsl #2]
    } else {
        b.arm(kArmNop);
        b.arm(kArmNop);
        b.arm(0xE59F1004);  // ldr r1, [pc, #4]
        b.arm(0xE7910000);  // ldr r0, [r1, r0]
    }
    b.arm(0xE12FFF10);  // bx r0
    const uint32_t literal = b.word(0);
    const uint32_t table = b.here();
    b.patch_word(literal, table);
    for (int i = 0; i < 3; ++i) b.word(0);
    b.word(0xFFFFFFF0);  // stops the unbounded scan
    for (int k = 0; k < 3; ++k) {
        b.patch_word(table + 4 * k, b.here());
        const bool broken = k == 2;
        b.arm(broken && first_undefined ? kArmUndefined : 0xE3A00000u + k);
        b.arm(kArmNop);
        b.arm(kArmNop);
        b.arm(broken ? kArmUndefined : kArmNop);  // the fourth instruction
        b.arm(kArmBxLr);
        b.arm(kArmNop);
    }
    return b;
}

TEST(FinderJumpTables, TargetChecksWithAndWithoutABound) {
    struct Case {
        const char* text;
        bool bounded;
        bool first_undefined;
        uint32_t accepted;  // entries of the accepted table; 0 = rejected
    };
    const Case cases[] = {
        {"no bound, third target undefined", false, true, 2},
        {"bound 3, third target undefined", true, true, 0},
        {"no bound, third target's fourth instruction undefined", false, false, 2},
        {"bound 3, third target's fourth instruction undefined", true, false, 3},
    };
    for (const Case& c : cases) {
        const ImageBuilder b = three_case_table(c.bounded, c.first_undefined);
        auto finder = run_finder(b, {seed(kBase, false)});
        if (c.accepted == 0) {
            EXPECT_TRUE(finder->jump_tables().empty()) << c.text;
            EXPECT_EQ(range_named(*finder, "auto jump_table"), nullptr) << c.text;
            continue;
        }
        ASSERT_EQ(finder->jump_tables().size(), 1u) << c.text;
        EXPECT_EQ(finder->jump_tables()[0].count, c.accepted) << c.text;
        EXPECT_EQ(finder->jump_tables()[0].bounded, c.bounded) << c.text;
        const DataRange* r = range_named(*finder, "auto jump_table");
        ASSERT_NE(r, nullptr) << c.text;
        EXPECT_EQ(r->end - r->start, 4 * c.accepted) << c.text;
    }
}

TEST(FinderJumpTables, EachTableIsExaminedOnce) {
    // A second dispatch claims 5 entries of the same table (only 3 are code)
    // and is analysed first: rejected. The unbounded one would accept the
    // table but finds it examined already.
    ImageBuilder b = three_case_table(false, false);
    const uint32_t table = kBase + 24;
    const uint32_t claims_five = b.arm(0xE3500004);  // cmp r0, #4
    b.arm(0x8AFFFFFF);                               // bhi to the next word
    b.arm(0xE59F1004);                               // ldr r1, [pc, #4]
    b.arm(0xE7910100);                               // ldr r0, [r1, r0, lsl #2]
    b.arm(0xE12FFF10);                               // bx r0
    b.word(table);
    auto finder = run_finder(b, {seed(claims_five, false), seed(kBase, false)});
    EXPECT_TRUE(finder->jump_tables().empty());
    EXPECT_TRUE(finder->data_ranges().empty());
    // Alone, the unbounded dispatch accepts it.
    auto alone = run_finder(b, {seed(kBase, false)});
    EXPECT_EQ(alone->jump_tables().size(), 1u);
}

TEST(FinderJumpTables, TableInsideKnownDataIsAnOverlap) {
    const ImageBuilder b = three_case_table(false, false);
    CodeFinder finder(b.bytes.data(), b.bytes.size(), kBase);
    finder.add_data_range(kBase + 24, kBase + 28, "known");
    finder.add_seed(seed(kBase, false));
    finder.run(1u << 20);
    EXPECT_TRUE(finder.jump_tables().empty());
    EXPECT_EQ(finder.data_ranges().size(), 1u);
}

TEST(FinderJumpTables, ThumbByteDistanceTable) {
    ImageBuilder b;
    b.thumb(0x2801);                                 // cmp r0, #1
    b.thumb(thumb_bcond(kBase + 2, kBase + 22, 8));  // bhi default
    b.thumb(0xA105);                                 // adr r1, table (kBase + 28)
    b.thumb(0x5C08);                                 // ldrb r0, [r1, r0]
    b.thumb(0x0040);                                 // lsls r0, r0, #1
    b.thumb(0x4487);                                 // add pc, r0 (at kBase + 10)
    b.thumb(kThumbNop);
    b.thumb(0x200A);  // case 0 at kBase + 14 (entry 0: the ADD + 4)
    b.thumb(kThumbBxLr);
    b.thumb(0x200B);  // case 1 at kBase + 18 (entry 2)
    b.thumb(kThumbBxLr);
    b.thumb(0x2000);  // default at kBase + 22
    b.thumb(kThumbBxLr);
    b.thumb(kThumbNop);
    b.bytes.push_back(0);  // the table at kBase + 28
    b.bytes.push_back(2);
    auto finder = run_finder(b, {seed(kBase, true)});
    const FoundFunction* f = finder->find_function(kBase, true);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->end, kBase + 12);
    ASSERT_EQ(f->extra_ranges.size(), 2u);
    EXPECT_EQ(f->extra_ranges[0].start, kBase + 14);
    EXPECT_EQ(f->extra_ranges[0].end, kBase + 18);
    EXPECT_EQ(f->extra_ranges[1].start, kBase + 18);
    EXPECT_EQ(f->extra_ranges[1].end, kBase + 22);
    for (uint32_t e : {kBase + 14, kBase + 18}) {
        EXPECT_TRUE(std::binary_search(f->entry_points.begin(), f->entry_points.end(), e));
    }
    const DataRange* r = range_named(*finder, "auto Thumb relative jump_table");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->start, kBase + 28);
    EXPECT_EQ(r->end, kBase + 30);
    ASSERT_EQ(finder->jump_tables().size(), 1u);
    EXPECT_EQ(finder->jump_tables()[0].site, kBase + 10);
    EXPECT_EQ(finder->jump_tables()[0].entry_size, 1u);
}

TEST(FinderJumpTables, ThumbHalfwordTableMustBeEven) {
    for (bool odd : {false, true}) {
        ImageBuilder b;
        b.thumb(0x2801);                                 // cmp r0, #1
        b.thumb(thumb_bcond(kBase + 2, kBase + 24, 8));  // bhi default
        b.thumb(0x0042);                                 // lsls r2, r0, #1
        b.thumb(0x4902);                                 // ldr r1, [pc, #8] (kBase + 16)
        b.thumb(0x5A88);                                 // ldrh r0, [r1, r2]
        b.thumb(0x0040);                                 // lsls r0, r0, #1
        b.thumb(0x4487);                                 // add pc, r0 (at kBase + 12)
        b.thumb(kThumbNop);
        b.word(0);        // literal at kBase + 16
        b.thumb(0x200A);  // case at kBase + 20: entry 2
        b.thumb(kThumbBxLr);
        b.thumb(0x2000);  // default at kBase + 24
        b.thumb(kThumbBxLr);
        const uint32_t table = b.here() + (odd ? 1 : 0);
        b.patch_word(kBase + 16, table);
        if (odd) b.bytes.push_back(0);
        for (int i = 0; i < 2; ++i) {
            b.bytes.push_back(2);
            b.bytes.push_back(0);
        }
        auto finder = run_finder(b, {seed(kBase, true)});
        EXPECT_EQ(finder->jump_tables().size(), odd ? 0u : 1u) << (odd ? "odd" : "even");
        const FoundFunction* f = finder->find_function(kBase, true);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->extra_ranges.empty(), odd);
    }
}

}  // namespace
