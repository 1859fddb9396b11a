// Image access, data ranges, the shared instruction tests and seeds of the
// code finder.
#include <gtest/gtest.h>

#include "armv4t/decoded_instruction.h"
#include "image_builder.h"
#include "runtime/recompiler/finder/code_finder.h"

namespace {

constexpr uint32_t kBase = 0x08000000;

TEST(FinderImage, ReadableAtTheImageEnd) {
    const uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    CodeFinder finder(bytes, sizeof bytes, kBase);
    EXPECT_TRUE(finder.readable(kBase + 4, 4));   // last byte is the image's last
    EXPECT_FALSE(finder.readable(kBase + 5, 4));  // starts three bytes before the end
    EXPECT_TRUE(finder.readable(kBase + 6, 2));
    EXPECT_FALSE(finder.readable(kBase - 1, 2));
    EXPECT_EQ(finder.read_u32(kBase + 4), 0x08070605u);
    EXPECT_EQ(finder.read_u32_or_zero(kBase + 6), 0u);
    EXPECT_TRUE(finder.resolve(kBase + 7).ok);
    EXPECT_FALSE(finder.resolve(kBase + 8).ok);
}

TEST(FinderImage, ExtraImagesAreReadButNotAcross) {
    const uint8_t rom[4] = {0x11, 0x22, 0x33, 0x44};
    const uint8_t ram[4] = {0xAA, 0xBB, 0xCC, 0xDD};
    CodeFinder finder(rom, sizeof rom, kBase);
    finder.add_image(CodeImage{ram, sizeof ram, kBase + 4});  // adjacent
    finder.add_image(CodeImage{ram, sizeof ram, kBase + 2});  // overlapping: ignored
    EXPECT_EQ(finder.images().size(), 2u);
    EXPECT_EQ(finder.read_u32(kBase + 4), 0xDDCCBBAAu);
    EXPECT_FALSE(finder.readable(kBase + 2, 4));  // would straddle the two images
}

TEST(FinderImage, CodeRunChecks) {
    ImageBuilder b;
    b.thumb(kThumbNop);
    b.thumb(kThumbNop);
    b.thumb(kThumbUndefined);  // third instruction undefined
    b.thumb(kThumbNop);
    b.thumb(kThumbNop);
    CodeFinder finder(b.bytes.data(), b.bytes.size(), kBase);
    EXPECT_TRUE(finder.is_code_run(kBase, true, false));
    EXPECT_FALSE(finder.is_code_run(kBase, true, true));
    EXPECT_TRUE(finder.is_code_run(kBase + 6, true, true));     // image ends after 2
    EXPECT_TRUE(finder.is_code_run(kBase + 8, true, true));     // 2 bytes before the end
    EXPECT_FALSE(finder.is_code_run(kBase + 10, true, true));   // at the very end
    EXPECT_FALSE(finder.is_code_run(kBase + 1, true, false));   // odd Thumb
    EXPECT_FALSE(finder.is_code_run(kBase + 2, false, false));  // ARM at 2 mod 4
    finder.add_data_range(kBase + 6, kBase + 8, "data");
    EXPECT_FALSE(finder.is_code_run(kBase + 6, true, false));  // decodes, but is data
}

TEST(FinderImage, Prologues) {
    ImageBuilder b;
    b.arm(kArmNop);
    b.arm(kArmPushR4Lr);  // push at +4: found from kBase
    b.arm(kArmNop);
    b.arm(0xE92D0010);  // stmdb sp!, {r4}: no lr
    b.thumb(kThumbPushLr);
    b.thumb(0xB410);  // push {r4}: no lr
    CodeFinder finder(b.bytes.data(), b.bytes.size(), kBase);
    EXPECT_TRUE(finder.has_arm_prologue(kBase));
    EXPECT_TRUE(finder.has_arm_prologue(kBase + 4));
    EXPECT_FALSE(finder.has_arm_prologue(kBase + 8));
    EXPECT_FALSE(finder.has_arm_prologue(kBase - 8));  // one further away
    EXPECT_TRUE(finder.has_thumb_prologue(kBase + 16));
    EXPECT_FALSE(finder.has_thumb_prologue(kBase + 18));
}

TEST(FinderImage, MayWriteRegister) {
    struct Case {
        const char* text;
        armv4t::DecodedInstruction insn;
        uint16_t written;  // mask over r0-r15
    };
    const Case cases[] = {
        {"ldr r0, [r1, #4]!", armv4t::decode_arm(0xE5B10004, 0), 0x0003},
        {"str r0, [r1], #4", armv4t::decode_arm(0xE4810004, 0), 0x0002},
        {"bl", armv4t::decode_arm(0xEB000000, 0), 0xFFFF},
        {"swi", armv4t::decode_arm(0xEF000000, 0), 0xFFFF},
        {"cmp r0, #1", armv4t::decode_arm(0xE3500001, 0), 0x0000},
        {"bx r0", armv4t::decode_arm(0xE12FFF10, 0), 0x0000},
        {"ldmia r2!, {r4, r5}", armv4t::decode_arm(0xE8B20030, 0), 0x0034},
        {"stmdb sp!, {r4, lr}", armv4t::decode_arm(kArmPushR4Lr, 0), 0x2000},
        {"umull r0, r1, r2, r3", armv4t::decode_arm(0xE0810392, 0), 0x0003},
        {"thumb bl.hi", armv4t::decode_thumb(0xF000, 0), 0xFFFF},
        {"thumb pop {pc}", armv4t::decode_thumb(kThumbPopPc, 0), 0xA000},
        {"mov r5, #1", armv4t::decode_arm(0xE3A05001, 0), 0x0020},
    };
    for (const Case& c : cases) {
        uint16_t got = 0;
        for (unsigned r = 0; r < 16; ++r) {
            if (may_write_register(c.insn, r)) got = static_cast<uint16_t>(got | (1u << r));
        }
        EXPECT_EQ(got, c.written) << c.text;
    }
}

TEST(FinderImage, DataRangesKeepOverlapsAndListOrder) {
    const uint8_t bytes[64] = {};
    CodeFinder finder(bytes, sizeof bytes, kBase);
    finder.add_data_range(kBase + 8, kBase + 16, "first");
    finder.add_data_range(kBase + 4, kBase + 12, "second");
    finder.add_data_range(kBase + 8, kBase + 16, "first");
    EXPECT_EQ(finder.data_ranges().size(), 3u);
    EXPECT_TRUE(finder.in_data_range(kBase + 4));
    EXPECT_TRUE(finder.in_data_range(kBase + 15));
    EXPECT_FALSE(finder.in_data_range(kBase + 16));
    EXPECT_FALSE(finder.in_data_range(kBase + 3));
    ASSERT_NE(finder.find_data_range(kBase + 9), nullptr);
    EXPECT_EQ(finder.find_data_range(kBase + 9)->name, "first");
    EXPECT_EQ(finder.find_data_range(kBase + 5)->name, "second");
}

TEST(FinderImage, SeedsAndConflictNotes) {
    const uint8_t bytes[64] = {};
    CodeFinder finder(bytes, sizeof bytes, kBase);
    FinderFunction declared{kBase + 8, 1, "inner", 0, 0, 1};
    finder.add_seed(declared);
    finder.add_seed(declared);
    EXPECT_EQ(finder.seeds().size(), 2u);
    FoundFunction f;
    f.address = kBase + 8;
    f.thumb = 1;
    EXPECT_TRUE(finder.is_declared(f));
    f.thumb = 0;
    EXPECT_FALSE(finder.is_declared(f));

    // A seed inside data is noted before anything is analysed.
    finder.add_data_range(kBase + 32, kBase + 40, "table");
    finder.add_seed(FinderFunction{kBase + 36, 0, "in_table", 0, 0, 0});
    finder.run(16);
    // The seed note comes first; the walks that then meet the range add
    // their own "branch" notes.
    ASSERT_FALSE(finder.conflict_notes().empty());
    const ConflictNote& n = finder.conflict_notes()[0];
    EXPECT_EQ(n.address, kBase + 36);
    EXPECT_EQ(n.value, 0u);
    EXPECT_EQ(n.name, "in_table");
    EXPECT_EQ(n.reason, "seed");
    EXPECT_EQ(n.range_start, kBase + 32);
    EXPECT_EQ(n.range_end, kBase + 40);
    EXPECT_EQ(n.range_name, "table");
}

TEST(FinderImage, ThumbCallbackCandidates) {
    ImageBuilder b;
    const uint32_t good = b.thumb(0xB510);  // push {r4, lr}
    for (int i = 0; i < 5; ++i) b.thumb(kThumbNop);
    const uint32_t bad = b.thumb(0xB510);
    b.thumb(kThumbNop);
    b.thumb(kThumbUndefined);  // third instruction
    for (int i = 0; i < 3; ++i) b.thumb(kThumbNop);
    CodeFinder finder(b.bytes.data(), b.bytes.size(), kBase);
    finder.consider_callback(good + 1);
    finder.consider_callback(good);  // the same function: queued once
    finder.consider_callback(bad + 1);
    finder.add_seed(FinderFunction{kBase + 2, 1, "", 0, 0, 0});  // something to run
    finder.run(1024);
    int at_good = 0, at_bad = 0;
    for (const FoundFunction& f : finder.functions()) {
        at_good += f.address == good && f.thumb;
        at_bad += f.address == bad && f.thumb;
    }
    // Callback candidates wait for a function whose analysis hands them on;
    // the seed's analysis does.
    EXPECT_EQ(at_good, 1);
    EXPECT_EQ(at_bad, 0);
}

}  // namespace
