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

}  // namespace
