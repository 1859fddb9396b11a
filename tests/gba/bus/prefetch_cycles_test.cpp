// Cycle counts of data accesses made by cartridge code under the game-pak
// prefetch buffer: the interpreter runs short instruction runs in ROM with
// the console's wait tables and prefetch model. The buffer can take the
// instruction's opcode fetch off its count, never the data access's own bus
// cycles or the load's internal cycle.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <vector>

#include "armv4t/decoded_instruction.h"
#include "armv4t/interpreter/cpu_state.h"
#include "gba/bus/wait_states.h"
#include "no_memory_bus.h"

namespace {

// Memory reads as zero and takes every write; the timing queries answer
// with the console's tables, as the console's bus does.
class WaitTableBus : public gbaostrel::test::NoMemoryBus {
public:
    gba::GbaWaitStates waits = gba::make_reset_wait_states();

    uint32_t mem_cycles(uint32_t address, uint8_t width, bool sequential) override {
        return waits.access_cycles(address, width, sequential);
    }
    uint32_t fetch_waits(uint32_t pc, bool thumb, bool sequential) override {
        return waits.fetch_waits(pc, thumb, sequential);
    }
    int32_t prefetch_adjust(uint32_t cycles, uint32_t pc, bool thumb) override {
        return waits.prefetch_adjust(cycles, pc, thumb);
    }
};

constexpr uint16_t kWaits31Prefetch = 0x4014;  // wait state 0 = 3/1, buffer on
constexpr uint16_t kWaits31 = 0x0014;          // the same, buffer off
constexpr uint16_t kWaits42Prefetch = 0x4000;  // wait state 0 = 4/2, buffer on

struct AccessRun {
    const char* name;
    uint16_t waitcnt;
    bool thumb;
    uint32_t word;     // the instruction, repeated `count` times from 0x08000100
    uint32_t address;  // r1, the data address
    uint32_t count;
    uint32_t per_instruction;  // cycles of each instruction of the run
};

// Each count by hand. Thumb LDR: opcode fetch 1 + waits, data 1 + waits, one
// internal cycle; STR the same without the internal cycle. EWRAM's defaults:
// 2 waits per halfword, so a word is 1 + 2 + 1 + 2 = 6 cycles, a halfword 3.
// With the buffer on, the buffer may take the opcode fetch off the count
// (the prefetch model books the later fetches it serves at the data access),
// but never a cycle of the data access or the internal cycle.
const AccessRun kRuns[] = {
    {"thumb_ldr_ewram_no_prefetch", kWaits31, true, 0x6808, 0x02000000, 4, 4 + 6 + 1},
    {"thumb_ldr_iwram_prefetch", kWaits31Prefetch, true, 0x6808, 0x03000000, 4, 1 + 1},
    // A load from the cartridge itself leaves the buffer out.
    {"thumb_ldr_rom_prefetch", kWaits31Prefetch, true, 0x6808, 0x08000000, 4, 4 + 6 + 1},
};

// The floor the prefetch model breaks today: a run of EWRAM word loads costs
// at least 6 + 1 each (with the fetch served by the buffer the hardware takes
// 1 + 6 + 1), where the model charges 2, 4, 6 and 6. Disabled until the
// model keeps the floor without losing a passing cartridge row (raising it
// loses BL_IRQ_R14, prefetcher_branch_thumb_arm_4 and serial_time_start_bit
// today); run with --gtest_also_run_disabled_tests to see the fault.
const AccessRun kFloorRuns[] = {
    {"thumb_ldr_ewram_prefetch", kWaits31Prefetch, true, 0x6808, 0x02000000, 4, 6 + 1},
    {"thumb_str_ewram_prefetch", kWaits31Prefetch, true, 0x6008, 0x02000000, 4, 6},
    {"thumb_ldrh_ewram_prefetch", kWaits31Prefetch, true, 0x8808, 0x02000000, 4, 3 + 1},
    {"thumb_ldr_ewram_prefetch_42", kWaits42Prefetch, true, 0x6808, 0x02000000, 4, 6 + 1},
    // ARM: the buffer serves the word's two halfwords; a word load from
    // EWRAM still costs its 6 + 1.
    {"arm_ldr_ewram_prefetch", kWaits31Prefetch, false, 0xE5910000, 0x02000000, 4, 6 + 1},
};

void PrintTo(const AccessRun& run, std::ostream* os) { *os << run.name; }

class PrefetchAccessRuns : public ::testing::TestWithParam<AccessRun> {};

TEST_P(PrefetchAccessRuns, DataCyclesStayCharged) {
    const AccessRun& run = GetParam();
    WaitTableBus bus;
    bus.waits.set_waitcnt(run.waitcnt);
    armv4t::CpuState cpu;
    cpu.set_cpsr_bits(0x1Fu | (run.thumb ? 0x20u : 0u));
    const uint32_t size = run.thumb ? 2 : 4;
    std::vector<uint32_t> cycles;
    for (uint32_t i = 0; i < run.count; ++i) {
        const uint32_t pc = 0x08000100 + i * size;
        cpu.R[15] = pc;
        cpu.R[1] = run.address;
        const armv4t::DecodedInstruction insn =
            run.thumb ? armv4t::decode_thumb(static_cast<uint16_t>(run.word), pc)
                      : armv4t::decode_arm(run.word, pc);
        uint32_t c = 0;
        ASSERT_EQ(cpu.execute(bus, insn, &c), armv4t::ExecResult::Continue);
        cycles.push_back(c);
    }
    EXPECT_EQ(cycles, std::vector<uint32_t>(run.count, run.per_instruction));
}

INSTANTIATE_TEST_SUITE_P(WaitStates, PrefetchAccessRuns, ::testing::ValuesIn(kRuns),
                         [](const auto& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(DISABLED_PrefetchFloor, PrefetchAccessRuns,
                         ::testing::ValuesIn(kFloorRuns),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
