// Cycle counts of data accesses made by cartridge code under the game-pak
// prefetch buffer: the interpreter runs short instruction runs in ROM with
// the console's wait tables and prefetch model. The buffer can shorten an
// opcode fetch to one cycle, never the data access's own bus cycles or the
// load's internal cycle.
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
    uint32_t prefetch_cartridge_access(uint32_t pc) override {
        return waits.prefetch_cartridge_access(pc);
    }
    uint32_t prefetch_fetch_waits(uint32_t pc, bool thumb, bool sequential) override {
        return waits.prefetch_fetch_waits(pc, thumb, sequential);
    }
    uint32_t refill_waits(uint32_t target, bool thumb) override {
        return waits.refill_waits(target, thumb);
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
// Without the buffer the fetch after a data access is non-sequential (1 + 3).
// With it the buffer reads code during the data and internal cycles, and the
// fetch finds its halfwords there: 1 cycle.
const AccessRun kRuns[] = {
    {"thumb_ldr_ewram_no_prefetch", kWaits31, true, 0x6808, 0x02000000, 4, 4 + 6 + 1},
    {"thumb_ldr_iwram_prefetch", kWaits31Prefetch, true, 0x6808, 0x03000000, 4, 1 + 1 + 1},
    // A load from the cartridge itself waits for the buffer's read under way
    // (none here) and stops it: the next fetch is non-sequential.
    {"thumb_ldr_rom_prefetch", kWaits31Prefetch, true, 0x6808, 0x08000000, 4, 4 + 6 + 1},
    {"thumb_ldr_ewram_prefetch", kWaits31Prefetch, true, 0x6808, 0x02000000, 4, 1 + 6 + 1},
    {"thumb_str_ewram_prefetch", kWaits31Prefetch, true, 0x6008, 0x02000000, 4, 1 + 6},
    {"thumb_ldrh_ewram_prefetch", kWaits31Prefetch, true, 0x8808, 0x02000000, 4, 1 + 3 + 1},
    {"thumb_ldr_ewram_prefetch_42", kWaits42Prefetch, true, 0x6808, 0x02000000, 4, 1 + 6 + 1},
    // ARM: the buffer serves the word's two halfwords in one cycle.
    {"arm_ldr_ewram_prefetch", kWaits31Prefetch, false, 0xE5910000, 0x02000000, 4, 1 + 6 + 1},
    // A register-specified shift's internal cycle is the first of the
    // buffer's read of the next halfword: after add r0, r0, r0, lsl r2 (1 +
    // 1) the ARM fetch waits 1 + 2 for the rest of two reads, not 1 + 3.
    {"arm_shift_by_register_prefetch", kWaits31Prefetch, false, 0xE0800210, 0x02000000, 1,
     1 + 1 + 2},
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

}  // namespace
