// Forced steps in runs on one register file against the same steps one at a
// time: every writer of g_cpu between steps (a savestate load, the debug
// server, the IRQ entry, a high-level SWI) is seen by the steps after it, and
// a run ends at the first step that did more than run an instruction on the
// registers and plain memory.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>

#include "../exceptions/exec_fixture.h"
#include "gba/image/bios_image.h"
#include "runtime/bridge/dispatch_miss_log.h"
#include "runtime/bridge/interp_step.h"
#include "runtime/core/yield_poll.h"

namespace {

using gbaostrel::exec::force_interp_steps;
using gbaostrel::exec::ForcedRunWatch;
using gbaostrel::exec::ForcedSteps;

// A watch that never sees anything change.
const ForcedRunWatch kNothingChanges{[](const void*) { return true; }, nullptr};

constexpr uint32_t kStore = 0x03000200;
constexpr uint32_t kAny = 0xFFFFFFFF;  // a value the case does not check

// add r0,#1 ; add r0,#1 ; swi 0x06 ; add r2,#1 ; add r0,#1 ; str r0,[r3] ;
// add r0,#1 ; b 0x03000000
constexpr uint32_t kLoop[] = {0xE2800001, 0xE2800001, 0xEF060000, 0xE2822001,
                              0xE2800001, 0xE5830000, 0xE2800001, 0xEAFFFFF7};

// The high-level BIOS: the call is made by writing the registers.
int swi_writes_r1(uint32_t) {
    g_cpu.R[1] += 1000;
    return 1;
}

// The IRQ entry as a writer of g_cpu: it notes where it was taken, changes a
// register and masks interrupts, as if the handler had run and returned.
void irq_writes_registers(uint32_t return_pc) {
    g_cpu.R[4] = return_pc;
    g_cpu.R[5] += 7;
    g_cpu.cpsr |= CPSR_I_BIT;
    bus_write_u16(0x04000202, 0x0001);  // acknowledged
}

enum class Writer { None, DebugServer, SavestateLoad, Interrupt };

class ForcedRun : public ExecMachineTest {
protected:
    void SetUp() override {
        ExecMachineTest::SetUp();
        miss_log_reset();
        saved_irq_entry_ = g_runtime_irq_entry;
        g_runtime_swi_hook = swi_writes_r1;
        g_runtime_force_interp_all = 1;
    }
    void TearDown() override {
        g_runtime_irq_entry = saved_irq_entry_;
        ExecMachineTest::TearDown();
    }
    void load_program() {
        uint32_t at = 0x03000000;
        for (uint32_t w : kLoop) {
            bus_write_u32(at, w);
            at += 4;
        }
        bus_write_u32(kStore, 0);
        bus_write_u16(0x04000208, 0);       // IME
        bus_write_u16(0x04000200, 0);       // IE
        bus_write_u16(0x04000202, 0xFFFF);  // IF acknowledged
        std::memset(&g_cpu, 0, sizeof g_cpu);
        g_cpu.cpsr = 0x1F;  // System, ARM, interrupts enabled
        g_cpu.R[3] = kStore;
        g_cpu.R[13] = 0x03007F00;
        g_cpu.banked_sp[2] = 0x03007FA0;
        g_cpu.R[15] = 0x03000000;
    }
    // `steps` forced steps, in runs (watched by `watch` when given) or one
    // at a time; the number of calls.
    uint32_t steps(uint32_t count, bool in_runs, const ForcedRunWatch* watch = nullptr) {
        uint32_t calls = 0;
        for (uint32_t done = 0; done < count; ++calls) {
            if (in_runs) {
                const ForcedSteps r = force_interp_steps(count - done, watch);
                EXPECT_FALSE(r.yielded);
                done += static_cast<uint32_t>(r.ran);
            } else {
                runtime_force_interp_step();
                ++done;
            }
        }
        return calls;
    }
    // What a run with timer 0 ticking leaves, for the comparison of its
    // two ways.
    struct TimedEnd {
        GuestCpuState cpu;
        uint64_t cycles;
        uint16_t requests;  // IF
        uint16_t count;     // timer 0's
    };
    // Starts timer 0 at `reload` (prescaler 1, with its request; the way
    // before may have left it running), runs the tick's work that setting it
    // up left, acknowledges IF and takes `count` steps in watched runs or
    // one at a time.
    TimedEnd run_with_timer0(uint16_t reload, uint32_t count, bool in_runs) {
        bus_write_u16(0x04000102, 0x0000);  // timer 0 stopped
        bus_write_u16(0x04000100, reload);
        bus_write_u16(0x04000102, 0x00C0);  // on, prescaler 1, with its request
        force_interp_steps(1);
        bus_write_u16(0x04000202, 0xFFFF);  // IF acknowledged
        const uint64_t cycles0 = g_runtime_cycles;
        steps(count, in_runs, &kNothingChanges);
        const TimedEnd end{g_cpu, g_runtime_cycles - cycles0,
                           static_cast<uint16_t>(bus_read_u16(0x04000202)),
                           static_cast<uint16_t>(bus_read_u16(0x04000100))};
        EXPECT_NE(end.requests & 0x0008u, 0u) << "timer 0 overflowed";
        return end;
    }
    // The program `load` writes over load_program's (with its status word)
    // taken `count` steps one at a time and in watched runs, timer 0 at
    // `reload`: both ways end alike, with R0 counted past `rounds`.
    template <class Load>
    void expect_runs_end_as_steps(uint16_t reload, uint32_t count, uint32_t rounds,
                                  const Load& load) {
        TimedEnd end[2];
        for (int way = 0; way < 2; ++way) {
            SCOPED_TRACE(way == 0 ? "one at a time" : "in watched runs");
            load_program();
            load();
            end[way] = run_with_timer0(reload, count, way != 0);
            EXPECT_GT(g_cpu.R[0], rounds) << "the loop went round";
        }
        const TimedEnd& in_runs = end[1];
        const TimedEnd& one_at_a_time = end[0];
        for (int r = 0; r < 16; ++r)
            EXPECT_EQ(in_runs.cpu.R[r], one_at_a_time.cpu.R[r]) << "R" << r;
        EXPECT_EQ(in_runs.cpu.cpsr, one_at_a_time.cpu.cpsr);
        EXPECT_EQ(in_runs.cycles, one_at_a_time.cycles);
        EXPECT_EQ(in_runs.requests, one_at_a_time.requests);
        EXPECT_EQ(in_runs.count, one_at_a_time.count);
    }
    static void write_between(Writer w, gba::GbaBus& bus) {
        switch (w) {
            case Writer::None:
                break;
            case Writer::DebugServer:
                g_cpu.R[2] = 50;
                g_cpu.R[15] = 0x03000004;
                break;
            case Writer::SavestateLoad: {
                GuestCpuState loaded = g_cpu;
                loaded.R[0] = 0x100;
                loaded.R[6] = 0x66;
                loaded.cpsr = 0x20000012;  // IRQ mode with C set
                loaded.R[13] = 0x03007FC0;
                loaded.banked_sp[0] = g_cpu.R[13];
                loaded.banked_lr[3] = 0x1234;
                loaded.spsr[2] = 0x1F;
                g_cpu = loaded;
                break;
            }
            case Writer::Interrupt:
                g_runtime_irq_entry = irq_writes_registers;
                bus_write_u16(0x04000200, 0x0001);  // IE VBlank
                bus_write_u16(0x04000208, 0x0001);  // IME
                bus.io.raise_irq(1);
                break;
        }
    }
    RuntimeIrqEntryFn saved_irq_entry_ = nullptr;
};

struct Outcome {
    GuestCpuState cpu;
    uint32_t stored;
    uint64_t cycles;
    uint64_t interpreted;
    uint32_t calls;
};

TEST_F(ForcedRun, WritersOfTheRegistersBetweenStepsAreSeen) {
    struct Case {
        const char* what;
        Writer writer;
        uint32_t at;  // steps before the writer acts
    } const cases[] = {
        {"high-level SWIs alone", Writer::None, 0},
        {"the debug server writes a register and the pc", Writer::DebugServer, 13},
        {"a savestate load (mode, banks, flags)", Writer::SavestateLoad, 21},
        {"the IRQ entry, taken inside a run", Writer::Interrupt, 6},
    };
    constexpr uint32_t kSteps = 90;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // One step at a time, in runs, and in runs that a watch lets go on.
        Outcome outcome[3];
        for (int way = 0; way < 3; ++way) {
            load_program();
            miss_log_reset();
            g_runtime_irq_entry = saved_irq_entry_;
            const uint64_t cycles0 = g_runtime_cycles;
            const ForcedRunWatch* watch = way == 2 ? &kNothingChanges : nullptr;
            uint32_t calls = steps(c.at, way != 0, watch);
            write_between(c.writer, bus());
            calls += steps(kSteps - c.at, way != 0, watch);
            outcome[way] = {g_cpu, bus_read_u32(kStore), g_runtime_cycles - cycles0,
                            miss_log_interpreted_insns(), calls};
        }
        const Outcome& one = outcome[0];
        for (int way = 1; way < 3; ++way) {
            SCOPED_TRACE(way == 1 ? "in runs" : "in watched runs");
            const Outcome& runs = outcome[way];
            EXPECT_EQ(std::memcmp(&one.cpu, &runs.cpu, sizeof one.cpu), 0);
            for (int r = 0; r < 16; ++r) EXPECT_EQ(one.cpu.R[r], runs.cpu.R[r]) << "R" << r;
            EXPECT_EQ(one.cpu.cpsr, runs.cpu.cpsr);
            EXPECT_EQ(one.stored, runs.stored);
            EXPECT_EQ(one.cycles, runs.cycles);
            EXPECT_EQ(runs.interpreted, kSteps);
            EXPECT_LT(runs.calls, kSteps / 2) << "the steps came in runs";
        }
        const Outcome& runs = outcome[1];
        // What each writer left is there at the end.
        EXPECT_GE(runs.cpu.R[1], 5000u) << "the SWIs' results";
        switch (c.writer) {
            case Writer::DebugServer:
                EXPECT_GE(runs.cpu.R[2], 50u);
                break;
            case Writer::SavestateLoad:
                EXPECT_EQ(runs.cpu.R[6], 0x66u);
                EXPECT_EQ(runs.cpu.cpsr & 0x1F, 0x12u);
                EXPECT_EQ(runs.cpu.banked_lr[3], 0x1234u);
                EXPECT_GT(runs.cpu.R[0], 0x100u);
                break;
            case Writer::Interrupt:
                EXPECT_EQ(runs.cpu.R[5], 7u) << "taken once, then masked";
                EXPECT_NE(runs.cpu.R[4], 0u);
                EXPECT_NE(runs.cpu.cpsr & CPSR_I_BIT, 0u);
                break;
            case Writer::None:
                break;
        }
    }
}

TEST_F(ForcedRun, ARunEndsAtTheFirstStepBeyondRegistersAndPlainMemory) {
    struct Case {
        const char* what;
        std::initializer_list<uint32_t> code;  // ARM at 0x03000004, then add r0,#1 on
        uint64_t ran;                          // of at most 12
    } const cases[] = {
        {"plain steps to the bound", {}, 12},
        {"a store to IWRAM", {0xE5830000 /* str r0,[r3] */}, 12},
        {"an I/O read", {0xE2800001, 0xE1D410B0 /* ldrh r1,[r4] */}, 2},
        {"an SWI", {0xE2800001, 0xE2800001, 0xEF060000}, 3},
        {"an MSR that switches mode (the banks)", {0xE321F092 /* msr cpsr_c,#0x92 */}, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        load_program();
        uint32_t at = 0x03000004;
        bus_write_u32(0x03000000, 0xE2800001);
        for (uint32_t w : c.code) {
            bus_write_u32(at, w);
            at += 4;
        }
        for (; at < 0x03000040; at += 4) bus_write_u32(at, 0xE2800001);
        g_cpu.R[4] = 0x04000006;  // VCOUNT
        g_cpu.cpsr = 0x9F;        // interrupts masked from the start
        // The first step takes the work that setting up left for the tick.
        force_interp_steps(1);
        const ForcedSteps r = force_interp_steps(12);
        EXPECT_FALSE(r.yielded);
        EXPECT_EQ(r.ran, c.ran);
    }
    // The mode switch went through the interpreter's banks and back.
    EXPECT_EQ(g_cpu.cpsr & 0x1F, 0x12u);
    EXPECT_EQ(g_cpu.R[13], 0x03007FA0u);
    EXPECT_EQ(g_cpu.banked_sp[0], 0x03007F00u);
}

// A run that ends at a step beyond plain memory leaves the whole register
// file in g_cpu as the step left it (the access saw it as the step began),
// and the step's end sees where the step went.
TEST_F(ForcedRun, ARunEndingBeyondPlainMemoryLeavesTheFileAsTheStepLeftIt) {
    struct Case {
        const char* what;
        uint32_t opcode;  // ARM at 0x03000004, after add r0,#1 (a step of its own)
        uint32_t r4;
        uint32_t r1_after, r4_after, r15_after;
        uint8_t bios_readable;
    } const cases[] = {
        {"an I/O read with write-back", 0xE0D410B2 /* ldrh r1,[r4],#2 */, 0x04000006, kAny,
         0x04000008, 0x03000008, 0},
        {"an I/O word read with write-back", 0xE4941004 /* ldr r1,[r4],#4 */, 0x04000000, 0x100,
         0x04000004, 0x03000008, 0},
        {"an I/O word read into the pc, to the BIOS", 0xE594F000 /* ldr pc,[r4] */, 0x04000000, 0,
         0x04000000, 0x100, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        load_program();
        bus_write_u32(0x03000000, 0xE2800001);
        bus_write_u32(0x03000004, c.opcode);
        for (uint32_t at = 0x03000008; at < 0x03000040; at += 4) bus_write_u32(at, 0xE2800001);
        bus_write_u16(0x04000000, 0x100);  // DISPCNT (with green swap 0 above it)
        bus_write_u16(0x04000002, 0);
        g_cpu.R[1] = 0;
        g_cpu.R[4] = c.r4;
        g_cpu.cpsr = 0x9F;      // interrupts masked from the start
        force_interp_steps(1);  // the work that setting up left for the tick
        const ForcedSteps r = force_interp_steps(12);
        EXPECT_EQ(r.ran, 1u) << "the run ends at the step";
        if (c.r1_after != kAny) {
            EXPECT_EQ(g_cpu.R[1], c.r1_after);
        }
        EXPECT_EQ(g_cpu.R[4], c.r4_after);
        EXPECT_EQ(g_cpu.R[15], c.r15_after);
        EXPECT_EQ(g_cpu.R[0], 1u);
        EXPECT_EQ(bus().bios_readable, c.bios_readable);
    }
}

// A watched run goes on past a step that reached beyond plain memory while
// the watch sees nothing change, and ends at the first such step after which
// it does; the steps are those of one step at a time either way.
TEST_F(ForcedRun, AWatchedRunEndsWhereItsWatchSeesAChange) {
    // At 0x03000004: add r0,#1 ; ldrh r1,[r4] (VCOUNT) ; str r0,[r3] ;
    // add r0,#1 ; ldrh r1,[r4] ; add r0,#1 ...
    const uint32_t code[] = {0xE2800001, 0xE1D410B0, 0xE5830000, 0xE2800001, 0xE1D410B0};
    struct Watched {
        const char* what;
        bool watched;
        bool stored_counts;  // the watch sees a change once the store wrote
        uint64_t ran;        // of at most 12
        uint32_t r0;
    } const cases[] = {
        {"no watch: the first I/O read ends the run", false, false, 2, 2},
        {"a watch that sees no change: to the bound", true, false, 12, 10},
        {"a watch that sees the store: the next I/O read ends it", true, true, 5, 3},
    };
    for (const Watched& c : cases) {
        SCOPED_TRACE(c.what);
        load_program();
        bus_write_u32(0x03000000, 0xE2800001);
        uint32_t at = 0x03000004;
        for (uint32_t w : code) {
            bus_write_u32(at, w);
            at += 4;
        }
        for (; at < 0x03000040; at += 4) bus_write_u32(at, 0xE2800001);
        g_cpu.R[4] = 0x04000006;  // VCOUNT
        g_cpu.cpsr = 0x9F;        // interrupts masked from the start
        const ForcedRunWatch sees_the_store{[](const void*) { return bus_read_u32(kStore) == 0; },
                                            nullptr};
        force_interp_steps(1);  // the work that setting up left for the tick
        const ForcedSteps r = force_interp_steps(12, !c.watched        ? nullptr
                                                     : c.stored_counts ? &sees_the_store
                                                                       : &kNothingChanges);
        EXPECT_FALSE(r.yielded);
        EXPECT_EQ(r.ran, c.ran);
        EXPECT_EQ(g_cpu.R[0], c.r0);
        EXPECT_EQ(g_cpu.R[15], 0x03000004u + 4 * r.ran);
    }
}

// Thumb code in a watched run goes on past its I/O reads inside one
// straight run; where the watch then sees a change the run ends at the read
// with the whole file in g_cpu as the read left it (R2 loaded there), as the
// same steps one at a time leave it.
TEST_F(ForcedRun, AThumbRunGoingOnPastItsReadsEndsAsItsStepsOneAtATime) {
    // At 0x03000000: adds r0,#1 ; adds r0,#1 ; ldrh r1,[r4] (VCOUNT) ;
    // str r0,[r3] ; adds r0,#1 ; ldrh r2,[r4] ; adds r0,#1 ...
    const uint16_t code[] = {0x3001, 0x3001, 0x8821, 0x6018, 0x3001, 0x8822};
    const ForcedRunWatch sees_the_store{[](const void*) { return bus_read_u32(kStore) == 0; },
                                        nullptr};
    GuestCpuState after[2];
    uint64_t cycles[2];
    for (int way = 0; way < 2; ++way) {
        SCOPED_TRACE(way == 0 ? "one at a time" : "in a watched run");
        load_program();
        uint32_t at = 0x03000000;
        for (uint16_t h : code) {
            bus_write_u16(at, h);
            at += 2;
        }
        for (; at < 0x03000040; at += 2) bus_write_u16(at, 0x3001);
        g_cpu.R[2] = 0xDEAD;
        g_cpu.R[4] = 0x04000006;  // VCOUNT
        g_cpu.cpsr = 0xBF;        // System, Thumb, interrupts masked
        force_interp_steps(1);    // the work that setting up left for the tick
        const uint64_t cycles0 = g_runtime_cycles;
        if (way == 0) {
            for (int i = 0; i < 5; ++i) runtime_force_interp_step();
        } else {
            const ForcedSteps r = force_interp_steps(12, &sees_the_store);
            EXPECT_FALSE(r.yielded);
            EXPECT_EQ(r.ran, 5u);
        }
        after[way] = g_cpu;
        cycles[way] = g_runtime_cycles - cycles0;
        EXPECT_EQ(g_cpu.R[0], 3u);
        EXPECT_NE(g_cpu.R[2], 0xDEADu);
        EXPECT_EQ(g_cpu.R[15], 0x0300000Cu);
    }
    for (int r = 0; r < 16; ++r) EXPECT_EQ(after[1].R[r], after[0].R[r]) << "R" << r;
    EXPECT_EQ(after[1].cpsr, after[0].cpsr);
    EXPECT_EQ(cycles[1], cycles[0]);
}

// A watched run goes on past the ticks with work of a timer overflowing
// every 16 cycles (its request masked), after steps that fell through and
// after the loop's jump back, in either state; the steps are those of one
// step at a time: registers, status word, cycles and the requests raised.
TEST_F(ForcedRun, ARunGoingOnPastTicksWithWorkEndsAsItsStepsOneAtATime) {
    struct Case {
        const char* what;
        bool thumb;
    } const cases[] = {{"ARM", false}, {"Thumb", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expect_runs_end_as_steps(0xFFF0, 90, 60, [&c] {
            if (c.thumb) {
                // adds r0,#1 seven times ; b 0x03000000
                for (uint32_t k = 0; k < 7; ++k) bus_write_u16(0x03000000 + 2 * k, 0x3001);
                bus_write_u16(0x0300000E, 0xE7F7);
            } else {
                // add r0,#1 seven times ; b 0x03000000
                for (uint32_t k = 0; k < 7; ++k) bus_write_u32(0x03000000 + 4 * k, 0xE2800001);
                bus_write_u32(0x0300001C, 0xEAFFFFF7);
            }
            g_cpu.cpsr = c.thumb ? 0xBF : 0x9F;  // System, interrupts masked
        });
    }
}

// A loop that switches state twice a round (ARM to Thumb and back with BX)
// and writes the status word with MSR (interrupts kept masked), run with
// timer 0 overflowing every few cycles: its ticks with work fall on each
// instruction in turn, on the BX of either state and on the first
// instruction after it among them. Runs end at each switch and at the MSR,
// and the next starts at once; they must leave what the steps one at a time
// leave.
TEST_F(ForcedRun, ARunAcrossStateSwitchesWithTicksThereEndsAsItsStepsOneAtATime) {
    struct Case {
        const char* what;
        uint16_t reload;  // timer 0's reload: the overflow's period in cycles
    } const cases[] = {
        {"every 16", 0xFFF0}, {"every 13", 0xFFF3}, {"every 7", 0xFFF9}, {"every 5", 0xFFFB}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expect_runs_end_as_steps(c.reload, 120, 25, [] {
            bus_write_u32(0x03000000, 0xE2800001);  // add r0,r0,#1
            bus_write_u32(0x03000004, 0xE321F09F);  // msr cpsr_c,#0x9F (System, masked)
            bus_write_u32(0x03000008, 0xE28F1005);  // add r1,pc,#5 (0x03000014, Thumb)
            bus_write_u32(0x0300000C, 0xE12FFF11);  // bx r1
            bus_write_u32(0x03000010, 0xE3A0F000);  // (not reached)
            bus_write_u16(0x03000014, 0x3001);      // adds r0,#1
            bus_write_u16(0x03000016, 0x4718);      // bx r3 (0x03000000, ARM)
            g_cpu.R[3] = 0x03000000;
            g_cpu.cpsr = 0x9F;                  // System, ARM, interrupts masked
            bus_write_u16(0x04000200, 0x0008);  // IE timer 0: the request stands, masked
            bus_write_u16(0x04000208, 0x0001);  // IME
        });
    }
}

// A loop that unmasks and masks interrupts with MSR each round, run with
// timer 0 overflowing every few cycles: the masking MSR's tick has the mask
// lag, and its settle finds nothing standing where the budget lasts (the
// timer's request not enabled, or with IME off). Runs end at each MSR and
// the next starts at once; they must leave what the steps one at a time
// leave.
TEST_F(ForcedRun, ARunAcrossMaskingMsrsWithTicksThereEndsAsItsStepsOneAtATime) {
    struct Case {
        const char* what;
        uint16_t reload;  // timer 0's reload: the overflow's period in cycles
        uint16_t ie;
        uint16_t ime;
    } const cases[] = {{"not enabled, every 16", 0xFFF0, 0x0000, 1},
                       {"not enabled, every 11", 0xFFF5, 0x0000, 1},
                       {"not enabled, every 7", 0xFFF9, 0x0000, 1},
                       {"IME off, every 13", 0xFFF3, 0x0008, 0},
                       {"IME off, every 9", 0xFFF7, 0x0008, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expect_runs_end_as_steps(c.reload, 120, 18, [&c] {
            bus_write_u32(0x03000000, 0xE321F01F);  // msr cpsr_c,#0x1F (System, unmasked)
            bus_write_u32(0x03000004, 0xE2800001);  // add r0,r0,#1
            bus_write_u32(0x03000008, 0xE321F09F);  // msr cpsr_c,#0x9F (masked: the lag)
            bus_write_u32(0x0300000C, 0xE2800001);  // add r0,r0,#1
            bus_write_u32(0x03000010, 0xE2811001);  // add r1,r1,#1
            bus_write_u32(0x03000014, 0xEAFFFFF9);  // b 0x03000000
            g_cpu.cpsr = 0x9F;                      // System, ARM, interrupts masked
            bus_write_u16(0x04000200, c.ie);
            bus_write_u16(0x04000208, c.ime);
        });
    }
}

// A masking MSR's tick with nothing due before it (the attention byte clear)
// is made in the run without the settle where the budget lasts past it. Over
// every budget from one that the MSR itself uses up to one that lasts the
// steps, and with a masked request standing (attention set), the steps in a
// run leave the clock, the attention byte, the mask lag and the prefetch
// queue as the steps one at a time do.
TEST_F(ForcedRun, AMaskingMsrsTickLeavesTheClockAsTheStepsOneAtATime) {
    struct End {
        RuntimeClockState clock;
        uint8_t attention, mask_lag, queue_valid;
        uint64_t queue_at;
        GuestCpuState cpu;
    };
    const auto run = [&](int64_t budget, bool standing, uint32_t count, bool in_runs) {
        ForcedRun::TearDown();  // a new machine for each way: the clock from 0
        ForcedRun::SetUp();
        load_program();
        bus_write_u32(0x03000000, 0xE321F09F);  // msr cpsr_c,#0x9F (masked: the lag)
        bus_write_u32(0x03000004, 0xE2800001);  // add r0,r0,#1
        bus_write_u32(0x03000008, 0xE2800001);  // add r0,r0,#1
        bus_write_u32(0x0300000C, 0xE321F01F);  // msr cpsr_c,#0x1F (unmasked)
        bus_write_u32(0x03000010, 0xEAFFFFFA);  // b 0x03000000
        if (standing) {
            bus_write_u16(0x04000200, gba::kIrqTimer0);  // enabled, IME off
            bus().io.raise_irq(gba::kIrqTimer0);
            let_request_stand();
        }
        g_runtime_event_budget = budget;
        runtime_tick_rearm();  // folded where attention is due
        steps(count, in_runs, &kNothingChanges);
        const gbaostrel::exec::PrefetchQueue& q = gbaostrel::exec::g_prefetch;
        End end{{}, g_runtime_tick_attention, g_runtime_irq_mask_lag, q.valid, q.at_cycles, g_cpu};
        runtime_clock_capture(&end.clock);
        return end;
    };
    for (const bool standing : {false, true}) {
        for (int64_t budget = 1; budget <= 24; ++budget) {
            for (const uint32_t count : {1u, 12u}) {
                SCOPED_TRACE(std::string(standing ? "standing, " : "") + "budget " +
                             std::to_string(budget) + ", steps " + std::to_string(count));
                const End one = run(budget, standing, count, false);
                const End runs = run(budget, standing, count, true);
                EXPECT_EQ(std::memcmp(&runs.clock, &one.clock, sizeof one.clock), 0)
                    << "cycles " << runs.clock.cycles << " / " << one.clock.cycles << ", pending "
                    << runs.clock.pending_cycles << " / " << one.clock.pending_cycles << ", budget "
                    << static_cast<int64_t>(runs.clock.event_budget) << " / "
                    << static_cast<int64_t>(one.clock.event_budget);
                EXPECT_EQ(runs.attention, one.attention);
                EXPECT_EQ(runs.mask_lag, one.mask_lag);
                EXPECT_EQ(runs.queue_valid, one.queue_valid);
                EXPECT_EQ(runs.queue_at, one.queue_at);
                EXPECT_EQ(runs.cpu.R[0], one.cpu.R[0]);
                EXPECT_EQ(runs.cpu.R[15], one.cpu.R[15]);
                EXPECT_EQ(runs.cpu.cpsr, one.cpu.cpsr);
            }
        }
    }
}

// The IRQ entry runs a forced handler's steps in runs too: the BIOS vector
// jumps to a handler in IWRAM that counts in R5, acknowledges the request
// (an I/O write, which ends a run) and returns; the interrupted code goes on
// with R0-R3 as the entry put them back.
TEST_F(ForcedRun, AForcedInterruptHandlerRunsToItsReturn) {
    static gba::GbaBiosImage bios;
    bios.loaded = 1;
    const auto put = [](uint32_t at, uint32_t w) { std::memcpy(bios.bytes + at, &w, 4); };
    put(0x18, 0xE59FF000);  // ldr pc, [pc] (the word at 0x20)
    put(0x20, 0x03000100);
    console_->set_bios(&bios);
    load_program();
    g_runtime_swi_hook = nullptr;
    // The interrupted code: add r2,#1 seven times, then b 0x03000000.
    for (uint32_t k = 0; k < 7; ++k) bus_write_u32(0x03000000 + 4 * k, 0xE2822001);
    bus_write_u32(0x0300001C, 0xEAFFFFF7);
    const uint32_t handler[] = {0xE2855001, 0xE2855001, 0xE2855001, 0xE2855001,  // add r5,#1
                                0xE3A00301,   // mov r0,#0x04000000
                                0xE2800C02,   // add r0,r0,#0x200
                                0xE3A01001,   // mov r1,#1
                                0xE1C010B2,   // strh r1,[r0,#2] (IF)
                                0xE25EF004};  // subs pc,lr,#4
    for (uint32_t k = 0; k < 9; ++k) bus_write_u32(0x03000100 + 4 * k, handler[k]);
    g_cpu.R[0] = 0x1000;
    g_cpu.R[1] = 0x1001;
    steps(3, true);
    bus_write_u16(0x04000200, 0x0001);  // IE VBlank
    bus_write_u16(0x04000208, 0x0001);  // IME
    bus().io.raise_irq(1);
    let_request_stand();
    const uint64_t before = miss_log_interpreted_insns();
    const ForcedSteps r = force_interp_steps(20);
    EXPECT_EQ(g_cpu.R[5], 4u) << "the handler ran once, to its end";
    EXPECT_EQ(g_cpu.cpsr & 0x1F, 0x1Fu) << "back in System mode";
    EXPECT_EQ(g_cpu.R[0], 0x1000u);
    EXPECT_EQ(g_cpu.R[1], 0x1001u);
    EXPECT_EQ(g_runtime_irq_depth, 0u);
    EXPECT_EQ(bus_read_u16(0x04000202) & 1u, 0u) << "acknowledged";
    // The vector's jump and the nine handler steps count as interpreted.
    EXPECT_EQ(miss_log_interpreted_insns() - before, r.ran + 10);
    const uint32_t r2 = g_cpu.R[2];
    steps(8, true);
    EXPECT_EQ(g_cpu.R[2], r2 + 7) << "the interrupted loop goes on";
    EXPECT_EQ(g_cpu.R[5], 4u);
    console_->set_bios(nullptr);
}

// A forced step in BIOS code fetches what the bus's own read gives there: the
// BIOS bytes while an image is loaded (else 0, an ARM andeq that does
// nothing), and only a word fetch notes the last BIOS word read (the fetch's
// last, two words past pc).
TEST_F(ForcedRun, ABiosStepFetchesAsTheBusReads) {
    // Steps from pc; of the words fetched from the BIOS the last is noted
    // (the second step's opcode comes from the queue, and it fetches one
    // more); a fetch past the BIOS's end is not a BIOS read.
    struct Case {
        const char* name;
        bool thumb;
        bool loaded;
        uint32_t pc;
        int steps;
        uint32_t r2;
        uint32_t last_word;
    };
    const Case cases[] = {
        {"arm", false, true, 0x100, 1, 5, 0xE3A03007},
        {"arm, then from the queue", false, true, 0x100, 2, 6, 0xE3A04008},
        {"arm at the BIOS's end", false, true, 0x3FF8, 1, 5, 0xE3A02006},
        {"thumb", true, true, 0x100, 1, 5, 0x12345678},
        {"thumb, then from the queue", true, true, 0x100, 2, 5, 0x12345678},
        {"thumb at the BIOS's end", true, true, 0x3FFC, 2, 5, 0x12345678},
        {"no image", false, false, 0x100, 1, 0, 0},
    };
    static gba::GbaBiosImage bios;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bios = gba::GbaBiosImage{};
        bios.loaded = c.loaded ? 1 : 0;
        const auto put = [](uint32_t at, uint32_t w) { std::memcpy(bios.bytes + at, &w, 4); };
        if (c.thumb) {
            put(c.pc, 0x22052205);  // movs r2,#5 (twice)
            if (c.pc + 4 < gba::GbaBiosImage::kSize) put(c.pc + 4, 0x22062206);  // movs r2,#6
        } else {
            put(c.pc, 0xE3A02005);      // mov r2,#5
            put(c.pc + 4, 0xE3A02006);  // mov r2,#6
            if (c.pc + 8 < gba::GbaBiosImage::kSize) {
                put(c.pc + 8, 0xE3A03007);   // mov r3,#7
                put(c.pc + 12, 0xE3A04008);  // mov r4,#8
            }
        }
        console_->set_bios(&bios);
        load_program();
        g_cpu.R[2] = 0;
        g_cpu.R[15] = c.pc;
        g_cpu.cpsr = 0x1F | (c.thumb ? CPSR_T_BIT : 0u);
        bus().last_bios_word = 0x12345678;
        for (int i = 0; i < c.steps; ++i) runtime_force_interp_step();
        EXPECT_EQ(g_cpu.R[2], c.r2);
        EXPECT_EQ(g_cpu.R[15], c.pc + static_cast<uint32_t>(c.steps) * (c.thumb ? 2u : 4u));
        EXPECT_EQ(bus().last_bios_word, c.last_word);
        console_->set_bios(nullptr);
    }
}

// BIOS code in a watched run leaves what its steps one at a time leave: the
// registers, the clock, the count, the last BIOS word read (a word fetch's
// last word) and the BIOS latch (the opcodes at the last BIOS step, which the
// poll before each BIOS step notes), through a loop inside the BIOS, a load
// of the BIOS's own bytes, a jump out of it to IWRAM, a return from there
// into the BIOS (its first step there made on opcodes fetched afresh) and the
// BIOS's end.
TEST_F(ForcedRun, BiosCodeInARunLeavesWhatItsStepsOneAtATimeLeave) {
    struct Case {
        const char* what;
        bool thumb;
        uint32_t pc;
        std::initializer_list<uint32_t> code;  // words from pc; r1: the code in IWRAM
        uint32_t steps;
        uint32_t r2;
        // Words at r1 in place of the IWRAM code's first (adds of r5).
        std::initializer_list<uint32_t> iwram = {};
    };
    constexpr uint32_t kMovR2 = 0xE3A02001;  // mov r2,#1
    const Case cases[] = {
        {"arm, falling through to a jump out",
         false,
         0x100,
         {0xE3A02005 /* mov r2,#5 */, 0xE3A03006 /* mov r3,#6 */, 0xE0822003 /* add r2,r2,r3 */,
          0xE12FFF11 /* bx r1 */, 0xE3A02007, 0xE3A02008},
         7,
         11},
        {"arm, a loop inside the BIOS",
         false,
         0x100,
         {0xE3A00003 /* mov r0,#3 */, 0xE2500001 /* subs r0,r0,#1 */, 0x1AFFFFFD /* bne 0x104 */,
          0xE12FFF11 /* bx r1 */, 0xE3A02007, 0xE3A02008},
         10,
         0},
        {"arm, a load of the BIOS's bytes",
         false,
         0x100,
         {0xE59F2004 /* ldr r2,[pc,#4] */, 0xE3A03001 /* mov r3,#1 */, 0xE12FFF11 /* bx r1 */,
          0xCAFEF00D, 0xE3A02007, 0xE3A02008},
         6,
         0xCAFEF00D},
        {"arm, to the BIOS's end",
         false,
         0x3FE8,
         {kMovR2, kMovR2, kMovR2, kMovR2, kMovR2, kMovR2},
         5,
         1},
        {"thumb, falling through to a jump out",
         true,
         0x100,
         {0x23062205 /* movs r2,#5 ; movs r3,#6 */, 0x470818D2 /* adds r2,r2,r3 ; bx r1 */,
          0x22082207},
         7,
         11},
        {"thumb, a loop inside the BIOS",
         true,
         0x100,
         {0x38012003 /* movs r0,#3 ; subs r0,#1 */, 0x4708D1FD /* bne 0x102 ; bx r1 */, 0x22082207},
         10,
         0},
        {"thumb, a load of the BIOS's bytes",
         true,
         0x100,
         {0x23014A01 /* ldr r2,[pc,#4] ; movs r3,#1 */, 0x46C04708 /* bx r1 ; nop */, 0xCAFEF00D,
          0x22082207},
         6,
         0xCAFEF00D},
        {"thumb, to the BIOS's end",
         true,
         0x3FF0,
         {0x22012201, 0x22012201, 0x22012201, 0x22012201},
         7,
         1},
        {"arm, out to IWRAM and back into the BIOS",
         false,
         0x100,
         {0xE3A04F43 /* mov r4,#0x10C */, 0xE3A02005 /* mov r2,#5 */, 0xE12FFF11 /* bx r1 */,
          0xE2822001 /* add r2,r2,#1 */, 0xE2822001, 0xE3A03006 /* mov r3,#6 */, 0xE3A03007},
         8,
         7,
         {0xE2855001 /* add r5,r5,#1 */, 0xE12FFF14 /* bx r4 */}},
        {"thumb, out to IWRAM and back into the BIOS",
         true,
         0x100,
         {0x3401A402 /* add r4,pc,#8 ; adds r4,#1 */, 0x47082205 /* movs r2,#5 ; bx r1 */,
          0x46C046C0 /* nop ; nop */, 0x32013201 /* adds r2,#1 (twice) */,
          0x23072306 /* movs r3,#6 ; movs r3,#7 */, 0x22082207},
         9,
         7,
         {0x47203501 /* adds r5,#1 ; bx r4 */}},
    };
    struct Left {
        GuestCpuState cpu;
        uint64_t cycles;
        uint64_t interpreted;
        uint32_t last_word;
        uint32_t latch;
    };
    static gba::GbaBiosImage bios;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bios = gba::GbaBiosImage{};
        bios.loaded = 1;
        uint32_t at = c.pc;
        for (uint32_t w : c.code) {
            std::memcpy(bios.bytes + at, &w, 4);
            at += 4;
        }
        console_->set_bios(&bios);
        Left left[2];
        for (int way = 0; way < 2; ++way) {
            load_program();
            miss_log_reset();
            for (uint32_t a = 0x03000100; a < 0x03000140; a += 4) bus_write_u32(a, 0xE2855001);
            for (uint32_t a = 0x03000140; a < 0x03000180; a += 4) bus_write_u32(a, 0x35013501);
            uint32_t in_iwram = c.thumb ? 0x03000140 : 0x03000100;
            for (uint32_t w : c.iwram) {
                bus_write_u32(in_iwram, w);
                in_iwram += 4;
            }
            g_cpu.R[1] = c.thumb ? 0x03000141 : 0x03000100;
            g_cpu.R[15] = c.pc;
            g_cpu.cpsr = 0x9F | (c.thumb ? CPSR_T_BIT : 0u);  // interrupts masked
            bus().bios_readable = 1;
            bus().last_bios_word = 0x12345678;
            bus().bios_latch = 0;
            gbaostrel::exec::flush_prefetch();
            const uint64_t cycles0 = g_runtime_cycles;
            steps(c.steps, way != 0, &kNothingChanges);
            left[way] = {g_cpu, g_runtime_cycles - cycles0, miss_log_interpreted_insns(),
                         bus().last_bios_word, bus().bios_latch};
        }
        const Left& one = left[0];
        const Left& runs = left[1];
        EXPECT_EQ(one.cpu.R[2], c.r2);
        for (int r = 0; r < 16; ++r) EXPECT_EQ(runs.cpu.R[r], one.cpu.R[r]) << "R" << r;
        EXPECT_EQ(runs.cpu.cpsr, one.cpu.cpsr);
        EXPECT_EQ(runs.cycles, one.cycles);
        EXPECT_EQ(runs.interpreted, c.steps);
        EXPECT_EQ(runs.last_word, one.last_word);
        EXPECT_EQ(runs.latch, one.latch);
        console_->set_bios(nullptr);
    }
}

// Inside an interrupt handler a new frame sets the poll gate, and the poll
// acts on it only once the frame is overdue there: until then the steps in
// watched runs leave what they leave one at a time, without a yield; an
// overdue frame makes the run's first step yield, as a step alone does.
TEST_F(ForcedRun, ANewFrameInsideAHandlerYieldsOnlyOnceItIsOverdue) {
    struct Case {
        const char* what;
        uint64_t frames_behind;
        bool yields;
    } const cases[] = {
        {"one frame behind", 1, false},
        {"two frames behind: overdue", 2, true},
    };
    constexpr uint32_t kSteps = 60;
    const uint64_t last_yield = g_runtime_last_yield_vblank;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Outcome outcome[2];
        bool yielded[2] = {};
        for (int way = 0; way < 2; ++way) {
            load_program();
            miss_log_reset();
            g_runtime_irq_depth = 1;
            // A frame count not met before, so an overdue one is yielded for.
            g_runtime_last_yield_vblank += 10;
            g_runtime_vblank_count = g_runtime_last_yield_vblank + c.frames_behind;
            runtime_poll_gate_refresh();
            EXPECT_NE(g_runtime_poll_gate, 0u);
            const uint64_t cycles0 = g_runtime_cycles;
            uint32_t calls = 0;
            if (way == 0) {
                yielded[way] = runtime_force_interp_step() == 0;
                calls = 1;
            } else {
                yielded[way] = force_interp_steps(1, &kNothingChanges).yielded;
                calls = 1;
            }
            if (!yielded[way]) calls += steps(kSteps - 1, way != 0, &kNothingChanges);
            outcome[way] = {g_cpu, bus_read_u32(kStore), g_runtime_cycles - cycles0,
                            miss_log_interpreted_insns(), calls};
            g_runtime_irq_depth = 0;
            g_runtime_vblank_count = g_runtime_last_yield_vblank;
            runtime_poll_gate_refresh();
        }
        EXPECT_EQ(yielded[0], c.yields);
        EXPECT_EQ(yielded[1], c.yields);
        const Outcome& one = outcome[0];
        const Outcome& runs = outcome[1];
        for (int r = 0; r < 16; ++r) EXPECT_EQ(one.cpu.R[r], runs.cpu.R[r]) << "R" << r;
        EXPECT_EQ(one.cpu.cpsr, runs.cpu.cpsr);
        EXPECT_EQ(one.stored, runs.stored);
        EXPECT_EQ(one.cycles, runs.cycles);
        EXPECT_EQ(runs.interpreted, c.yields ? 0u : kSteps);
    }
    g_runtime_last_yield_vblank = last_yield;
    g_runtime_vblank_count = last_yield;
    runtime_poll_gate_refresh();
}

TEST_F(ForcedRun, APendingYieldEndsTheRunBeforeTheStep) {
    load_program();
    steps(5, true);
    g_runtime_present_stop = 1;
    runtime_poll_gate_refresh();
    const ForcedSteps r = force_interp_steps(5);
    g_runtime_present_stop = 0;
    runtime_poll_gate_refresh();
    EXPECT_TRUE(r.yielded);
    EXPECT_EQ(r.ran, 0u);
    EXPECT_EQ(miss_log_interpreted_insns(), 5u);
    EXPECT_EQ(g_cpu.R[15], 0x03000014u) << "at the step after the five";
}

}  // namespace
