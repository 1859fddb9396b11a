// A DMA transfer that starts beside the CPU's internal cycles: the tick of an
// instruction with a tail, or one followed by a multiply, lets the transfer's
// first cycles pass with the CPU's own, whichever way the instruction was run.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "armv4t/decoded_instruction.h"
#include "machine_fixture.h"
#include "runtime/core/translated_code.h"

namespace {

using armv4t::internal_tail_word;
using armv4t::kInternalTailAll;

struct BesideTickCase {
    const char* name;
    uint32_t cycles;  // the instruction's count, its closing fetch 1 cycle
    uint32_t tail;
    uint32_t next;    // the next instruction
    uint32_t beside;  // the transfer's cycles that pass with the CPU's
};

// The transfer is asked for as the instruction begins (an HBlank), so its two
// starting cycles pass during the instruction's first cycles, and its
// accesses wait for internal cycles: the load's one before its fetch, the
// multiply's three, or those the next instruction begins with (r2 =
// 0x33333333 makes a multiply's four).
constexpr uint32_t kMove = 0xE1A00000;      // mov r0, r0
constexpr uint32_t kMultiply = 0xE0000291;  // mul r0, r1, r2: 4 internal cycles
constexpr uint32_t kShift = 0xE0810312;     // add r0, r1, r2, lsl r3: 1
const BesideTickCase kBesideTickCases[] = {
    {"NoTail", 4, 0, kMove, 0},
    {"LoadsInternalCycle", 4, internal_tail_word(1, 1), kMove, 2 + 1},
    {"MultiplysInternalCycles", 4, internal_tail_word(kInternalTailAll, 1), kMove, 3},
    {"NextInstructionsMultiply", 4, 0, kMultiply, 2 + 4},
    {"NextInstructionsRegisterShift", 4, 0, kShift, 2 + 1},
    // A tail with no internal cycles (its closing fetch alone) is no tail
    // for the transfer: it waits for the next instruction's as with none.
    {"FetchOnlyTail", 4, internal_tail_word(0, 1), kMove, 0},
    {"FetchOnlyTailThenMultiply", 4, internal_tail_word(0, 1), kMultiply, 2 + 4},
    // A branch to IWRAM: three 1-cycle fetches; the transfer takes the bus
    // after the first, one starting cycle beside it.
    {"BranchRefill", 3, armv4t::kRefillTail, kMove, 1},
};

class ClockBeside : public ActiveMachine, public ::testing::WithParamInterface<BesideTickCase> {};

// DMA 3 copies timer 0's count into IWRAM (fixed source, halfwords): two
// starting cycles, four units of 2 cycles and two closing cycles.
TEST_P(ClockBeside, TransferStartsInTheInternalCyclesAroundTheClosingFetch) {
    const BesideTickCase& c = GetParam();
    constexpr uint32_t kTransfer = 2 + 4 * 2 + 2;
    bus_write_u32(0x04000100, 0x00800000);  // timer 0 from 0, every cycle
    bus_write_u32(0x040000D4, 0x04000100);
    bus_write_u32(0x040000D8, 0x03000000);
    bus_write_u32(0x040000DC, 0xA1000004);  // at HBlank
    std::memcpy(bus().iwram + 0x104, &c.next, sizeof c.next);
    g_cpu.R[2] = 0x33333333;
    g_cpu.cpsr = 0x1F;
    bus().io.dma().request_hblank();
    runtime_tick_rearm();  // as the device walk that raised the HBlank leaves it
    ASSERT_EQ(bus().io.dma_armed, 1u << 3);
    const uint64_t before = g_runtime_cycles;
    g_cpu.R[15] = 0x03000104;
    // As the interpreter bridge and translated code end an instruction.
    runtime_tick_tail(c.cycles, c.tail);
    EXPECT_EQ(bus().io.dma_armed, 0u);
    EXPECT_EQ(g_runtime_cycles - before, c.cycles + kTransfer - c.beside);
    uint16_t copies[4];
    std::memcpy(copies, bus().iwram, sizeof copies);
    // The units beside the next instruction's cycles happen before those
    // cycles pass (its own count holds them): they read the same count.
    const int after_beside = c.next == kMultiply ? 3 : 1;
    for (int i = after_beside; i < 4; ++i) EXPECT_EQ(copies[i] - copies[i - 1], 2) << i;
    for (int i = 1; i < after_beside; ++i) EXPECT_LE(copies[i] - copies[i - 1], 1) << i;
}

// A transfer asked for just as an instruction ends waits for the next one's
// end (a nop, 1 cycle from IWRAM), then takes the bus beside the multiply
// after it: its starting cycle left and the multiply's four internal cycles
// (r2 = 0x33333333). One asked for a cycle earlier takes the bus at that end,
// before the nop, which has no internal cycles to run beside.
struct AtTheEndCase {
    const char* name;
    uint32_t before;  // the instruction's cycles before the request
    uint32_t after;   // and after it
    bool put_off;     // the transfer waits for the nop's end
    uint32_t beside;
};
const AtTheEndCase kAtTheEndCases[] = {
    {"AtTheEnd", 4, 0, true, 1 + 4},
    {"InTheLastCycle", 3, 1, false, 0},
};

class ClockAtTheEnd : public ActiveMachine, public ::testing::WithParamInterface<AtTheEndCase> {};

TEST_P(ClockAtTheEnd, ATransferAskedForAtTheEndWaitsForTheNextInstruction) {
    const AtTheEndCase& c = GetParam();
    constexpr uint32_t kTransfer = 2 + 4 * 2 + 2;
    bus_write_u32(0x040000D4, 0x04000100);
    bus_write_u32(0x040000D8, 0x03000000);
    bus_write_u32(0x040000DC, 0xA1000004);  // at HBlank
    std::memcpy(bus().iwram + 0x104, &kMove, sizeof kMove);
    std::memcpy(bus().iwram + 0x108, &kMultiply, sizeof kMultiply);
    g_cpu.R[2] = 0x33333333;
    g_cpu.cpsr = 0x1F;
    g_cpu.R[15] = 0x03000104;
    const uint64_t before = g_runtime_cycles;
    runtime_tick(c.before);
    runtime_flush_pending_cycles();
    bus().io.dma().request_hblank();
    runtime_tick_rearm();
    ASSERT_EQ(bus().io.dma_armed, 1u << 3);
    if (c.after != 0)
        runtime_tick(c.after);
    else
        runtime_tick_settle();
    EXPECT_EQ(bus().io.dma_armed != 0, c.put_off);
    // The nop ends with R15 at the multiply.
    g_cpu.R[15] = 0x03000108;
    runtime_tick(1);
    EXPECT_EQ(bus().io.dma_armed, 0u);
    EXPECT_EQ(g_runtime_cycles - before, c.before + c.after + 1 + kTransfer - c.beside);
}

INSTANTIATE_TEST_SUITE_P(Table, ClockAtTheEnd, ::testing::ValuesIn(kAtTheEndCases),
                         [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Table, ClockBeside, ::testing::ValuesIn(kBesideTickCases),
                         [](const auto& info) { return std::string(info.param.name); });

// An HBlank transfer asked for at the very cycle an instruction ends came
// with the next instruction's first cycle: that instruction runs first and
// the transfer takes the bus at its end. Asked for a cycle before the end,
// it takes the bus at once.
struct EndRequestCase {
    const char* name;
    uint32_t past;  // cycles the first instruction runs past the HBlank
    bool put_off;
};

const EndRequestCase kEndRequestCases[] = {
    {"AtTheEnd", 0, true},
    {"ACycleBeforeTheEnd", 1, false},
};

class ClockEndRequest : public ActiveMachine,
                        public ::testing::WithParamInterface<EndRequestCase> {};

TEST_P(ClockEndRequest, TakesTheBusAtTheEndOfTheInstructionItCameWith) {
    const EndRequestCase& c = GetParam();
    constexpr uint32_t kTransfer = 2 + 4 * 2 + 2;
    std::memcpy(bus().iwram + 0x104, &kMove, sizeof kMove);
    bus_write_u32(0x040000D4, 0x04000100);
    bus_write_u32(0x040000D8, 0x03000000);
    bus_write_u32(0x040000DC, 0xA1000004);  // at HBlank
    g_cpu.R[15] = 0x03000104;
    runtime_tick_rearm();
    const uint32_t to_hblank = ppu().cycles_to_next_event();
    const uint64_t before = g_runtime_cycles;
    runtime_tick(to_hblank + c.past);
    EXPECT_EQ(bus().io.dma_armed != 0, c.put_off);
    EXPECT_EQ(g_runtime_cycles - before, to_hblank + c.past + (c.put_off ? 0 : kTransfer));
    // A waiting transfer leaves a budget of one cycle: the next tick settles,
    // and a loop's elision cannot skip past that instruction's end.
    if (c.put_off) {
        EXPECT_EQ(runtime_budget_unfolded(g_runtime_event_budget), 1);
    }
    runtime_tick(4);
    EXPECT_EQ(bus().io.dma_armed, 0u);
    EXPECT_EQ(g_runtime_cycles - before, to_hblank + c.past + 4 + kTransfer);
    EXPECT_EQ(bus().io.dma_deferred, 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, ClockEndRequest, ::testing::ValuesIn(kEndRequestCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A transfer that reads the cartridge moves the cartridge's own address on,
// so the CPU's next access there starts again: an opcode fetch that would
// have been sequential waits as a non-sequential one. DMA 3 copies two words
// at HBlank into IWRAM from `source` while the code is at `pc`, with the
// cartridge's first waits in WAITCNT `waitcnt` (buffer off).
struct FetchAfterCase {
    const char* name;
    uint32_t pc;
    uint32_t next;  // the next instruction (a halfword in Thumb state)
    bool thumb;
    uint32_t source;
    uint16_t waitcnt;
    uint32_t transfer;  // the transfer's cycles
    uint32_t extra;     // the fetch's wait beyond a sequential one
};

// Cartridge reads with WAITCNT 0: a word 8 cycles, a sequential one 6 (a
// halfword 5 and 3); with WAITCNT 0x1C (8 and 1 waits), 11 and 4; EWRAM
// words 6. Two starting cycles, the two words with their 1-cycle IWRAM
// writes, two closing cycles.
constexpr uint32_t kRomSource = 0x08000200;
constexpr uint32_t kRomTransfer = 2 + (8 + 1) + (6 + 1) + 2;
constexpr uint32_t kEwramTransfer = 2 + (6 + 1) + (6 + 1) + 2;
constexpr uint32_t kSlowRomTransfer = 2 + (11 + 1) + (4 + 1) + 2;
constexpr uint32_t kRom = 0x08000104;
const FetchAfterCase kFetchAfterCases[] = {
    {"DataOperation", kRom, kMove, false, kRomSource, 0, kRomTransfer, 8 - 6},
    {"ThumbDataOperation", kRom, 0x1C00 /* adds r0, r0, #0 */, true, kRomSource, 0, kRomTransfer,
     5 - 3},
    {"ConditionFails", kRom, 0x11A00000 /* movne r0, r0 */, false, kRomSource, 0, kRomTransfer,
     8 - 6},
    {"StatusRead", kRom, 0xE10F0000 /* mrs r0, cpsr */, false, kRomSource, 0, kRomTransfer, 8 - 6},
    {"SlowerCartridge", kRom, kMove, false, kRomSource, 0x1C, kSlowRomTransfer, 11 - 4},
    // Nothing follows on the fetch's side: a load's data access and a
    // jump's fetch at its target come first, non-sequential anyway.
    {"Load", kRom, 0xE5910000 /* ldr r0, [r1] */, false, kRomSource, 0, kRomTransfer, 0},
    {"Branch", kRom, 0xEA000010 /* b */, false, kRomSource, 0, kRomTransfer, 0},
    {"MoveToR15", kRom, 0xE1A0F001 /* mov pc, r1 */, false, kRomSource, 0, kRomTransfer, 0},
    // The cartridge was not used, or the code is not there.
    {"SourceInEwram", kRom, kMove, false, 0x02000000, 0, kEwramTransfer, 0},
    {"CodeInIwram", 0x03000104, kMove, false, kRomSource, 0, kRomTransfer, 0},
};

class ClockFetchAfter : public ActiveMachine,
                        public ::testing::WithParamInterface<FetchAfterCase> {};

TEST_P(ClockFetchAfter, ACartridgeTransferMakesTheNextSequentialFetchNonSequential) {
    const FetchAfterCase& c = GetParam();
    static uint8_t rom[0x400];
    std::memset(rom, 0, sizeof rom);
    std::memcpy(rom + 0x104, &c.next, c.thumb ? 2 : 4);
    std::memcpy(bus().iwram + 0x104, &c.next, c.thumb ? 2 : 4);
    bus().load_rom(rom, sizeof rom);
    bus_write_u16(0x04000204, c.waitcnt);
    bus_write_u32(0x040000D4, c.source);
    bus_write_u32(0x040000D8, 0x03000000);
    bus_write_u32(0x040000DC, 0xA4000002);  // at HBlank, words
    // Z set, so that movne's condition fails.
    g_cpu.cpsr = 0x4000001F | (c.thumb ? CPSR_T_BIT : 0);
    bus().io.dma().request_hblank();
    runtime_tick_rearm();
    ASSERT_EQ(bus().io.dma_armed, 1u << 3);
    g_cpu.R[15] = c.pc;
    const uint64_t before = g_runtime_cycles;
    runtime_tick(4);
    EXPECT_EQ(bus().io.dma_armed, 0u);
    EXPECT_EQ(g_runtime_cycles - before, 4 + c.transfer + c.extra);
}

INSTANTIATE_TEST_SUITE_P(Table, ClockFetchAfter, ::testing::ValuesIn(kFetchAfterCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The prefetch buffer running empty had just begun a read when the
// instruction ended: a transfer that makes the CPU wait takes the bus from
// that read, so the buffer is steady after it (a jump then waits for no
// read); with no transfer the read goes on.
TEST_F(ActiveMachine, ATransferTheCpuWaitsForTakesTheBusFromTheBuffersReadJustBegun) {
    const struct {
        const char* name;
        bool transfer;
        uint32_t state;
    } cases[] = {
        {"transfer", true, GBA_PREFETCH_STEADY},
        {"no_transfer", false, GBA_PREFETCH_READING},
    };
    for (const auto& c : cases) {
        bus_write_u32(0x040000D4, 0x04000100);
        bus_write_u32(0x040000D8, 0x03000000);
        bus_write_u32(0x040000DC, 0xA1000004);  // at HBlank
        if (c.transfer) bus().io.dma().request_hblank();
        runtime_tick_rearm();
        bus().waits_in_use->prefetch_state = GBA_PREFETCH_READING;
        g_cpu.R[15] = 0x08000104;
        runtime_tick(4);
        EXPECT_EQ(bus().io.dma_armed, 0u) << c.name;
        EXPECT_EQ(bus().waits_in_use->prefetch_state, c.state) << c.name;
        bus_write_u32(0x040000DC, 0);
    }
}

}  // namespace
