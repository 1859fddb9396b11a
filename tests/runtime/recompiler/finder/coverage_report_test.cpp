// The coverage report: code, data and unknown bytes of one image.
#include "runtime/recompiler/finder/coverage_report.h"

#include <gtest/gtest.h>

#include "finder_run.h"

namespace {

constexpr uint32_t kBase = 0x08000000;
constexpr uint32_t kIwram = 0x03000000;

TEST(FinderCoverage, CodeWinsOverDataAndOtherImagesDoNotCount) {
    // ROM: 3 nops and bx lr (16 bytes of code), then 48 bytes nobody reaches.
    // The code loads an IWRAM address and jumps there.
    ImageBuilder rom;
    rom.arm(0xE59F0004);  // ldr r0, [pc, #4]
    rom.arm(kArmNop);
    rom.arm(0xE12FFF10);  // bx r0
    rom.word(kIwram);
    rom.pad_to(kBase + 64);
    ImageBuilder iwram(kIwram);
    iwram.arm(kArmNop);
    iwram.arm(kArmBxLr);

    CodeFinder finder(rom.bytes.data(), rom.bytes.size(), kBase);
    finder.add_image(CodeImage{iwram.bytes.data(), iwram.bytes.size(), kIwram});
    finder.add_seed(seed(kBase, false));
    finder.run(1u << 20);
    ASSERT_NE(finder.find_function(kIwram, false), nullptr);
    // Data that overlaps code counts as code; the rest of it as data.
    finder.add_data_range(kBase + 8, kBase + 24, "overlapping");
    finder.add_data_range(kBase + 20, kBase + 28, "overlapping too");

    const CoverageReport rom_report = measure_coverage(finder, finder.images()[0]);
    EXPECT_EQ(rom_report.image_bytes, 64u);
    EXPECT_EQ(rom_report.code_bytes, 12u);
    EXPECT_EQ(rom_report.data_bytes, 16u);
    EXPECT_EQ(rom_report.unknown_bytes, 36u);
    EXPECT_EQ(rom_report.arm_functions, 1u);

    const CoverageReport ram_report = measure_coverage(finder, finder.images()[1]);
    EXPECT_EQ(ram_report.code_bytes, 8u);
    EXPECT_EQ(ram_report.data_bytes, 0u);
    EXPECT_EQ(ram_report.arm_functions, 1u);
}

}  // namespace
