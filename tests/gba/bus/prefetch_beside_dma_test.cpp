// The refill fetches that wait behind a DMA run: the prefetch buffer reads
// on behind the refill's first fetch while the transfers hold the bus, one
// halfword per s16 + 1 cycles, and answers them.
#include "gba/bus/prefetch_beside_dma.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "gba/bus/wait_states.h"

namespace {

struct AfterDmaCase {
    const char* name;
    uint16_t waitcnt;
    uint32_t target;
    bool thumb;
    uint32_t fetches;
    uint32_t dma_cycles;
    uint32_t cycles;  // the fetches' cycles after the run
    uint32_t state;   // the buffer after them
};

// Wait state 0 at 3/1 (0x4014): a halfword read takes 2 cycles; a Thumb
// sequential fetch from the bus 2, an ARM one 4. Each count by hand.
constexpr AfterDmaCase kAfterDma[] = {
    // No transfer cycle: the fetches read the bus as the refill counts.
    {"no_cycles", 0x4014, 0x08000216, true, 2, 0, 4, GBA_PREFETCH_STEADY},
    // One cycle: the first fetch waits the rest of the read begun, the
    // buffer then runs empty and the second reads as counted.
    {"one_cycle", 0x4014, 0x08000216, true, 2, 1, 3, GBA_PREFETCH_READING},
    // Two halfwords held after 4: one cycle each, the buffer reading on
    // meanwhile (one more held).
    {"both_held", 0x4014, 0x08000216, true, 2, 4, 2, 1u},
    // An EWRAM word write's run (1 + 6 + 2): four read and a fifth half
    // way; two go to the fetches, whose cycles finish it and begin a sixth.
    {"ewram_word_run", 0x4014, 0x08000216, true, 2, 9, 2, 3u | (1u << GBA_PREFETCH_PROGRESS_SHIFT)},
    // Only the last fetch waited.
    {"last_fetch_only", 0x4014, 0x08000216, true, 1, 9, 1, 4u},
    // An ARM fetch takes two halfwords: 4 cycles give the first fetch.
    {"arm_first_held", 0x4014, 0x08000100, false, 2, 4, 1 + 3, GBA_PREFETCH_READING},
    {"arm_both_held", 0x4014, 0x08000100, false, 2, 8, 2, 1u},
    // A long run fills the buffer, which pauses.
    {"full", 0x4014, 0x08000216, true, 2, 40, 2, GBA_PREFETCH_PAUSED | 6u},
    // The buffer off: the refill's count, the state left alone.
    {"buffer_off", 0x0014, 0x08000216, true, 2, 9, 4, GBA_PREFETCH_STEADY},
    // Code outside the cartridge has no buffer.
    {"iwram", 0x4014, 0x03000100, true, 2, 9, 2, GBA_PREFETCH_STEADY},
};

class RefillAfterDmaTable : public ::testing::TestWithParam<AfterDmaCase> {};

TEST_P(RefillAfterDmaTable, FetchesComeFromWhatTheBufferRead) {
    const AfterDmaCase& c = GetParam();
    gba::GbaWaitStates w = gba::make_reset_wait_states();
    w.set_waitcnt(c.waitcnt);
    w.prefetch_state = GBA_PREFETCH_STEADY;
    const gba::RefillAfterDma after =
        gba::refill_fetches_after_dma(w, c.target, c.thumb, c.fetches, c.dma_cycles);
    EXPECT_EQ(after.cycles, c.cycles);
    EXPECT_EQ(after.state, c.state);
    EXPECT_EQ(w.prefetch_state, GBA_PREFETCH_STEADY);  // the waits given are not changed
}

INSTANTIATE_TEST_SUITE_P(PrefetchBesideDma, RefillAfterDmaTable, ::testing::ValuesIn(kAfterDma),
                         [](const auto& info) { return std::string(info.param.name); });

struct Step {
    uint32_t cycles;
    bool cartridge;
    uint32_t taken_back;
};

struct BehindCase {
    const char* name;
    uint32_t target;
    uint64_t counted;  // the clock's cycles for the fetches behind the run
    bool follows;
    std::vector<Step> steps;
    uint32_t state;  // the buffer after the fetches
};

// Wait state 0 at 3/1 with the buffer on; a Thumb refill at the target,
// whose sequential fetches cost 2 each. Each step is taken back what the
// fetches save by its end, never more than its own cycles.
const BehindCase kBehind[] = {
    // The read 1, the EWRAM word write 6, the closing 2: 1 + 1 of the 4
    // counted come back, and the fetches cost 2.
    {"ewram_word_run",
     0x08000216,
     4,
     true,
     {{1, false, 1}, {6, false, 1}, {2, false, 0}},
     3u | (1u << GBA_PREFETCH_PROGRESS_SHIFT)},
    // The last fetch alone waited: it costs 1 of its 2.
    {"last_fetch",
     0x08000216,
     2,
     true,
     {{2, false, 1}, {2, false, 0}},
     1u | (1u << GBA_PREFETCH_PROGRESS_SHIFT)},
    // A transfer reading the cartridge stops the buffer for the rest of
    // the run: what it read before stays.
    {"cartridge_read",
     0x08000216,
     4,
     true,
     {{1, false, 1}, {4, true, 0}, {2, false, 0}},
     GBA_PREFETCH_READING},
    // The refill's first fetch waited too: the buffer had not started.
    {"first_fetch_waited", 0x08000216, 8, false, {{9, false, 0}}, 0u},
    // Code outside the cartridge.
    {"iwram", 0x03000100, 2, false, {{9, false, 0}}, 0u},
};

class RefillBehindDmaTable : public ::testing::TestWithParam<BehindCase> {};

TEST_P(RefillBehindDmaTable, EachStepIsTakenBackWhatTheFetchesSave) {
    const BehindCase& c = GetParam();
    gba::GbaWaitStates w = gba::make_reset_wait_states();
    w.set_waitcnt(0x4014);
    gba::RefillBehindDma behind(w, c.target, true, c.counted);
    EXPECT_EQ(behind.follows(), c.follows);
    uint32_t total = 0;
    for (const Step& step : c.steps) {
        SCOPED_TRACE(step.cycles);
        EXPECT_EQ(behind.take_back(w, step.cycles, step.cartridge), step.taken_back);
        total += step.taken_back;
    }
    EXPECT_EQ(behind.taken_back(), total);
    if (c.follows) {
        EXPECT_EQ(behind.state(w), c.state);
    }
}

INSTANTIATE_TEST_SUITE_P(PrefetchBesideDma, RefillBehindDmaTable, ::testing::ValuesIn(kBehind),
                         [](const auto& info) { return std::string(info.param.name); });

struct DmaStep {
    uint32_t cycles;
    bool cartridge;
    bool closing;
};

struct BesideCase {
    const char* name;
    uint16_t waitcnt;
    uint32_t pc;
    bool thumb;
    uint32_t state;  // the buffer as the run takes the bus
    std::vector<DmaStep> steps;
    uint32_t after;        // the buffer after the run
    uint32_t fetch_waits;  // the next opcode fetch's wait states
    uint32_t data_waits;   // or a cartridge data access's instead
};

// Wait state 0 at 4/1 (0x4010): a halfword takes 5 cycles non-sequential, 2
// sequential; an ARM fetch from the bus 7 non-sequential (6 waits). The
// steps of one word from ROM to the sound FIFO: the read 7, the write 1,
// the closing 2. Each count by hand.
const BesideCase kBeside[] = {
    // The cartridge read stops the buffer, which begins its next read in
    // the closing cycles: the fetch waits 6 - 2, a data access the 3 left.
    {"rom_read_then_closing",
     0x4010,
     0x080001E4,
     false,
     0x13u,
     {{7, true, false}, {1, false, false}, {2, false, true}},
     GBA_PREFETCH_STOPPED | (2u << GBA_PREFETCH_PROGRESS_SHIFT),
     4,
     3},
    // Thumb: the halfword's 4 waits less the 2 read.
    {"rom_read_thumb",
     0x4010,
     0x080001E4,
     true,
     0x13u,
     {{7, true, false}, {1, false, false}, {2, false, true}},
     GBA_PREFETCH_STOPPED | (2u << GBA_PREFETCH_PROGRESS_SHIFT),
     2,
     3},
    // No closing cycles after the read (a transfer goes on): nothing begun.
    {"rom_read_last",
     0x4010,
     0x080001E4,
     false,
     0x13u,
     {{7, true, false}},
     GBA_PREFETCH_STOPPED,
     6,
     0},
    // Long closing cycles: the non-sequential read ends (5), the next
    // sequential one is 1 cycle in; the ARM fetch waits its last cycle.
    {"read_ends_in_closing",
     0x4010,
     0x080001E4,
     false,
     0x13u,
     {{7, true, false}, {6, false, true}},
     1u | (1u << GBA_PREFETCH_PROGRESS_SHIFT),
     0,
     1},
    // A run that leaves the cartridge alone leaves the buffer as it was.
    {"iwram_to_fifo",
     0x4010,
     0x08000184,
     false,
     0x05u,
     {{1, false, false}, {1, false, false}, {2, false, true}},
     0x05u,
     0,
     0},
    // Closing cycles of a transfer behind a running buffer change nothing.
    {"closing_running", 0x4010, 0x08000184, false, 0x13u, {{2, false, true}}, 0x13u, 0, 1},
    // Code outside the cartridge, or the buffer off: no buffer to stop.
    {"iwram_code",
     0x4010,
     0x03000100,
     false,
     GBA_PREFETCH_STEADY,
     {{7, true, false}, {2, false, true}},
     GBA_PREFETCH_STEADY,
     0,
     0},
    {"buffer_off",
     0x0010,
     0x080001E4,
     false,
     GBA_PREFETCH_STEADY,
     {{7, true, false}, {2, false, true}},
     GBA_PREFETCH_STEADY,
     3,
     0},
};

class BufferBesideDmaTable : public ::testing::TestWithParam<BesideCase> {};

TEST_P(BufferBesideDmaTable, CartridgeStepsStopItAndClosingCyclesBeginItsNextRead) {
    const BesideCase& c = GetParam();
    gba::GbaWaitStates w = gba::make_reset_wait_states();
    w.set_waitcnt(c.waitcnt);
    w.prefetch_state = c.state;
    for (const DmaStep& step : c.steps) {
        gba::prefetch_beside_dma_step(w, c.pc, step.cycles, step.cartridge, step.closing);
    }
    EXPECT_EQ(w.prefetch_state, c.after);
    EXPECT_EQ(gba_prefetch_state_or_steady(c.after), c.after);  // a state a snapshot keeps
    gba::GbaWaitStates data = w;
    EXPECT_EQ(gba_prefetch_fetch(&w, c.pc, c.thumb ? 1u : 0u, 1u), c.fetch_waits);
    EXPECT_EQ(gba_prefetch_data(&data, 0, 0x08000000, c.pc), c.data_waits);
}

INSTANTIATE_TEST_SUITE_P(PrefetchBesideDma, BufferBesideDmaTable, ::testing::ValuesIn(kBeside),
                         [](const auto& info) { return std::string(info.param.name); });

struct AnsweredCase {
    const char* name;
    uint32_t pc;
    uint32_t state;
    bool answered;
};

// Whether the buffer answered the fetch that left this state.
constexpr AnsweredCase kAnswered[] = {
    {"held", 0x08000184, 0x05u, true},
    {"reading_on", 0x08000184, 0x13u, true},
    {"paused", 0x08000184, GBA_PREFETCH_PAUSED | 3u, true},
    {"from_the_bus", 0x08000184, GBA_PREFETCH_READING, false},
    {"steady", 0x08000184, GBA_PREFETCH_STEADY, false},
    {"stopped", 0x08000184, GBA_PREFETCH_STOPPED, false},
    {"stopped_read_begun", 0x08000184, GBA_PREFETCH_STOPPED | (2u << GBA_PREFETCH_PROGRESS_SHIFT),
     false},
    {"iwram", 0x03000100, 0x05u, false},
};

class AnsweredFetchTable : public ::testing::TestWithParam<AnsweredCase> {};

TEST_P(AnsweredFetchTable, OnlyAFetchTheBufferHeldOrReadOn) {
    const AnsweredCase& c = GetParam();
    gba::GbaWaitStates w = gba::make_reset_wait_states();
    w.set_waitcnt(0x4010);
    w.prefetch_state = c.state;
    EXPECT_EQ(gba::prefetch_answered_fetch(w, c.pc), c.answered);
}

INSTANTIATE_TEST_SUITE_P(PrefetchBesideDma, AnsweredFetchTable, ::testing::ValuesIn(kAnswered),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
