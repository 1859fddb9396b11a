// Cycle accounting and the device scheduler against a real bus and picture
// unit: budgets, catch-up before I/O, VBlank and frame hooks, interrupt
// requests and wake-up from halt; the memory entry points' fast paths; the
// cycle routines.
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "armv4t/decoded_instruction.h"
#include "gba/apu/gba_apu.h"
#include "gba/console/device_clock.h"
#include "machine_fixture.h"
#include "runtime/core/idle_switches.h"
#include "runtime/core/output_readers.h"
#include "runtime/core/pending_services.h"
#include "runtime/core/translated_code.h"

namespace {

constexpr uint32_t kCyclesPerFrame = 280896;

std::vector<uint32_t> g_irq_entries;

// A guest store of `width` bytes through the runtime's entry points.
void bus_write(uint32_t width, uint32_t address, uint32_t value) {
    if (width == 1)
        bus_write_u8(address, value);
    else if (width == 2)
        bus_write_u16(address, value);
    else
        bus_write_u32(address, value);
}

std::vector<int16_t> drain_samples_of(gba::GbaApu& apu) {
    std::vector<int16_t> out(gba::kApuOutputRingSize);
    out.resize(apu.drain_samples(out.data(), out.size()));
    return out;
}

class Clock : public ActiveMachine {
protected:
    void SetUp() override {
        ActiveMachine::SetUp();
        g_irq_entries.clear();
        g_runtime_irq_entry = [](uint32_t pc) { g_irq_entries.push_back(pc); };
    }
    void TearDown() override {
        g_runtime_irq_entry = nullptr;
        ActiveMachine::TearDown();
    }
    uint32_t next_event() {
        uint32_t n = ppu().cycles_to_next_event();
        n = std::min(n, bus().io.cycles_to_next_timer_event());
        n = std::min(n, apu_cycles_to_next_timed_event(bus().apu));
        return std::min(n, bus().io.cycles_to_next_serial_event());
    }
};

TEST_F(Clock, DevicesRunWhenTheBudgetIsUsedUp) {
    g_runtime_event_budget = 5;
    runtime_tick(2);
    runtime_tick(2);
    EXPECT_EQ(g_runtime_pending_cycles, 4u);
    EXPECT_EQ(ppu().dot, 0u);
    runtime_tick(2);
    EXPECT_EQ(g_runtime_pending_cycles, 0u);
    EXPECT_EQ(g_runtime_cycles, 6u);
    EXPECT_EQ(ppu().dot, 1u) << "6 cycles: one dot and a remainder";
    EXPECT_EQ(g_runtime_event_budget, static_cast<int64_t>(next_event()));

    const RuntimeClockState before = [] {
        RuntimeClockState s;
        runtime_clock_capture(&s);
        return s;
    }();
    runtime_tick(0);
    RuntimeClockState after;
    runtime_clock_capture(&after);
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0) << "a tick of 0 changes nothing";
}

// The sound unit's sample events do not end the CPU's budget, powered off or
// playing: they run in the next catch-up's walk, each at its own cycle, so the
// same samples come out. A reader of the output outside the walk catches the
// active machine up first; another machine's unit is left as it is.
TEST_F(Clock, SampleEventsWaitForTheNextCatchUpOrReader) {
    const gba::GbaApu& apu = bus().apu;
    for (const bool on : {false, true}) {
        for (const bool io_read : {true, false}) {
            SCOPED_TRACE(std::string(on ? "on" : "off") + (io_read ? ", I/O read" : ", reader"));
            bus_write_u16(0x04000084, on ? 0x0080 : 0x0000);  // SOUNDCNT_X
            if (on) {
                bus_write_u16(0x04000080, 0x1177);  // both sides, channel 1 at full volume
                bus_write_u16(0x04000082, 0x0002);  // tone channels at full volume
                bus_write_u16(0x04000062, 0xF080);  // channel 1: duty 1/2, envelope 15
                bus_write_u16(0x04000064, 0x8700);  // channel 1: restart
            }
            // On until the sample event is nearer than every request event;
            // each I/O write catches up and counts the budget again.
            uint32_t sound = 0, request = 0;
            for (int i = 0; i < 1000; ++i) {
                bus_write_u16(0x04000200, 0);  // IE
                sound = apu.cycles_until_event();
                request = gba::cycles_to_next_request_event(bus(), ppu());
                if (sound + 8 < request) break;
                runtime_tick(8);
            }
            ASSERT_LT(sound + 8, request);
            EXPECT_EQ(g_runtime_event_budget, static_cast<int64_t>(request));
            EXPECT_EQ(g_runtime_event_budget, static_cast<int64_t>(next_event()));

            drain_samples_of(bus().apu);
            const uint64_t before = apu.state().samples_generated;
            runtime_tick(sound + 4);  // past the sample event, before the request
            EXPECT_EQ(g_runtime_pending_cycles, sound + 4u);
            EXPECT_EQ(apu.state().samples_generated - before, 0u);
            gba::GbaApu other;
            runtime_catch_up_for_reader(other);
            EXPECT_EQ(g_runtime_pending_cycles, sound + 4u) << "another machine's unit";
            if (io_read) {
                EXPECT_EQ(bus_read_u16(0x04000006), ppu().line) << "VCOUNT, after the catch-up";
            } else {
                runtime_catch_up_for_reader(apu);
            }
            EXPECT_EQ(g_runtime_pending_cycles, 0u);
            EXPECT_EQ(apu.state().samples_generated - before, 2u);
            const std::vector<int16_t> samples = drain_samples_of(bus().apu);
            ASSERT_EQ(samples.size(), 2u);
            if (on) {
                EXPECT_NE(samples, std::vector<int16_t>(2, 0)) << "channel 1 plays";
            } else {
                EXPECT_EQ(samples, std::vector<int16_t>(2, 0)) << "both silent";
            }
        }
    }
}

TEST_F(Clock, TicksWithoutAMachineOrInLockstep) {
    runtime_set_active_bus(nullptr);
    runtime_tick(100);
    EXPECT_EQ(g_runtime_cycles, 0u);
    runtime_set_active_bus(&bus());
    runtime_set_lockstep(1);
    runtime_tick(100);
    EXPECT_EQ(g_runtime_cycles, 100u);
    EXPECT_EQ(g_runtime_pending_cycles, 0u) << "the session runs the devices";
    runtime_set_lockstep(0);
}

TEST_F(Clock, IoReadsSeeTheDevicesAtThisCycle) {
    g_runtime_event_budget = 1000000;
    for (int i = 0; i < 100; ++i) runtime_tick(4 * 308);  // one line a tick
    EXPECT_EQ(g_runtime_pending_cycles, 100u * 1232u);
    EXPECT_EQ(ppu().line, 0u);
    g_cpu.R[15] = 0x08000010;
    EXPECT_EQ(bus_read_u16(0x04000006), 100u) << "VCOUNT after the catch-up";
    EXPECT_EQ(g_runtime_pending_cycles, 0u);
    EXPECT_EQ(g_runtime_last_io_read.pc, 0x08000010u);
    EXPECT_EQ(g_runtime_last_io_read.width, 2u);
    EXPECT_EQ(g_runtime_last_io_read.addr, 0x04000006u);
}

TEST_F(Clock, FrameHooksAndDisplayInterrupts) {
    int vblanks = 0, frames = 0;
    runtime_set_vblank_hook([&] { ++vblanks; });
    runtime_set_frame_start_hook([&] { ++frames; });
    bus_write_u16(0x04000004, 0x0018);  // VBlank and HBlank interrupt enables
    for (uint32_t c = 0; c < kCyclesPerFrame; c += 64) runtime_tick(64);
    EXPECT_EQ(vblanks, 1);
    EXPECT_EQ(frames, 1);
    EXPECT_EQ(g_runtime_vblank_count, 1u);
    EXPECT_EQ(bus().io.interrupt_flags() & 0x3, 0x3);
    EXPECT_TRUE(g_irq_entries.empty()) << "IME is off";
}

TEST_F(Clock, InterruptWakesTheHaltedCpuWithEightCycles) {
    bus_write_u16(0x04000200, 0x0001);  // IE VBlank
    bus_write_u16(0x04000208, 0x0001);  // IME
    bus().io.raise_irq(1);
    bus().io.halted = 1;
    g_cpu.cpsr = 0x1F | CPSR_I_BIT;
    const uint64_t start = g_runtime_cycles;
    runtime_tick(4);
    EXPECT_EQ(bus().io.halted, 0) << "the halt ends whatever CPSR.I says";
    EXPECT_EQ(g_runtime_irq_from_halt, 1u);
    EXPECT_TRUE(g_irq_entries.empty()) << "CPSR.I blocks delivery";
    EXPECT_EQ(g_runtime_cycles - start, 4u + 8u);
    g_cpu.cpsr = 0x1F;
    g_cpu.R[15] = 0x08000120;
    runtime_tick(4);
    EXPECT_EQ(g_runtime_cycles - start, 4u + 8u + 4u) << "the wake is charged once";
    ASSERT_EQ(g_irq_entries.size(), 1u);
    EXPECT_EQ(g_irq_entries[0], 0x08000120u);
}

// A halted CPU wakes 8 cycles after the request reaches the interrupt line:
// a timer's at its overflow, a picture unit's a cycle after its flag. The
// CPU runs a cycle at a time, so the tick that meets the request adds its
// own cycle and the wake.
TEST_F(Clock, TheHaltEndsEightCyclesAfterTheRequestReachesTheLine) {
    struct Case {
        const char* what;
        uint16_t enable;
        uint32_t wake;
    };
    const Case cases[] = {
        {"timer 0 overflow", gba::kIrqTimer0, 8},
        {"VBlank", gba::kIrqVBlank, 9},
    };
    for (const Case& c : cases) {
        ActiveMachine::TearDown();
        ActiveMachine::SetUp();
        bus_write_u16(0x04000200, c.enable);
        bus_write_u16(0x04000208, 0x0001);
        if (c.enable == gba::kIrqVBlank) {
            bus_write_u16(0x04000004, 0x0008);  // VBlank interrupt enable
            ppu().line = 159;
            ppu().vcount = 159;
            ppu().dot = gba::GbaPpu::kDotsPerLine - 3;
            runtime_resync_after_io_write();  // the budget from the new position
        } else {
            bus_write_u16(0x04000100, 0xFFF0);
            bus_write_u16(0x04000102, 0x00C0);
        }
        bus().io.halted = 1;
        g_cpu.cpsr = 0x1F | CPSR_I_BIT;
        uint64_t added = 0;
        for (int i = 0; i < 100 && bus().io.halted != 0; ++i) {
            const uint64_t before = g_runtime_cycles;
            runtime_tick(1);
            added = g_runtime_cycles - before;
        }
        EXPECT_EQ(bus().io.halted, 0) << c.what;
        EXPECT_EQ(added, 1u + c.wake) << c.what;
        EXPECT_NE(bus().io.interrupt_flags() & c.enable, 0) << c.what;
    }
}

// The interrupt decision at the end of an instruction uses the I bit the
// instruction began with: one requested while an MSR or a compare with R15
// masks interrupts is still taken after it, and only after it. Each
// instruction here takes longer than the CPU's sampling delay, so a request
// raised at its start stands on the line when its end samples it.
struct MaskCase {
    const char* name;
    uint32_t cpsr;       // before the instruction
    bool restore;        // the instruction restores the SPSR (else msr cpsr_c, #0x9F)
    bool request_first;  // the request comes during the instruction (else during the next)
    size_t entries;      // interrupts taken after both instructions
};

const MaskCase kMaskCases[] = {
    {"MsrMasking", 0x1F, false, true, 1},
    {"MsrWithIAlreadySet", 0x1F | CPSR_I_BIT, false, true, 0},
    {"RequestDuringTheNextInstruction", 0x1F, false, false, 0},
    {"SpsrRestoreMasking", ARM_MODE_SUPERVISOR, true, true, 1},
};

class ClockMask : public Clock, public ::testing::WithParamInterface<MaskCase> {};

TEST_P(ClockMask, InterruptRequestedWhileInterruptsAreMasked) {
    const MaskCase& c = GetParam();
    bus_write_u16(0x04000200, 0x0001);  // IE VBlank
    bus_write_u16(0x04000208, 0x0001);  // IME
    g_cpu.cpsr = c.cpsr;
    g_cpu.spsr[3] = 0x9F;
    if (c.restore) {
        runtime_restore_cpsr_from_spsr();
    } else {
        runtime_msr_cpsr(0x9F, 0x1);
    }
    EXPECT_EQ(g_cpu.cpsr & 0xFFu, 0x9Fu);
    constexpr uint32_t kLong = gba::GbaIo::kIrqSampleDelay + 1;
    if (c.request_first) bus().io.raise_irq(1);
    g_cpu.R[15] = 0x08000104;
    runtime_tick(kLong);  // the end of the masking instruction
    if (!c.request_first) bus().io.raise_irq(1);
    g_cpu.R[15] = 0x08000108;
    runtime_tick(kLong);  // the end of the next one
    ASSERT_EQ(g_irq_entries.size(), c.entries);
    if (c.entries != 0) {
        EXPECT_EQ(g_irq_entries[0], 0x08000104u) << "taken right after it";
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ClockMask, ::testing::ValuesIn(kMaskCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Clock, AnExceptionReturnLeavesNoMaskLag) {
    bus_write_u16(0x04000200, 0x0001);
    bus_write_u16(0x04000208, 0x0001);
    g_cpu.cpsr = ARM_MODE_SUPERVISOR;
    g_cpu.spsr[3] = 0x9F;
    runtime_tick(2);  // translated code ticks before it returns
    runtime_exception_return(0x08000200);
    bus().io.raise_irq(1);
    runtime_tick(2);
    EXPECT_TRUE(g_irq_entries.empty());
}

TEST_F(Clock, HaltEndsWithoutMasterEnableAndTakesNoInterrupt) {
    bus_write_u16(0x04000200, 0x0001);  // IE VBlank, IME off
    bus().io.halted = 1;
    runtime_tick(4);
    EXPECT_EQ(bus().io.halted, 1) << "nothing requested yet";
    bus().io.raise_irq(1);
    runtime_tick(4);
    EXPECT_EQ(bus().io.halted, 0);
    EXPECT_TRUE(g_irq_entries.empty());
}

TEST_F(Clock, StolenDmaCyclesAreChargedAndDeferredInsideTheScheduler) {
    bus().io.dma_stolen_cycles = 20;
    runtime_tick(2);
    EXPECT_EQ(g_runtime_cycles, 22u);
    EXPECT_EQ(g_runtime_pending_cycles, 0u) << "devices caught up, then run through the steal";
    EXPECT_EQ(bus().io.dma_stolen_cycles, 0u);

    uint64_t pending_in_hook = 0, cycles_in_hook = 0;
    runtime_set_vblank_hook([&] {
        const uint64_t before = g_runtime_pending_cycles;
        bus().io.dma_stolen_cycles = 30;
        cycles_in_hook = g_runtime_cycles;
        runtime_resync_after_io_write();
        cycles_in_hook = g_runtime_cycles - cycles_in_hook;
        pending_in_hook = g_runtime_pending_cycles - before;
    });
    for (uint32_t c = 0; c < kCyclesPerFrame; c += 64) runtime_tick(64);
    EXPECT_EQ(cycles_in_hook, 30u);
    EXPECT_EQ(pending_in_hook, 30u) << "reaches the devices at the next catch-up";
}

// DMA 3 copies timer 0's count into IWRAM (fixed source, halfwords): every
// unit is one I/O read and one IWRAM write, so the copies are 2 apart.
void copy_timer_with_dma3(uint32_t units) {
    bus_write_u32(0x04000100, 0x00800000);  // timer 0 from 0, every cycle
    bus_write_u32(0x040000D4, 0x04000100);
    bus_write_u32(0x040000D8, 0x03000000);
    bus_write_u32(0x040000DC, 0x81000000u | units);
}

TEST_F(Clock, DmaRunsAfterTheEnablingInstructionAccessByAccess) {
    copy_timer_with_dma3(4);
    EXPECT_EQ(bus().io.dma_armed, 1u << 3);
    EXPECT_EQ(bus().iwram[0], 0) << "the enabling instruction finishes first";
    const uint64_t before = g_runtime_cycles;
    runtime_tick(3);
    EXPECT_EQ(bus().io.dma_armed, 0u);
    EXPECT_EQ(g_runtime_cycles - before, 3u + 2 + 4 * 2 + 2)
        << "the starting cycles, the units and the closing cycles";
    uint16_t copies[4];
    std::memcpy(copies, bus().iwram, sizeof copies);
    for (int i = 1; i < 4; ++i) EXPECT_EQ(copies[i] - copies[i - 1], 2) << i;
}

TEST_F(Clock, DmaAccessTakesEffectWhenItsCyclesHavePassed) {
    bus_write_u32(0x040000D4, 0x04000006);  // VCOUNT
    bus_write_u32(0x040000D8, 0x03000000);
    bus_write_u32(0x040000DC, 0x81000001);
    runtime_tick(1231);  // the read starts one cycle before line 1 does
    EXPECT_EQ(bus().iwram[0], 1) << "the read ends on line 1";
}

// A DMA unit written to a timer's registers starts it: the timer's overflow
// is an event the budget must count down to from then on, or its interrupt
// waits for the next event the old budget knew (here an HBlank far away).
TEST_F(Clock, ATimerStartedByDmaInterruptsAtItsOverflow) {
    bus_write_u16(0x04000200, 0x0008);  // IE timer 0
    bus_write_u16(0x04000208, 0x0001);  // IME
    g_cpu.cpsr = 0x1F;
    const uint32_t timer_word = 0x00C0FFF0;  // 16 cycles to the overflow, interrupt on
    std::memcpy(bus().iwram + 0x100, &timer_word, sizeof timer_word);
    bus_write_u32(0x040000D4, 0x03000100);
    bus_write_u32(0x040000D8, 0x04000100);
    bus_write_u32(0x040000DC, 0x84000001);  // one word, now
    g_cpu.R[15] = 0x08000100;
    runtime_tick(1);  // the enabling instruction ends; the unit starts the timer
    ASSERT_EQ(bus().io.dma_armed, 0u);
    ASSERT_EQ(bus().io.timer_control[0], 0x00C0);
    const uint64_t started = g_runtime_cycles;
    while (g_irq_entries.empty() && g_runtime_cycles - started < 200) {
        g_cpu.R[15] += 4;
        runtime_tick(2);
    }
    ASSERT_EQ(g_irq_entries.size(), 1u) << "no interrupt in 200 cycles";
    EXPECT_LE(g_runtime_cycles - started,
              gba::GbaIo::kTimerStartDelay + 16u + gba::GbaIo::kIrqSampleDelay + 2u)
        << "taken at the first tick that samples the line after the overflow";
}

TEST_F(Clock, AnInterruptRaisedWhileTheCpuWaitsForDmaNeedsTheCpusOwnCyclesAfterIt) {
    bus_write_u16(0x04000200, 0x0008);  // IE timer 0
    bus_write_u16(0x04000208, 0x0001);  // IME
    g_cpu.cpsr = 0x1F;
    const uint32_t timer_word = 0x00C0FFF0;  // 16 cycles to the overflow, interrupt on
    std::memcpy(bus().iwram + 0x100, &timer_word, sizeof timer_word);
    // Twenty units from a fixed IWRAM word to the fixed timer register, two
    // cycles each: the first starts the timer, which overflows while the
    // transfer still has the bus (rewriting a running timer's control does
    // not restart it).
    bus_write_u32(0x040000D4, 0x03000100);
    bus_write_u32(0x040000D8, 0x04000100);
    bus_write_u32(0x040000DC, 0x85400014);
    g_cpu.R[15] = 0x08000100;
    runtime_tick(1);  // the enabling instruction ends; the transfer runs
    ASSERT_EQ(bus().io.dma_armed, 0u);
    ASSERT_NE(bus().io.irq_line, 0u) << "the timer overflowed during the transfer";
    EXPECT_TRUE(g_irq_entries.empty()) << "the CPU stood still, and so did its sampling";
    const uint64_t after_dma = g_runtime_cycles;
    while (g_irq_entries.empty() && g_runtime_cycles - after_dma < 100) {
        g_cpu.R[15] += 4;
        runtime_tick(2);
    }
    ASSERT_EQ(g_irq_entries.size(), 1u);
    EXPECT_EQ(g_runtime_cycles - after_dma, 6u)
        << "taken at the first end of an instruction kIrqSampleDelay cycles of the CPU's after it";
}

// The wait of an opcode fetch that closes an instruction holds the interrupt
// pipeline when the fetch waited for the prefetch buffer's read under way:
// the line must then stand for five of the CPU's own cycles, not five of the
// clock's. A fetch from the bus itself (the buffer steady) and code outside
// the cartridge hold nothing. The line rises as the first instruction begins;
// each instruction ends with its fetch and says what state it leaves the
// buffer in. WAITCNT 0x4014: the first cartridge area with 3 and 1 wait
// states, the buffer on, so an ARM fetch the running buffer answers waits
// 3 cycles and a Thumb one 1.
TEST_F(Clock, AFetchWaitingForThePrefetchBufferHoldsTheInterruptPipeline) {
    struct Step {
        uint32_t cycles;
        uint32_t buffer;  // prefetch state the closing fetch leaves
        uint32_t noted;   // wait the buffer noted for this instruction's fetch, or 0
    };
    struct Case {
        const char* what;
        uint32_t pc;  // first instruction
        bool thumb;
        std::vector<Step> steps;
        size_t taken_after;  // instructions before the entry
    };
    constexpr uint32_t kReading = GBA_PREFETCH_READING;
    const std::vector<Case> cases = {
        {"ARM fetches from the bus", 0x08000100, false, {{4, 0, 0}, {4, 0, 0}, {4, 0, 0}}, 2},
        {"ARM fetches waiting for the buffer", 0x08000100, false,
         std::vector<Step>(6, Step{4, kReading, 0}), 5},
        {"Thumb fetches waiting for the buffer", 0x08000100, true,
         std::vector<Step>(6, Step{2, kReading, 0}), 5},
        // A load whose data cycles let the buffer read one halfword: its
        // fetch waits 1 cycle for the second; then two ARM fetches that wait
        // for whole reads (a VCOUNT polling loop's load, AND and compare).
        {"a load's short wait, then whole ones",
         0x08000100,
         false,
         {{4, kReading, 1}, {4, kReading, 0}, {4, kReading, 0}, {4, kReading, 0}},
         3},
        {"IWRAM code with the buffer still reading", 0x03000100, false,
         std::vector<Step>(6, Step{1, kReading, 0}), 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ActiveMachine::TearDown();
        Clock::SetUp();
        bus_write_u16(0x04000204, 0x4014);
        bus_write_u16(0x04000200, gba::kIrqTimer0);
        bus_write_u16(0x04000208, 0x0001);
        g_cpu.cpsr = 0x1F | (c.thumb ? CPSR_T_BIT : 0u);
        g_cpu.R[15] = 0x03000000;
        runtime_tick(100);  // away from the clock's start
        runtime_flush_pending_cycles();
        bus().io.raise_irq(gba::kIrqTimer0);
        const uint32_t width = c.thumb ? 2u : 4u;
        g_cpu.R[15] = c.pc;
        size_t ended = 0;
        for (const Step& step : c.steps) {
            GbaRuntimeWaits& waits = *bus().waits_in_use;
            waits.prefetch_state = step.buffer;
            waits.waited_fetch_pc = step.noted != 0 ? g_cpu.R[15] : 0u;
            waits.waited_fetch_cycles = step.noted;
            g_cpu.R[15] += width;
            runtime_tick(step.cycles);
            ++ended;
            if (!g_irq_entries.empty()) break;
        }
        ASSERT_EQ(g_irq_entries.size(), 1u);
        EXPECT_EQ(ended, c.taken_after);
        EXPECT_EQ(g_irq_entries[0], c.pc + width * c.taken_after);
    }
}

// A branch that refills from the cartridge bus holds the interrupt pipeline
// for the wait cycles of its three fetches at the target (4 + 2 + 2 in
// Thumb with WAITCNT 0x4000, the buffer steady behind them): of its 11
// cycles only 3 move the pipeline on, so a line that rose as it began needs
// the next instruction's 3 cycles too. The branch's tick says it ends with
// a refill (its tail word); the same count without that word holds nothing.
// A line that had already stood for most of the delay before the branch is
// taken after it.
TEST_F(Clock, ABranchsRefillFromTheCartridgeHoldsTheInterruptPipeline) {
    struct Case {
        const char* what;
        uint32_t before;  // cycles the line stood before the branch
        uint32_t tail;
        size_t taken_after;  // instructions from the branch on
    };
    const Case cases[] = {
        {"a branch's refill", 0, armv4t::kRefillTail, 2},
        {"the same count without the refill's word", 0, 0, 1},
        {"a line that rose before the branch", 3, armv4t::kRefillTail, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ActiveMachine::TearDown();
        Clock::SetUp();
        bus_write_u16(0x04000204, 0x4000);
        bus_write_u16(0x04000200, gba::kIrqTimer0);
        bus_write_u16(0x04000208, 0x0001);
        g_cpu.cpsr = 0x1F | CPSR_T_BIT;
        g_cpu.R[15] = 0x03000000;
        runtime_tick(100);  // away from the clock's start
        runtime_flush_pending_cycles();
        bus().io.raise_irq(gba::kIrqTimer0);
        g_cpu.R[15] = 0x08000102;
        if (c.before != 0) runtime_tick(c.before);
        ASSERT_TRUE(g_irq_entries.empty());
        size_t ended = 0;
        g_cpu.R[15] = 0x08000200;
        ASSERT_EQ(bus().waits_in_use->prefetch_state, GBA_PREFETCH_STEADY);
        runtime_tick_tail(11, c.tail);
        ++ended;
        if (g_irq_entries.empty()) {
            g_cpu.R[15] += 2;
            runtime_tick(3);
            ++ended;
        }
        ASSERT_EQ(g_irq_entries.size(), 1u);
        EXPECT_EQ(ended, c.taken_after);
        EXPECT_EQ(g_irq_entries[0], 0x08000200u + 2 * (c.taken_after - 1));
    }
}

// A halted CPU is in internal cycles, so its wake runs on while DMA holds
// the bus: a request that reached the line early in the transfer leaves the
// wake's last 3 cycles after it, one that came late the rest of its 8.
TEST_F(Clock, AHaltedCpusWakeRunsOnWhileDmaHoldsTheBus) {
    struct Case {
        const char* what;
        uint32_t units;  // two cycles each; the first starts the timer
        uint32_t after;  // the wake's cycles after the transfer
    };
    const Case cases[] = {
        {"overflow early in the transfer", 20, 3},
        {"overflow at the transfer's last units", 11, 4},
    };
    for (const Case& c : cases) {
        ActiveMachine::TearDown();
        ActiveMachine::SetUp();
        bus_write_u16(0x04000200, 0x0008);  // IE timer 0
        bus_write_u16(0x04000208, 0x0001);  // IME
        g_cpu.cpsr = 0x1F | CPSR_I_BIT;
        const uint32_t timer_word = 0x00C0FFF0;  // 16 cycles to the overflow, interrupt on
        std::memcpy(bus().iwram + 0x100, &timer_word, sizeof timer_word);
        bus_write_u32(0x040000D4, 0x03000100);
        bus_write_u32(0x040000D8, 0x04000100);
        bus_write_u32(0x040000DC, 0x85400000u | c.units);
        bus().io.halted = 1;
        const uint64_t before = g_runtime_cycles;
        runtime_tick(1);
        EXPECT_EQ(bus().io.halted, 0) << c.what;
        EXPECT_EQ(g_runtime_cycles - before, 1u + 2 + 2 * c.units + 2 + c.after) << c.what;
    }
}

TEST_F(Clock, HblankDmaTakesTheBusFromARunningTransfer) {
    // Channel 0 copies the timer to 0x03002000 at the first HBlank.
    bus_write_u32(0x040000B0, 0x04000100);
    bus_write_u32(0x040000B4, 0x03002000);
    bus_write_u32(0x040000B8, 0xA1000001);
    copy_timer_with_dma3(800);  // 1600 cycles: the first HBlank comes meanwhile
    runtime_tick(1);
    std::vector<uint16_t> copies(800);
    std::memcpy(copies.data(), bus().iwram, 2 * copies.size());
    uint16_t channel0 = 0;
    std::memcpy(&channel0, bus().iwram + 0x2000, 2);
    int gaps = 0;
    for (size_t i = 1; i < copies.size(); ++i) {
        if (copies[i] - copies[i - 1] == 2) continue;
        ++gaps;
        // The HBlank comes in the last cycle of one of channel 3's units:
        // channel 0's starting cycles are over as that unit ends.
        EXPECT_EQ(copies[i] - copies[i - 1], 6) << "channel 0's unit and closing cycles";
        EXPECT_EQ(channel0, copies[i - 1] + 2) << "its read straight after channel 3's unit";
    }
    EXPECT_EQ(gaps, 1);
}

TEST_F(Clock, LockstepSlicesRunOneInstruction) {
    runtime_set_lockstep(1);
    EXPECT_EQ(runtime_should_yield(), 0) << "the slice's first instruction always runs";
    EXPECT_EQ(g_runtime_lockstep_stop, 1);
    runtime_set_yield_allowed(0);
    EXPECT_THROW(runtime_should_yield(), gbaostrel::RuntimeDispatchYield);
    runtime_set_yield_allowed(1);
    g_cpu.R[15] = 0x08000040;
    EXPECT_EQ(runtime_should_yield(), 1) << "soft yield";
    EXPECT_EQ(runtime_yield_pending(), 1);
    runtime_set_yield_allowed(0);

    // Run-ahead over machine-local instructions until the target.
    g_runtime_lockstep_insn_is_local = [] { return 1; };
    runtime_lockstep_run_ahead(100);
    EXPECT_EQ(runtime_should_yield(), 0);
    runtime_tick(60);
    EXPECT_EQ(runtime_should_yield(), 0);
    runtime_tick(60);
    EXPECT_THROW(runtime_should_yield(), gbaostrel::RuntimeDispatchYield);
    g_runtime_lockstep_insn_is_local = nullptr;

    runtime_lockstep_single();
    runtime_should_yield();
    EXPECT_THROW(runtime_lockstep_ram_gate(0x03000100), gbaostrel::RuntimeDispatchYield);
    EXPECT_EQ(g_cpu.R[15], 0x03000100u);
    // Where yields are allowed the gate returns with the yield pending at the
    // RAM code's pc; before the slice's first instruction it lets it run.
    runtime_set_yield_allowed(1);
    g_cpu.R[15] = 0x08000200;
    runtime_lockstep_ram_gate(0x03000200);
    EXPECT_EQ(g_cpu.R[15], 0x03000200u);
    EXPECT_EQ(runtime_yield_pending(), 1);
    runtime_set_yield_allowed(1);
    runtime_lockstep_single();
    runtime_lockstep_ram_gate(0x03000300);
    EXPECT_EQ(runtime_yield_pending(), 0);
    runtime_set_yield_allowed(0);
    runtime_set_lockstep(0);
}

TEST_F(Clock, RamFastPathsAndAccessCounting) {
    bus_write_u8(0x02000000, 0xAB);
    EXPECT_EQ(bus_read_u8(0x02040000), 0xABu) << "EWRAM mirrors every 256 KiB";
    EXPECT_EQ(bus().ewram[0], 0xAB);
    bus_write_u32(0x0203FFFC, 0x11223344);
    EXPECT_EQ(bus_read_u32(0x0203FFFC), 0x11223344u);
    bus_write_u16(0x03007FFE, 0xBEEF);
    EXPECT_EQ(bus_read_u16(0x03007FFE), 0xBEEFu);
    EXPECT_EQ(bus().iwram[0x7FFF], 0xBE);

    const uint64_t count = g_runtime_access_count;
    bus_read_u32(0x02000000);
    bus_read_u16(0x08000000);
    EXPECT_EQ(g_runtime_access_count, count) << "RAM and ROM reads are not counted";
    bus_read_u16(0x080000C4);
    EXPECT_EQ(g_runtime_access_count, count + 1) << "the GPIO window is";
    bus_write_u8(0x03000000, 1);
    EXPECT_EQ(g_runtime_access_count, count + 2) << "every write is";

    runtime_set_active_bus(nullptr);
    EXPECT_EQ(bus_read_u32(0x02000000), 0u);
    bus_write_u32(0x02000000, 5);
    EXPECT_EQ(g_runtime_access_count, count + 3);
    runtime_set_active_bus(&bus());
    EXPECT_EQ(bus_read_u8(0x02000000), 0xABu);
}

// The entry points store to the save media as the bus does: the 8-bit save
// bus takes the byte of the store's lane that the address selects, the
// region mirrors its 32 KiB through 0x0E and 0x0F, and every store counts an
// access.
TEST_F(Clock, SaveMediaStoresTakeTheByteOfTheirLane) {
    bus().save.init_sram(32768);
    struct Case {
        const char* name;
        uint32_t address;
        uint32_t width;
        uint32_t value;
        uint32_t offset;
        uint8_t byte;
    };
    const Case cases[] = {
        {"byte", 0x0E000010, 1, 0xAB, 0x10, 0xAB},
        {"halfword, odd lane", 0x0E000011, 2, 0xCDEF, 0x11, 0xCD},
        {"halfword, even lane", 0x0E000020, 2, 0xCDEF, 0x20, 0xEF},
        {"word, lane 2", 0x0E000032, 4, 0x11223344, 0x32, 0x22},
        {"word, lane 3", 0x0E000043, 4, 0x11223344, 0x43, 0x11},
        {"mirror past 32 KiB", 0x0E008050, 1, 0x5A, 0x50, 0x5A},
        {"mirror in 0x0F", 0x0F000060, 1, 0xA5, 0x60, 0xA5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint64_t count = g_runtime_access_count;
        bus_write(c.width, c.address, c.value);
        EXPECT_EQ(bus().save.sram[c.offset], c.byte);
        EXPECT_EQ(g_runtime_access_count, count + 1);
    }
}

TEST_F(Clock, MirrorEdgesAndTheWriteObserver) {
    bus().ewram[0x3FFFE] = 0x11;
    bus().ewram[0x3FFFF] = 0x22;
    bus().ewram[0] = 0x33;
    armv4t::Bus& b = bus();
    EXPECT_EQ(bus_read_u32(0x0203FFFD), b.read32(0x0203FFFD)) << "the bus resolves the wrap";
    EXPECT_EQ(bus_read_u16(0x03007FFF), b.read16(0x03007FFF));
    EXPECT_EQ(bus_read_u16(0x0203FFFE), 0x2211u);

    struct Swallow : gba::GbaBusObserver {
        int writes = 0;
        bool on_write(uint32_t, uint32_t, uint32_t, uint8_t, uint32_t, uint32_t) override {
            ++writes;
            return true;
        }
    } observer;
    bus().observer = &observer;
    bus_write_u32(0x03000000, 0xFFFFFFFF);
    bus_write_u8(0x02000000, 0x44);
    EXPECT_EQ(observer.writes, 2) << "RAM writes go through the bus while observed";
    EXPECT_EQ(bus().iwram[0], 0);
    g_runtime_pending_cycles = 3;       // a store that may go ahead of the devices
    bus_write_u16(0x04000208, 0x0001);  // IME
    EXPECT_EQ(observer.writes, 3) << "so do I/O writes";
    EXPECT_EQ(bus().io.master_enable(), 0u);
    EXPECT_EQ(bus_read_u8(0x02000000), 0x33u) << "reads keep the fast path";
    bus().observer = nullptr;
}

TEST_F(Clock, ReadHookReplacesTheValue) {
    g_runtime_read_hook = [](uint32_t, uint32_t addr, uint32_t, uint32_t, uint32_t* out) {
        if (addr != 0x02000010) return 0;
        *out = 0x5A;
        return 1;
    };
    EXPECT_EQ(bus_read_u8(0x02000010), 0x5Au);
    EXPECT_EQ(bus_read_u8(0x02000011), 0u);
    g_runtime_read_hook = nullptr;
}

TEST_F(Clock, CycleRoutines) {
    EXPECT_EQ(runtime_mul_cycles(0xFFFFFF80, 1, 0), 1u);
    EXPECT_EQ(runtime_mul_cycles(0xFFFFFF80, 0, 0), 4u);
    EXPECT_EQ(runtime_mul_cycles(0x00FF, 0, 1), 2u);
    EXPECT_EQ(runtime_mul_cycles(0x12345, 0, 0), 3u);
    EXPECT_EQ(runtime_mem_cycles(0x08000000, 4, 0), 8u);
    EXPECT_EQ(runtime_mem_cycles(0x08000000, 2, 1), 3u);
    // The prefetch buffer's steps as translated code takes them (wait state 0
    // at 4/2: a halfword read takes 3 cycles).
    EXPECT_EQ(runtime_prefetch_adjust(5, 0x03000000, 0x08000100, 1), 0) << "buffer off";
    EXPECT_EQ(g_runtime_waits.prefetch_state, GBA_PREFETCH_STEADY);
    g_runtime_waits.prefetch_enabled = 1;
    EXPECT_EQ(runtime_prefetch_adjust(5, 0x03000000, 0x03000000, 1), 0) << "IWRAM code";
    EXPECT_EQ(g_runtime_waits.prefetch_state, GBA_PREFETCH_STEADY);
    EXPECT_EQ(runtime_prefetch_fetch(0x08000100, 1, 1), 0) << "steady";
    EXPECT_EQ(runtime_prefetch_adjust(5, 0x03000000, 0x08000100, 1), 0);
    EXPECT_EQ(g_runtime_waits.prefetch_state, 0x21u) << "one held, two cycles into the next";
    runtime_set_detached_clock(1);
    EXPECT_EQ(runtime_prefetch_fetch(0x08000100, 1, 1), -2);
    EXPECT_EQ(g_runtime_waits.prefetch_state, 0x21u) << "a detached clock leaves the buffer";
    runtime_set_detached_clock(0);
    EXPECT_EQ(runtime_prefetch_fetch(0x08000100, 1, 1), -2) << "held: one cycle, not 1 + 2";
    EXPECT_EQ(g_runtime_waits.prefetch_state, 1u);
    EXPECT_EQ(runtime_prefetch_adjust(4, 0x08000000, 0x08000100, 1), 0) << "between reads";
    EXPECT_EQ(g_runtime_waits.prefetch_state, GBA_PREFETCH_STOPPED);
    EXPECT_EQ(runtime_prefetch_fetch(0x08000100, 1, 1), 2) << "non-sequential after a stop";
    EXPECT_EQ(g_runtime_waits.prefetch_state, GBA_PREFETCH_STEADY);
    EXPECT_EQ(runtime_prefetch_adjust(5, 0x03000000, 0x08000100, 1), 0);
    EXPECT_EQ(runtime_refill_cycles(0x08000000, 1), 1u + 8u)
        << "a jump waits for the read under way and empties the buffer";
    EXPECT_EQ(g_runtime_waits.prefetch_state, GBA_PREFETCH_STEADY);
    g_runtime_waits.prefetch_enabled = 0;
    // A jump: the refill's two fetches and the sequential one after them.
    EXPECT_EQ(runtime_refill_cycles(0x08000000, 1), 8u);
    EXPECT_EQ(runtime_refill_cycles(0x08000000, 0), 17u);
    EXPECT_EQ(runtime_refill_cycles(0x10000000, 1), 0u);
}

TEST_F(Clock, IdleLoopSkipsToJustBeforeTheNextEvent) {
    runtime_set_idle_elision(1);
    g_cpu.R[15] = 0x08000300;
    for (int visit = 0; visit < 3; ++visit) {
        g_runtime_cycles += 10;
        g_runtime_event_budget = visit == 2 ? 1000 : 5000;
        runtime_idle_backedge(0x08000300);
    }
    EXPECT_EQ(g_runtime_idle_iterations, 99u);
    EXPECT_EQ(g_runtime_idle_cycles, 990u);
    EXPECT_EQ(g_runtime_event_budget, 10);
    // A write between visits makes the next visit not quiet.
    const uint64_t skipped = g_runtime_idle_cycles;
    g_runtime_cycles += 10;
    bus_write_u8(0x02000000, 1);
    g_runtime_event_budget = 1000;
    runtime_idle_backedge(0x08000300);
    EXPECT_EQ(g_runtime_idle_cycles, skipped);
}

// Each switch that turns elision off, set through its setter, stops a quiet
// loop's skip; cleared through the same setter, the loop skips again.
TEST_F(Clock, IdleLoopSkipsOnlyWhileNoSwitchTurnsElisionOff) {
    struct Case {
        const char* what;
        void (*set)(bool on);
    };
    // As the process started (each test runs in a process of its own): the
    // byte agrees with the switch read from the environment.
    EXPECT_EQ(g_runtime_idle_off, g_runtime_idle_elision != 0 ? 0 : RUNTIME_IDLE_OFF_SWITCH);
    const Case cases[] = {
        {"elision switched off", [](bool on) { runtime_set_idle_elision(on ? 0 : 1); }},
        {"lock-step", [](bool on) { runtime_set_lockstep(on ? 1 : 0); }},
        {"a detached clock", [](bool on) { runtime_set_detached_clock(on ? 1 : 0); }},
    };
    runtime_set_idle_elision(1);
    uint32_t target = 0x08000700;
    const auto skipped_over_three_visits = [&] {
        target += 8;
        g_cpu.R[15] = target;
        const uint64_t before = g_runtime_idle_cycles;
        for (int visit = 0; visit < 3; ++visit) {
            g_runtime_cycles += 10;
            g_runtime_event_budget = 1000;
            runtime_idle_backedge(target);
        }
        return g_runtime_idle_cycles - before;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.set(true);
        EXPECT_EQ(skipped_over_three_visits(), 0u);
        c.set(false);
        EXPECT_EQ(skipped_over_three_visits(), 990u);
    }
}
// While the tick wants attention (here an enabled request that IME keeps
// from being taken) its budget is folded so that the inline tick's one test
// catches it; everything that reads the budget reads its value: the clock
// capture (what a savestate holds), the idle loop's skip and the catch-up
// at the next event.
TEST_F(Clock, AFoldedBudgetReadsAsItsValue) {
    runtime_set_idle_elision(1);
    runtime_tick(4);                    // past the events of cycle 0
    bus_write_u16(0x04000200, 0x0001);  // IE VBlank, IME off
    RuntimeClockState before;
    runtime_clock_capture(&before);
    const int64_t budget = static_cast<int64_t>(before.event_budget);
    ASSERT_GT(budget, 100) << "the next event is far";
    ASSERT_EQ(g_runtime_tick_attention, 0);

    bus().io.raise_irq(1);  // as a device outside the runtime's calls
    EXPECT_EQ(g_runtime_tick_attention, 1);
    RuntimeClockState raised;
    runtime_clock_capture(&raised);
    EXPECT_EQ(std::memcmp(&before, &raised, sizeof before), 0) << "the fold is not saved";

    const uint64_t skips = g_runtime_idle_skip_ops;
    const uint64_t idled = g_runtime_idle_cycles;
    g_cpu.R[15] = 0x08000300;
    for (int visit = 0; visit < 3; ++visit) {
        runtime_tick(10);  // settles each time: the request stays
        runtime_idle_backedge(0x08000300);
    }
    EXPECT_TRUE(g_irq_entries.empty()) << "IME off";
    EXPECT_EQ(g_runtime_idle_skip_ops - skips, 1u) << "the skip sees the budget's value";
    const int64_t left = runtime_budget_unfolded(g_runtime_event_budget);
    EXPECT_GE(left, 1);
    EXPECT_LE(left, 10);
    EXPECT_EQ(g_runtime_idle_cycles - idled, static_cast<uint64_t>(budget - 30 - left));
    RuntimeClockState skipped;
    runtime_clock_capture(&skipped);
    EXPECT_EQ(static_cast<int64_t>(skipped.event_budget), left);

    const uint64_t dot = ppu().dot;
    runtime_tick(static_cast<uint32_t>(left) - 1);
    EXPECT_EQ(ppu().dot, dot) << "one cycle before the event, the devices still wait";
    runtime_tick(1);
    EXPECT_EQ(g_runtime_pending_cycles, 0u) << "caught up at the event";
    EXPECT_EQ(runtime_budget_unfolded(g_runtime_event_budget), static_cast<int64_t>(next_event()));
}

// Two loops visited in turn keep their own records (the last-visited site
// is remembered for speed), and a clock reset forgets every site: the next
// visit is a first visit again.
// An I/O store catches the devices up first, unless it may go ahead of
// them (IE and IF here, with no device event among the lagging cycles);
// after it, the tick's budget (counted from the clock), its attention byte
// (with the budget's fold) and the poll gate are read from what the store
// leaves: a request acknowledged or disabled leaves nothing due, one still
// enabled keeps the attention, and a halt (which a standing request refuses)
// makes the poll due.
TEST_F(Clock, AnIoStoreRearmsTheTickFromWhatItLeaves) {
    struct Case {
        const char* name;
        bool requested;  // the VBlank request stands before the store
        uint32_t address;
        uint32_t width;
        uint32_t value;
        uint8_t attention;
        bool halted;
        bool ahead;  // the devices stay behind the store
    };
    const Case cases[] = {
        {"IF acknowledged", true, 0x04000202, 2, 0x0001, 0, false, true},
        {"IE cleared", true, 0x04000200, 2, 0x0000, 0, false, true},
        {"IE widened", true, 0x04000200, 2, 0x0003, 1, false, true},
        {"HALTCNT", false, 0x04000301, 1, 0x00, 0, true, false},
        {"HALTCNT beside a request", true, 0x04000301, 1, 0x00, 1, false, false},
    };
    const uint8_t direct = g_runtime_poll_direct;
    g_runtime_poll_direct = 1;  // the gate is due only for what it reads
    runtime_tick(4);            // past the events of cycle 0
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bus().io.halted = 0;
        bus_write_u16(0x04000202, 0xFFFF);  // no request stands
        bus_write_u16(0x04000200, 0x0001);  // IE VBlank, IME off
        runtime_flush_pending_cycles();     // those two may leave the devices behind
        if (c.requested) bus().io.raise_irq(1);
        ASSERT_EQ(g_runtime_tick_attention, c.requested ? 1 : 0);
        g_runtime_last_yield_vblank = g_runtime_vblank_count;
        runtime_tick(3);
        ASSERT_EQ(g_runtime_pending_cycles, 3u) << "the devices lag behind the store";
        bus_write(c.width, c.address, c.value);
        EXPECT_EQ(g_runtime_pending_cycles, c.ahead ? 3u : 0u);
        EXPECT_EQ(bus().io.halted != 0, c.halted);
        EXPECT_EQ(g_runtime_tick_attention, c.attention);
        EXPECT_EQ(runtime_budget_folded(g_runtime_event_budget) != 0, c.attention != 0);
        EXPECT_EQ(runtime_budget_unfolded(g_runtime_event_budget),
                  static_cast<int64_t>(gba::cycles_to_next_cpu_event(bus(), ppu())) -
                      static_cast<int64_t>(g_runtime_pending_cycles));
        EXPECT_EQ((g_runtime_poll_gate & RUNTIME_POLL_GATE_DUE) != 0, c.halted);
    }
    bus().io.halted = 0;
    g_runtime_poll_direct = direct;
    runtime_poll_gate_refresh();
}

// A store to the interrupt registers goes ahead of the lagging devices
// while none of their events falls among the lagging cycles, and a word to
// a sound FIFO while moreover no timer overflows among them; every other
// store, and one with such an event in the lag, catches them up first.
// Either way the machine goes on as catching up first makes it go: the same
// interrupts at the same cycles, the same interrupt line history, the same
// registers, FIFO and clock. Each row runs twice on a fresh machine, once
// with the catch-up made before the store by hand.
TEST_F(Clock, AnIoStoreAheadOfTheDevicesEndsAsCatchingUpFirst) {
    struct Case {
        const char* name;
        uint16_t ie;
        uint16_t ime;
        uint16_t request;  // IF bits raised before the lag
        bool masked;       // CPSR.I set until the store
        uint32_t lag;      // cycles the devices lag at the store
        // With FIFO A played on timer 0 (reload 0xFF00): the lag is this
        // many cycles past timer 0's next overflow instead.
        std::optional<int> past_overflow;
        bool fifo_dma;  // FIFO A holds 3 words and DMA 1 answers its want
        uint32_t address;
        uint32_t width;
        uint32_t value;
        bool ahead;  // the devices stay behind the store
    };
    // Line events from cycle 4: HBlank at 1008, the line's end at 1232.
    // clang-format off
    const Case cases[] = {
        {"IME set under a request", 1, 0, 1, false, 7, {}, false, 0x04000208, 4, 1, true},
        {"IME set by its byte", 1, 0, 1, false, 7, {}, false, 0x04000208, 1, 1, true},
        {"IME cleared under a request", 1, 1, 1, true, 7, {}, false, 0x04000208, 2, 0, true},
        {"IF acknowledged", 1, 1, 1, true, 7, {}, false, 0x04000202, 2, 1, true},
        {"IE and IF by one word", 1, 1, 1, true, 7, {}, false, 0x04000200, 4, 0x00010000, true},
        {"IE widened", 0, 1, 1, false, 7, {}, false, 0x04000200, 2, 1, true},
        {"IME set with HBlank in the lag", 2, 0, 0, false, 1100, {}, false, 0x04000208, 2, 1, false},
        {"IME set with a line's end in the lag", 2, 0, 0, false, 1300, {}, false, 0x04000208, 2, 1, false},
        {"timer 0 started", 0, 0, 0, false, 7, {}, false, 0x04000102, 2, 0x0080, false},
        {"FIFO A word before an overflow", 0, 0, 0, false, 0, -2, false, 0x040000A0, 4, 0x44332211, true},
        {"FIFO A word at an overflow", 0, 0, 0, false, 0, 0, false, 0x040000A0, 4, 0x44332211, false},
        {"FIFO A word after an overflow", 0, 0, 0, false, 0, 2, false, 0x040000A0, 4, 0x44332211, false},
        {"FIFO A word moving its DMA's want", 0, 0, 0, false, 0, -2, true, 0x040000A0, 4, 0x44332211, true},
    };
    // clang-format on
    struct Run {
        std::vector<uint64_t> entries;  // the clock at each interrupt taken
        int64_t budget;                 // right after the store
        uint64_t rise, fall, cycles, accesses, hash;
        // FIFO A 40 cycles after the store: write, read, count, word, bytes left.
        std::array<uint32_t, 5> fifo;
        std::vector<int16_t> samples;
    };
    static std::vector<uint64_t>* entries = nullptr;
    const auto run = [this](const Case& c, bool catch_up_first) {
        ActiveMachine::TearDown();
        ActiveMachine::SetUp();
        Run r{};
        const uint64_t accesses = g_runtime_access_count;
        entries = &r.entries;
        g_runtime_irq_entry = [](uint32_t) {
            entries->push_back(g_runtime_cycles);
            g_cpu.cpsr |= CPSR_I_BIT;
        };
        g_cpu.cpsr = 0x1F | (c.masked ? CPSR_I_BIT : 0);
        bus_write_u16(0x04000004, 0x0010);  // HBlank interrupt enable
        bus_write_u16(0x04000100, 0xFF00);  // timer 0's reload
        bus_write_u16(0x04000200, c.ie);
        bus_write_u16(0x04000208, c.ime);
        if (c.past_overflow) {
            bus_write_u16(0x04000084, 0x0080);  // sound on
            bus_write_u16(0x04000082, 0x0300);  // FIFO A on timer 0, both sides
            bus_write_u16(0x04000102, 0x0080);  // timer 0 runs
        }
        if (c.fifo_dma) {
            for (uint32_t word = 0; word < 3; ++word) bus_write_u32(0x040000A0, word);
            bus_write_u32(0x040000BC, 0x02000000);
            bus_write_u32(0x040000C0, 0x040000A0);
            bus_write_u16(0x040000C6, 0xB600);  // on, sound FIFO timing, words, repeat
        }
        runtime_tick(4);  // past the events of cycle 0
        runtime_flush_pending_cycles();
        if (c.request != 0) bus().io.raise_irq(c.request);
        if (c.lag > 1000) g_runtime_event_budget = 1000000;  // events in the lag
        const uint32_t lag =
            c.past_overflow ? bus().io.cycles_to_next_timer_event() + *c.past_overflow : c.lag;
        runtime_tick(lag);
        EXPECT_EQ(g_runtime_pending_cycles, lag);
        if (catch_up_first) runtime_flush_pending_cycles();
        bus_write(c.width, c.address, c.value);
        if (!catch_up_first) {
            EXPECT_EQ(g_runtime_pending_cycles, c.ahead ? lag : 0u);
        }
        r.budget = runtime_budget_unfolded(g_runtime_event_budget);
        g_cpu.cpsr = 0x1F;
        for (int i = 0; i < 20; ++i) runtime_tick(2);
        runtime_flush_pending_cycles();
        const gba::ApuFifoStatus fifo = bus().apu.fifo_status(0);
        r.fifo = {fifo.write, fifo.read, fifo.count, fifo.shift_word, fifo.bytes_remaining};
        runtime_tick(2000);  // through the next line events
        runtime_flush_pending_cycles();
        r.rise = bus().io.irq_line_rise;
        r.fall = bus().io.irq_line_fall;
        r.cycles = g_runtime_cycles;
        r.accesses = g_runtime_access_count - accesses;
        r.hash = bus().io.state_hash();
        r.samples = drain_samples_of(bus().apu);
        entries = nullptr;
        g_runtime_irq_entry = [](uint32_t pc) { g_irq_entries.push_back(pc); };
        return r;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Run first = run(c, true);
        const Run store = run(c, false);
        EXPECT_EQ(store.budget, first.budget);
        EXPECT_EQ(store.entries, first.entries);
        EXPECT_EQ(store.rise, first.rise);
        EXPECT_EQ(store.fall, first.fall);
        EXPECT_EQ(store.cycles, first.cycles);
        EXPECT_EQ(store.accesses, first.accesses);
        EXPECT_EQ(store.hash, first.hash);
        EXPECT_EQ(store.fifo, first.fifo);
        EXPECT_EQ(store.samples, first.samples);
    }
}

TEST_F(Clock, IdleSitesKeepTheirOwnVisitsAndAClockResetForgetsThem) {
    runtime_set_idle_elision(1);
    g_cpu.R[15] = 0x08000300;
    const uint32_t sites[] = {0x08000300u, 0x08000400u};
    const uint64_t start_cycles = g_runtime_idle_cycles;
    const uint64_t start_iterations = g_runtime_idle_iterations;
    for (int round = 0; round < 2; ++round) {
        for (uint32_t site : sites) {
            g_runtime_cycles += 10;
            g_runtime_event_budget = 5000;
            runtime_idle_backedge(site);
        }
    }
    EXPECT_EQ(g_runtime_idle_cycles, start_cycles) << "each site has seen two visits 20 apart";
    g_runtime_cycles += 10;
    g_runtime_event_budget = 1000;
    runtime_idle_backedge(sites[0]);
    EXPECT_EQ(g_runtime_idle_iterations - start_iterations, 49u);
    EXPECT_EQ(g_runtime_idle_cycles - start_cycles, 980u);

    RuntimeClockState state{};
    runtime_clock_capture(&state);
    runtime_clock_restore_and_reset(&state);
    const uint64_t before = g_runtime_idle_cycles;
    for (int visit = 0; visit < 2; ++visit) {
        g_runtime_cycles += 20;
        g_runtime_event_budget = 1000;
        runtime_idle_backedge(sites[0]);
    }
    EXPECT_EQ(g_runtime_idle_cycles, before) << "a reset site needs three visits again";
    g_runtime_cycles += 20;
    g_runtime_event_budget = 1000;
    runtime_idle_backedge(sites[0]);
    EXPECT_EQ(g_runtime_idle_cycles, before + 980u);
    // A register changed since the last visit (R14, the last one compared)
    // makes the visit not quiet, though it would skip again otherwise.
    const uint64_t quiet = g_runtime_idle_cycles;
    g_cpu.R[14] += 1;
    g_runtime_cycles += 20;
    g_runtime_event_budget = 1000;
    runtime_idle_backedge(sites[0]);
    EXPECT_EQ(g_runtime_idle_cycles, quiet);
}

// The third visit skips only when it finds the state the second recorded:
// every register R0-R14, the status, the prefetch state and the access count
// (one access more only when it is the loop's own VCOUNT read).
TEST_F(Clock, IdleVisitIsQuietOnlyInTheRecordedState) {
    struct Case {
        const char* what;
        int reg;  // register changed before the third visit, or -1
        bool cpsr, prefetch;
        uint32_t accesses;  // accesses between the second and third visit
        bool vcount;        // the last I/O read is VCOUNT at the loop's head
        bool skips;
    };
    std::vector<Case> cases = {
        {"nothing changed", -1, false, false, 0, false, true},
        {"the status", -1, true, false, 0, false, false},
        {"the prefetch state", -1, false, true, 0, false, false},
        {"an access", -1, false, false, 1, false, false},
        {"the loop's VCOUNT read", -1, false, false, 1, true, true},
        {"two accesses, one a VCOUNT read", -1, false, false, 2, true, false},
    };
    for (int r = 0; r < 15; ++r) cases.push_back({"a register", r, false, false, 0, false, false});
    runtime_set_idle_elision(1);
    uint32_t target = 0x08000600;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + " " + std::to_string(c.reg));
        target += 8;
        g_cpu.R[15] = target;
        g_runtime_last_io_read =
            c.vcount ? RuntimeLastIoRead{target, 2, 0x04000006} : RuntimeLastIoRead{0, 0, 0};
        for (int visit = 0; visit < 2; ++visit) {
            g_runtime_cycles += 10;
            g_runtime_event_budget = 5000;
            runtime_idle_backedge(target);
        }
        if (c.reg >= 0) g_cpu.R[c.reg] ^= 0x100;
        if (c.cpsr) g_cpu.cpsr ^= 0x20000000;
        if (c.prefetch) g_runtime_waits.prefetch_state += 1;
        g_runtime_access_count += c.accesses;
        const uint64_t cycles = g_runtime_idle_cycles;
        const uint64_t spins = g_runtime_vcount_spin_elisions;
        g_runtime_cycles += 10;
        g_runtime_event_budget = 1000;
        runtime_idle_backedge(target);
        EXPECT_EQ(g_runtime_idle_cycles - cycles, c.skips ? 990u : 0u);
        EXPECT_EQ(g_runtime_vcount_spin_elisions - spins, c.skips && c.vcount ? 1u : 0u);
        if (c.reg >= 0) g_cpu.R[c.reg] ^= 0x100;
        if (c.cpsr) g_cpu.cpsr ^= 0x20000000;
    }
    g_runtime_last_io_read = RuntimeLastIoRead{0, 0, 0};
}

TEST_F(Clock, YieldPollAtEachNewFrame) {
    g_cpu.R[15] = 0x08000000;
    g_runtime_last_yield_vblank = g_runtime_vblank_count = 3;
    runtime_poll_gate_refresh();
    EXPECT_EQ(runtime_should_yield(), 0);
    g_runtime_vblank_count = 4;
    runtime_poll_gate_refresh();
    g_cpu.cpsr = 0x12;  // IRQ mode: not yet
    EXPECT_EQ(runtime_should_yield(), 0);
    g_cpu.cpsr = 0x10;
    EXPECT_EQ(runtime_should_yield(), 1) << "no present hook: back to the frame loop";
    EXPECT_EQ(runtime_should_yield(), 0);

    int presents = 0;
    runtime_set_present_hook([&] {
        ++presents;
        return false;
    });
    g_runtime_vblank_count = 5;
    runtime_poll_gate_refresh();
    EXPECT_EQ(runtime_should_yield(), 0) << "continues in place";
    EXPECT_EQ(presents, 1);
    runtime_set_present_hook([&] { return true; });
    g_runtime_vblank_count = 6;
    runtime_poll_gate_refresh();
    EXPECT_EQ(runtime_should_yield(), 1);
    EXPECT_EQ(runtime_should_yield(), 1) << "stopped until a new hook is installed";
    runtime_set_present_hook({});
    EXPECT_EQ(runtime_should_yield(), 0);
    bus().io.halted = 1;
    runtime_poll_gate_refresh();
    EXPECT_EQ(runtime_should_yield(), 1) << "a halted CPU yields";
    bus().io.halted = 0;
    runtime_poll_gate_refresh();
    runtime_set_break_pc(0x08000000);
    EXPECT_EQ(runtime_should_yield(), 1);
    runtime_set_break_pc(0);
}

}  // namespace
