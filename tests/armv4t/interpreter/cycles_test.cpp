// Cycle counts and the timing queries behind them.
#include <algorithm>

#include "interpreter_fixture.h"

namespace armv4t::test {
namespace {

struct BaseCycleCase {
    const char* name;
    uint32_t word;
    uint32_t cycles;
};

// With the base answers of the timing queries (r1 = 0x03000000, r2 = 1).
const BaseCycleCase kBaseCycleCases[] = {
    {"data_processing", 0xE0810002, 1},  // add r0, r1, r2
    {"register_shift", 0xE0810312, 2},   // add r0, r1, r2, lsl r3
    {"into_pc", 0xE1A0F001, 3},          // mov pc, r1
    {"ldr", 0xE5910000, 3},              // ldr r0, [r1]
    {"str", 0xE5810000, 2},              // str r0, [r1]
    {"ldrh", 0xE1D100B0, 3},             // ldrh r0, [r1]
    {"ldm_three", 0xE891001C, 5},        // ldmia r1, {r2-r4}
    {"stm_three", 0xE881001C, 4},        // stmia r1, {r2-r4}
    {"ldm_with_pc", 0xE8918001, 6},      // ldmia r1, {r0, pc}: 2 + 2 + refill 2
    {"swp", 0xE1010092, 4},              // swp r0, r2, [r1]
    {"swpb", 0xE1410092, 4},             // swpb r0, r2, [r1]
    {"mul_small", 0xE0000291, 2},        // mul r0, r1, r2 with r2 = 1
    {"b", 0xEA000000, 3},
    {"msr", 0xE128F000, 1},  // msr cpsr_f, r0
};

class BaseCycles : public InterpreterTest, public ::testing::WithParamInterface<BaseCycleCase> {};

TEST_P(BaseCycles, MatchTheProcessor) {
    cpu.R[1] = 0x03000000;
    cpu.R[2] = 1;
    EXPECT_EQ(arm(GetParam().word).cycles, GetParam().cycles);
}

INSTANTIATE_TEST_SUITE_P(Table, BaseCycles, ::testing::ValuesIn(kBaseCycleCases), CaseName());

struct TailCase {
    const char* name;
    uint32_t word;
    uint32_t tail;  // internal_tail_word of the internal cycles before the closing fetch
};

// The tail each instruction leaves for its tick, with the base answers and a
// closing fetch of 1 cycle: every instruction that goes on to the next one
// has one, with the internal cycles it ends in (none for most); a branch
// operation taken leaves the refill word, a skipped one and a jump nothing.
const TailCase kTailCases[] = {
    {"data_processing", 0xE0810002, internal_tail_word(0, 1)},
    {"register_shift", 0xE0810312, internal_tail_word(1, 1)},
    {"register_shift_into_pc", 0xE1A0F311, 0},  // mov pc, r1, lsl r3
    {"into_pc", 0xE1A0F001, 0},
    {"ldr", 0xE5910000, internal_tail_word(1, 1)},
    {"ldr_into_pc", 0xE591F000, 0},
    {"str", 0xE5810000, internal_tail_word(0, 1)},
    {"ldrh", 0xE1D100B0, internal_tail_word(1, 1)},
    {"ldm_three", 0xE891001C, internal_tail_word(1, 1)},
    {"ldm_with_pc", 0xE8918001, 0},
    {"swp", 0xE1010092, internal_tail_word(1, 1)},
    {"mul_small", 0xE0000291, internal_tail_word(kInternalTailAll, 1)},
    {"ldr_condition_fails", 0x05910000, 0},  // ldreq with Z clear
    {"b", 0xEA000000, armv4t::kRefillTail},
    {"b_condition_fails", 0x0A000000, 0},  // beq with Z clear
    {"bx", 0xE12FFF10, armv4t::kRefillTail},
    {"msr", 0xE128F000, internal_tail_word(0, 1)},
};

class Tails : public InterpreterTest, public ::testing::WithParamInterface<TailCase> {};

TEST_P(Tails, NameTheInternalCyclesBeforeTheClosingFetch) {
    cpu.R[1] = 0x03000000;
    cpu.R[2] = 1;
    cpu.internal_tail = 0xDEAD;  // an older instruction's tail never stays
    arm(GetParam().word);
    EXPECT_EQ(cpu.internal_tail, GetParam().tail);
}

INSTANTIATE_TEST_SUITE_P(Table, Tails, ::testing::ValuesIn(kTailCases), CaseName());

// The tail's fetch is the closing fetch as counted, waits included.
TEST_F(InterpreterTest, TailCountsTheClosingFetchWithItsWaits) {
    bus.fetch_waits_answer = [](uint32_t, bool, bool seq) { return seq ? 1u : 4u; };
    cpu.R[1] = 0x08000000;
    EXPECT_EQ(arm(0xE5910000).cycles, 3u + 4u);  // ldr r0, [r1]: non-sequential
    EXPECT_EQ(cpu.internal_tail, internal_tail_word(1, 5));
    EXPECT_EQ(arm(0xE5810000).cycles, 2u + 4u);  // str r0, [r1]: no internal cycles
    EXPECT_EQ(cpu.internal_tail, internal_tail_word(0, 5));
}

TEST_F(InterpreterTest, FetchWaitsSequentialUnlessDynamic) {
    bus.fetch_waits_answer = [](uint32_t, bool, bool seq) { return seq ? 1u : 4u; };
    cpu.R[1] = 0x08000000;
    EXPECT_EQ(arm(0xE0810002).cycles, 1u + 1u);  // add: sequential fetch
    EXPECT_EQ(arm(0xE5910000).cycles, 3u + 4u);  // ldr r0, [r1]: non-sequential
    const auto fetches = bus.of(Call::FetchWaits);
    ASSERT_EQ(fetches.size(), 2u);
    EXPECT_EQ(fetches[0], (BusEvent{Call::FetchWaits, 0x08000000, 0, 0, true, false}));
    EXPECT_EQ(fetches[1], (BusEvent{Call::FetchWaits, 0x08000004, 0, 0, false, false}));
}

// A jump is charged the refill's non-sequential and sequential fetch and the
// sequential fetch after them, all in the new state at the target, in place
// of the fetch after the instruction at its own address.
TEST_F(InterpreterTest, WritingPcAddsRefillFetchesInTheNewState) {
    bus.fetch_waits_answer = [](uint32_t pc, bool thumb, bool seq) {
        if (pc == 0x08000000) return 1u;  // the fetch at the jump's own address
        return (thumb ? 10u : 20u) + (seq ? 1u : 2u);
    };
    cpu.R[0] = 0x08000301;
    const Step step = arm(0xE12FFF10);  // bx r0
    EXPECT_EQ(step.cycles, 3u + 12u + 11u + 11u);
    const auto fetches = bus.of(Call::FetchWaits);
    ASSERT_EQ(fetches.size(), 2u);
    EXPECT_EQ(fetches[0], (BusEvent{Call::FetchWaits, 0x08000300, 0, 0, false, true}));
    EXPECT_EQ(fetches[1], (BusEvent{Call::FetchWaits, 0x08000300, 0, 0, true, true}));
}

// A store that lowers the waits (WAITCNT) has its prefetch correction asked
// with the old waits and its fetch charged with the new ones: the sum went
// below zero and wrapped to four billion cycles, which stopped the machine.
TEST_F(InterpreterTest, StoreThatLowersTheWaitsNeverCountsBelowZero) {
    bus.mem_cycles_answer = [](uint32_t, uint8_t, bool) { return 1u; };
    bus.prefetch_delta = -8;  // covered the access and a 7-wait fetch
    bus.fetch_waits_answer = [this](uint32_t, bool, bool) {
        return bus.of(Call::Write).empty() ? 7u : 0u;
    };
    cpu.R[1] = 0x04000204;
    EXPECT_EQ(arm(0xE1C100B0).cycles, 0u);  // strh r0, [r1]
}

TEST_F(InterpreterTest, LoadFromRomMakesNoPrefetchCall) {
    cpu.R[1] = 0x08000100;
    arm(0xE5910000);
    EXPECT_TRUE(bus.of(Call::PrefetchAdjust).empty());
}

TEST_F(InterpreterTest, LoadFromEwramCorrectsThroughPrefetchModel) {
    bus.mem_cycles_answer = [](uint32_t, uint8_t, bool) { return 3u; };
    bus.prefetch_delta = -2;
    cpu.R[1] = 0x02000010;
    const Step step = arm(0xE5910000);  // ldr r0, [r1]
    EXPECT_EQ(step.cycles, 3u + 2u - 2u);
    const auto adjust = bus.of(Call::PrefetchAdjust);
    ASSERT_EQ(adjust.size(), 1u);
    EXPECT_EQ(adjust[0], (BusEvent{Call::PrefetchAdjust, 0x08000000, 0, 4, false, false}));
    // asked after the timing of the access and before the access itself
    const auto mem = std::find_if(bus.events.begin(), bus.events.end(),
                                  [](const BusEvent& e) { return e.call == Call::MemCycles; });
    const auto pre = std::find_if(bus.events.begin(), bus.events.end(),
                                  [](const BusEvent& e) { return e.call == Call::PrefetchAdjust; });
    const auto read = std::find_if(bus.events.begin(), bus.events.end(),
                                   [](const BusEvent& e) { return e.call == Call::Read; });
    EXPECT_LT(mem, pre);
    EXPECT_LT(pre, read);
    EXPECT_EQ(mem->address, 0x02000010u);
    EXPECT_EQ(mem->width, 4u);
    EXPECT_FALSE(mem->sequential);
}

TEST_F(InterpreterTest, StoreGivesDataCyclesToPrefetchModel) {
    cpu.R[1] = 0x03000000;
    arm(0xE1C100B0);  // strh r0, [r1]
    const auto adjust = bus.of(Call::PrefetchAdjust);
    ASSERT_EQ(adjust.size(), 1u);
    EXPECT_EQ(adjust[0].value, 1u);
    EXPECT_EQ(bus.of(Call::MemCycles)[0].width, 2u);
}

TEST_F(InterpreterTest, SwapPrefetchCalls) {
    bus.mem_cycles_answer = [](uint32_t, uint8_t, bool) { return 2u; };
    cpu.R[1] = 0x03000002;
    const Step step = arm(0xE1010092);  // swp r0, r2, [r1]
    EXPECT_EQ(step.cycles, 4u + 2u);
    const auto adjust = bus.of(Call::PrefetchAdjust);
    ASSERT_EQ(adjust.size(), 2u);
    EXPECT_EQ(adjust[0].value, 3u);
    EXPECT_EQ(adjust[1].value, 2u);
    EXPECT_EQ(bus.of(Call::MemCycles)[0].address, 0x03000000u);
    const auto pre = std::find_if(bus.events.begin(), bus.events.end(),
                                  [](const BusEvent& e) { return e.call == Call::PrefetchAdjust; });
    const auto read = std::find_if(bus.events.begin(), bus.events.end(),
                                   [](const BusEvent& e) { return e.call == Call::Read; });
    EXPECT_LT(pre, read);

    bus.events.clear();
    cpu.R[1] = 0x08000001;
    arm(0xE1410092);  // swpb on a ROM address
    EXPECT_TRUE(bus.of(Call::PrefetchAdjust).empty());
    EXPECT_EQ(bus.of(Call::MemCycles)[0].address, 0x08000001u);
    EXPECT_EQ(bus.of(Call::MemCycles)[0].width, 1u);
}

TEST_F(InterpreterTest, BlockTransferPrefetchAfterLastRegister) {
    bus.mem_cycles_answer = [](uint32_t, uint8_t, bool seq) { return seq ? 1u : 3u; };
    cpu.R[1] = 0x03000000;
    const Step step = arm(0xE891001C);  // ldmia r1, {r2-r4}
    EXPECT_EQ(step.cycles, (3u + 1u + 1u) + 2u);
    const auto adjust = bus.of(Call::PrefetchAdjust);
    ASSERT_EQ(adjust.size(), 1u);
    EXPECT_EQ(adjust[0].value, 6u);
    const auto last_read = std::find_if(bus.events.rbegin(), bus.events.rend(),
                                        [](const BusEvent& e) { return e.call == Call::Read; });
    const auto pre = std::find_if(bus.events.rbegin(), bus.events.rend(),
                                  [](const BusEvent& e) { return e.call == Call::PrefetchAdjust; });
    EXPECT_LT(pre, last_read);  // reverse iterators: the adjust comes later

    bus.events.clear();
    arm(0xE881001C);  // stmia r1, {r2-r4}
    ASSERT_EQ(bus.of(Call::PrefetchAdjust).size(), 1u);
    EXPECT_EQ(bus.of(Call::PrefetchAdjust)[0].value, 5u);

    bus.events.clear();
    cpu.R[1] = 0x08000000;
    arm(0xE891001C);  // first address in ROM: no correction
    EXPECT_TRUE(bus.of(Call::PrefetchAdjust).empty());
}

TEST_F(InterpreterTest, EmptyListPrefetchBeforeTheAccess) {
    cpu.R[1] = 0x03000000;
    arm(0xE8810000);                   // stmia r1, {}
    ASSERT_EQ(bus.events.size(), 4u);  // mem_cycles, prefetch, write, own fetch
    EXPECT_EQ(bus.events[0].call, Call::MemCycles);
    EXPECT_FALSE(bus.events[0].sequential);
    EXPECT_EQ(bus.events[1].call, Call::PrefetchAdjust);
    EXPECT_EQ(bus.events[1].value, 1u);
    EXPECT_EQ(bus.events[2].call, Call::Write);
}

// Without a cycle count the prefetch model still hears of every step: the
// data and internal cycles and the fetch after each instruction (a bus
// without a buffer answers that fetch with fetch_waits), once each.
TEST_F(InterpreterTest, NullCyclesStillAsksThePrefetchModel) {
    cpu.R[1] = 0x03000000;
    DecodedInstruction insn = decode_arm(0xE5910000, cpu.R[15]);
    EXPECT_EQ(cpu.execute(bus, insn, nullptr), ExecResult::Continue);
    EXPECT_EQ(bus.of(Call::PrefetchAdjust).size(), 1u);
    EXPECT_EQ(bus.of(Call::FetchWaits).size(), 1u);

    insn = decode_arm(0xE0000291, cpu.R[15]);  // mul
    cpu.execute(bus, insn, nullptr);
    EXPECT_EQ(bus.of(Call::PrefetchAdjust).size(), 2u);
    EXPECT_EQ(bus.of(Call::FetchWaits).size(), 2u);

    insn = decode_arm(0x03A00001, cpu.R[15]);  // failed condition
    set_flags(0);
    cpu.execute(bus, insn, nullptr);
    EXPECT_EQ(bus.of(Call::FetchWaits).size(), 3u);
}

TEST_F(InterpreterTest, ExceptionReturnCountsRefill) {
    set_mode(kModeIrq);
    cpu.R[14] = 0x08000104;
    cpu.spsr[2] = kModeSystem;
    EXPECT_EQ(arm(0xE25EF004).cycles, 3u);  // subs pc, lr, #4
}

TEST_F(InterpreterTest, ThumbBlHighHalfIsOneCycle) {
    enter_thumb();
    EXPECT_EQ(thumb(0xF000).cycles, 1u);
}

}  // namespace
}  // namespace armv4t::test
