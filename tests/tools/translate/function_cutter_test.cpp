// Cutting runs of code into functions: where functions start (run starts,
// seeds, branch and call targets, return addresses) and the BIOS rule for
// ARM calls.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "translation_plan.h"

namespace {

using translate::CodeRun;
using translate::CutFunction;
using translate::ImagePlan;

// Builds a plan with one run that covers all the given code. Thumb entries give their low 16 bits
// and ARM entries all 32, least significant byte first.
struct Fixture {
    std::vector<uint8_t> bytes;
    ImagePlan plan;
    Fixture(uint32_t base, const std::vector<uint32_t>& words, bool thumb, bool bios) {
        for (uint32_t w : words) {
            bytes.push_back(w & 0xFF);
            bytes.push_back((w >> 8) & 0xFF);
            if (!thumb) {
                bytes.push_back((w >> 16) & 0xFF);
                bytes.push_back(w >> 24);
            }
        }
        // Taken only once all bytes are in place, as growing the vector could move its storage.
        plan.image = {bytes.data(), bytes.size(), base};
        plan.bios = bios;
        plan.runs.push_back({base, base + static_cast<uint32_t>(bytes.size()), base, thumb, false});
    }
    std::vector<std::pair<uint32_t, uint32_t>> cut() const {
        std::vector<std::pair<uint32_t, uint32_t>> out;
        for (const CutFunction& f : translate::cut_functions(plan)) out.push_back({f.start, f.end});
        return out;
    }
};

TEST(FunctionCutter, ThumbCallTargetsReturnAddressesAndBranchTargetsStartFunctions) {
    // The call at 02 goes to 0x02 + 4 + 2 * 5 = 0x10, and the branch at 08 to 0x08 + 4 = 0x0C.
    // Nothing refers to 0A or 0E, so they stay in the functions before them.
    const Fixture f(0x08000000u,
                    {0xB500,          // 00 push {lr}
                     0xF000, 0xF805,  // 02 bl 0x08000010
                     0x2001,          // 06 movs r0, #1   (return address)
                     0xE000,          // 08 b 0x0800000C
                     0x2002,          // 0A movs r0, #2
                     0xBD00,          // 0C pop {pc}      (branch target)
                     0x46C0,          // 0E nop
                     0x4770},         // 10 bx lr         (call target)
                    true, false);
    using P = std::pair<uint32_t, uint32_t>;
    EXPECT_EQ(f.cut(), (std::vector<P>{{0x08000000, 0x08000006},
                                       {0x08000006, 0x0800000C},
                                       {0x0800000C, 0x08000010},
                                       {0x08000010, 0x08000012}}));
}

TEST(FunctionCutter, ArmCallInsideTheBiosGoesOnInPlace) {
    const std::vector<uint32_t> code = {
        0xEB000002u,  // 00 bl 0x10
        0xE3A00001u,  // 04 mov r0, #1
        0xEAFFFFFEu,  // 08 b .
        0xE1A00000u,  // 0C nop
        0xE12FFF1Eu,  // 10 bx lr
    };
    using P = std::pair<uint32_t, uint32_t>;
    const Fixture bios(0, code, false, true);
    // The call at 00 does not end its function here, so 04 belongs to it. 08 starts one because it
    // branches to itself, and 0C stays with it.
    EXPECT_EQ(bios.cut(), (std::vector<P>{{0x00, 0x08}, {0x08, 0x10}, {0x10, 0x14}}));
    const Fixture game(0x08000000u, code, false, false);
    // Outside the BIOS the same call makes its return address, 04, a function start.
    EXPECT_EQ(game.cut(), (std::vector<P>{{0x08000000, 0x08000004},
                                          {0x08000004, 0x08000008},
                                          {0x08000008, 0x08000010},
                                          {0x08000010, 0x08000014}}));
}

TEST(FunctionCutter, SeedsNameFunctionsAndTargetsOutsideTheRunsAreIgnored) {
    // The last halfword branches to 0x08000004 + 4 + 0x1FC = 0x08000204, far past the 6-byte run,
    // so it must not create a function.
    Fixture f(0x08000000u, {0xE7FE /* b 0x08000000 + 4 + -4 */, 0x2001, 0xE0FE /* far b */}, true,
              false);
    f.plan.seeds.push_back({0x08000002u, true, "second"});
    // Same address but ARM state, while the run is Thumb; this seed must neither add a function
    // nor replace the name.
    f.plan.seeds.push_back({0x08000002u, false, "other_state"});
    const std::vector<CutFunction> cut = translate::cut_functions(f.plan);
    ASSERT_EQ(cut.size(), 2u);
    EXPECT_EQ(cut[1].start, 0x08000002u);
    EXPECT_EQ(cut[1].symbol, "second");
    EXPECT_EQ(cut[1].end, 0x08000006u);
}

TEST(FunctionCutter, RunLeavingTheImageEndsWhereItsBytesEnd) {
    Fixture f(0x08000000u, {0x2001, 0x2002}, true, false);
    // The run now claims 16 bytes where the image holds 4, so the cut must stop at 0x08000004.
    f.plan.runs[0].end = 0x08000010u;
    const std::vector<CutFunction> cut = translate::cut_functions(f.plan);
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_EQ(cut[0].end, 0x08000004u);
}

}  // namespace
