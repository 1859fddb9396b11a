// A loaded state runs on exactly as the machine it was saved from.
#include <gtest/gtest.h>

#include "savestate_machine.h"

namespace savestate_test {
namespace {

TEST(SavestateDeterminism, LoadedStateRunsLikeTheStraightRun) {
    Machine m;
    m.run_frames(3);
    const std::vector<uint8_t> start = m.save();
    m.run_frames(4);
    const std::vector<uint8_t> straight = m.save();
    ASSERT_NE(start, straight);
    const uint32_t interrupts = m.interrupts();
    EXPECT_GE(interrupts, 6u);

    // Back to the saved point on the same machine.
    std::string error;
    ASSERT_TRUE(read_snapshot(start.data(), start.size(), m.context(), &error)) << error;
    m.run_frames(4);
    EXPECT_EQ("", first_difference(straight, m.save()));
    EXPECT_EQ(interrupts, m.interrupts());

    // And on a freshly built console that never ran.
    m.boot();
    ASSERT_TRUE(read_snapshot(start.data(), start.size(), m.context(), &error)) << error;
    m.run_frames(4);
    EXPECT_EQ("", first_difference(straight, m.save()));
}

TEST(SavestateDeterminism, StateSavedMidFrameResumesTheSame) {
    Machine m;
    m.run_frames(2);
    m.run_steps(12345);
    const std::vector<uint8_t> start = m.save();
    m.run_frames(2);
    const std::vector<uint8_t> straight = m.save();
    m.boot();
    std::string error;
    ASSERT_TRUE(read_snapshot(start.data(), start.size(), m.context(), &error)) << error;
    m.run_frames(2);
    EXPECT_EQ("", first_difference(straight, m.save()));
}

}  // namespace
}  // namespace savestate_test
