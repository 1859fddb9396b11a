// A DMA transfer that starts beside the CPU's internal cycles: the tick of an
// instruction with a tail lets the transfer's first cycles pass with the
// instruction's own, whichever way the instruction was run.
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
    uint32_t beside;  // the transfer's cycles that pass with the instruction
};

// The transfer is asked for before the instruction (its enabling write), so
// it takes the bus as soon as the instruction's internal cycles free it.
const BesideTickCase kBesideTickCases[] = {
    {"NoTail", 4, 0, 0},
    {"LoadsInternalCycle", 4, internal_tail_word(1, 1), 1},
    {"MultiplysInternalCycles", 4, internal_tail_word(kInternalTailAll, 1), 3},
};

class ClockBeside : public ActiveMachine, public ::testing::WithParamInterface<BesideTickCase> {};

// DMA 3 copies timer 0's count into IWRAM (fixed source, halfwords): two
// starting cycles, four units of 2 cycles and two closing cycles.
TEST_P(ClockBeside, TransferStartsInTheInternalCyclesBeforeTheClosingFetch) {
    const BesideTickCase& c = GetParam();
    constexpr uint32_t kTransfer = 2 + 4 * 2 + 2;
    bus_write_u32(0x04000100, 0x00800000);  // timer 0 from 0, every cycle
    bus_write_u32(0x040000D4, 0x04000100);
    bus_write_u32(0x040000D8, 0x03000000);
    bus_write_u32(0x040000DC, 0x81000004);
    ASSERT_EQ(bus().io.dma_armed, 1u << 3);
    const uint64_t before = g_runtime_cycles;
    g_cpu.R[15] = 0x03000104;
    // As the interpreter bridge and translated code end an instruction.
    runtime_tick_tail(c.cycles, c.tail);
    EXPECT_EQ(bus().io.dma_armed, 0u);
    EXPECT_EQ(g_runtime_cycles - before, c.cycles + kTransfer - c.beside);
    uint16_t copies[4];
    std::memcpy(copies, bus().iwram, sizeof copies);
    for (int i = 1; i < 4; ++i) EXPECT_EQ(copies[i] - copies[i - 1], 2) << i;
    const int32_t first_without_tail = 5;  // what the first unit reads with no tail
    EXPECT_EQ(copies[0], first_without_tail - static_cast<int32_t>(c.beside))
        << "the units move up by the cycles that passed beside the CPU";
}

INSTANTIATE_TEST_SUITE_P(Table, ClockBeside, ::testing::ValuesIn(kBesideTickCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
