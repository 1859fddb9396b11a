#include "gba/bus/wait_states.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "gba/bus/gba_bus.h"

namespace {

using gba::GbaWaitStates;

GbaWaitStates reset_tables() { return gba::make_reset_wait_states(); }

TEST(WaitStates, ResetTables) {
    const GbaWaitStates w = reset_tables();
    struct Row {
        int index;
        uint8_t n16, s16, n32, s32;
    };
    const Row rows[] = {{0, 0, 0, 0, 0},  {2, 2, 2, 5, 5},    {3, 0, 0, 0, 0},  {5, 0, 0, 1, 1},
                        {6, 0, 0, 1, 1},  {7, 0, 0, 0, 0},    {8, 4, 2, 7, 5},  {9, 4, 2, 7, 5},
                        {10, 4, 4, 9, 9}, {12, 4, 8, 13, 17}, {14, 4, 4, 9, 9}, {15, 4, 4, 9, 9}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.index);
        EXPECT_EQ(w.n16[r.index], r.n16);
        EXPECT_EQ(w.s16[r.index], r.s16);
        EXPECT_EQ(w.n32[r.index], r.n32);
        EXPECT_EQ(w.s32[r.index], r.s32);
    }
    EXPECT_EQ(w.prefetch_enabled, 0u);
    EXPECT_EQ(w.prefetch_state, 0u);
}

TEST(WaitStates, DecodesWaitcnt) {
    GbaWaitStates w = reset_tables();
    w.set_waitcnt(0x4317);
    EXPECT_EQ(w.n16[8], 3);
    EXPECT_EQ(w.s16[9], 1);
    EXPECT_EQ(w.n32[8], 5);
    EXPECT_EQ(w.s32[9], 3);
    EXPECT_EQ(w.n16[10], 4);
    EXPECT_EQ(w.s16[11], 4);
    EXPECT_EQ(w.n16[12], 8);
    EXPECT_EQ(w.s16[13], 8);
    EXPECT_EQ(w.n32[14], 17);
    EXPECT_EQ(w.s32[15], 17);
    EXPECT_EQ(w.prefetch_enabled, 1u);
    EXPECT_EQ(w.n16[2], 2) << "WAITCNT leaves EWRAM alone";
}

TEST(WaitStates, WaitcntFieldsTable) {
    struct Case {
        uint16_t waitcnt;
        uint8_t sram;
        uint8_t ws_n[3];
        uint8_t ws_s[3];
    };
    const Case cases[] = {
        {0x0000, 4, {4, 4, 4}, {2, 4, 8}},
        {0x0003, 8, {4, 4, 4}, {2, 4, 8}},
        {0x0014, 4, {3, 4, 4}, {1, 4, 8}},
        {0x00E0, 4, {4, 8, 4}, {2, 1, 8}},
        {0x0600, 4, {4, 4, 2}, {2, 4, 1}},
        {0x3800, 4, {4, 4, 4}, {2, 4, 8}},  // bits 11-13 are not wait fields
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.waitcnt);
        GbaWaitStates w = reset_tables();
        w.set_waitcnt(c.waitcnt);
        for (int ws = 0; ws < 3; ++ws) {
            for (int r = 8 + 2 * ws; r < 10 + 2 * ws; ++r) {
                EXPECT_EQ(w.n16[r], c.ws_n[ws]);
                EXPECT_EQ(w.s16[r], c.ws_s[ws]);
                EXPECT_EQ(w.n32[r], c.ws_n[ws] + c.ws_s[ws] + 1);
                EXPECT_EQ(w.s32[r], 2 * c.ws_s[ws] + 1);
            }
        }
        EXPECT_EQ(w.n16[14], c.sram);
        EXPECT_EQ(w.s32[15], 2 * c.sram + 1);
        EXPECT_EQ(w.prefetch_enabled, 0u);
    }
}

TEST(WaitStates, MemoryControlSetsEwramWait) {
    GbaWaitStates w = reset_tables();
    EXPECT_TRUE(w.set_memory_control(0x0E000020));
    EXPECT_EQ(w.n16[2], 1);
    EXPECT_EQ(w.n32[2], 3);
    EXPECT_FALSE(w.set_memory_control(0x0F000020));
    EXPECT_EQ(w.n16[2], 1);
}

TEST(WaitStates, AccessCyclesAndFetchWaits) {
    const GbaWaitStates w = reset_tables();
    EXPECT_EQ(w.access_cycles(0x08000000, 2, true), 3u);
    EXPECT_EQ(w.access_cycles(0x08000000, 4, false), 8u);
    EXPECT_EQ(w.access_cycles(0x0E000000, 4, true), 5u);
    EXPECT_EQ(w.access_cycles(0x10000000, 4, false), 1u);
    EXPECT_EQ(w.access_cycles(0x02000000, 4, false), 6u);
    EXPECT_EQ(w.fetch_waits(0x03000000, true, false), 0u);
    EXPECT_EQ(w.fetch_waits(0x10000000, false, false), 0u);
    EXPECT_EQ(w.fetch_waits(0x08000000, true, false), 4u);
    EXPECT_EQ(w.fetch_waits(0x08000000, false, true), 5u);
}

// The game-pak prefetch buffer's rule, step by step from the steady state:
// cycles off the cartridge bus (a data access to IWRAM), a cartridge data
// access, an opcode fetch, a jump, a DMA transfer taking the bus while the CPU
// waits.
// Each step's result: the cycles a data access waits for the buffer, the wait
// states of a fetch or of a jump.
enum class Step : uint8_t {
    Off,
    Cartridge,
    FetchThumb,
    FetchThumbNonSeq,
    FetchArm,
    Jump,
    JumpOut,
    Dma
};

struct BufferStep {
    Step step;
    uint32_t cycles;  // Off: cycles spent off the cartridge bus
    uint32_t result;
};

struct BufferCase {
    const char* name;
    uint16_t waitcnt;
    uint32_t pc;
    std::vector<BufferStep> steps;
    uint32_t final_state;
};

uint32_t run_step(GbaWaitStates& w, uint32_t pc, const BufferStep& s) {
    switch (s.step) {
        case Step::Off:
            return gba_prefetch_data(&w, s.cycles, 0x03000000u, pc);
        case Step::Cartridge:
            return gba_prefetch_data(&w, 0u, 0x08000000u, pc);
        case Step::FetchThumb:
            return gba_prefetch_fetch(&w, pc, 1u, 1u);
        case Step::FetchThumbNonSeq:
            return gba_prefetch_fetch(&w, pc, 1u, 0u);
        case Step::FetchArm:
            return gba_prefetch_fetch(&w, pc, 0u, 1u);
        case Step::Jump:
            return gba_take_jump(&w, 0x08000200u, 1u);
        case Step::JumpOut:
            return gba_take_jump(&w, 0x03000200u, 1u);
        case Step::Dma:
            w.prefetch_yield_to_dma();
            return 0;
    }
    return 0;
}

// 0x4014: wait state 0 is 3/1 (a halfword read takes 2 cycles), buffer on;
// 0x4000: 4/2 (3 cycles); 0x0014: 3/1 with the buffer off.
const BufferCase kBufferCases[] = {
    {"steady_state_costs_the_counted_fetch",
     0x4014,
     0x08000100,
     {{Step::FetchThumb, 0, 1}, {Step::FetchThumbNonSeq, 0, 3}, {Step::FetchArm, 0, 3}},
     GBA_PREFETCH_STEADY},
    // Four cycles read two halfwords; each fetch from the buffer takes one
    // cycle, during which the buffer reads on; the fourth finds its halfword
    // half read and waits one cycle; the buffer reads on behind it.
    {"held_halfwords_cost_one_cycle_and_drain",
     0x4014,
     0x08000100,
     {{Step::Off, 4, 0},
      {Step::FetchThumb, 0, 0},
      {Step::FetchThumb, 0, 0},
      {Step::FetchThumb, 0, 0},
      {Step::FetchThumb, 0, 0},
      {Step::FetchThumb, 0, 1}},
     GBA_PREFETCH_READING},
    // One cycle into a read: an ARM fetch waits for its rest and one more.
    {"a_fetch_waits_for_the_read_under_way",
     0x4014,
     0x08000100,
     {{Step::Off, 1, 0}, {Step::FetchArm, 0, 2}},
     GBA_PREFETCH_READING},
    {"an_arm_fetch_takes_two_halfwords",
     0x4000,
     0x08000100,
     {{Step::Off, 5, 0}, {Step::FetchArm, 0, 0}},
     GBA_PREFETCH_READING},
    // After a fetch that waited for it, the buffer reads on as before.
    {"the_buffer_reads_on_after_a_waiting_fetch",
     0x4014,
     0x08000100,
     {{Step::Off, 1, 0}, {Step::FetchThumb, 0, 0}, {Step::Off, 2, 0}},
     1u},
    {"eight_halfwords_at_most",
     0x4014,
     0x08000100,
     {{Step::Off, 100, 0}},
     GBA_PREFETCH_PAUSED | 8u},
    // A full buffer pauses: it reads nothing while fetches take from it, and
    // the fetch that finds it empty is non-sequential (3 waits).
    {"a_full_buffer_pauses_until_a_fetch_finds_it_empty",
     0x4014,
     0x08000100,
     {{Step::Off, 100, 0},
      {Step::FetchThumb, 0, 0},
      {Step::FetchThumb, 0, 0},
      {Step::FetchThumb, 0, 0},
      {Step::FetchThumb, 0, 0},
      {Step::FetchThumb, 0, 0},
      {Step::FetchThumb, 0, 0},
      {Step::FetchThumb, 0, 0},
      {Step::Off, 10, 0},
      {Step::FetchThumb, 0, 0},
      {Step::Off, 10, 0},
      {Step::FetchThumb, 0, 3}},
     GBA_PREFETCH_STEADY},
    {"an_arm_fetch_after_the_pause_is_non_sequential",
     0x4014,
     0x08000100,
     {{Step::Off, 100, 0},
      {Step::FetchArm, 0, 0},
      {Step::FetchArm, 0, 0},
      {Step::FetchArm, 0, 0},
      {Step::FetchArm, 0, 0},
      {Step::FetchArm, 0, 5}},
     GBA_PREFETCH_STEADY},
    // An opcode fetch at a 128 KiB boundary (0x08020000, after the Thumb
    // instruction at 0x0801FFFC or the ARM one at 0x0801FFF8): what the
    // buffer holds from there is not that code. The fetch waits for the read
    // the buffer begins in its cycle (2), or the rest of the one under way,
    // then reads the bus non-sequentially; a paused buffer reads nothing.
    {"a_fetch_at_a_128k_boundary_waits_a_read_and_reads_the_bus",
     0x4014,
     0x0801FFFC,
     {{Step::Off, 4, 0}, {Step::FetchThumb, 0, 2 + 3}},
     GBA_PREFETCH_STEADY},
    {"a_fetch_at_a_128k_boundary_waits_the_rest_of_the_read_under_way",
     0x4014,
     0x0801FFFC,
     {{Step::Off, 5, 0}, {Step::FetchThumb, 0, 1 + 3}},
     GBA_PREFETCH_STEADY},
    {"a_fetch_at_a_128k_boundary_past_a_paused_buffer",
     0x4014,
     0x0801FFFC,
     {{Step::Off, 100, 0}, {Step::FetchThumb, 0, 3}},
     GBA_PREFETCH_STEADY},
    {"an_arm_fetch_at_a_128k_boundary",
     0x4014,
     0x0801FFF8,
     {{Step::Off, 3, 0}, {Step::FetchArm, 0, 1 + 5}},
     GBA_PREFETCH_STEADY},
    // The fetches before the boundary are answered as usual.
    {"fetches_before_a_128k_boundary_come_from_the_buffer",
     0x4014,
     0x0801FFF8,
     {{Step::Off, 4, 0}, {Step::FetchThumb, 0, 0}},
     0x11u},
    {"cartridge_data_stops_a_paused_buffer_at_once",
     0x4014,
     0x08000100,
     {{Step::Off, 100, 0}, {Step::Cartridge, 0, 0}},
     GBA_PREFETCH_STOPPED},
    // A cartridge data access waits for the read under way (one cycle left),
    // stops the buffer, and the next fetch is non-sequential.
    {"cartridge_data_stops_the_buffer",
     0x4014,
     0x08000100,
     {{Step::Off, 1, 0}, {Step::Cartridge, 0, 1}, {Step::Off, 9, 0}, {Step::FetchThumb, 0, 3}},
     GBA_PREFETCH_STEADY},
    {"cartridge_data_between_reads_waits_nothing",
     0x4014,
     0x08000100,
     {{Step::Off, 2, 0}, {Step::Cartridge, 0, 0}},
     GBA_PREFETCH_STOPPED},
    // A jump into the cartridge waits for the read under way (one cycle
    // left), then refills non-sequentially and empties the buffer.
    {"a_jump_empties_it",
     0x4014,
     0x08000100,
     {{Step::Off, 9, 0}, {Step::Jump, 0, 1 + 3 + 1 + 1}, {Step::FetchThumb, 0, 1}},
     GBA_PREFETCH_STEADY},
    {"a_jump_between_reads_waits_nothing",
     0x4014,
     0x08000100,
     {{Step::Off, 8, 0}, {Step::Jump, 0, 3 + 1 + 1}},
     GBA_PREFETCH_STEADY},
    {"a_jump_with_the_buffer_full_waits_nothing",
     0x4014,
     0x08000100,
     {{Step::Off, 100, 0}, {Step::Jump, 0, 3 + 1 + 1}},
     GBA_PREFETCH_STEADY},
    {"a_jump_after_a_stop_waits_nothing",
     0x4014,
     0x08000100,
     {{Step::Off, 1, 0}, {Step::Cartridge, 0, 1}, {Step::Jump, 0, 3 + 1 + 1}},
     GBA_PREFETCH_STEADY},
    {"a_jump_out_of_the_cartridge_waits_nothing",
     0x4014,
     0x08000100,
     {{Step::Off, 9, 0}, {Step::JumpOut, 0, 0}},
     GBA_PREFETCH_STEADY},
    // A jump taken while the buffer reads (its read begun by the fetch that
    // waited for the one before) waits for the rest of that read, s16, out
    // of the cartridge as into it.
    {"a_jump_out_while_reading_waits_for_the_read",
     0x4014,
     0x08000100,
     {{Step::Off, 1, 0}, {Step::FetchThumb, 0, 0}, {Step::JumpOut, 0, 1}},
     GBA_PREFETCH_STEADY},
    {"a_jump_in_while_reading_waits_for_the_read",
     0x4014,
     0x08000100,
     {{Step::Off, 1, 0}, {Step::FetchThumb, 0, 0}, {Step::Jump, 0, 1 + 3 + 1 + 1}},
     GBA_PREFETCH_STEADY},
    {"a_jump_out_while_reading_slow_rom",
     0x4000,
     0x08000100,
     {{Step::Off, 1, 0}, {Step::FetchThumb, 0, 1}, {Step::JumpOut, 0, 2}},
     GBA_PREFETCH_STEADY},
    // Wait state 2 under 0x4014 is 4/8: the wait is the reading code's s16.
    {"a_jump_out_while_reading_waits_the_reading_codes_s16",
     0x4014,
     0x0C000100,
     {{Step::Off, 1, 0}, {Step::FetchThumb, 0, 7}, {Step::JumpOut, 0, 8}},
     GBA_PREFETCH_STEADY},
    {"the_reading_state_keeps_the_area_of_the_code",
     0x4014,
     0x0C000100,
     {{Step::Off, 1, 0}, {Step::FetchThumb, 0, 7}, {Step::Off, 0, 0}},
     GBA_PREFETCH_READING | (2u << GBA_PREFETCH_READING_AREA_SHIFT)},
    // A DMA transfer that makes the CPU wait takes the bus from the read the
    // buffer had just begun: a jump after it waits for no read, in any area.
    // What the buffer holds, a read further on and a stop stay as they were.
    {"a_dma_takes_the_bus_from_the_read_just_begun",
     0x4014,
     0x08000100,
     {{Step::Off, 1, 0}, {Step::FetchThumb, 0, 0}, {Step::Dma, 0, 0}, {Step::JumpOut, 0, 0}},
     GBA_PREFETCH_STEADY},
    {"a_dma_takes_the_read_just_begun_in_any_area",
     0x4014,
     0x0C000100,
     {{Step::Off, 1, 0}, {Step::FetchThumb, 0, 7}, {Step::Dma, 0, 0}},
     GBA_PREFETCH_STEADY},
    {"a_dma_after_the_read_just_begun_costs_the_fetch_the_same",
     0x4014,
     0x08000100,
     {{Step::Off, 1, 0}, {Step::FetchThumb, 0, 0}, {Step::Dma, 0, 0}, {Step::FetchThumb, 0, 1}},
     GBA_PREFETCH_STEADY},
    {"a_dma_keeps_what_the_buffer_holds_and_the_read_under_way",
     0x4014,
     0x08000100,
     {{Step::Off, 9, 0}, {Step::Dma, 0, 0}, {Step::FetchThumb, 0, 0}},
     4u},
    {"a_dma_keeps_a_stopped_buffer_stopped",
     0x4014,
     0x08000100,
     {{Step::Off, 1, 0}, {Step::Cartridge, 0, 1}, {Step::Dma, 0, 0}, {Step::FetchThumb, 0, 3}},
     GBA_PREFETCH_STEADY},
    {"a_jump_with_the_buffer_off_waits_nothing",
     0x0014,
     0x08000100,
     {{Step::Off, 9, 0}, {Step::Jump, 0, 3 + 1 + 1}},
     GBA_PREFETCH_STEADY},
    {"buffer_off", 0x0014, 0x08000100, {{Step::Off, 9, 0}, {Step::FetchThumb, 0, 1}}, 0u},
    {"code_outside_the_cartridge",
     0x4014,
     0x03000100,
     {{Step::Off, 9, 0}, {Step::Cartridge, 0, 0}, {Step::FetchThumb, 0, 0}},
     0u},
};

class PrefetchBufferRule : public ::testing::TestWithParam<BufferCase> {};

TEST_P(PrefetchBufferRule, StepResultsAndFinalState) {
    const BufferCase& c = GetParam();
    GbaWaitStates w = reset_tables();
    w.set_waitcnt(c.waitcnt);
    for (size_t i = 0; i < c.steps.size(); ++i) {
        EXPECT_EQ(run_step(w, c.pc, c.steps[i]), c.steps[i].result) << "step " << i;
    }
    EXPECT_EQ(w.prefetch_state, c.final_state);
}

INSTANTIATE_TEST_SUITE_P(WaitStates, PrefetchBufferRule, ::testing::ValuesIn(kBufferCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The data access of an instruction whose opcode was the non-sequential
// fetch that waited for the buffer running empty reaches the bus a cycle
// late (gba_prefetch_store_late answers it for the store made next, once).
// Each case starts a read (one cycle off the bus at kPc - 2, Thumb) so that
// the fetch at kPc waits for it; Access is a one-cycle I/O access.
TEST(WaitStates, ADataAccessReachesTheBusLateOnlyBehindANonSequentialFetchThatWaited) {
    constexpr uint32_t kPc = 0x08000100u;
    enum class Op { FetchNonSeq, FetchSeq, FetchArmNonSeq, Access, Dma, Jump, Ask };
    struct Step {
        Op op;
        uint32_t pc;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
        bool late;
    };
    const Case cases[] = {
        {"the next instruction's access", {{Op::FetchNonSeq, kPc}, {Op::Access, kPc + 2}}, true},
        {"an ARM fetch and the next instruction's access",
         {{Op::FetchArmNonSeq, kPc}, {Op::Access, kPc + 4}},
         true},
        {"behind a sequential fetch that waited",
         {{Op::FetchSeq, kPc}, {Op::Access, kPc + 2}},
         false},
        {"an instruction without an access between",
         {{Op::FetchNonSeq, kPc}, {Op::FetchSeq, kPc + 2}, {Op::Access, kPc + 4}},
         false},
        {"a DMA transfer took the read first",
         {{Op::FetchNonSeq, kPc}, {Op::Dma, 0}, {Op::Access, kPc + 2}},
         false},
        {"a jump before the instruction ran",
         {{Op::FetchNonSeq, kPc}, {Op::Jump, 0}, {Op::Access, kPc + 2}},
         false},
        {"the buffer moved on after the access",
         {{Op::FetchNonSeq, kPc}, {Op::Access, kPc + 2}, {Op::Access, kPc + 2}},
         false},
        {"asked a second time",
         {{Op::FetchNonSeq, kPc}, {Op::Access, kPc + 2}, {Op::Ask, 0}},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GbaWaitStates w = reset_tables();
        w.set_waitcnt(0x4014);
        gba_prefetch_data(&w, 1u, 0x03000000u, kPc - 2);
        for (const Step& step : c.steps) {
            switch (step.op) {
                case Op::FetchNonSeq:
                    gba_prefetch_fetch(&w, step.pc, 1u, 0u);
                    break;
                case Op::FetchSeq:
                    gba_prefetch_fetch(&w, step.pc, 1u, 1u);
                    break;
                case Op::FetchArmNonSeq:
                    gba_prefetch_fetch(&w, step.pc, 0u, 0u);
                    break;
                case Op::Access:
                    gba_prefetch_data(&w, 1u, 0x04000100u, step.pc);
                    break;
                case Op::Dma:
                    w.prefetch_yield_to_dma();
                    break;
                case Op::Jump:
                    gba_take_jump(&w, kPc + 2, 1u);
                    break;
                case Op::Ask:
                    gba_prefetch_store_late(&w);
                    break;
            }
        }
        EXPECT_EQ(gba_prefetch_store_late(&w), c.late ? 1u : 0u);
    }
    // A reset buffer knows of no late access.
    GbaWaitStates w = reset_tables();
    EXPECT_EQ(gba_prefetch_store_late(&w), 0u);
}

// A branch operation through the buffer (gba_take_branch). 0x4014: a halfword
// read takes 2 cycles; a non-sequential Thumb fetch waits 3, an ARM one 5, a
// sequential ARM one 3. Each case fills the buffer for `off` cycles from the
// steady state, then branches from 0x08000100 to `target`. The fetch before
// the branch was its first cycle's (pc + 2 widths), so the buffer fills from
// pc + 3 widths; the branch is charged the target's three fetches.
TEST(WaitStates, ABranchIsAnsweredFromTheBufferWhenItHoldsTheTarget) {
    const struct {
        const char* name;
        uint32_t thumb, off, target, target_thumb;
        uint32_t waits, state;
    } cases[] = {
        // Four held (0x106..0x10D), one cycle into the next: the target's
        // three fetches are held, and the buffer reads on during each 1-cycle
        // fetch.
        {"thumb_to_the_buffer_head", 1, 9, 0x08000106, 1, 0, 3u},
        {"thumb_over_one_held_halfword", 1, 9, 0x08000108, 1, 0, 2u},
        {"thumb_with_exactly_the_three_held", 1, 7, 0x08000108, 1, 0, 1u},
        // The target is past what is held, behind the buffer or in the
        // pipeline: a refill (the read under way waited for first when one
        // is).
        {"thumb_past_the_held", 1, 9, 0x0800010E, 1, 1 + 3 + 1 + 1, GBA_PREFETCH_STEADY},
        // Two held (0x106, 0x108), 0x10A about to be read: 0x106 goes, the
        // target's fetch takes 0x108, the second waits for the last cycle of
        // 0x10A's read, the third for one whole read, and the buffer reads
        // on.
        {"thumb_to_the_last_held", 1, 4, 0x08000108, 1, 1, GBA_PREFETCH_READING},
        // The buffer one cycle into 0x106, the target: its fetch is
        // non-sequential (3) while the buffer reads 0x106 and 0x108 along;
        // the second and third fetches take 0x108 and 0x10A, the buffer one
        // cycle into 0x10C.
        {"thumb_to_the_next_read_of_the_running_buffer", 1, 1, 0x08000106, 1, 3, 0x10u},
        // ARM, the buffer one cycle into 0x10C: the target's non-sequential
        // fetch waits 5 while the buffer reads 0x10C..0x110; the second fetch
        // takes 0x110 and the last cycle of 0x112's read, the third counts as
        // usual (3).
        {"arm_to_the_next_read_of_the_running_buffer", 0, 1, 0x0800010C, 0, 2 + 5 + 1,
         GBA_PREFETCH_READING},
        // In the steady state the CPU reads its opcodes itself: a refill.
        {"thumb_from_the_steady_state", 1, 0, 0x08000106, 1, 3 + 1 + 1, GBA_PREFETCH_STEADY},
        {"thumb_backwards", 1, 9, 0x08000100, 1, 1 + 3 + 1 + 1, GBA_PREFETCH_STEADY},
        {"thumb_to_the_pipeline", 1, 8, 0x08000104, 1, 3 + 1 + 1, GBA_PREFETCH_STEADY},
        // Into the other state the rule is the same (as for a BX): 0x106
        // goes, the ARM target's two halfwords and the next are held, the
        // third fetch waits the read under way and one more.
        {"into_the_other_state", 1, 9, 0x08000108, 0, 2, GBA_PREFETCH_READING},
        // ARM: six held (0x10C..0x117).
        {"arm_to_the_buffer_head", 0, 13, 0x0800010C, 0, 0, 2u},
        {"arm_to_the_last_held", 0, 13, 0x08000110, 0, 0, GBA_PREFETCH_READING},
        {"arm_past_the_held", 0, 13, 0x08000118, 0, 1 + 5 + 3 + 3, GBA_PREFETCH_STEADY},
        // The target is the last two held: the second fetch waits one read
        // for its second half, the third counts as usual.
        {"arm_to_the_last_two_held", 0, 13, 0x08000114, 0, 1 + 3, GBA_PREFETCH_READING},
        // Four held: the third fetch meets the halfword being read and waits
        // out its last cycle, which its own cycle covers.
        {"arm_second_fetch_being_read", 0, 9, 0x0800010C, 0, 0, GBA_PREFETCH_READING},
    };
    for (const auto& c : cases) {
        GbaWaitStates w = reset_tables();
        w.set_waitcnt(0x4014);
        gba_prefetch_data(&w, c.off, 0x03000000u, 0x08000100u);
        EXPECT_EQ(gba_take_branch(&w, 0x08000100u, c.thumb, c.target, c.target_thumb), c.waits)
            << c.name;
        EXPECT_EQ(w.prefetch_state, c.state) << c.name;
    }
}

// A branch taken while the buffer runs empty (its read of pc + 3 widths just
// begun, as the fetch before the branch left it). The branch's first fetch
// was that closing fetch, so the next read is the target's own halfword:
// the CPU reads it non-sequentially (3) while the buffer reads it and the
// next one along, the second fetch takes the one held, and the third, which
// the target's first instruction makes before any data access, waits out
// the last cycle of the read after it. Charging the branch's first fetch
// again, as a wait for the buffer, made it one cycle longer.
TEST(WaitStates, ABranchFromTheRunningEmptyBufferChargesTheTargetsThreeFetches) {
    const struct {
        const char* name;
        uint32_t thumb, target;
        uint32_t waits, state;
    } cases[] = {
        {"thumb_to_the_next_read", 1, 0x08000106, 3 + 0 + 0, GBA_PREFETCH_READING},
        {"thumb_past_the_next_read", 1, 0x08000108, 3 + 1 + 1, GBA_PREFETCH_STEADY},
        {"thumb_behind_the_next_read", 1, 0x08000104, 3 + 1 + 1, GBA_PREFETCH_STEADY},
        // ARM: 5 for the target while the buffer reads three halfwords; the
        // second fetch takes one and waits a whole read for the other.
        {"arm_to_the_next_read", 0, 0x0800010C, 5 + 1 + 3, GBA_PREFETCH_READING},
    };
    for (const auto& c : cases) {
        GbaWaitStates w = reset_tables();
        w.set_waitcnt(0x4014);
        w.prefetch_state = GBA_PREFETCH_READING;
        EXPECT_EQ(gba_take_branch(&w, 0x08000100u, c.thumb, c.target, c.thumb), c.waits) << c.name;
        EXPECT_EQ(w.prefetch_state, c.state) << c.name;
    }
}

// A BX through the buffer (gba_take_exchange): the branch rule across the
// states, the target's fetches in its own width. The buffer fills for `off`
// cycles from the steady state at 0x08000100 (9: four held from pc + 3
// widths, one cycle into the next). Where it refills from a buffer running
// empty, a BX waits for the read begun as other jumps do, which a B does not.
TEST(WaitStates, ABxIsAnsweredFromTheBufferInEitherState) {
    const struct {
        const char* name;
        uint32_t from_thumb, off, target, thumb;
        uint32_t waits, state;
    } cases[] = {
        // ARM to the Thumb halfword at pc + 12: three 1-cycle fetches.
        {"arm_to_held_thumb", 0, 9, 0x0800010C, 1, 0, 3u},
        // Thumb to the ARM word after 0x106: 0x106 goes, two fetches are
        // held, the third waits the read under way and one more.
        {"thumb_to_held_arm", 1, 9, 0x08000108, 0, 2, GBA_PREFETCH_READING},
        // The buffer one cycle into pc + 12: the target is fetched
        // non-sequentially (3) while the buffer reads along.
        {"arm_to_the_thumb_halfword_being_read", 0, 1, 0x0800010C, 1, 3, 0x10u},
        {"arm_past_the_held", 0, 9, 0x08000120, 1, 1 + 3 + 1 + 1, GBA_PREFETCH_STEADY},
    };
    for (const auto& c : cases) {
        GbaWaitStates w = reset_tables();
        w.set_waitcnt(0x4014);
        gba_prefetch_data(&w, c.off, 0x03000000u, 0x08000100u);
        EXPECT_EQ(gba_take_exchange(&w, 0x08000100u, c.from_thumb, c.target, c.thumb), c.waits)
            << c.name;
        EXPECT_EQ(w.prefetch_state, c.state) << c.name;
    }
    GbaWaitStates bx = reset_tables();
    bx.set_waitcnt(0x4014);
    bx.prefetch_state = GBA_PREFETCH_READING;
    GbaWaitStates b = bx;
    EXPECT_EQ(gba_take_exchange(&bx, 0x08000100u, 1, 0x08000200u, 1), 1u + 3 + 1 + 1);
    EXPECT_EQ(gba_take_branch(&b, 0x08000100u, 1, 0x08000200u, 1), 3u + 1 + 1);
}

// The second half of a Thumb BL (gba_take_bl_second_half): only a target at
// the buffer's head (pc + 6) is answered as a B or BL is; one halfword
// further, even held, and anywhere else it refills as a jump, waiting for
// the read under way as jumps do. The buffer fills for `off` cycles from the
// steady state at 0x08000100 (9: four held from 0x106, one cycle into the
// next: the three fetches take three of them while it reads two more); a
// state of READING starts it running empty.
TEST(WaitStates, ABlSecondHalfTakesTheBranchRuleOnlyAtTheBuffersHead) {
    const struct {
        const char* name;
        uint32_t off, start, target;
        uint32_t waits, state;
    } cases[] = {
        {"held_head", 9, 0, 0x08000106, 0, 3u},
        {"held_one_past_the_head", 9, 0, 0x08000108, 1 + 3 + 1 + 1, GBA_PREFETCH_STEADY},
        {"far_ahead", 9, 0, 0x08000F00, 1 + 3 + 1 + 1, GBA_PREFETCH_STEADY},
        {"running_empty_head", 0, GBA_PREFETCH_READING, 0x08000106, 3, GBA_PREFETCH_READING},
        {"running_empty_past_the_head", 0, GBA_PREFETCH_READING, 0x08000108, 1 + 3 + 1 + 1,
         GBA_PREFETCH_STEADY},
        {"steady_head", 0, 0, 0x08000106, 3 + 1 + 1, GBA_PREFETCH_STEADY},
    };
    for (const auto& c : cases) {
        GbaWaitStates w = reset_tables();
        w.set_waitcnt(0x4014);
        if (c.off) gba_prefetch_data(&w, c.off, 0x03000000u, 0x08000100u);
        if (c.start) w.prefetch_state = c.start;
        EXPECT_EQ(gba_take_bl_second_half(&w, 0x08000100u, c.target), c.waits) << c.name;
        EXPECT_EQ(w.prefetch_state, c.state) << c.name;
    }
}

// A BX out of the cartridge leaves the buffer reading on while the CPU runs
// elsewhere (here the BIOS); a jump back to the halfword it was left reading
// first (pc + 12 after an ARM BX at 0x08000100) is answered from what it has
// read by then. 0x4014: a halfword read takes 2 cycles; a refill from the
// bus waits 3 + 1 + 1 for Thumb. The BX leaves a steady buffer (or a stopped
// one) and costs what any jump out costs.
TEST(WaitStates, ABranchOutOfTheCartridgeLeavesTheBufferReadingForAJumpBack) {
    enum class Between { Nothing, CartridgeAccess, WaitcntWrite, OtherJumpIn, NoClock };
    const struct {
        const char* name;
        bool stopped;  // a cartridge access stopped the buffer before the BX
        Between between;
        uint32_t away;  // cycles from the BX to the jump back
        uint32_t target, thumb;
        uint32_t waits, state;
    } cases[] = {
        // Three read and one cycle into the fourth: three 1-cycle fetches
        // while it reads on.
        {"thumb_to_the_head", false, Between::Nothing, 7, 0x0800010C, 1, 0, 2u},
        // One cycle into the head's read: the first fetch waits its last
        // cycle, which its own cycle covers; the buffer runs empty behind it.
        {"thumb_to_the_head_being_read", false, Between::Nothing, 1, 0x0800010C, 1, 1 + 1,
         GBA_PREFETCH_READING},
        // ARM: the two fetches take the three held and one more; the third
        // waits for a whole halfword and the rest of the one under way.
        {"arm_to_the_head", false, Between::Nothing, 7, 0x0800010C, 0, 2, GBA_PREFETCH_READING},
        {"full_after_a_long_time_away", false, Between::Nothing, 100, 0x0800010C, 1, 0,
         GBA_PREFETCH_PAUSED | 5u},
        {"nothing_read_yet", false, Between::Nothing, 0, 0x0800010C, 1, 3 + 1 + 1,
         GBA_PREFETCH_STEADY},
        {"past_the_head", false, Between::Nothing, 7, 0x0800010E, 1, 3 + 1 + 1,
         GBA_PREFETCH_STEADY},
        {"a_cartridge_access_while_away", false, Between::CartridgeAccess, 7, 0x0800010C, 1,
         3 + 1 + 1, GBA_PREFETCH_STEADY},
        {"a_waitcnt_write_while_away", false, Between::WaitcntWrite, 7, 0x0800010C, 1, 3 + 1 + 1,
         GBA_PREFETCH_STEADY},
        // The first jump into the cartridge ends the time away.
        {"a_second_jump_in", false, Between::OtherJumpIn, 7, 0x0800010C, 1, 3 + 1 + 1,
         GBA_PREFETCH_STEADY},
        {"from_a_stopped_buffer", true, Between::Nothing, 7, 0x0800010C, 1, 3 + 1 + 1,
         GBA_PREFETCH_STEADY},
        {"without_a_clock", false, Between::NoClock, 7, 0x0800010C, 1, 3 + 1 + 1,
         GBA_PREFETCH_STEADY},
    };
    for (const auto& c : cases) {
        uint64_t clock = 1000;
        GbaWaitStates w = reset_tables();
        w.set_waitcnt(0x4014);
        w.clock = c.between == Between::NoClock ? nullptr : &clock;
        if (c.stopped) gba_prefetch_data(&w, 0u, 0x08000000u, 0x08000100u);
        EXPECT_EQ(gba_take_exchange(&w, 0x08000100u, 0u, 0x00000138u, 0u), 0u) << c.name;
        EXPECT_EQ(w.prefetch_state, GBA_PREFETCH_STEADY) << c.name;
        if (c.between == Between::CartridgeAccess) gba_prefetch_data(&w, 0u, 0x08000000u, 0x140u);
        if (c.between == Between::WaitcntWrite) w.set_waitcnt(0x4014);
        if (c.between == Between::OtherJumpIn) gba_take_jump(&w, 0x08000200u, 1u);
        if (c.between == Between::OtherJumpIn) gba_take_jump(&w, 0x00000140u, 0u);
        clock += c.away;
        EXPECT_EQ(gba_take_jump(&w, c.target, c.thumb), c.waits) << c.name;
        EXPECT_EQ(w.prefetch_state, c.state) << c.name;
    }
}

// A state restored from a snapshot is taken as it is only when the buffer can
// be in it; an older snapshot held an address here.
TEST(WaitStates, PrefetchStatesARestoreAccepts) {
    const struct {
        uint32_t saved, restored;
    } cases[] = {
        {0u, 0u},
        {0x13u, 0x13u},  // three held, one cycle into the next
        {8u, 8u},
        {GBA_PREFETCH_STOPPED, GBA_PREFETCH_STOPPED},
        {9u, 0u},
        {0x18u, 0u},  // full and still reading
        {GBA_PREFETCH_PAUSED | 8u, GBA_PREFETCH_PAUSED | 8u},
        {GBA_PREFETCH_PAUSED | 1u, GBA_PREFETCH_PAUSED | 1u},
        {GBA_PREFETCH_PAUSED, 0u},          // paused and empty
        {GBA_PREFETCH_PAUSED | 0x12u, 0u},  // paused and reading
        {GBA_PREFETCH_READING, GBA_PREFETCH_READING},
        {GBA_PREFETCH_READING | 1u, 0u},
        {GBA_PREFETCH_READING | (1u << GBA_PREFETCH_READING_AREA_SHIFT),
         GBA_PREFETCH_READING | (1u << GBA_PREFETCH_READING_AREA_SHIFT)},
        {GBA_PREFETCH_READING | (2u << GBA_PREFETCH_READING_AREA_SHIFT),
         GBA_PREFETCH_READING | (2u << GBA_PREFETCH_READING_AREA_SHIFT)},
        {GBA_PREFETCH_READING | GBA_PREFETCH_READING_AREA, 0u},  // no fourth area
        {GBA_PREFETCH_READING | (1u << GBA_PREFETCH_READING_AREA_SHIFT) | 1u, 0u},
        {GBA_PREFETCH_STOPPED | 1u, 0u},
        // stopped, its next read begun
        {GBA_PREFETCH_STOPPED | (2u << GBA_PREFETCH_PROGRESS_SHIFT),
         GBA_PREFETCH_STOPPED | (2u << GBA_PREFETCH_PROGRESS_SHIFT)},
        {GBA_PREFETCH_STOPPED | (9u << GBA_PREFETCH_PROGRESS_SHIFT), 0u},
        {0x080001F0u, 0u},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(gba_prefetch_state_or_steady(c.saved), c.restored) << std::hex << c.saved;
    }
}

TEST(WaitStates, PublishingMovesTablesBetweenBuses) {
    auto a = std::make_unique<gba::GbaBus>();
    auto b = std::make_unique<gba::GbaBus>();
    GbaWaitStates target = reset_tables();
    a->publish_wait_states(&target);
    a->write16(0x04000204, 0x4317);
    EXPECT_EQ(target.n16[8], 3) << "a published bus writes through";
    target.prefetch_state = 0x08001234;

    b->publish_wait_states(&target);
    EXPECT_EQ(gba::GbaBus::published_bus(), b.get());
    EXPECT_EQ(a->waits.n16[8], 3);
    EXPECT_EQ(a->waits.prefetch_state, 0x08001234u);
    EXPECT_EQ(a->waits_in_use, &a->waits);
    EXPECT_EQ(target.n16[8], 4) << "b's own tables now";

    target.prefetch_state = 0x77;
    b->publish_wait_states(&target);
    EXPECT_EQ(target.prefetch_state, 0x77u) << "republishing copies nothing";

    b->publish_wait_states(nullptr);
    EXPECT_EQ(gba::GbaBus::published_bus(), nullptr);
    EXPECT_EQ(b->waits.prefetch_state, 0x77u);
}

}  // namespace

extern "C" unsigned runtime_waits_c_view(unsigned index);

namespace {

TEST(RuntimeWaits, CSeesThePublishedTables) {
    auto bus = std::make_unique<gba::GbaBus>();
    bus->publish_wait_states(&g_runtime_waits);
    bus->write16(0x04000204, 0x4317);
    EXPECT_EQ(runtime_waits_c_view(8), 3u | (3u << 8) | (1u << 16));
    bus->publish_wait_states(nullptr);
    g_runtime_waits.reset();
    EXPECT_EQ(runtime_waits_c_view(8), 4u | (5u << 8));
}

}  // namespace
