// The finder's brake: hostile or random images end in bounded time with a
// consistent report, never a crash.
#include <gtest/gtest.h>

#include <random>

#include "image_builder.h"
#include "runtime/recompiler/finder/code_finder.h"
#include "runtime/recompiler/finder/coverage_report.h"

namespace {

constexpr uint32_t kBase = 0x08000000;

// Every record is sane and the coverage adds up.
void check_consistent(const CodeFinder& finder, const std::vector<uint8_t>& image) {
    for (const FoundFunction& f : finder.functions()) {
        EXPECT_LE(f.address, f.end);
        for (const CodeRange& r : f.extra_ranges) EXPECT_LT(r.start, r.end);
        for (uint32_t e : f.entry_points) {
            EXPECT_TRUE((f.address <= e && e < f.end) ||
                        std::any_of(f.extra_ranges.begin(), f.extra_ranges.end(),
                                    [&](const CodeRange& r) { return r.start <= e && e < r.end; }));
        }
    }
    const CoverageReport report =
        measure_coverage(finder, CodeImage{image.data(), image.size(), kBase});
    EXPECT_EQ(report.code_bytes + report.data_bytes + report.unknown_bytes, image.size());
}

void seed_everywhere(CodeFinder& finder, uint32_t size, uint32_t spacing) {
    for (uint32_t off = 0; off < size; off += spacing) {
        finder.add_seed(FinderFunction{kBase + off, 0, "", 0, 0, 0});
        finder.add_seed(FinderFunction{kBase + off + 2, 1, "", 0, 0, 0});
    }
}

TEST(FinderHostileImages, RandomMegabyte) {
    std::mt19937 rng(12345);
    std::vector<uint8_t> image(1u << 20);
    for (uint8_t& b : image) b = static_cast<uint8_t>(rng());
    CodeFinder finder(image.data(), image.size(), kBase);
    seed_everywhere(finder, static_cast<uint32_t>(image.size()), 0x100);
    finder.run(1u << 20);
    EXPECT_FALSE(finder.functions().empty());
    check_consistent(finder, image);
}

TEST(FinderHostileImages, BranchToSelfEverywhere) {
    for (bool thumb : {false, true}) {
        ImageBuilder b;
        while (b.bytes.size() < (1u << 18)) {
            if (thumb) {
                b.thumb(0xE7FE);  // b .
            } else {
                b.arm(0xEAFFFFFE);  // b .
            }
        }
        CodeFinder finder(b.bytes.data(), b.bytes.size(), kBase);
        for (uint32_t off = 0; off < b.bytes.size(); off += 0x400) {
            finder.add_seed(FinderFunction{kBase + off, thumb, "", 0, 0, 0});
        }
        finder.run(1u << 20);
        // Each seed is one instruction long; nothing else is reached.
        EXPECT_EQ(finder.functions().size(), b.bytes.size() / 0x400);
        for (const FoundFunction& f : finder.functions())
            EXPECT_EQ(f.end, f.address + (thumb ? 2 : 4));
        check_consistent(finder, b.bytes);
    }
}

TEST(FinderHostileImages, JumpTablesPointingOutsideTheImage) {
    // ldr r1, [pc, #8]; ldr r0, [r1, r0, lsl #2]; bx r0; then the literal,
    // then a table whose entries point far outside the image, and one whose
    // literal points outside the image.
    ImageBuilder b;
    b.arm(0xE3500003);  // cmp r0, #3
    b.arm(0x8A000004);  // bhi +16 (to the table: never a case, just a target)
    b.arm(0xE59F1004);  // ldr r1, [pc, #4]
    b.arm(0xE7910100);  // ldr r0, [r1, r0, lsl #2]
    b.arm(0xE12FFF10);  // bx r0
    const uint32_t literal = b.word(0);
    const uint32_t table = b.here();
    b.patch_word(literal, table);
    for (uint32_t v : {0xFFFFFFF0u, 0x00000004u, 0x09FFFFFCu, 0x03000001u}) b.word(v);
    // Second function: the table address itself lies outside the image.
    const uint32_t second = b.arm(0xE59F1004);  // ldr r1, [pc, #4]
    b.arm(0xE7910000);                          // ldr r0, [r1, r0]
    b.arm(0xE12FFF10);                          // bx r0
    b.word(0xFFFFFF00);
    b.arm(kArmBxLr);

    CodeFinder finder(b.bytes.data(), b.bytes.size(), kBase);
    finder.add_seed(FinderFunction{kBase, 0, "", 0, 0, 0});
    finder.add_seed(FinderFunction{second, 0, "", 0, 0, 0});
    finder.run(1u << 20);
    EXPECT_TRUE(finder.jump_tables().empty());
    EXPECT_TRUE(finder.data_ranges().empty());
    check_consistent(finder, b.bytes);
}

TEST(FinderHostileImages, DenseCallsAndTablesAtTheImageEdges) {
    // Every word a BL to the next one, and the last word a BL far past the
    // end: every call target is a function; the walk of each stops at the
    // image end.
    ImageBuilder b;
    while (b.bytes.size() < 0x2000) b.arm(arm_b(b.here(), b.here() + 4, true));
    b.arm(arm_b(b.here(), b.here() + 0x100000, true));
    CodeFinder finder(b.bytes.data(), b.bytes.size(), kBase);
    finder.add_seed(FinderFunction{kBase, 0, "", 0, 0, 0});
    finder.run(0);
    EXPECT_EQ(finder.functions().size(), b.bytes.size() / 4);
    EXPECT_EQ(finder.functions().back().end, kBase + b.bytes.size());
    check_consistent(finder, b.bytes);
}

TEST(FinderHostileImages, InstructionBrakeEndsACallChain) {
    // 64 KiB of calls to the next word: every function walks 4,096
    // instructions, past the per-run instruction brake. The run halts with
    // one message and consistent records.
    ImageBuilder b;
    while (b.bytes.size() < 0x10000) b.arm(arm_b(b.here(), b.here() + 4, true));
    CodeFinder finder(b.bytes.data(), b.bytes.size(), kBase);
    finder.add_seed(FinderFunction{kBase, 0, "", 0, 0, 0});
    testing::internal::CaptureStderr();
    finder.run(1u << 20);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(finder.brake_hit());
    EXPECT_EQ(err.rfind("[finder] instruction budget exhausted at ", 0), 0u) << err;
    EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
    EXPECT_LT(finder.functions().size(), b.bytes.size() / 4);
    check_consistent(finder, b.bytes);
}

TEST(FinderHostileImages, EmptyAndTinyImages) {
    const uint8_t one[1] = {0x70};
    CodeFinder none(nullptr, 0, kBase);
    none.add_seed(FinderFunction{kBase, 1, "", 0, 0, 0});
    none.run(16);
    EXPECT_TRUE(none.functions().empty());
    // One byte: the entry lies in the image but no instruction fits.
    CodeFinder tiny(one, 1, kBase);
    tiny.add_seed(FinderFunction{kBase, 1, "", 0, 0, 0});
    tiny.run(16);
    ASSERT_EQ(tiny.functions().size(), 1u);
    EXPECT_EQ(tiny.functions()[0].end, kBase);
    // An image at the very top of the address space does not wrap.
    std::vector<uint8_t> top(16, 0);
    for (size_t i = 0; i < top.size(); i += 4) {
        top[i] = 0x00;
        top[i + 1] = 0x00;
        top[i + 2] = 0xA0;
        top[i + 3] = 0xE1;  // mov r0, r0
    }
    CodeFinder finder(top.data(), top.size(), 0xFFFFFFF0u);
    finder.add_seed(FinderFunction{0xFFFFFFF0u, 0, "", 0, 0, 0});
    finder.run(16);
    ASSERT_EQ(finder.functions().size(), 1u);
    EXPECT_EQ(finder.functions()[0].end, 0xFFFFFFFCu);  // the last word cannot end a range
}

}  // namespace
