// Register preservation summaries of small Thumb and ARM functions.
#include <gtest/gtest.h>

#include "image_builder.h"
#include "runtime/recompiler/finder/code_finder.h"

namespace {

constexpr uint32_t kBase = 0x08000000;

// A summary packs three fields: validity in bits 0 to 7, the register mask in bits 16 to 31 and
// the caller-stack flag in bits 32 to 39. With the other bits clear, 0x17FFF0001 reads as valid,
// mask 0x7FFF, flag 1.
uint32_t valid(uint64_t s) { return static_cast<uint32_t>(s & 0xFF); }
uint32_t mask(uint64_t s) { return static_cast<uint32_t>(s >> 16) & 0xFFFFu; }
uint32_t writes_caller_stack(uint64_t s) { return static_cast<uint32_t>(s >> 32) & 0xFF; }

TEST(FinderRegisterSummary, Cases) {
    struct Case {
        const char* text;
        std::vector<uint16_t> thumb;
        uint32_t valid;
        uint32_t mask;
        uint32_t writes_caller_stack;
    };
    // A set mask bit n means rn holds its entry value at the return; bit 15 stays clear. Paths are
    // combined by keeping what survives on each: in the last case the beq skips movs r0, #5, but
    // the other path runs it, so bit 0 is lost.
    const Case cases[] = {
        {"push {r4, lr}; mov r4, r0; pop {r4, pc}", {0xB510, 0x1C04, 0xBD10}, 1, 0x7FFF, 0},
        {"leaf: movs r0, #1; bx lr", {0x2001, kThumbBxLr}, 1, 0x7FFE, 0},
        {"ends with bx r3", {0x2001, 0x4718}, 0, 0, 0},
        {"str r0, [sp, #0] before any push", {0x9000, kThumbBxLr}, 1, 0x7FFF, 1},
        {"pop {pc} without push", {kThumbPopPc}, 0, 0, 0},
        {"undefined instruction", {kThumbUndefined}, 0, 0, 0},
        {"conditional early return", {0x2800, 0xD000, 0x2005, kThumbBxLr}, 1, 0x7FFE, 0},
    };
    for (const Case& c : cases) {
        ImageBuilder b;
        for (uint16_t h : c.thumb) b.thumb(h);
        // No seed and no run(): register_summary works straight from the image.
        CodeFinder finder(b.bytes.data(), b.bytes.size(), kBase);
        const uint64_t s = finder.register_summary(kBase, true, 0);
        EXPECT_EQ(valid(s), c.valid) << c.text;
        EXPECT_EQ(mask(s), c.mask) << c.text;
        EXPECT_EQ(writes_caller_stack(s), c.writes_caller_stack) << c.text;
    }
}

TEST(FinderRegisterSummary, CallsUseTheCalleesSummary) {
    // push {lr}; bl callee; pop {pc} / callee: movs r0-r3, #0; bx lr.
    ImageBuilder b;
    b.thumb(kThumbPushLr);
    // Both halves take the address of the first, since the distance counts from there plus 4: 8 -
    // (2 + 4) = 2 bytes, giving a high part of 0 and a low part of 1.
    b.thumb(thumb_bl_hi(kBase + 2, kBase + 8));
    b.thumb(thumb_bl_lo(kBase + 2, kBase + 8));
    b.thumb(kThumbPopPc);
    for (uint16_t h : {0x2000, 0x2100, 0x2200, 0x2300, 0x4770}) b.thumb(static_cast<uint16_t>(h));
    CodeFinder finder(b.bytes.data(), b.bytes.size(), kBase);
    const uint64_t s = finder.register_summary(kBase, true, 0);
    EXPECT_EQ(valid(s), 1u);
    // The callee loses r0 to r3 (0x7FF0). The BL also overwrites lr, and the pop reloads only pc,
    // so bit 14 goes too.
    EXPECT_EQ(mask(s), 0x3FF0u);
    EXPECT_EQ(mask(finder.register_summary(kBase + 8, true, 0)), 0x7FF0u);  // cached
}

TEST(FinderRegisterSummary, RecursionIsInvalid) {
    ImageBuilder b;
    b.thumb(kThumbPushLr);
    b.thumb(thumb_bl_hi(kBase + 2, kBase));
    b.thumb(thumb_bl_lo(kBase + 2, kBase));
    b.thumb(kThumbPopPc);
    CodeFinder finder(b.bytes.data(), b.bytes.size(), kBase);
    // The whole word is zero, not just the valid field.
    EXPECT_EQ(finder.register_summary(kBase, true, 0), 0u);
}

TEST(FinderRegisterSummary, ArmPushPop) {
    ImageBuilder b;
    b.arm(kArmPushR4Lr);
    b.arm(0xE3A04001);  // mov r4, #1
    b.arm(kArmPopR4Pc);
    CodeFinder finder(b.bytes.data(), b.bytes.size(), kBase);
    const uint64_t s = finder.register_summary(kBase, false, 0);
    EXPECT_EQ(valid(s), 1u);
    // r4 is overwritten but reloaded from the stack, and lr is never changed, so r0 to r14 all
    // count as kept.
    EXPECT_EQ(mask(s), 0x7FFFu);
}

}  // namespace
