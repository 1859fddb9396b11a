// Frame pacer periods and catch-up, native PC hook registry.
#include "runtime/core/runtime_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "runtime/core/frame_pacer.h"

namespace {

// Checks the frame pacer's deadline arithmetic and, separately, the rules of the native PC hook
// registry. The pacer tests run against the real clock, so they mostly assert bounds rather than
// exact deadlines. The registry is shared by the whole process, and its one test builds up state
// step by step, so the order of its calls matters.
TEST(FramePacer, PeriodsFromFramesPerSecond) {
    FramePacer p;
    // A rate of zero or below falls back to the period of the first row. 60 frames per second
    // gives 16666666.67 ns, so the period must be rounded, not cut off.
    const std::pair<double, int64_t> cases[] = {
        {59.72750056960583, 16742706}, {0, 16742706}, {-1, 16742706}, {60, 16666667}};
    for (const auto& [fps, period] : cases) {
        p.init(fps);
        EXPECT_EQ(p.period_ns, period) << fps;
        EXPECT_EQ(p.unthrottled, 0);
    }
}

TEST(FramePacer, OnTimeLateAndUnthrottled) {
    FramePacer p;
    p.init(1000.0);  // 1 ms period keeps the test short
    const int64_t deadline = p.deadline_ns;
    p.pace(1);
    EXPECT_GE(FramePacer::now_ns(), deadline);
    // The scheduler may wake the test late, so a re-based deadline also passes as long as the
    // clock has not gone beyond it.
    EXPECT_TRUE(p.deadline_ns == deadline + p.period_ns || p.deadline_ns > FramePacer::now_ns() - 1)
        << "advanced by a period, or re-based after a late wake";

    // At 1 ms a period, one frame makes up 1 of the 40 ms, which leaves the deadline far behind
    // and forces the re-base.
    p.deadline_ns = FramePacer::now_ns() - 40000000;  // 40 ms late
    const int64_t before = FramePacer::now_ns();
    p.pace(1);
    EXPECT_GE(p.deadline_ns, before + p.period_ns) << "re-based to now + period, no wait";

    p.reset_deadline();
    const int64_t base = p.deadline_ns;
    p.unthrottled = 1;
    p.pace(20);
    EXPECT_LE(p.deadline_ns, FramePacer::now_ns());
    EXPECT_LT(p.deadline_ns, base);
}

TEST(FramePacer, CatchUpIsLimitedToFifteenPeriods) {
    FramePacer p;
    p.init(1000.0);
    // The start is 19.5 ms behind. Fifteen periods leave it 4.5 ms behind, so the re-base lands
    // about 20.5 ms after the start, beyond the 15 ms bound.
    p.deadline_ns = FramePacer::now_ns() - 20 * p.period_ns + p.period_ns / 2;
    const int64_t start = p.deadline_ns;
    p.pace(20);  // adds 15 periods, still more than a period late: re-based
    EXPECT_GE(p.deadline_ns, start + 15 * p.period_ns);
}

int g_calls = 0;
int take_hook(uint32_t, uint32_t, GuestCpuState* s) {
    ++g_calls;
    s->R[0] = 42;
    return 1;
}
// Changes registers before declining, so the test can see that a declined call is rolled back.
int decline_hook(uint32_t, uint32_t, GuestCpuState* s) {
    ++g_calls;
    s->R[1] = 99;
    s->cpsr = 0;
    return 0;
}

TEST(NativePcHooks, RegistryRulesAndInvocation) {
    EXPECT_EQ(native_pc_hook_register("odd", 0x08000101, 1, take_hook), 0);
    EXPECT_EQ(native_pc_hook_register("arm", 0x08000102, 0, take_hook), 0);
    EXPECT_EQ(native_pc_hook_register("", 0x08000100, 1, take_hook), 0);
    EXPECT_EQ(native_pc_hook_register("x", 0x08000100, 2, take_hook), 0);
    // Both hooks share one address. This one is registered first but enabled last, and is still
    // expected to run first, so registration order decides.
    ASSERT_EQ(native_pc_hook_register("decline", 0x08000100, 1, decline_hook), 1);
    ASSERT_EQ(native_pc_hook_register("take", 0x08000100, 1, take_hook), 1);
    EXPECT_EQ(native_pc_hook_register("take", 0x08000100, 1, take_hook), 1) << "identical";

    GuestCpuState state{};
    state.cpsr = 0x3F;
    EXPECT_EQ(native_pc_hooks_invoke(0x08000100, 1, &state), 0) << "nothing enabled";
    EXPECT_EQ(native_pc_hooks_enable("take", 1), 1);
    // Enabling again succeeds but must not count twice, as one disable for each hook has to bring
    // the count back to 0.
    EXPECT_EQ(native_pc_hooks_enable("take", 1), 1);
    EXPECT_EQ(native_pc_hooks_enable("decline", 1), 1);
    EXPECT_EQ(native_pc_hook_enabled("take"), 1);
    EXPECT_EQ(native_pc_hooks_enable("absent", 1), 0);

    g_calls = 0;
    const uint64_t hits = native_pc_hooks_hit_count();
    // Bit 0 of the address is ignored here, although registration refuses an odd address.
    EXPECT_EQ(native_pc_hooks_invoke(0x08000101, 1, &state), 1);
    EXPECT_EQ(g_calls, 2) << "the declining hook ran first";
    EXPECT_EQ(state.R[1], 0u) << "its changes were undone";
    EXPECT_EQ(state.cpsr, 0x3Fu);
    EXPECT_EQ(state.R[0], 42u);
    EXPECT_EQ(native_pc_hooks_hit_count(), hits + 1);
    EXPECT_EQ(native_pc_hooks_invoke(0x08000100, 0, &state), 0) << "wrong state";

    EXPECT_EQ(native_pc_hooks_enable("take", 0), 1);
    EXPECT_EQ(native_pc_hooks_enable("decline", 0), 1);
    EXPECT_EQ(native_pc_hooks_invoke(0x08000100, 1, &state), 0) << "enabled count back at 0";

    native_pc_hooks_enable("take", 1);
    native_pc_hooks_disable_all();
    EXPECT_EQ(native_pc_hook_enabled("take"), 0);

    // The table holds 32 entries: 30 more fit, the 33rd does not.
    static char names[32][8];
    // The two hooks above keep their entries even when disabled. The expected 30 holds only while
    // nothing else in the process has registered hooks.
    int added = 0;
    for (int i = 0; i < 32; ++i) {
        std::snprintf(names[i], sizeof names[i], "h%d", i);
        added += native_pc_hook_register(names[i], 0x08001000 + 4 * i, 0, take_hook);
    }
    EXPECT_EQ(added, 30);
}

}  // namespace
