// A cartridge with no translated code gives the same machine state at every
// vertical blank through the interpreter bridge as through forced
// interpretation (same instructions, same cycles, same interrupts).
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "exec_machine.h"

namespace {

// One row of the suite: the cartridge's file name without folder or extension, how the machine
// boots, and the frame count given to both runs.
struct Case {
    const char* cartridge;
    exec_test::Boot boot;
    uint64_t frames;
};

class Equivalence : public ::testing::TestWithParam<Case> {};

TEST_P(Equivalence, BridgeAndForcedInterpretationAgreeFrameByFrame) {
    const std::string dir = std::string(GBAOSTREL_BUILD_DIR) + "/testroms/";
    const std::string bios = dir + "bios/ostrel_bios.bin";
    const std::string rom = dir + GetParam().cartridge + ".gba";
    // Unbuilt images skip the test instead of failing it.
    if (access(bios.c_str(), R_OK) != 0 || access(rom.c_str(), R_OK) != 0) {
        GTEST_SKIP() << "our BIOS and cartridges are not built";
    }
    exec_test::ExecMachine machine(exec_test::read_file(rom), bios);
    testing::internal::CaptureStderr();
    machine.boot(GetParam().boot);
    const exec_test::RunResult bridged = machine.run(exec_test::CpuMode::Bridge, GetParam().frames);
    // Both runs share one machine, so it is booted again the same way; otherwise the second run
    // would start from the state the first one left.
    machine.boot(GetParam().boot);
    const exec_test::RunResult forced = machine.run(exec_test::CpuMode::Interp, GetParam().frames);
    testing::internal::GetCapturedStderr();
    // With no digests the loop below would compare nothing and the test would pass.
    ASSERT_FALSE(bridged.frame_digests.empty());
    EXPECT_EQ(bridged.self_branch, forced.self_branch);
    ASSERT_EQ(bridged.frame_digests.size(), forced.frame_digests.size());
    for (size_t i = 0; i < bridged.frame_digests.size(); ++i) {
        // Stops at the first differing frame, so the message names where the runs part.
        ASSERT_EQ(bridged.frame_digests[i], forced.frame_digests[i]) << "frame " << i;
    }
}

// The cartridge name becomes the test's name, so each row needs a different one, made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(OurCartridges, Equivalence,
                         ::testing::Values(Case{"bios_intr", exec_test::Boot::Bios, 120},
                                           Case{"bios_calls", exec_test::Boot::Bios, 60},
                                           Case{"cpu_interwork", exec_test::Boot::Direct, 10}),
                         [](const auto& info) { return std::string(info.param.cartridge); });

}  // namespace
