// The interpreter bridge and forced interpretation on small programs in
// IWRAM: where a bridge run stops in each mode and what it leaves on the
// call-return stack, the miss log's counting, the register exchange and the
// lock-step locality test.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../exceptions/exec_fixture.h"
#include "gba/bus/plain_rom_bytes.h"
#include "gba/image/bios_image.h"
#include "runtime/bridge/dispatch_miss_log.h"
#include "runtime/core/runtime_support.h"
#include "runtime/core/runtime_trace.h"

namespace {

class Bridge : public ExecMachineTest {
protected:
    void SetUp() override {
        ExecMachineTest::SetUp();
        miss_log_reset();
    }
    // Thumb halfwords or ARM words at an IWRAM address.
    void thumb_code(uint32_t at, std::initializer_list<uint16_t> code) {
        for (uint16_t h : code) {
            bus_write_u16(at, h);
            at += 2;
        }
    }
    void arm_code(uint32_t at, std::initializer_list<uint32_t> code) {
        for (uint32_t w : code) {
            bus_write_u32(at, w);
            at += 4;
        }
    }
};

TEST_F(Bridge, TopLevelRunStopsAtTheLinkRegisterItEnteredWith) {
    thumb_code(0x03000000, {0x2005 /* movs r0,#5 */, 0x3001 /* adds r0,#1 */, 0x4770 /* bx lr */});
    g_cpu.cpsr = 0x3F;
    g_cpu.R[14] = 0x03000101;
    testing::internal::CaptureStderr();
    runtime_dispatch(0x03000001);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(g_cpu.R[0], 6u);
    EXPECT_EQ(g_cpu.R[15], 0x03000100u);
    EXPECT_EQ(miss_log_interpreted_insns(), 3u);
    const std::vector<MissListEntry> misses = miss_log_entries();
    ASSERT_EQ(misses.size(), 1u);
    EXPECT_EQ(misses[0].pc, 0x03000000u) << "an odd target is logged under the even address";
    EXPECT_EQ(misses[0].thumb, 1u) << "thumb comes from the CPSR";
    EXPECT_EQ(misses[0].count, 1u);

    g_cpu.R[15] = 0x03000000;
    runtime_dispatch(0x03000000);
    EXPECT_EQ(miss_log_entries()[0].count, 2u);
    EXPECT_EQ(miss_log_distinct_count(), 1u);
}

// A top-level run offered the slice runner's watch goes on past its stop
// while the watch finds nothing changed, each time as the slice runner's
// next dispatch miss would have entered it: the same registers, misses,
// instruction count and cycles as one dispatch per slice, with the slices
// ended in place counted by the watch. Each slice's stop is the LR as that
// slice begins, which the slice before may have changed.
TEST_F(Bridge, ATopLevelRunGoesOnInPlaceAsTheNextSlicesMissWould) {
    struct Program {
        const char* what;
        std::initializer_list<uint16_t> loop;  // Thumb code at 0x03000000
        uint32_t lr;                           // at the first slice's entry (0x03000010)
        uint32_t pc_after[3];                  // after 1, 2 and 4 slices
    } const programs[] = {
        // 0x00: bl 0x10 ; 0x04: adds r1,#1 ; 0x06: b 0x00 ... 0x10: adds r0,#1 ; bx lr
        {"every slice returns to the LR it began with",
         {0xF000, 0xF806, 0x3101, 0xE7FB},
         0x03000005,
         {0x03000004, 0x03000004, 0x03000004}},
        // 0x00: adds r1,#1 ; 0x02: bl 0x10 ; 0x06: b 0x00 ... 0x10: adds r0,#1 ; bx lr:
        // the second slice ends at 0x00 holding LR 0x07, so the next ones stop at 0x06
        {"a slice ends with another LR than it began with",
         {0x3101, 0xF000, 0xF805, 0xE7FB},
         0x03000001,
         {0x03000000, 0x03000000, 0x03000006}},
    };
    thumb_code(0x03000010, {0x3001, 0x4770});
    struct Outcome {
        uint32_t r0, r1, lr, cpsr, pc;
        std::vector<MissListEntry> misses;
        uint64_t interpreted, cycles;
    };
    uint32_t lr0 = 0;
    const auto start = [&lr0] {
        miss_log_reset();
        g_cpu.cpsr = 0x1F | CPSR_T_BIT;
        g_cpu.R[0] = g_cpu.R[1] = 0;
        g_cpu.R[14] = lr0;
        g_cpu.R[15] = 0x03000010;
        return g_runtime_cycles;
    };
    const auto outcome = [](uint64_t cycles0) {
        return Outcome{g_cpu.R[0],
                       g_cpu.R[1],
                       g_cpu.R[14],
                       g_cpu.cpsr,
                       g_cpu.R[15],
                       miss_log_entries(),
                       miss_log_interpreted_insns(),
                       g_runtime_cycles - cycles0};
    };
    struct Watch {
        uint32_t slices_in_place = 0;
        uint32_t limit = 0;  // the watch finds a change once this many slices ended in place
        uint32_t asked = 0;  // (and after as many asks, so that a fault cannot spin)
    };
    const gbaostrel::exec::SliceWatch watch_form{
        [](const void* c) {
            Watch& w = *const_cast<Watch*>(static_cast<const Watch*>(c));
            if (w.slices_in_place >= w.limit || w.asked++ >= w.limit) return false;
            ++w.slices_in_place;
            return true;
        },
        nullptr};
    testing::internal::CaptureStderr();
    for (const Program& program : programs) {
        SCOPED_TRACE(program.what);
        thumb_code(0x03000000, program.loop);
        lr0 = program.lr;
        for (const uint32_t limit : {0u, 1u, 3u}) {
            SCOPED_TRACE(limit);
            uint64_t cycles0 = start();
            for (uint32_t slice = 0; slice <= limit; ++slice) runtime_dispatch(g_cpu.R[15]);
            const Outcome sliced = outcome(cycles0);

            cycles0 = start();
            Watch w{0, limit, 0};
            gbaostrel::exec::SliceWatch watch = watch_form;
            watch.context = &w;
            gbaostrel::exec::offer_slice_watch(&watch);
            runtime_dispatch(g_cpu.R[15]);
            gbaostrel::exec::offer_slice_watch(nullptr);
            const Outcome in_place = outcome(cycles0);

            EXPECT_EQ(w.slices_in_place, limit);
            EXPECT_EQ(in_place.r0, sliced.r0);
            EXPECT_EQ(in_place.r1, sliced.r1);
            EXPECT_EQ(in_place.lr, sliced.lr);
            EXPECT_EQ(in_place.cpsr, sliced.cpsr);
            EXPECT_EQ(in_place.r0, limit + 1);
            EXPECT_EQ(in_place.pc, sliced.pc);
            EXPECT_EQ(in_place.pc, program.pc_after[limit == 3 ? 2 : limit]);
            ASSERT_EQ(in_place.misses.size(), sliced.misses.size());
            for (size_t i = 0; i < sliced.misses.size(); ++i) {
                EXPECT_EQ(in_place.misses[i].pc, sliced.misses[i].pc);
                EXPECT_EQ(in_place.misses[i].count, sliced.misses[i].count);
            }
            EXPECT_EQ(in_place.interpreted, sliced.interpreted);
            EXPECT_EQ(in_place.cycles, sliced.cycles);
        }
    }
    // A bridge entered otherwise than by the miss takes no watch, and the
    // offer is gone after it.
    thumb_code(0x03000000, programs[0].loop);
    lr0 = programs[0].lr;
    start();
    Watch w{0, 5, 0};
    gbaostrel::exec::SliceWatch watch = watch_form;
    watch.context = &w;
    gbaostrel::exec::offer_slice_watch(&watch);
    runtime_interp_bridge(0x03000010, 1, 0, 0);
    EXPECT_EQ(g_cpu.R[15], 0x03000004u);
    runtime_dispatch(g_cpu.R[15]);
    gbaostrel::exec::offer_slice_watch(nullptr);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(w.slices_in_place, 0u);
    EXPECT_EQ(g_cpu.R[1], 1u);
}

TEST_F(Bridge, CallModeDropsTheCallersEntryOnReturn) {
    // ARM: mov r0,#7 ; bx lr
    arm_code(0x03000200, {0xE3A00007, 0xE12FFF1E});
    runtime_call_push_return(0x03000400);
    g_cpu.R[14] = 0x03000400;
    runtime_interp_bridge(0x03000200, 0, 0, 0);
    EXPECT_EQ(g_cpu.R[0], 7u);
    EXPECT_EQ(g_cpu.R[15], 0x03000400u);
    EXPECT_EQ(runtime_call_depth(), 0u);
}

// Code that runs straight onto the stop leaves there, whichever way the stop
// was given, before the instruction at the stop runs.
TEST_F(Bridge, RunningStraightOntoTheStopLeavesThere) {
    struct Case {
        const char* what;
        bool thumb;
        uint32_t depth;  // call-return entries pushed (the innermost is the stop)
        uint32_t stop_override;
        uint32_t depth_after;
    } const cases[] = {
        {"ARM, call mode", false, 1, 0, 0},
        {"Thumb, call mode", true, 1, 0, 0},
        {"ARM, call mode two frames deep", false, 2, 0, 1},
        {"ARM, a given stop", false, 0, 0x0300070C, 0},
        {"Thumb, a given stop", true, 0, 0x03000706, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t stop = c.thumb ? 0x03000706 : 0x0300070C;
        if (c.thumb) {
            // movs r0,#7 ; movs r2,#1 ; movs r2,#2 ; movs r1,#1 (the stop) ; bx lr
            thumb_code(0x03000700, {0x2007, 0x2201, 0x2202, 0x2101, 0x4770});
        } else {
            arm_code(0x03000700, {0xE3A00007, 0xE3A02001, 0xE3A02002, 0xE3A01001, 0xE12FFF1E});
        }
        for (uint32_t i = 1; i < c.depth; ++i) runtime_call_push_return(0x03000900);
        if (c.depth != 0) runtime_call_push_return(stop);
        g_cpu.cpsr = 0x1F | (c.thumb ? CPSR_T_BIT : 0u);
        g_cpu.R[0] = g_cpu.R[1] = g_cpu.R[2] = 0;
        g_cpu.R[14] = 0x03000A00;
        EXPECT_EQ(runtime_interp_bridge(0x03000700, c.thumb ? 1 : 0, c.stop_override, 0), 1);
        EXPECT_EQ(g_cpu.R[15], stop);
        EXPECT_EQ(g_cpu.R[0], 7u);
        EXPECT_EQ(g_cpu.R[2], 2u);
        EXPECT_EQ(g_cpu.R[1], 0u) << "the instruction at the stop ran";
        EXPECT_EQ(runtime_call_depth(), c.depth_after);
        while (runtime_call_depth() != 0) runtime_call_restore(nullptr, 0);
    }
}

TEST_F(Bridge, ReturnPastItsFrameCutsTheStackToThatFrame) {
    // bl to a leaf that returns, then a return to the outer frame's address:
    //   0x300: bl 0x310 ; 0x304: mov pc, r4 ; ... 0x310: bx lr
    arm_code(0x03000300, {0xEB000002, 0xE1A0F004, 0, 0, 0xE12FFF1E});
    runtime_call_push_return(0x03000800);
    runtime_call_push_return(0x03000900);
    g_cpu.R[4] = 0x03000800;
    runtime_interp_bridge(0x03000300, 0, 0, 0);
    EXPECT_EQ(g_cpu.R[15], 0x03000800u);
    EXPECT_EQ(runtime_call_depth(), 0u) << "the outer frame at index 0 is where the code went";
}

// The calls made in the middle of straight code leave their return
// addresses as returns inside the run: a callee's callee that jumps straight
// back to the first call's return address has not returned past the run's
// frame, even where an outer frame was entered at that very address.
TEST_F(Bridge, AJumpBackToAnOuterCallInsideTheRunStaysInTheRun) {
    //   0xB00: mov r0,#1 ; 0xB04: bl 0xB10 ; 0xB08: mov r1,#2 ; 0xB0C: mov pc, r4
    //   0xB10: bl 0xB18 ; 0xB14: (not reached) ; 0xB18: mov pc, r5
    arm_code(0x03000B00,
             {0xE3A00001, 0xEB000001, 0xE3A01002, 0xE1A0F004, 0xEB000000, 0, 0xE1A0F005});
    runtime_call_push_return(0x03000B08);
    runtime_call_push_return(0x03000C00);
    g_cpu.cpsr = 0x1F;
    g_cpu.R[1] = 0;
    g_cpu.R[4] = 0x03000C00;
    g_cpu.R[5] = 0x03000B08;
    EXPECT_EQ(runtime_interp_bridge(0x03000B00, 0, 0, 0), 1);
    EXPECT_EQ(g_cpu.R[15], 0x03000C00u);
    EXPECT_EQ(g_cpu.R[1], 2u) << "the bridge left at the first call's return address";
    EXPECT_EQ(runtime_call_depth(), 1u);
    while (runtime_call_depth() != 0) runtime_call_restore(nullptr, 0);
}

// A call (not a return) whose target is an outer frame's return address
// stays in the run: straight, and with every step through the bridge's own
// loop (the instruction trace on), where the stop tests see the call.
TEST_F(Bridge, ACallToAnOuterFramesReturnAddressStaysInTheRun) {
    for (const int trace : {0, 1}) {
        SCOPED_TRACE(trace != 0 ? "each step checked" : "straight");
        //   0xD00: bl 0xB08 ; 0xB08: mov r1,#2 ; 0xB0C: mov pc, r4
        arm_code(0x03000D00, {0xEBFFFF80});
        arm_code(0x03000B08, {0xE3A01002, 0xE1A0F004});
        runtime_call_push_return(0x03000B08);
        runtime_call_push_return(0x03000C00);
        g_cpu.cpsr = 0x1F;
        g_cpu.R[1] = 0;
        g_cpu.R[4] = 0x03000C00;
        runtime_set_insn_trace(trace);
        const int32_t result = runtime_interp_bridge(0x03000D00, 0, 0, 0);
        runtime_set_insn_trace(0);
        EXPECT_EQ(result, 1);
        EXPECT_EQ(g_cpu.R[15], 0x03000C00u) << "the bridge left at the call's target";
        EXPECT_EQ(g_cpu.R[1], 2u);
        EXPECT_EQ(runtime_call_depth(), 1u);
        while (runtime_call_depth() != 0) runtime_call_restore(nullptr, 0);
    }
}

TEST_F(Bridge, ACallerSuppliedBudgetEndsTheRunWithZero) {
    arm_code(0x03000500, {0xE2811001 /* add r1,r1,#1 */, 0xEAFFFFFD /* b 0x03000500 */});
    EXPECT_EQ(runtime_interp_bridge(0x03000500, 0, 0, 10), 0);
    EXPECT_EQ(g_cpu.R[1], 6u) << "instructions 1, 3, ... 11 were adds";
    EXPECT_EQ(miss_log_interpreted_insns(), 11u);
}

TEST_F(Bridge, AHaltedCpuLeavesTheBridge) {
    // strb r0, [r1] to HALTCNT, then code that must not run yet.
    arm_code(0x03000600, {0xE5C10000, 0xE3A02001});
    g_cpu.R[1] = 0x04000301;
    g_cpu.R[14] = 0x03000700;
    testing::internal::CaptureStderr();
    runtime_dispatch(0x03000600);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(bus().io.halted, 1);
    EXPECT_EQ(g_cpu.R[15], 0x03000604u);
    EXPECT_EQ(g_cpu.R[2], 0u);
    bus().io.halted = 0;
}

// An access beyond plain memory in the middle of a straight run: the bridge
// goes on after it to the stop, and leaves right after it where the access
// halted the CPU or its catch-up reached a new frame.
TEST_F(Bridge, AfterAnAccessInsideAStraightRunTheBridgeLeavesForAHaltOrAFrame) {
    struct Case {
        const char* what;
        uint32_t access;  // the third instruction
        uint32_t r1;
        uint64_t pending;  // cycles the access catches up first
        uint64_t budget;   // the event budget
        uint8_t want_halted;
        uint32_t want_pc;
        uint32_t want_r2;
    } const cases[] = {
        {"a read of the line counter", 0xE1D100B0 /* ldrh r0,[r1] */, 0x04000006, 0, 1000000, 0,
         0x03000714, 1},
        {"a write that halts", 0xE5C10000 /* strb r0,[r1] */, 0x04000301, 0, 1000000, 1, 0x0300070C,
         0},
        {"a read whose catch-up starts a frame", 0xE1D100B0, 0x04000006, 200000, 1000000, 0,
         0x0300070C, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // mov r3,#1 ; mov r4,#1 ; the access ; mov r2,#1 ; mov r5,#1
        arm_code(0x03000700, {0xE3A03001, 0xE3A04001, c.access, 0xE3A02001, 0xE3A05001});
        std::memset(&g_cpu, 0, sizeof g_cpu);
        g_cpu.cpsr = 0x9F;  // interrupts masked
        g_cpu.R[1] = c.r1;
        g_cpu.R[14] = 0x03000714;
        g_runtime_pending_cycles = c.pending;
        g_runtime_event_budget = c.budget;
        testing::internal::CaptureStderr();
        runtime_dispatch(0x03000700);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(bus().io.halted, c.want_halted);
        EXPECT_EQ(g_cpu.R[15], c.want_pc);
        EXPECT_EQ(g_cpu.R[2], c.want_r2);
        bus().io.halted = 0;
    }
}

TEST_F(Bridge, BridgeDataAccessesCatchTheDevicesUp) {
    arm_code(0x03000000, {0xE1D100B0 /* ldrh r0,[r1] */});
    g_cpu.R[1] = 0x04000006;  // VCOUNT
    g_cpu.R[14] = 0x03000004;
    g_runtime_pending_cycles = 5000;  // four lines not yet run
    g_runtime_event_budget = 1000000;
    runtime_interp_bridge(0x03000000, 0, 0, 0);
    EXPECT_EQ(g_cpu.R[0], 4u) << "the read saw the caught-up line counter";
}

TEST_F(Bridge, ForcedStepWithAPendingYieldChangesNothing) {
    arm_code(0x03000000, {0xE3A00009});
    g_cpu.R[15] = 0x03000000;
    g_runtime_present_stop = 1;
    runtime_poll_gate_refresh();
    runtime_force_interp_step();
    g_runtime_present_stop = 0;
    runtime_poll_gate_refresh();
    EXPECT_EQ(g_cpu.R[15], 0x03000000u);
    EXPECT_EQ(g_cpu.R[0], 0u);
    EXPECT_EQ(miss_log_interpreted_insns(), 0u);
    runtime_force_interp_step();
    EXPECT_EQ(g_cpu.R[0], 9u);
    EXPECT_EQ(g_cpu.R[15], 0x03000004u);
    EXPECT_EQ(miss_log_interpreted_insns(), 1u);
}

// Forced interpretation decides on an interrupt with the I bit the instruction
// began with: the MSR that masks interrupts still lets a request through, the
// instruction after it does not.
TEST_F(Bridge, AnInterruptRequestedWhileAnMsrMasksItIsTakenAfterIt) {
    static std::vector<uint32_t> entries;
    entries.clear();
    const auto installed = g_runtime_irq_entry;
    g_runtime_irq_entry = [](uint32_t pc) { entries.push_back(pc); };
    // msr cpsr_c, #0x9F ; mov r0, r0 ; mov r0, r0
    arm_code(0x03000000, {0xE321F09F, 0xE1A00000, 0xE1A00000});
    bus_write_u16(0x04000200, 0x0001);  // IE VBlank
    bus_write_u16(0x04000208, 0x0001);  // IME
    g_cpu.cpsr = 0x1F;
    g_cpu.R[15] = 0x03000000;
    bus().io.raise_irq(1);
    let_request_stand();
    runtime_force_interp_step();
    runtime_force_interp_step();
    g_runtime_irq_entry = installed;
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0], 0x03000004u);

    // Already masked: the same MSR lets nothing through.
    entries.clear();
    g_runtime_irq_entry = [](uint32_t pc) { entries.push_back(pc); };
    g_cpu.cpsr = 0x9F;
    g_cpu.R[15] = 0x03000000;
    runtime_force_interp_step();
    g_runtime_irq_entry = installed;
    EXPECT_TRUE(entries.empty());
}

// Inside a bridge run of ARM code, an MSR in the middle of straight code
// that unmasks a standing request does more than itself: the request is
// taken right after it, before the next instruction, not at a later tick.
TEST_F(Bridge, AnMsrThatUnmasksAStandingRequestInsideARunIsTakenRightAfterIt) {
    static std::vector<uint32_t> entries;
    entries.clear();
    const auto installed = g_runtime_irq_entry;
    g_runtime_irq_entry = [](uint32_t pc) { entries.push_back(pc); };
    // mov r0,#0 ; mov r1,#0 ; msr cpsr_c,#0x1F ; add r0,r0,#1 (four times)
    arm_code(0x03000800,
             {0xE3A00000, 0xE3A01000, 0xE321F01F, 0xE2800001, 0xE2800001, 0xE2800001, 0xE2800001});
    bus_write_u16(0x04000200, 0x0001);  // IE VBlank
    bus_write_u16(0x04000208, 0x0001);  // IME
    std::memset(&g_cpu, 0, sizeof g_cpu);
    g_cpu.cpsr = 0x9F;  // interrupts masked
    g_cpu.R[14] = 0x0300081C;
    g_runtime_event_budget = 1000000;
    bus().io.raise_irq(1);
    let_request_stand();
    runtime_dispatch(0x03000800);
    g_runtime_irq_entry = installed;
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries[0], 0x0300080Cu);
}

// A forced step exchanges the banks and saved status words only for the
// instructions that can reach them: those see what was written to g_cpu since
// the last step, and the others leave g_cpu's banks as they are.
TEST_F(Bridge, ForcedStepsSeeTheBanksWrittenBetweenThem) {
    // add r0,r0,#1 ; msr cpsr_c,#0x92 (IRQ) ; mrs r1,spsr ; msr cpsr_c,#0x9F
    // (System) ; add r0,r0,#1
    arm_code(0x03000000, {0xE2800001, 0xE321F092, 0xE14F1000, 0xE321F09F, 0xE2800001});
    g_cpu.cpsr = 0x9F;
    g_cpu.R[0] = 0;
    g_cpu.R[13] = 0x03007F00;
    g_cpu.R[15] = 0x03000000;
    runtime_force_interp_step();
    g_cpu.banked_sp[2] = 0x03007FA0;
    g_cpu.spsr[2] = 0x3F;
    g_cpu.banked_lr[3] = 0x1234;
    runtime_force_interp_step();
    EXPECT_EQ(g_cpu.cpsr & 0x1F, 0x12u);
    EXPECT_EQ(g_cpu.R[13], 0x03007FA0u) << "the IRQ bank written before the mode switch";
    g_cpu.spsr[2] = 0x10;
    runtime_force_interp_step();
    EXPECT_EQ(g_cpu.R[1], 0x10u) << "the saved status word written before the MRS";
    runtime_force_interp_step();
    EXPECT_EQ(g_cpu.R[13], 0x03007F00u);
    EXPECT_EQ(g_cpu.banked_sp[2], 0x03007FA0u) << "the switch saved the IRQ bank";
    g_cpu.banked_sp[2] = 0x03007FB0;
    runtime_force_interp_step();
    EXPECT_EQ(g_cpu.R[0], 2u);
    EXPECT_EQ(g_cpu.banked_sp[2], 0x03007FB0u) << "a step that reaches no bank writes none back";
    EXPECT_EQ(g_cpu.banked_lr[3], 0x1234u);
    EXPECT_EQ(g_cpu.spsr[2], 0x10u);
}

// The opcodes after the last ones of IWRAM are fetched from its mirror, which
// starts over at its first byte, also the two already in the prefetch queue.
TEST_F(Bridge, ForcedStepsFetchPastTheEndOfIwramFromItsMirror) {
    struct Case {
        const char* what;
        bool thumb;
        uint32_t last;  // address of the last instruction in IWRAM
    } cases[] = {{"ARM", false, 0x03007FFC}, {"Thumb", true, 0x03007FFE}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t size = c.thumb ? 2 : 4;
        if (c.thumb) {
            thumb_code(c.last - size, {0x2001 /* movs r0,#1 */, 0x2102 /* movs r1,#2 */});
            thumb_code(0x03000000, {0x2203 /* movs r2,#3 */});
        } else {
            arm_code(c.last - size, {0xE3A00001 /* mov r0,#1 */, 0xE3A01002 /* mov r1,#2 */});
            arm_code(0x03000000, {0xE3A02003 /* mov r2,#3 */});
        }
        g_cpu.cpsr = c.thumb ? 0xBF : 0x9F;
        g_cpu.R[0] = g_cpu.R[1] = g_cpu.R[2] = 0;
        g_cpu.R[15] = c.last - size;
        for (int i = 0; i < 3; ++i) runtime_force_interp_step();
        EXPECT_EQ(g_cpu.R[0], 1u);
        EXPECT_EQ(g_cpu.R[1], 2u);
        EXPECT_EQ(g_cpu.R[2], 3u);
        EXPECT_EQ(g_cpu.R[15], 0x03008000u + size);
    }
}

// A store into one of the two instructions after it does not change what
// runs (they are already in the prefetch queue); one further ahead does, and
// so does any store once the flow has branched away and back.
TEST_F(Bridge, StoresIntoThePrefetchedInstructionsDoNotChangeWhatRuns) {
    struct Case {
        uint32_t target;
        bool old_runs;
    } cases[] = {{0x03000004, true}, {0x03000008, true}, {0x0300000C, false}};
    for (const Case& c : cases) {
        // str r2,[r0] ; mov r3,#1 ; mov r4,#1 ; mov r5,#1
        arm_code(0x03000000, {0xE5802000, 0xE3A03001, 0xE3A04001, 0xE3A05001});
        g_cpu.cpsr = 0x1F;
        g_cpu.R[0] = c.target;
        g_cpu.R[2] = 0xE1A00000;  // mov r0,r0
        g_cpu.R[3] = g_cpu.R[4] = g_cpu.R[5] = 0;
        g_cpu.R[15] = 0x03000000;
        for (int i = 0; i < 4; ++i) runtime_force_interp_step();
        const uint32_t ran = g_cpu.R[3 + (c.target - 0x03000004) / 4];
        EXPECT_EQ(ran, c.old_runs ? 1u : 0u) << std::hex << c.target;
    }
    // b +0 back into already-rewritten code fetches afresh.
    arm_code(0x03000000, {0xE5802000, 0xEAFFFFFF, 0xE3A03001});  // str ; b 0x03000008 ; mov r3,#1
    g_cpu.R[0] = 0x03000008;
    g_cpu.R[3] = 0;
    g_cpu.R[15] = 0x03000000;
    for (int i = 0; i < 3; ++i) runtime_force_interp_step();
    EXPECT_EQ(g_cpu.R[3], 0u) << "a branch empties the queue";
}

// The same inside a bridge run, in both states: the run's own queue holds
// the two instructions after the store, whether the run took it over from
// the instruction before (the store runs first) or filled it where a jump
// inside the run landed (a branch over one instruction to the store runs
// before it). At the end of IWRAM the straight run ends with the instruction
// after the store (the next one's fetch would read past its page) and hands
// the queue on to the loop that runs the rest.
TEST_F(Bridge, StoresIntoThePrefetchedInstructionsDoNotChangeWhatARunRuns) {
    for (const bool thumb : {true, false}) {
        for (const bool branch_first : {false, true}) {
            for (const bool at_page_end : {false, true}) {
                for (uint32_t ahead = 1; ahead <= 3; ++ahead) {
                    SCOPED_TRACE(testing::Message() << (thumb ? "Thumb" : "ARM")
                                                    << (branch_first ? ", branch first" : "")
                                                    << (at_page_end ? ", at the end of IWRAM" : "")
                                                    << ", store " << ahead << " ahead");
                    const uint32_t size = thumb ? 2 : 4;
                    const uint32_t lead_size = (branch_first ? 3 : 0) * size;
                    const uint32_t base =
                        at_page_end ? 0x03008000u - 4 * size - lead_size : 0x03000700u;
                    // [movs r6,#0 ; b over ; movs r6,#9] ; str(h) r2,[r0] ; movs r3,#1 ;
                    // movs r4,#1 ; movs r5,#1, then the stop.
                    const uint32_t lead = branch_first ? 3 : 0;
                    const uint32_t store_at = base + lead * size;
                    if (thumb) {
                        if (branch_first) thumb_code(base, {0x2600, 0xE000, 0x2609});
                        thumb_code(store_at, {0x8002, 0x2301, 0x2401, 0x2501});
                    } else {
                        if (branch_first) arm_code(base, {0xE3A06000, 0xEA000000, 0xE3A06009});
                        arm_code(store_at, {0xE5802000, 0xE3A03001, 0xE3A04001, 0xE3A05001});
                    }
                    g_cpu.cpsr = 0x1F | (thumb ? CPSR_T_BIT : 0u);
                    g_cpu.R[0] = store_at + ahead * size;
                    g_cpu.R[2] = thumb ? 0x46C0u : 0xE1A00000u;  // a no-op in each state
                    g_cpu.R[3] = g_cpu.R[4] = g_cpu.R[5] = g_cpu.R[6] = 0;
                    g_cpu.R[14] = 0x03000A00;
                    const uint32_t stop = store_at + 4 * size;
                    EXPECT_EQ(runtime_interp_bridge(base, thumb ? 1 : 0, stop, 0), 1);
                    EXPECT_EQ(g_cpu.R[15], stop);
                    EXPECT_EQ(g_cpu.R[6], 0u) << "the branch went over movs r6,#9";
                    for (uint32_t i = 1; i <= 3; ++i) {
                        // Only the store three ahead, past the queue, changes what runs.
                        const bool old_runs = !(i == ahead && ahead == 3);
                        EXPECT_EQ(g_cpu.R[2 + i], old_runs ? 1u : 0u) << "instruction " << i;
                    }
                }
            }
        }
    }
}

// Code that jumps into unmapped space runs what the bus last carried: the
// word a load into r15 brought (here a BX to 0x03000100), or the opcode the
// CPU prefetched before a branch. 0x03000100 holds mov r0,#7 ; bx lr.
TEST_F(Bridge, AJumpIntoUnmappedSpaceRunsWhatTheBusLastCarried) {
    struct Case {
        const char* what;
        uint32_t entry;  // bit 0: Thumb
        std::initializer_list<uint32_t> arm;
        std::initializer_list<uint16_t> thumb;
        uint32_t r1, r3, sp;
    };
    const Case cases[] = {
        {"ldr pc,[pc] of the word bx r9",
         0x03000000,
         {0xE59FF000 /* ldr pc,[pc] */, 0, 0xE12FFF19 /* bx r9 */},
         {},
         0,
         0,
         0},
        {"pop {pc} of a word whose upper half is bx r9 and whose low bits the pop drops",
         0x03000001,
         {},
         {0xBD00 /* pop {pc} */},
         0,
         0,
         0x03000010},
        {"bx r1 to 0x10000000 after a load: the opcodes after the branch",
         0x03000000,
         {0xE5932000 /* ldr r2,[r3] */, 0xE12FFF11 /* bx r1 */, 0xE12FFF19, 0xE12FFF19},
         {},
         0x10000000,
         0x03000020,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        arm_code(0x03000000, c.arm);
        thumb_code(0x03000000, c.thumb);
        bus_write_u32(0x03000010, 0x47480003);  // the word pop {pc} loads
        bus_write_u32(0x03000020, 0);
        arm_code(0x03000100, {0xE3A00007 /* mov r0,#7 */, 0xE12FFF1E /* bx lr */});
        std::memset(&g_cpu, 0, sizeof g_cpu);
        g_cpu.cpsr = 0x1F | ((c.entry & 1) ? CPSR_T_BIT : 0u);
        g_cpu.R[1] = c.r1;
        g_cpu.R[3] = c.r3;
        g_cpu.R[9] = 0x03000100;
        g_cpu.R[13] = c.sp;
        g_cpu.R[14] = 0x03000400;
        EXPECT_EQ(runtime_interp_bridge(c.entry, c.entry & 1, 0x03000400, 1000), 1);
        EXPECT_EQ(g_cpu.R[0], 7u);
        EXPECT_EQ(g_cpu.R[15], 0x03000400u);
    }
}

// Instructions fetched from the cartridge see what a data read there sees: the
// image itself, the page mapper's window, and a read hook's replacement.
// Each cartridge holds mov r0,#1 (ARM) or movs r0,#1 (Thumb) at 0x200 and
// 0x400 and the other value at 0x3000, where the window's page 1 points.
namespace {
int replace_word(uint32_t address, uint32_t, uint32_t* out) {
    if (address != 0x08000400) return 0;
    *out = 0xE3A00005;  // mov r0,#5
    return 1;
}
int replace_half(uint32_t address, uint32_t, uint16_t* out) {
    if (address != 0x08000400) return 0;
    *out = 0x2005;  // movs r0,#5
    return 1;
}
}  // namespace

TEST_F(Bridge, CartridgeFetchesGoThroughTheMapperAndTheReadHooks) {
    struct Case {
        const char* what;
        bool thumb;
        uint32_t pc;
        bool window;
        bool hook;
        uint32_t r0;
    };
    const Case cases[] = {
        {"ARM from the image", false, 0x08000400, false, false, 1},
        {"Thumb from the image", true, 0x08000400, false, false, 1},
        {"ARM through the window", false, 0x08000200, true, false, 3},
        {"Thumb through the window", true, 0x08000200, true, false, 3},
        {"ARM mirror through the window", false, 0x0A000200, true, false, 3},
        {"ARM replaced by the hook", false, 0x08000400, false, true, 5},
        {"Thumb replaced by the hook", true, 0x08000400, false, true, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> rom(0x4000, 0);
        const auto put = [&](uint32_t at, uint32_t value) {
            if (c.thumb) {
                std::memcpy(&rom[at], &value, 2);
            } else {
                std::memcpy(&rom[at], &value, 4);
            }
        };
        put(0x200, c.thumb ? 0x2001u : 0xE3A00001u);
        put(0x400, c.thumb ? 0x2001u : 0xE3A00001u);
        put(0x3000, c.thumb ? 0x2003u : 0xE3A00003u);
        bus().load_rom(rom.data(), rom.size());
        if (c.window) {
            bus().matrix.enabled = 1;
            for (uint32_t& page : bus().matrix.pages) page = 0;
            bus().matrix.pages[1] = 0x3000;
        }
        if (c.hook) {
            gba::set_rom_read_hooks(replace_half, replace_word);
        }
        std::memset(&g_cpu, 0, sizeof g_cpu);
        g_cpu.cpsr = 0x1F | (c.thumb ? CPSR_T_BIT : 0u);
        g_cpu.R[15] = c.pc;
        gbaostrel::exec::flush_prefetch();
        runtime_force_interp_step();
        gba::set_rom_read_hooks(nullptr, nullptr);
        bus().matrix.enabled = 0;
        bus().load_rom(nullptr, 0);
        EXPECT_EQ(g_cpu.R[0], c.r0);
        EXPECT_EQ(g_cpu.R[15], c.pc + (c.thumb ? 2u : 4u));
    }
}

// Translated code loads r15 through the memory entry point and dispatches the
// target, which the bridge then runs: the same word must be fetched there.
TEST_F(Bridge, ATranslatedLoadIntoR15LeavesTheWordItLoaded) {
    arm_code(0x03000008, {0xE12FFF19 /* bx r9 */});
    arm_code(0x03000100, {0xE3A00007 /* mov r0,#7 */, 0xE12FFF1E /* bx lr */});
    g_cpu.R[9] = 0x03000100;
    g_cpu.R[14] = 0x03000400;
    g_cpu.R[15] = 0x03000000;
    const uint32_t loaded = bus_read_u32(0x03000008);
    g_cpu.R[15] = loaded & ~1u;
    EXPECT_EQ(runtime_interp_bridge(loaded & ~1u, 0, 0x03000400, 1000), 1);
    EXPECT_EQ(g_cpu.R[0], 7u);
    EXPECT_EQ(g_cpu.R[15], 0x03000400u);
}

// Once the CPU has left the BIOS, the BIOS reads as the opcodes fetched at
// its last instruction there, the same through the bridge as through forced
// steps: BIOS code jumps to IWRAM code that loads the BIOS's first word.
TEST_F(Bridge, TheBiosReadsAsItsLastFetchOnceTheRunHasLeftIt) {
    struct Case {
        const char* what;
        bool thumb;
        std::vector<uint16_t> halves;  // the BIOS code from 0x100
        uint32_t expected;             // the opcodes fetched at the jump
    };
    const Case cases[] = {
        {"arm bx",
         false,
         {0x4001, 0xE3A0 /* mov r4,#1 */, 0xFF11, 0xE12F /* bx r1 */, 0x5002, 0xE3A0, 0x6003,
          0xE3A0},
         0xE3A06003},
        {"thumb bx",
         true,
         {0x2401 /* movs r4,#1 */, 0x4708 /* bx r1 */, 0x2502, 0x2603, 0x2704, 0x2005},
         0x26032502},
    };
    static gba::GbaBiosImage bios;
    arm_code(0x03000000,
             {0xE3A02000 /* mov r2,#0 */, 0xE5923000 /* ldr r3,[r2] */, 0xE12FFF1E /* bx lr */});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bios = gba::GbaBiosImage{};
        bios.loaded = 1;
        std::memcpy(bios.bytes + 0x100, c.halves.data(), 2 * c.halves.size());
        console_->set_bios(&bios);
        const auto run = [&](bool bridged) {
            g_cpu.cpsr = 0x1F | (c.thumb ? 0x20u : 0u);
            g_cpu.R[1] = 0x03000000;
            g_cpu.R[3] = 0;
            g_cpu.R[14] = 0x03000100;
            g_cpu.R[15] = 0x100;
            bus().bios_readable = 1;
            bus().bios_latch = 0;
            if (bridged) {
                EXPECT_EQ(runtime_interp_bridge(0x100, c.thumb ? 1 : 0, 0x03000100, 1000), 1);
            } else {
                for (int k = 0; k < 4; ++k) runtime_force_interp_step();
            }
            return g_cpu.R[3];
        };
        EXPECT_EQ(run(false), c.expected) << "forced steps";
        EXPECT_EQ(run(true), c.expected) << "the bridge";
        console_->set_bios(nullptr);
    }
}

TEST(StateExchange, RoundTripKeepsEveryFieldAndDropsReservedStatusBits) {
    GuestCpuState a{};
    for (int i = 0; i < 16; ++i) a.R[i] = 0x100u * i + 1;
    a.cpsr = 0xF0FFFF00u | 0xFF;  // every flag, I, F, T, mode 0x1F, reserved bits set
    for (int i = 0; i < 6; ++i) {
        a.banked_sp[i] = 0x20 + i;
        a.banked_lr[i] = 0x30 + i;
        a.spsr[i] = 0x40 + i;
    }
    for (int i = 0; i < 5; ++i) {
        a.usr_r8_r12[i] = 0x50 + i;
        a.fiq_r8_r12[i] = 0x60 + i;
    }
    armv4t::CpuState s{};
    s.psr = 0x8080;  // bits the exchange leaves alone
    runtime_cpu_to_interp(a, s);
    EXPECT_EQ(s.psr, 0x8080 | 0x7F | (0x1F << 8));
    EXPECT_EQ(s.thumb, 1);
    GuestCpuState b{};
    runtime_cpu_from_interp(s, b);
    EXPECT_EQ(b.cpsr, 0xF00000FFu) << "bits 8-27 come back clear";
    b.cpsr = a.cpsr;
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
}

class Lockstep : public ExecMachineTest {};

TEST_F(Lockstep, LocalityOfTheInstructionAtThePc) {
    static uint8_t rom[0x400] = {};
    auto put16 = [&](uint32_t o, uint16_t v) { std::memcpy(rom + o, &v, 2); };
    auto put32 = [&](uint32_t o, uint32_t v) { std::memcpy(rom + o, &v, 4); };
    put16(0x102, 0x4800);      // ldr r0, [pc, #0]
    put16(0x110, 0x6008);      // str r0, [r1]
    put32(0x200, 0xE7910282);  // ldr r0, [r1, r2, lsl #5]
    put32(0x204, 0xE7910202);  // ldr r0, [r1, r2, lsl #4]
    put32(0x208, 0xE8910003);  // ldmia r1, {r0, r1}
    put16(0x120, 0x0048);      // lsls r0, r1, #1
    bus().rom = rom;
    bus().rom_size = sizeof rom;
    struct Case {
        const char* what;
        uint32_t pc, cpsr, r1, r2;
        bool local;
    };
    const Case cases[] = {
        {"thumb pc-relative load from ROM", 0x08000102, 0x3F, 0, 0, true},
        {"thumb store to ROM", 0x08000110, 0x3F, 0x08000104, 0, false},
        {"thumb store to EWRAM", 0x08000110, 0x3F, 0x02000010, 0, true},
        {"thumb shift without decoding", 0x08000120, 0x3F, 0, 0, true},
        {"register offset shifted by 5", 0x08000200, 0x1F, 0x02000000, 1, false},
        {"register offset shifted by 4 into EWRAM", 0x08000204, 0x1F, 0x02000000, 1, true},
        {"register offset shifted by 4 into I/O", 0x08000204, 0x1F, 0x04000000, 1, false},
        {"ldm window inside EWRAM", 0x08000208, 0x1F, 0x02000040, 0, true},
        {"ldm window starting below EWRAM", 0x08000208, 0x1F, 0x02000030, 0, false},
        {"misaligned ARM pc", 0x08000202, 0x1F, 0, 0, false},
        {"BIOS word crossing 0x4000", 0x3FFE, 0x1F, 0, 0, false},
        {"outside every readable region", 0x05000000, 0x1F, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GuestCpuState cpu{};
        cpu.R[15] = c.pc;
        cpu.cpsr = c.cpsr;
        cpu.R[1] = c.r1;
        cpu.R[2] = c.r2;
        EXPECT_EQ(runtime_lockstep_insn_is_local(bus(), cpu), c.local);
    }
    bus().rom = nullptr;
    bus().rom_size = 0;
}

}  // namespace
