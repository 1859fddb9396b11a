// Where a top-level bridge run hands over to translated code: at the first
// instruction boundary (other than its entry) whose pc and state have an
// entry in the dispatch table, whether it gets there by falling through or
// by a jump, inside or outside the run of addresses it last asked about; or
// at its stop, falling through onto it.
// This program links its own game table.
#include <gtest/gtest.h>

#include <initializer_list>

#include "../exceptions/exec_fixture.h"
#include "runtime/bridge/dispatch_miss_log.h"
#include "runtime/core/dispatch_tables.h"
#include "runtime/core/pending_services.h"

namespace {
void translated() {}
}  // namespace

extern "C" {
const NativeDispatchEntry g_runtime_game_dispatch_table[] = {
    {0x03000010, 1, 0, translated},  // Thumb code at 0x03000010
    {0x03000020, 0, 0, translated},  // ARM only: Thumb code there has none
    {0x03000040, 1, 0, translated},
};
const uint32_t g_runtime_game_dispatch_count = 3;
}

namespace {

class NativeAhead : public ExecMachineTest {
protected:
    void SetUp() override {
        ExecMachineTest::SetUp();
        miss_log_reset();
        g_cpu.cpsr = 0x3F;         // System, Thumb
        g_cpu.R[14] = 0x03000101;  // the fallback stop, never reached here
    }
    static void thumb_code(uint32_t at, std::initializer_list<uint16_t> code) {
        for (uint16_t h : code) {
            bus_write_u16(at, h);
            at += 2;
        }
    }
    // Bridges from `entry` at top level (as a miss or the force-interpretation
    // hook enters it) and returns where it left.
    static uint32_t bridge_from(uint32_t entry) {
        testing::internal::CaptureStderr();
        runtime_interp_bridge(entry, 1, 0, 0);
        testing::internal::GetCapturedStderr();
        return g_cpu.R[15];
    }
};

constexpr uint16_t kAdds1 = 0x3001;  // adds r0, #1
constexpr uint16_t kNop = 0x46C0;    // mov r8, r8

TEST_F(NativeAhead, TopLevelRunLeavesAtTheFirstBoundaryWithNativeCode) {
    struct Case {
        const char* what;
        uint32_t entry;
        std::initializer_list<uint16_t> code;  // at 0x03000000
        uint32_t leaves_at;
        uint32_t r0;               // adds run
        uint32_t lr = 0x03000101;  // the fallback stop
    } const cases[] = {
        {"falls through into the entry",
         0x03000008,
         {0, 0, 0, 0, kAdds1, kAdds1, kAdds1, kAdds1},
         0x03000010,
         4},
        {"falls through onto the fallback stop before it",
         0x03000000,
         {kAdds1, kAdds1, kAdds1, kAdds1, kAdds1, kAdds1, kAdds1, kAdds1},
         0x0300000A,
         5,
         0x0300000B},
        {"jumps back inside the run, then falls through",
         0x03000000,
         {0x2000 /* movs r0,#0 */, kAdds1, 0x2803 /* cmp r0,#3 */, 0xD1FC /* bne 0x03000002 */,
          kNop, kNop, kNop, kNop},
         0x03000010,
         3},
        {"jumps straight onto the entry",
         0x03000000,
         {0x2000, 0xE005 /* b 0x03000010 */},
         0x03000010,
         0},
        {"jumps past the entry into code without any, then falls through into the next",
         0x03000000,
         {0x2000, 0xE015 /* b 0x03000030 */},
         0x03000040,
         8},
    };
    thumb_code(0x03000030, {kAdds1, kAdds1, kAdds1, kAdds1, kAdds1, kAdds1, kAdds1, kAdds1});
    for (const Case& c : cases) {
        thumb_code(0x03000000, c.code);
        g_cpu.R[0] = 0;
        g_cpu.R[14] = c.lr;
        g_cpu.R[15] = c.entry;
        EXPECT_EQ(bridge_from(c.entry), c.leaves_at) << c.what;
        EXPECT_EQ(g_cpu.R[0], c.r0) << c.what;
    }
}

// The fallback stop inside a run without native code splits it in two (here
// the Thumb run from past 0x03000020 up to 0x03000040, split by a stop at
// 0x0300002E): jumps between the two sides go on, and the bridge leaves
// where the code jumps onto the stop or falls through onto it.
TEST_F(NativeAhead, JumpsAcrossTheStopInsideTheRunGoOnUntilTheStop) {
    struct Case {
        const char* what;
        uint32_t entry;
        std::initializer_list<uint16_t> before;  // at 0x03000022, up to the stop
        std::initializer_list<uint16_t> after;   // at 0x03000030, past the stop
        uint32_t r0;
        uint64_t insns;  // interpreted
    } const cases[] = {
        {"bounces across three times, then jumps onto the stop",
         0x03000022,
         {0x2000 /* movs r0,#0 */, 0xE004 /* b 0x03000030 */, 0x2803 /* cmp r0,#3 */,
          0xD1FC /* bne 0x03000024 */, 0xE000 /* b 0x0300002E */, kNop},
         {kAdds1, 0xE7F8 /* b 0x03000026 */},
         3,
         17},
        {"comes back from the far side, then falls through onto the stop",
         0x03000022,
         {0x2000, 0xE004 /* b 0x03000030 */, kAdds1, kAdds1, kAdds1, kAdds1},
         {kAdds1, 0xE7F8 /* b 0x03000026 */},
         5,
         8},
        {"jumps onto the stop from the far side",
         0x03000022,
         {0x2000, 0xE004 /* b 0x03000030 */, kNop, kNop, kNop, kNop},
         {kAdds1, 0xE7FC /* b 0x0300002E */},
         1,
         4},
        {"enters on the far side, jumps back and falls through onto the stop",
         0x03000030,
         {kNop, kNop, kAdds1, kAdds1, kAdds1, kAdds1},
         {0x2000, 0xE7F8 /* b 0x03000026 */},
         4,
         6},
    };
    for (const Case& c : cases) {
        // Anything run on the stop or past the code on either side counts.
        thumb_code(0x03000022, {kAdds1, kAdds1, kAdds1, kAdds1, kAdds1, kAdds1, kAdds1, kAdds1,
                                kAdds1, kAdds1, kAdds1, kAdds1, kAdds1, kAdds1, kAdds1});
        thumb_code(0x03000022, c.before);
        thumb_code(0x03000030, c.after);
        g_cpu.R[0] = 0;
        g_cpu.R[14] = 0x0300002F;  // the stop, Thumb
        g_cpu.R[15] = c.entry;
        miss_log_reset();
        EXPECT_EQ(bridge_from(c.entry), 0x0300002Eu) << c.what;
        EXPECT_EQ(g_cpu.R[0], c.r0) << c.what;
        EXPECT_EQ(miss_log_interpreted_insns(), c.insns) << c.what;
    }
}

TEST_F(NativeAhead, AnEntryInTheOtherStateOrAtTheEntryPcIsPassed) {
    // 0x03000010 (entry pc) is not left for; 0x03000020 has ARM code only; the
    // run goes on to 0x03000040.
    thumb_code(0x03000010, {kAdds1, kAdds1, kAdds1, kAdds1, kAdds1, kAdds1, kAdds1, kAdds1});
    thumb_code(0x03000020, {kAdds1, kAdds1, kAdds1, kAdds1, kAdds1, kAdds1, kAdds1, kAdds1});
    thumb_code(0x03000030, {kAdds1, kAdds1, kAdds1, kAdds1, kAdds1, kAdds1, kAdds1, kAdds1});
    g_cpu.R[0] = 0;
    g_cpu.R[15] = 0x03000010;
    EXPECT_EQ(bridge_from(0x03000010), 0x03000040u);
    EXPECT_EQ(g_cpu.R[0], 24u);

    // Back to the entry pc itself by a loop: still not left there.
    thumb_code(0x03000010, {kAdds1, 0x2802 /* cmp r0,#2 */, 0xD1FC /* bne 0x03000010 */, kNop, kNop,
                            kNop, kNop, kNop});
    g_cpu.R[0] = 0;
    g_cpu.R[15] = 0x03000010;
    EXPECT_EQ(bridge_from(0x03000010), 0x03000040u);
    EXPECT_EQ(g_cpu.R[0], 18u) << "two passes of the loop, then 16 adds";
}

TEST_F(NativeAhead, ARunFoundInOneStateDoesNotAnswerForTheOther) {
    // Thumb code passes 0x03000020 (ARM code only there), so the run known
    // to have no Thumb code holds it; a BX into ARM at 0x03000020 hands over
    // there all the same.
    thumb_code(0x0300001E, {kAdds1, kAdds1, 0x4708 /* bx r1 */, kNop});
    g_cpu.R[0] = 0;
    g_cpu.R[1] = 0x03000020;  // ARM
    g_cpu.R[15] = 0x0300001E;
    EXPECT_EQ(bridge_from(0x0300001E), 0x03000020u);
    EXPECT_EQ(g_cpu.cpsr & CPSR_T_BIT, 0u);
    EXPECT_EQ(g_cpu.R[0], 2u);
}

}  // namespace
