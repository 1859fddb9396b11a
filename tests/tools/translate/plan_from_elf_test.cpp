// Plans made from an ELF's records (built here, no file needed): which
// stretches are code and in which state, code copied into RAM, refusals of
// images that are shorter than the ELF says, and RAM blocks named on the
// command line.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "plan_sources.h"

namespace {

using translate::ElfInfo;
using translate::MappingKind;

struct Cartridge {
    std::vector<uint8_t> bytes;
    ElfInfo elf;
    explicit Cartridge(const std::vector<uint32_t>& words) {
        for (uint32_t w : words) {
            for (int i = 0; i < 4; ++i) bytes.push_back((w >> (8 * i)) & 0xFF);
        }
        elf.sections.push_back(
            {".text", 0x08000000u, 0x08000000u, static_cast<uint32_t>(bytes.size()), true});
    }
    translate::CodeImageBytes image() const { return {bytes.data(), bytes.size(), 0x08000000u}; }
    translate::ImagePlan plan() const {
        return translate::plan_from_elf(image(), elf, false, "t.elf");
    }
};

TEST(PlanFromElf, DataThatCodeRunsIntoIsCodeButPaddedPoolsStayData) {
    Cartridge c({0xE24F6004u,    // 00 sub r6, pc, #4
                 0xE08F5312u,    // 04 .word: add r5, pc, r2, lsl r3 (runs)
                 0xE12FFF1Eu,    // 08 bx lr
                 0xE1A00000u,    // 0C nop (padding)
                 0x03000000u});  // 10 literal pool
    c.elf.mapping = {{0x08000000u, MappingKind::Arm},
                     {0x08000004u, MappingKind::Data},
                     {0x08000008u, MappingKind::Arm},
                     {0x08000010u, MappingKind::Data}};
    const translate::ImagePlan plan = c.plan();
    ASSERT_EQ(plan.runs.size(), 1u);
    EXPECT_EQ(plan.runs[0].start, 0x08000000u);
    EXPECT_EQ(plan.runs[0].end, 0x08000010u) << "the .word joins the code around it";
    ASSERT_EQ(plan.data_ranges.size(), 1u);
    EXPECT_EQ(plan.data_ranges[0].start, 0x08000010u);
}

TEST(PlanFromElf, SectionsCopiedIntoRamBecomeRamRuns) {
    Cartridge c({0xE12FFF1Eu, 0xE3A00001u, 0xE12FFF1Eu});
    c.elf.sections[0].size = 4;
    c.elf.sections.insert(c.elf.sections.begin(), {".iwram", 0x03000000u, 0x08000004u, 8, true});
    // Sorted by address, as the reader gives them.
    c.elf.mapping = {{0x03000000u, MappingKind::Arm}, {0x08000000u, MappingKind::Arm}};
    const translate::ImagePlan plan = c.plan();
    ASSERT_EQ(plan.runs.size(), 2u);
    EXPECT_TRUE(plan.runs[0].ram);
    EXPECT_EQ(plan.runs[0].start, 0x03000000u);
    EXPECT_EQ(plan.runs[0].load, 0x08000004u);
    EXPECT_FALSE(plan.runs[1].ram);
}

TEST(PlanFromElf, RefusesAnImageShorterThanItsElf) {
    Cartridge c({0xE12FFF1Eu});
    c.elf.sections[0].size = 0x100;
    try {
        c.plan();
        FAIL() << "accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("truncated"), std::string::npos) << e.what();
    }
}

TEST(PlanFromElf, RamBlocksByNameOrAddress) {
    Cartridge c({0xE1A0C002u, 0xE4C03001u, 0xE12FFF1Eu, 0xE12FFF1Eu});
    c.elf.mapping = {{0x08000000u, MappingKind::Arm}};
    c.elf.addresses = {{"routine", 0x08000000u}, {"routine_end", 0x0800000Cu}};
    translate::ImagePlan plan = c.plan();
    translate::add_ram_block(plan, &c.elf, "routine:routine_end");
    ASSERT_EQ(plan.runs.size(), 2u);
    const translate::CodeRun& ram = plan.runs[0].ram ? plan.runs[0] : plan.runs[1];
    EXPECT_TRUE(ram.ram);
    EXPECT_EQ(ram.end - ram.start, 12u);

    const char* const bad[] = {"routine", "routine:nowhere", "08000100:08000104",
                               "routine:08000012", "08000008:08000004"};
    for (const char* spec : bad) {
        EXPECT_THROW(translate::add_ram_block(plan, &c.elf, spec), std::runtime_error) << spec;
    }
}

}  // namespace
