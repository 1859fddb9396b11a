// SWI entry (high level and at the vector, from ARM and Thumb through the
// interpreter), the SWI-return ledger, exception returns, nested IRQs and
// the abandoned handler. The BIOS vectors are host functions in this
// program's BIOS dispatch table.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "exec_fixture.h"
#include "runtime/core/cpu_continuation.h"
#include "runtime/core/runtime_trace.h"

namespace {

// The dispatch table holds plain function pointers, which cannot carry a capture. Each test puts
// its handler, a lambda capturing its own locals, in one of these slots, and the table's fixed
// functions forward to it. With an empty slot the vector function returns at once and leaves the
// guest state as the entry made it.
std::function<void()> g_undefined_vector;
std::function<void()> g_swi_vector;
std::function<void()> g_irq_vector;

void undefined_vector_fn() {
    if (g_undefined_vector) g_undefined_vector();
}

void swi_vector_fn() {
    if (g_swi_vector) g_swi_vector();
}
void irq_vector_fn() {
    if (g_irq_vector) g_irq_vector();
}

}  // namespace

extern "C" {
// The first field is the guest address of the vector: 0x04 undefined instruction, 0x08 SWI, 0x18
// IRQ. The explicit extern is needed because a const object at namespace scope otherwise has
// internal linkage in C++, and code in other translation units could not link to it.
extern const NativeDispatchEntry g_runtime_bios_dispatch_table[3] = {
    {0x04, 0, 0, undefined_vector_fn},
    {0x08, 0, 0, swi_vector_fn},
    {0x18, 0, 0, irq_vector_fn},
};
// Must equal the array's length; change both together when a vector is added.
extern const uint32_t g_runtime_bios_dispatch_count = 3;
}

namespace {

// Clears the three handler slots before and after each test. The handlers capture test locals by
// reference, so one left in a slot would refer to a stack frame that is gone by the next test.
class SwiIrq : public ExecMachineTest {
protected:
    void SetUp() override {
        ExecMachineTest::SetUp();
        g_undefined_vector = nullptr;
        g_swi_vector = nullptr;
        g_irq_vector = nullptr;
    }
    void TearDown() override {
        g_undefined_vector = nullptr;
        g_swi_vector = nullptr;
        g_irq_vector = nullptr;
        ExecMachineTest::TearDown();
    }
};

int g_hook_calls = 0;
// Returns 1 for a call it handled and 0 for one it declines. The counter is what tells a declined
// SWI from one where the hook was not asked.
int high_level_0b(uint32_t number) {
    ++g_hook_calls;
    return number == 0x0B ? 1 : 0;
}

// Calls runtime_swi_enter directly, with R15 already at the instruction after the SWI. Result 0
// means the call was completed at high level and the guest goes on at that address; result 1 means
// the state now stands at vector 8 in Supervisor mode.
TEST_F(SwiIrq, HighLevelBiosOrTheVector) {
    struct Case {
        const char* what;
        bool hook;
        uint32_t cpsr, comment;
        bool at_vector;
        uint32_t extra_cycles;
    };
    // 0x6000001F is System mode with Z and C set, and 0x6000003F adds the Thumb bit 0x20. The ARM
    // comment field carries the BIOS function number in its bits 16 to 23, so 0x0B0000 reaches the
    // hook as 0x0B, while the Thumb comment is the number itself.
    const Case cases[] = {
        {"ARM SWI 0x0B handled at high level", true, 0x6000001F, 0x0B0000, false, 1},
        {"ARM SWI 0x0B without the high-level BIOS", false, 0x6000001F, 0x0B0000, true, 3},
        {"Thumb SWI declined by the high-level BIOS", true, 0x6000003F, 0x05, true, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one machine, so the ledger is emptied by hand; otherwise an entry from
        // an earlier case would spoil the depth checks and entries[0].
        g_runtime_swi_ledger.depth = 0;
        g_hook_calls = 0;
        g_runtime_swi_hook = c.hook ? high_level_0b : nullptr;
        g_cpu.cpsr = c.cpsr;
        g_cpu.R[13] = 0x03007F00;
        // Bank 3 holds the Supervisor stack pointer while another mode runs. The two different
        // values show the swap: after entry R13 must be 0x03007FE0 and the old 0x03007F00 must sit
        // in bank 0, the one System mode uses.
        g_cpu.banked_sp[3] = 0x03007FE0;
        const bool thumb = (c.cpsr & CPSR_T_BIT) != 0;
        const uint32_t ret = 0x08000104;
        g_cpu.R[15] = ret;
        // The wait tables are indexed by the top byte of the address, here 8 for 0x08000104, with
        // separate columns for 16-bit and 32-bit sequential fetches. A handled SWI costs that
        // fetch, w + 1; going to the vector adds two more cycles for the refill there, w + 3.
        const uint32_t w = thumb ? g_runtime_waits.s16[8] : g_runtime_waits.s32[8];
        const uint64_t before = g_runtime_cycles;
        const int result = runtime_swi_enter(c.comment);
        EXPECT_EQ(g_runtime_cycles - before, w + c.extra_cycles);
        EXPECT_EQ(g_hook_calls, c.hook ? 1 : 0);
        if (!c.at_vector) {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(g_cpu.R[15], ret);
            EXPECT_EQ(g_cpu.cpsr, c.cpsr);
            EXPECT_EQ(g_runtime_swi_ledger.depth, 0u);
            continue;
        }
        EXPECT_EQ(result, 1);
        EXPECT_EQ(g_cpu.cpsr, (c.cpsr & 0xFFFFFF00u) | 0x93u);
        EXPECT_EQ(g_cpu.spsr[3], c.cpsr);
        EXPECT_EQ(g_cpu.R[14], ret);
        EXPECT_EQ(g_cpu.R[15], 8u);
        EXPECT_EQ(g_cpu.R[13], 0x03007FE0u);
        EXPECT_EQ(g_cpu.banked_sp[0], 0x03007F00u);
        ASSERT_EQ(g_runtime_swi_ledger.depth, 1u);
        EXPECT_EQ(g_runtime_swi_ledger.entries[0].return_pc, ret);
        // The ledger also records the SWI's own address, one instruction before the return
        // address: 0x08000100 from ARM and 0x08000102 from Thumb.
        EXPECT_EQ(g_runtime_swi_ledger.entries[0].swi_pc, ret - (thumb ? 2u : 4u));
    }
}

TEST_F(SwiIrq, ThumbSwiInSupervisorModeKeepsTheStackButNotTheLinkRegister) {
    // 0x33 is Supervisor mode 0x13 with the Thumb bit. The mode does not change on entry, so no
    // stack pointer may be swapped: the marker in banked_sp[3] would show up in R13 if it were.
    // R14 is still overwritten with the return address, so a nested caller has to save its own LR
    // first.
    g_cpu.cpsr = 0x33;
    g_cpu.R[13] = 0x03007FD0;
    g_cpu.R[14] = 0x1234;
    g_cpu.banked_sp[3] = 0x0BADF00D;
    g_cpu.R[15] = 0x03000010;
    ASSERT_EQ(runtime_swi_enter(0x02), 1);
    EXPECT_EQ(g_cpu.R[13], 0x03007FD0u);
    EXPECT_EQ(g_cpu.R[14], 0x03000010u);
    EXPECT_EQ(g_cpu.spsr[3], 0x33u);
}

TEST_F(SwiIrq, TheSixtyFifthSwiDropsTheOldest) {
    for (uint32_t i = 0; i < 65; ++i) {
        // Each entry leaves the CPU in Supervisor mode, so System mode is put back to make every
        // SWI an ordinary first-level one.
        g_cpu.cpsr = 0x1F;
        g_cpu.R[15] = 0x08000004 + 4 * i;
        runtime_swi_enter(0);
    }
    ASSERT_EQ(g_runtime_swi_ledger.depth, 64u);
    // Return addresses run from 0x08000004 in steps of 4. Entry 0 now holds the one from i = 1,
    // 0x08000008, and entry 63 the one from i = 64, 0x08000004 + 256 = 0x08000104, so the entries
    // moved down and the depth stays at 64.
    EXPECT_EQ(g_runtime_swi_ledger.entries[0].return_pc, 0x08000008u);
    EXPECT_EQ(g_runtime_swi_ledger.entries[63].return_pc, 0x08000104u);
}

// SWI instructions in IWRAM run through the forced step; the vector sees
// the caller's state.
TEST_F(SwiIrq, SwiFromArmAndThumbThroughTheInterpreter) {
    struct Case {
        const char* what;
        uint32_t cpsr;
        uint32_t opcode;  // at 0x03000100
        uint32_t comment;
    };
    const Case cases[] = {
        {"ARM swi 0x060000", 0x1F, 0xEF060000, 0x060000},
        {"Thumb swi 6", 0x3F, 0xDF06, 0x06},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_runtime_swi_ledger.depth = 0;
        // The write is 32 bits wide for both states; memory is little-endian, so a Thumb opcode
        // lands in the halfword at 0x03000100 and the halfword after it is zero.
        bus_write_u32(0x03000100, c.opcode);
        g_cpu.cpsr = c.cpsr;
        g_cpu.R[15] = 0x03000100;
        // Starting at zero makes a vector that was not reached fail the checks below, since none
        // of the expected values is zero.
        uint32_t seen_lr = 0, seen_spsr = 0, seen_mode = 0;
        g_swi_vector = [&] {
            seen_lr = g_cpu.R[14];
            seen_spsr = g_cpu.spsr[3];
            seen_mode = g_cpu.cpsr & 0x3F;
        };
        runtime_force_interp_step();
        const bool thumb = (c.cpsr & CPSR_T_BIT) != 0;
        EXPECT_EQ(seen_lr, 0x03000100u + (thumb ? 2u : 4u));
        EXPECT_EQ(seen_spsr, c.cpsr);
        EXPECT_EQ(seen_mode, 0x13u) << "Supervisor, ARM state";
        ASSERT_EQ(g_runtime_swi_ledger.depth, 1u);
        EXPECT_EQ(g_runtime_swi_ledger.entries[0].swi_pc, 0x03000100u);
    }
}

// Undefined encodings of both states, taken through forced interpretation
// and through the bridge: Undefined mode with the next instruction in its
// LR and the old CPSR in its SPSR, interrupts masked, ARM state, vector 4,
// and the cycles of the instruction's fetch and the refill at the vector.
TEST_F(SwiIrq, UndefinedInstructionsTakeTheUndefinedException) {
    struct Case {
        const char* what;
        uint32_t cpsr;
        uint32_t opcode;  // at 0x03000100
    };
    // The mix covers both instruction states, flags that must survive (0x6000001F), and an entry
    // from IRQ mode with interrupts already masked (0x92), where the LR and SP to preserve belong
    // to another bank than the System one.
    const Case cases[] = {
        {"ARM undefined space", 0x1F, 0xE7F000F0},
        {"ARM coprocessor data operation", 0x1F, 0xEE000000},
        {"ARM coprocessor load", 0x6000001F, 0xED900000},
        {"ARM register-offset transfer with bit 4 set", 0x1F, 0xE6100010},
        {"Thumb long-branch suffix 01", 0x3F, 0xE800},
        {"from IRQ mode", 0x92, 0xE7F000F0},
    };
    for (const bool bridged : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (bridged ? " (bridge)" : " (interpreter)"));
            const bool thumb = (c.cpsr & CPSR_T_BIT) != 0;
            // Guards the test itself: if the decoder accepted one of these opcodes, the checks
            // below would be about an ordinary instruction.
            ASSERT_TRUE((thumb ? armv4t::decode_thumb(static_cast<uint16_t>(c.opcode), 0x03000100)
                               : armv4t::decode_arm(c.opcode, 0x03000100))
                            .is_undefined);
            bus_write_u32(0x03000100, c.opcode);
            g_cpu.cpsr = c.cpsr;
            g_cpu.R[13] = 0x03007F00;
            g_cpu.R[14] = 0x11111111;
            g_cpu.R[15] = 0x03000100;
            uint32_t seen_lr = 0, seen_spsr = 0, seen_cpsr = 0, calls = 0;
            g_undefined_vector = [&] {
                ++calls;
                seen_lr = g_cpu.R[14];
                seen_spsr = g_cpu.spsr[runtime_mode_bank(0x1B)];
                seen_cpsr = g_cpu.cpsr;
                // Leaving by exception stops the bridge at its first arrival. A plain return would
                // leave the guest at the vector and the bridge free to go on, which could change
                // the state and the cycle count.
                throw std::runtime_error("vector reached");
            };
            const uint64_t before = g_runtime_cycles;
            if (!bridged) {
                runtime_force_interp_step();
                // The forced step ends with the pc at the vector and does not run the handler, so
                // the state is read from g_cpu here and not by the lambda.
                EXPECT_EQ(g_cpu.R[15], 0x04u);
                seen_lr = g_cpu.R[14];
                seen_spsr = g_cpu.spsr[runtime_mode_bank(0x1B)];
                seen_cpsr = g_cpu.cpsr;
                // 2S + 1N, IWRAM fetches having no wait states.
                EXPECT_EQ(g_runtime_cycles - before, 3u);
            } else {
                // The bridge either runs on into the vector's code or hands
                // the vector to it: the state at the vector is the same.
                try {
                    runtime_interp_bridge(0x03000100, thumb ? 1 : 0, 0, 0);
                } catch (const std::runtime_error&) {
                }
                if (calls == 0) {
                    EXPECT_EQ(g_cpu.R[15], 0x04u);
                    seen_lr = g_cpu.R[14];
                    seen_spsr = g_cpu.spsr[runtime_mode_bank(0x1B)];
                    seen_cpsr = g_cpu.cpsr;
                }
                EXPECT_LE(calls, 1u);
                EXPECT_EQ(g_runtime_cycles - before, 3u);
            }
            EXPECT_EQ(seen_lr, 0x03000100u + (thumb ? 2u : 4u));
            EXPECT_EQ(seen_spsr, c.cpsr);
            EXPECT_EQ(seen_cpsr & 0xFFu, 0x9Bu) << "Undefined mode, I set, ARM state";
            EXPECT_EQ(seen_cpsr & 0xF0000000u, c.cpsr & 0xF0000000u) << "flags kept";
            // Back in the old mode, its own LR is untouched.
            runtime_rebank(0x1B, c.cpsr & 0x1F);
            EXPECT_EQ(g_cpu.R[14], 0x11111111u);
            EXPECT_EQ(g_cpu.R[13], 0x03007F00u);
        }
    }
}

// runtime_exception_return restores the CPSR from the SPSR and takes the newest ledger entry off,
// comparing the requested target with the continuation recorded at entry.
TEST_F(SwiIrq, SupervisorReturnsAreCheckedAgainstTheLedger) {
    struct Case {
        const char* what;
        uint32_t target;
        uint32_t expected_pc;
        bool message;
    };
    // A target that differs only in bit 0 counts as a match and is written to R15 as given,
    // 0x08000105. With any other difference, as in 0x08000200, the recorded 0x08000104 replaces it
    // and a message goes to stderr.
    const Case cases[] = {
        {"same continuation", 0x08000104, 0x08000104, false},
        {"differs only in bit 0", 0x08000105, 0x08000105, false},
        {"differs otherwise: the recorded continuation wins", 0x08000200, 0x08000104, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_runtime_swi_ledger.depth = 0;
        g_cpu.cpsr = 0x6000001F;
        g_cpu.R[15] = 0x08000104;
        ASSERT_EQ(runtime_swi_enter(0), 1);
        testing::internal::CaptureStderr();
        runtime_exception_return(c.target);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(g_cpu.R[15], c.expected_pc);
        EXPECT_EQ(g_cpu.cpsr, 0x6000001Fu);
        EXPECT_EQ(g_runtime_swi_ledger.depth, 0u);
        EXPECT_EQ(err.find("SWI-return ledger override") != std::string::npos, c.message) << err;
    }
}

TEST_F(SwiIrq, ExceptionReturnInSystemModeOnlySetsThePc) {
    g_cpu.cpsr = 0x1F;
    // System mode has no SPSR of its own. The value planted in slot 0 would turn the CPSR into
    // User mode 0x10 if the return copied it.
    g_cpu.spsr[0] = 0x10;
    runtime_exception_return(0x08000020);
    EXPECT_EQ(g_cpu.R[15], 0x08000020u);
    EXPECT_EQ(g_cpu.cpsr, 0x1Fu);
}

// The interpreter carries out the return itself and reports it afterwards, passing the mode it
// left. The note for Supervisor mode (0x13) can therefore only correct R15 after the fact; the one
// for IRQ mode (0x12) records the current nesting depth as the depth being returned from.
TEST_F(SwiIrq, InterpretedExceptionReturnsAreNoted) {
    g_cpu.cpsr = 0x1F;
    g_cpu.R[15] = 0x08000104;
    runtime_swi_enter(0);
    g_cpu.R[15] = 0x08000300;  // the interpreter's MOVS PC, LR went elsewhere
    // Captured only to keep the override message out of the test's output; the text is not checked
    // here.
    testing::internal::CaptureStderr();
    runtime_note_exception_return(0x13);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(g_cpu.R[15], 0x08000104u);
    // The depth is set by hand with no interrupt taken, so it has to go back to 0 before the test
    // ends.
    g_runtime_irq_depth = 3;
    runtime_note_exception_return(0x12);
    EXPECT_EQ(g_runtime_irq_return_depth, 3u);
    g_runtime_irq_depth = 0;
}

// Enables VBlank (bit 0) in IE at 0x04000200, sets the master enable IME at 0x04000208, and raises
// the matching request in IF. The request stays up until a handler writes 1 to its bit in
// 0x04000202.
void raise_vblank_request(gba::GbaBus& bus) {
    bus_write_u16(0x04000200, 1);
    bus_write_u16(0x04000208, 1);
    bus.io.raise_irq(1);
}

TEST_F(SwiIrq, NestedInterruptsKeepBothDepthsConsistent) {
    raise_vblank_request(bus());
    let_request_stand();
    const uint32_t regs[5] = {0x10, 0x11, 0x12, 0x13, 0x1C};
    for (int i = 0; i < 4; ++i) g_cpu.R[i] = regs[i];
    g_cpu.R[12] = regs[4];
    g_cpu.R[13] = 0x03007F00;
    g_cpu.banked_sp[2] = 0x03007FA0;
    g_cpu.R[15] = 0x08000100;
    // One live call frame makes the floor visible: while a handler runs the floor must be 1, and
    // afterwards the depth must still be 1 with the floor back at 0.
    runtime_call_push_return(0x08000500);
    struct Seen {
        uint32_t depth, mode, spsr, lr, sp, floor;
    };
    std::vector<Seen> seen;
    // Runs twice. The outer call reopens interrupts and ticks while the request still stands,
    // which brings in the inner call; the inner one acknowledges it, so nothing further nests when
    // the outer call resumes.
    g_irq_vector = [&] {
        seen.push_back({g_runtime_irq_depth, g_cpu.cpsr & 0x1F, g_cpu.spsr[2], g_cpu.R[14],
                        g_cpu.R[13], runtime_call_floor()});
        // Clobbers a register that the entry has to save and restore; the final register checks
        // would find 0xDEAD otherwise.
        g_cpu.R[0] = 0xDEAD;
        if (g_runtime_irq_depth == 1) {
            // A nested entry from IRQ mode writes the same banked R14 and SPSR. Without this save
            // the outer return would use 0x00000144 and 0x12, the inner values, and go back into
            // the handler instead of to 0x08000100.
            const uint32_t lr = g_cpu.R[14], spsr = g_cpu.spsr[2];
            g_cpu.R[15] = 0x00000140;
            g_cpu.cpsr &= ~CPSR_I_BIT;  // let the still-requested interrupt nest
            runtime_tick(1);
            g_cpu.R[14] = lr;
            g_cpu.spsr[2] = spsr;
        } else {
            bus_write_u16(0x04000202, 1);  // acknowledge
        }
        // The IRQ link register holds the interrupted address plus 4, so the handler subtracts 4,
        // as SUBS PC, LR, #4 does: 0x08000104 gives 0x08000100.
        runtime_exception_return(g_cpu.R[14] - 4);
    };
    runtime_irq(0x08000100);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].depth, 1u);
    EXPECT_EQ(seen[0].mode, 0x12u);
    EXPECT_EQ(seen[0].spsr, 0x1Fu);
    EXPECT_EQ(seen[0].lr, 0x08000104u);
    EXPECT_EQ(seen[0].sp, 0x03007FA0u);
    EXPECT_EQ(seen[0].floor, 1u) << "the handler cannot return into the interrupted frames";
    EXPECT_EQ(seen[1].depth, 2u);
    EXPECT_EQ(seen[1].mode, 0x12u);
    EXPECT_EQ(seen[1].spsr, 0x12u) << "the nested entry saves the IRQ-mode status";
    EXPECT_EQ(seen[1].lr, 0x00000144u);
    EXPECT_EQ(seen[1].sp, 0x03007FA0u) << "no re-banking inside IRQ mode";
    EXPECT_EQ(g_runtime_irq_depth, 0u);
    EXPECT_EQ(g_runtime_irq_return_depth, 0u);
    EXPECT_EQ(runtime_call_floor(), 0u);
    EXPECT_EQ(runtime_call_depth(), 1u);
    EXPECT_EQ(g_cpu.cpsr, 0x1Fu);
    EXPECT_EQ(g_cpu.R[15], 0x08000100u);
    EXPECT_EQ(g_cpu.R[13], 0x03007F00u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(g_cpu.R[i], regs[i]);
    EXPECT_EQ(g_cpu.R[12], regs[4]);
}

TEST_F(SwiIrq, TakingAnInterruptCostsTheRefillAtTheVector) {
    // One machine runs the handler at once, several leave it to the next
    // slice: either way the clock has paid the 2S + 1N refill from the BIOS
    // when the handler's first instruction runs.
    for (const bool multi : {false, true}) {
        SCOPED_TRACE(multi ? "multi-machine" : "single machine");
        CpuContinuation context;
        if (multi) {
            runtime_set_session_context(&context);
            runtime_set_yield_allowed(1);
        }
        raise_vblank_request(bus());
        g_cpu.cpsr = 0x1F;
        g_cpu.R[15] = 0x08000100;
        const uint64_t before = g_runtime_cycles;
        uint64_t at_vector = 0;
        // Called only in the single-machine pass. With a session context runtime_irq returns with
        // the pc at 0x18, and the lines after it play the handler's part.
        g_irq_vector = [&] {
            at_vector = g_runtime_cycles;
            bus_write_u16(0x04000202, 1);  // acknowledge
            runtime_exception_return(g_cpu.R[14] - 4);
        };
        runtime_irq(0x08000100);
        if (multi) {
            EXPECT_EQ(g_cpu.R[15], 0x18u);
            at_vector = g_runtime_cycles;
            runtime_set_yield_allowed(1);
            runtime_exception_return(g_cpu.R[14] - 4);
            bus_write_u16(0x04000202, 1);
            // The context lives in the loop body, so the runtime must let go of the pointer before
            // this pass ends.
            runtime_set_session_context(nullptr);
        }
        EXPECT_EQ(at_vector - before, 3u);
        EXPECT_EQ(g_runtime_irq_depth, 0u);
    }
}

// The entry reads IE and IF as two guest loads would: the devices caught up
// first (a timer's overflow among the owed cycles is seen, one at the very
// cycle of the entry is not yet), the last I/O read noted, both accesses
// counted, the bus told the reading pc. A read hook that passes the values
// through takes the loads through the bus; without one the entry must leave
// everything the same.
TEST_F(SwiIrq, TheEntryReadsTheRequestAsTwoGuestLoadsWould) {
    struct Seen {
        RuntimeClockState clock;
        RuntimeLastIoRead last;
        uint64_t accesses;
        uint32_t exec_pc;
        uint32_t src;
        uint16_t flags;
    };
    // Static so that the read hook can name it without a capture.
    static std::vector<uint32_t> hooked;
    const auto enter = [&](uint32_t owed, bool hook) {
        // Rebuilds the whole machine, so the hooked and the direct run of one owed value start
        // from the same state and can be compared byte for byte.
        SwiIrq::TearDown();
        SwiIrq::SetUp();
        bus_write_u16(0x04000200, gba::kIrqTimer0 | gba::kIrqVBlank);
        bus_write_u16(0x04000208, 1);
        bus_write_u16(0x04000100, 0xFFF0);  // timer 0: 16 ticks to its overflow
        bus_write_u16(0x04000102, 0x00C0);  // on, with its interrupt
        bus().io.raise_irq(gba::kIrqVBlank);
        g_cpu.cpsr = 0x1F | CPSR_I_BIT;  // the ticks deliver nothing
        // A budget far above the 40 cycles used here keeps runtime_tick from settling them with
        // the devices, so they are still pending when the interrupt is entered.
        g_runtime_event_budget = 1000000;
        runtime_tick(owed);
        EXPECT_EQ(g_runtime_pending_cycles, owed) << "the devices still owe the cycles";
        g_cpu.cpsr = 0x1F;
        g_cpu.R[15] = 0x08000100;
        // Cleared so that a match with 0x08000100 later proves the entry set it.
        bus().exec_pc = 0;
        hooked.clear();
        if (hook) {
            // Returning 0 lets the read go on with its normal value; the hook only records
            // addresses.
            g_runtime_read_hook = [](uint32_t, uint32_t addr, uint32_t, uint32_t, uint32_t*) {
                hooked.push_back(addr);
                return 0;
            };
        }
        const uint64_t accesses = g_runtime_access_count;
        Seen seen{};
        g_irq_vector = [&] {
            // Removed first, so that the list keeps just the entry's own two loads, IE and then
            // IF, and no read made by the handler.
            g_runtime_read_hook = nullptr;
            runtime_clock_capture(&seen.clock);
            seen.last = g_runtime_last_io_read;
            seen.accesses = g_runtime_access_count - accesses;
            seen.exec_pc = bus().exec_pc;
            IrqLogEntry e[1];
            EXPECT_EQ(runtime_irq_log_copy(e, 1), 1u);
            seen.src = e[0].src;
            seen.flags = bus().io.interrupt_flags();
            bus_write_u16(0x04000202, 0xFFFF);  // acknowledge
            runtime_exception_return(g_cpu.R[14] - 4);
        };
        runtime_irq(0x08000100);
        g_runtime_read_hook = nullptr;
        if (hook) {
            EXPECT_EQ(hooked, (std::vector<uint32_t>{0x04000200, 0x04000202}));
        }
        return seen;
    };
    bool overflow_hidden = false, overflow_seen = false;
    // The sweep moves the entry across the timer's overflow, 16 ticks after its start. For small
    // values the overflow lies ahead, for large ones it is among the owed cycles, and in between
    // it falls on the entry itself.
    for (uint32_t owed = 1; owed <= 40; ++owed) {
        SCOPED_TRACE("owed " + std::to_string(owed));
        const Seen through_bus = enter(owed, true);
        const Seen direct = enter(owed, false);
        EXPECT_EQ(std::memcmp(&direct.clock, &through_bus.clock, sizeof direct.clock), 0);
        EXPECT_EQ(direct.clock.pending_cycles, 3u) << "only the refill at the vector is owed";
        EXPECT_EQ(direct.last.pc, 0x08000100u);
        EXPECT_EQ(direct.last.width, 2u);
        EXPECT_EQ(direct.last.addr, 0x04000202u) << "IF is read last";
        EXPECT_EQ(through_bus.last.addr, 0x04000202u);
        EXPECT_EQ(direct.accesses, through_bus.accesses);
        EXPECT_EQ(direct.exec_pc, 0x08000100u);
        EXPECT_EQ(through_bus.exec_pc, 0x08000100u);
        EXPECT_EQ(direct.src, through_bus.src);
        EXPECT_EQ(direct.flags, through_bus.flags);
        const bool timer = (direct.src & gba::kIrqTimer0) != 0;
        const bool flagged = (direct.flags & gba::kIrqTimer0) != 0;
        EXPECT_NE(direct.src & gba::kIrqVBlank, 0u);
        // Flag up when the handler starts but absent from the logged source: the overflow came
        // after the entry had read IF. The two booleans make sure the sweep met both situations
        // and did not pass on equal but uneventful runs.
        if (flagged && !timer) overflow_hidden = true;
        if (timer) overflow_seen = true;
    }
    EXPECT_TRUE(overflow_hidden) << "an overflow at the entry's own cycle";
    EXPECT_TRUE(overflow_seen);
}

TEST_F(SwiIrq, AStormOfNestedInterruptsStopsNestingBeforeTheHostStackEnds) {
    // In a child: if nesting ran off the host stack the child would die by
    // SIGSEGV instead of exiting.
    raise_vblank_request(bus());
    let_request_stand();
    g_cpu.R[15] = 0x08000100;
    uint32_t deepest = 0;
    // Every level reopens interrupts before acknowledging, so each entry nests another until
    // runtime_irq refuses. Then the deepest level acknowledges, and the outer ones unwind one by
    // one with the LR and SPSR they saved.
    g_irq_vector = [&] {
        deepest = std::max(deepest, g_runtime_irq_depth);
        const uint32_t lr = g_cpu.R[14], spsr = g_cpu.spsr[2];
        g_cpu.R[15] = 0x00000140;
        g_cpu.cpsr &= ~CPSR_I_BIT;  // the still-requested interrupt nests again
        runtime_tick(1);
        g_cpu.R[14] = lr;
        g_cpu.spsr[2] = spsr;
        bus_write_u16(0x04000202, 1);  // acknowledge
        runtime_exception_return(g_cpu.R[14] - 4);
    };
    // The statement runs in a child process, whose changes to deepest and g_cpu do not reach the
    // parent. The child therefore judges the result itself: exit code 0 needs more than 16 levels,
    // a depth back at 0 and the interrupted pc.
    EXPECT_EXIT(
        {
            runtime_irq(0x08000100);
            std::fprintf(stderr, "deepest=%u depth=%u pc=0x%08X\n", deepest, g_runtime_irq_depth,
                         g_cpu.R[15]);
            std::exit(deepest > 16 && g_runtime_irq_depth == 0 && g_cpu.R[15] == 0x08000100 ? 0
                                                                                            : 1);
        },
        testing::ExitedWithCode(0),
        "runtime_irq: host stack low at nesting depth [0-9]+, interrupt left pending "
        "\\(count=1\\)");
}

TEST_F(SwiIrq, AnAbandonedHandlerLeavesNothingHalfUnwound) {
    raise_vblank_request(bus());
    g_cpu.R[4] = 0x44;
    g_cpu.R[13] = 0x03007F00;
    g_cpu.banked_sp[2] = 0x03007FA0;
    g_cpu.R[15] = 0x08000100;
    // Taken before the interrupt and compared whole at the end, so registers the handler changes,
    // such as R4, must come back along with the mode, the banks and the pc.
    const GuestCpuState interrupted = g_cpu;
    runtime_call_push_return(0x08000500);
    uint32_t calls = 0;
    g_irq_vector = [&] {
        if (calls++ == 0) {
            // Leaves an extra call frame and an open ledger entry behind on the first pass; giving
            // up on the handler must discard both, not only restore the registers.
            runtime_call_push_return(0x00000200);
            g_cpu.R[15] = 0x08000104;
            runtime_swi_enter(0);  // a SWI that never returns either
        }
        g_cpu.R[4] = calls;
        // Puts the pc back on the IRQ vector in IRQ mode with interrupts masked, so each dispatch
        // finds the same handler again until the limit of 4000000 is reached. It also undoes the
        // Supervisor mode left by the SWI above.
        g_cpu.R[15] = 0x18;
        g_cpu.cpsr = 0x92;
    };
    testing::internal::CaptureStderr();
    runtime_irq(0x08000100);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("did not iret after 4000000 dispatches"), std::string::npos);
    EXPECT_EQ(calls, 4000000u);
    EXPECT_EQ(std::memcmp(&g_cpu, &interrupted, sizeof g_cpu), 0)
        << "the guest goes on where it was interrupted";
    EXPECT_EQ(g_runtime_irq_depth, 0u);
    EXPECT_EQ(g_runtime_irq_return_depth, 0u);
    EXPECT_EQ(runtime_call_depth(), 1u);
    EXPECT_EQ(runtime_call_floor(), 0u);
    EXPECT_EQ(g_runtime_swi_ledger.depth, 0u);
}

// With several machines the interrupted registers are kept in a frame inside the CpuContinuation
// and not on the host stack, since runtime_irq returns before the handler has run. The later
// exception return takes the frame off and restores from it.
TEST_F(SwiIrq, MultiMachineEntryLeavesTheHandlerToTheNextSlice) {
    CpuContinuation context;
    runtime_set_session_context(&context);
    runtime_set_yield_allowed(1);
    raise_vblank_request(bus());
    g_cpu.R[0] = 0xA0;
    g_cpu.R[12] = 0xAC;
    g_cpu.R[15] = 0x08000100;
    runtime_call_push_return(0x08000500);
    runtime_irq(0x08000100);
    EXPECT_EQ(runtime_yield_pending(), 1);
    ASSERT_EQ(context.irq_frames.size(), 1u);
    EXPECT_EQ(context.irq_frames[0].r0, 0xA0u);
    EXPECT_EQ(context.irq_frames[0].r12, 0xACu);
    EXPECT_EQ(context.irq_frames[0].saved_depth, 1u);
    EXPECT_EQ(g_runtime_irq_depth, 1u);
    EXPECT_EQ(g_cpu.R[15], 0x18u) << "yield_pending puts back the pc of the request";

    runtime_set_yield_allowed(1);
    // Stands in for the handler: it spoils R0 and leaves one call frame open. The return must
    // bring back 0xA0 from the frame and cut the call depth to its saved value, 1.
    g_cpu.R[0] = 0xDEAD;
    runtime_call_push_return(0x00000200);
    runtime_exception_return(g_cpu.R[14] - 4);
    EXPECT_TRUE(context.irq_frames.empty());
    EXPECT_EQ(g_cpu.R[0], 0xA0u);
    EXPECT_EQ(g_cpu.R[15], 0x08000100u);
    EXPECT_EQ(g_runtime_irq_depth, 0u);
    EXPECT_EQ(runtime_call_depth(), 1u);

    // IRQ mode again, but the only frame has been used up, so the return has nothing to restore
    // from and must throw.
    g_cpu.cpsr = 0x92;
    EXPECT_THROW(
        {
            try {
                runtime_exception_return(0x08000000);
            } catch (const std::logic_error& e) {
                // EXPECT_THROW checks only the type, so the text is compared here and the
                // exception thrown on to it.
                EXPECT_STREQ(e.what(), "IRQ return without continuation");
                throw;
            }
        },
        std::logic_error);
}

// Uses no fixture; the child installs the services itself. In the threadsafe style the child
// process runs this test from its start, and setenv sits inside the statement so that the variable
// is set only there.
TEST(SwiIrqDeath, AbortOnIrqDepth) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* value;
        uint32_t fatal_depth;
    };
    // The loop in the statement raises the depth to one below the fatal value, and runtime_irq
    // adds the last level: for "2" it goes from 1 to 2 and aborts, for "1" the first entry is
    // enough.
    for (const Case c : {Case{"1", 1}, Case{"2", 2}}) {
        EXPECT_DEATH(
            {
                setenv("GBAOSTREL_ABORT_ON_IRQ_DEPTH", c.value, 1);
                for (uint32_t d = 1; d < c.fatal_depth; ++d) ++g_runtime_irq_depth;
                runtime_install_exec_services();
                runtime_irq(0x08000100);
            },
            "runtime_irq: nesting depth " + std::to_string(c.fatal_depth) + " reached");
    }
}

}  // namespace
