// Yield poll limits read from the environment, the present-in-place unwinds
// and the host-stack guard.
#include "runtime/core/yield_poll.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "gba/image/bios_image.h"
#include "machine_fixture.h"
#include "runtime/core/cpu_continuation.h"
#include "runtime/core/dispatch.h"
#include "runtime/core/guest_cpu.h"
#include "runtime/core/memory_entry.h"
#include "runtime/core/pending_services.h"
#include "runtime/core/runtime_clock.h"
#include "runtime/core/yield_hooks.h"
#include "thread_stack.h"

namespace {

struct LimitCase {
    const char* variable;
    const char* value;
    size_t expected;
};

TEST(YieldPollLimits, EnvironmentValuesAndTheirRanges) {
    const LimitCase cases[] = {
        {"GBAOSTREL_PRESENT_IN_PLACE_CALL_DEPTH", "0", 512},
        {"GBAOSTREL_PRESENT_IN_PLACE_CALL_DEPTH", "1024", 512},
        {"GBAOSTREL_PRESENT_IN_PLACE_CALL_DEPTH", "0x10", 16},
        {"GBAOSTREL_PRESENT_IN_PLACE_CALL_DEPTH", "1023", 1023},
        {"GBAOSTREL_PRESENT_IN_PLACE_STACK_KB", "63", 1048576},
        {"GBAOSTREL_PRESENT_IN_PLACE_STACK_KB", "65536", size_t{65536} * 1024},
        {"GBAOSTREL_PRESENT_IN_PLACE_STACK_KB", "0100", 64 * 1024},
    };
    for (const auto& c : cases) {
        // Each limit is read once per process: check it in a child.
        EXPECT_EXIT(
            {
                setenv(c.variable, c.value, 1);
                const bool depth = std::strstr(c.variable, "DEPTH") != nullptr;
                const size_t got = depth ? runtime_present_in_place_depth_limit()
                                         : runtime_present_in_place_stack_budget();
                std::exit(got == c.expected ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "")
            << c.variable << "=" << c.value;
    }
}

class PresentInPlace : public ::testing::Test {
protected:
    void SetUp() override {
        runtime_execution_context_reset();
        g_cpu.cpsr = 0x1F;
        g_runtime_last_yield_vblank = g_runtime_vblank_count;
    }
    void TearDown() override { runtime_set_present_hook({}); }
};

TEST_F(PresentInPlace, DeepGuestCallChainsUnwindAfterTheHook) {
    int calls = 0;
    runtime_set_present_hook([&] {
        ++calls;
        return false;
    });
    for (uint32_t i = 0; i < runtime_present_in_place_depth_limit(); ++i) {
        runtime_call_push_return(0x08000000 + 4 * i);
    }
    g_runtime_vblank_count += 1;
    testing::internal::CaptureStderr();
    EXPECT_EQ(runtime_should_yield(), 1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(calls, 1);
    EXPECT_NE(err.find("present-in-place call-depth unwind depth=512 limit=512 count=1"),
              std::string::npos)
        << err;
}

TEST_F(PresentInPlace, UnwindRequestsCountOnlyInsideTheHook) {
    runtime_request_present_unwind();
    EXPECT_EQ(g_runtime_present_unwind, 0);
    runtime_set_present_hook([] {
        runtime_request_present_unwind();
        return false;
    });
    g_runtime_vblank_count += 1;
    EXPECT_EQ(runtime_should_yield(), 1);
    EXPECT_EQ(g_runtime_present_unwind, 0) << "consumed by the poll";
    EXPECT_EQ(runtime_should_yield(), 0);
}

TEST_F(PresentInPlace, AnOverdueFrameInsideAHandlerGoesBackToTheIrqEntryOnce) {
    int calls = 0;
    runtime_set_present_hook([&] {
        ++calls;
        return false;
    });
    g_cpu.cpsr = 0x92;  // IRQ mode, as a handler runs
    g_runtime_irq_depth = 1;
    g_runtime_vblank_count += 1;
    EXPECT_EQ(runtime_should_yield(), 0) << "a handler that spans one frame start runs on";
    g_runtime_vblank_count += 1;
    EXPECT_EQ(runtime_should_yield(), 1) << "a whole frame later it goes back to the IRQ entry";
    EXPECT_EQ(runtime_should_yield(), 0) << "once per frame";
    EXPECT_EQ(calls, 0) << "the hook is the IRQ entry's to call, between handler steps";
    g_runtime_frames_from_handler = 1;  // the IRQ entry showed that frame
    g_runtime_last_yield_vblank = g_runtime_vblank_count;
    EXPECT_EQ(runtime_should_yield(), 0) << "a frame already handled is not handed back";
    g_runtime_vblank_count += 1;
    EXPECT_EQ(runtime_should_yield(), 1) << "while frames are shown from the handler, each one";
    g_runtime_frames_from_handler = 0;
    g_runtime_irq_depth = 0;
}

TEST(HostStackGuard, PollUnwindsNearTheStackEnd) {
    std::string err;
    uint8_t first = 0, gate_clear = 0, unguarded = 1;
    std::thread t([&] {
        g_runtime_last_yield_vblank = g_runtime_vblank_count;
        unguarded = runtime_should_yield();
        const size_t size = this_thread_stack_size();
        // Reserve all but the top 1 KiB: the poll's frame lies below the limit.
        host_stack_guard_init(size - 1024);
        testing::internal::CaptureStderr();
        first = runtime_should_yield();
        gate_clear = runtime_should_yield_gate_clear();
        err = testing::internal::GetCapturedStderr();
        host_stack_guard_init(0);
    });
    t.join();
    EXPECT_EQ(unguarded, 0) << "other threads that never set a guard run without one";
    EXPECT_EQ(first, 1);
    EXPECT_EQ(gate_clear, 1) << "the poll with the gate clear keeps the guard";
    EXPECT_NE(err.find("runtime: host-stack guard unwind count=1 pc=0x00000000\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("runtime: host-stack guard unwind count=2 pc=0x00000000\n"),
              std::string::npos)
        << err;
}

// With the gate clear the poll's other tests answer nothing: the poll that
// skips them must answer as the full one and leave the BIOS latch as it does
// (the prefetched opcode of BIOS code, untouched elsewhere).
class GateClearPoll : public ActiveMachine {};

TEST_F(GateClearPoll, AnswersAndLatchesAsTheFullPoll) {
    static gba::GbaBiosImage bios;
    bios.loaded = 1;
    for (int i = 0; i < 16384; ++i) bios.bytes[i] = static_cast<uint8_t>(i * 5 + 3);
    console_->set_bios(&bios);
    g_runtime_last_yield_vblank = g_runtime_vblank_count;
    runtime_should_yield();  // reads the switches: from here the gate may clear
    struct Case {
        uint32_t pc;
        uint32_t cpsr;
        uint32_t irq_depth;
    };
    const Case cases[] = {
        {0x00000100u, 0x1F, 0},  // ARM BIOS code
        {0x00000102u, 0x3F, 0},  // Thumb BIOS code
        {0x00003FFEu, 0x3F, 0},  // the BIOS's last halfword
        {0x00000180u, 0x92, 1},  // an interrupt handler's BIOS code
        {0x08000000u, 0x1F, 0},  // past the BIOS: no latch
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pc);
        g_cpu.R[15] = c.pc;
        g_cpu.cpsr = c.cpsr;
        g_runtime_irq_depth = c.irq_depth;
        runtime_poll_gate_refresh();
        ASSERT_EQ(g_runtime_poll_gate, 0u);
        bus().bios_latch = 0xDEADBEEF;
        const uint8_t full = runtime_should_yield();
        const uint32_t full_latch = bus().bios_latch;
        EXPECT_EQ(g_runtime_poll_gate, 0u);
        bus().bios_latch = 0xDEADBEEF;
        EXPECT_EQ(runtime_should_yield_gate_clear(), full);
        EXPECT_EQ(bus().bios_latch, full_latch);
        EXPECT_EQ(g_runtime_poll_gate, 0u);
        if (c.pc <= 0x3FFF) {
            EXPECT_NE(full_latch, 0xDEADBEEFu) << "BIOS code sets the latch";
        }
    }
    g_runtime_irq_depth = 0;
    console_->set_bios(nullptr);
}

// Stands for one nested interrupt entry: a host frame of a few KiB and a
// poll, recursing until the poll asks to unwind. Returns the nesting reached.
__attribute__((noinline)) uint32_t nest_until_unwound(uint32_t depth) {
    char frame[4096];
    frame[0] = 1;
    if (runtime_should_yield() != 0) return depth;
    const uint32_t reached = nest_until_unwound(depth + 1);
    asm volatile("" : : "r"(frame) : "memory");  // keeps the frame alive across the call
    return reached;
}

TEST(HostStackGuardDeathTest, MainThreadNestingUnwindsInsteadOfOverflowing) {
    // Run in a child: without the guard on the main thread the recursion
    // runs off the stack and the child dies by SIGSEGV instead of exiting.
    EXPECT_EXIT(
        {
            g_runtime_last_yield_vblank = g_runtime_vblank_count;
            g_runtime_irq_depth = 1;
            const uint32_t reached = nest_until_unwound(0);
            g_runtime_irq_depth = 0;
            std::fprintf(stderr, "unwound at nesting %u\n", reached);
            std::exit(reached > 16 ? 0 : 1);
        },
        testing::ExitedWithCode(0),
        "runtime: host-stack guard unwind count=1 pc=0x[0-9A-F]{8} \\(nested\\)\n(.|\n)*unwound at "
        "nesting");
}

}  // namespace
