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

    // Back to the saved point on the same machine.
    std::string error;
    ASSERT_TRUE(read_snapshot(start.data(), start.size(), m.context(), &error)) << error;
    m.run_frames(4);
    EXPECT_EQ(straight, m.save());

    // And on a freshly built console that never ran.
    m.boot();
    ASSERT_TRUE(read_snapshot(start.data(), start.size(), m.context(), &error)) << error;
    m.run_frames(4);
    EXPECT_EQ(straight, m.save());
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
    EXPECT_EQ(straight, m.save());
}

}  // namespace
}  // namespace savestate_test
