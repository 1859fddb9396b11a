#include <gtest/gtest.h>

#include <cstdint>

#include "armv4t/decoded_instruction.h"
#include "gba/dma/dma_controller.h"

namespace {

using armv4t::internal_tail_word;
using armv4t::kInternalTailAll;

// The CPU's instruction in every case ends at device cycle 100.
constexpr uint64_t kEnd = 100;

struct BesideCase {
    const char* what;
    uint64_t request;
    uint32_t cycles;  // the instruction's count
    uint32_t tail;    // its tail word
    uint32_t beside;  // the transfers' first cycles that pass beside the CPU
    uint64_t waits_from;
};

// A load of 1 data + 1 internal + a 4-cycle fetch (cycles 94..100: data 94,
// internal 95, fetch 96..100), a multiply of 3 internal cycles + that fetch.
const BesideCase kBesideCases[] = {
    {"no tail: the CPU waits from its end", 95, 6, 0, 0, kEnd},
    {"request during the load's data access: its starting cycle passes beside the access", 94, 6,
     internal_tail_word(1, 4), 2, 96},
    {"request two cycles before the internal cycle: both starting cycles beside", 93, 7,
     internal_tail_word(1, 4), 3, 96},
    {"request in the internal cycle", 95, 6, internal_tail_word(1, 4), 1, 96},
    {"request during the closing fetch: nothing beside", 97, 6, internal_tail_word(1, 4), 0, kEnd},
    {"request at the internal cycles' end: nothing beside", 96, 6, internal_tail_word(1, 4), 0,
     kEnd},
    {"multiply asked for long before: its internal cycles and both starting cycles", 90, 7,
     internal_tail_word(kInternalTailAll, 4), 5, 96},
    {"multiply, request in its second internal cycle", 94, 7,
     internal_tail_word(kInternalTailAll, 4), 2, 96},
    {"a count shorter than the tail (a broken word) gives nothing", 90, 3, internal_tail_word(1, 4),
     0, kEnd},
};

TEST(DmaBesideCpu, TransfersStartInTheInternalCyclesBeforeTheClosingFetch) {
    for (const BesideCase& c : kBesideCases) {
        SCOPED_TRACE(c.what);
        const gba::DmaBesideCpu got = gba::dma_beside_cpu(c.request, kEnd, c.cycles, c.tail);
        EXPECT_EQ(got.cycles, c.beside);
        EXPECT_EQ(got.cpu_waits_from, c.waits_from);
    }
}

// A sound FIFO's run: the request is the overflow's cycle plus the lead
// less the starting cycles (1), as the controller sets it. The same load and
// multiply as above.
const BesideCase kSoundFifoCases[] = {
    {"overflow 3 cycles before the internal cycle: its lead ends as it begins, nothing beside",
     92 + 1, 6, internal_tail_word(1, 4), 0, kEnd},
    {"overflow 4 cycles before it: the lead is over, the internal cycle and both starting cycles",
     91 + 1, 7, internal_tail_word(1, 4), 3, 96},
    {"overflow long before a multiply: its internal cycles and both starting cycles", 89 + 1, 7,
     internal_tail_word(kInternalTailAll, 4), 5, 96},
    {"overflow 1 cycle before the multiply's internal cycles: nothing beside", 92 + 1, 7,
     internal_tail_word(kInternalTailAll, 4), 0, kEnd},
    {"no tail", 80 + 1, 6, 0, 0, kEnd},
};

TEST(DmaBesideCpu, ASoundFifoUsesTheInternalCyclesOnlyOnceItsLeadIsOver) {
    for (const BesideCase& c : kSoundFifoCases) {
        SCOPED_TRACE(c.what);
        const gba::DmaBesideCpu got = gba::dma_beside_cpu(c.request, kEnd, c.cycles, c.tail, true);
        EXPECT_EQ(got.cycles, c.beside);
        EXPECT_EQ(got.cpu_waits_from, c.waits_from);
    }
}

struct NextCase {
    const char* what;
    uint64_t request;
    uint32_t next_internal;
    uint32_t beside;
    uint64_t waits_from;
    int64_t bus_offset;
};

// The next instruction begins with internal cycles (a multiply's): the
// transfers take the bus at the end of this one and pass beside them. A
// request that comes as the next instruction begins waits for that
// instruction's end (the put-off rule), so nothing passes beside here and the
// bus has the run where the clock counts it.
const NextCase kNextCases[] = {
    {"the next instruction has none", 99, 0, 0, kEnd, 0},
    {"asked for in the last cycle: one starting cycle before the end", 99, 4, 5, kEnd, 0},
    {"asked for earlier: both starting cycles before the end", 90, 4, 6, kEnd, 0},
    {"asked for at the end (an enabling write)", ~uint64_t{0}, 4, 4, kEnd, 0},
    {"asked for at the end: no fetch goes first", kEnd, 0, 0, kEnd, 0},
    {"asked for at the end, before a multiply: it runs beside the multiply", kEnd, 4, 4, kEnd, 0},
    {"asked for at the end of an enabling write: nothing beside", ~uint64_t{0}, 0, 0, kEnd, 0},
};

TEST(DmaBesideCpu, TransfersRunBesideTheNextInstructionsFirstCycles) {
    for (const NextCase& c : kNextCases) {
        SCOPED_TRACE(c.what);
        const gba::DmaBesideCpu got = gba::dma_beside_next_cpu(c.request, kEnd, c.next_internal);
        EXPECT_EQ(got.cycles, c.beside);
        EXPECT_EQ(got.cpu_waits_from, c.waits_from);
        EXPECT_EQ(got.bus_offset, c.bus_offset);
    }
}

struct RefillCase {
    const char* what;
    uint64_t request;
    uint32_t cycles;  // the instruction's count
    uint32_t beside;
    uint64_t waits_from;
    int64_t bus_offset;
};

// A branch's refill of a 4-cycle non-sequential fetch and two 2-cycle
// sequential ones (cycles 92..100: 92..96, 96..98, 98..100): the transfers
// take the bus at the end of the access under way at their request, their
// starting cycles before it pass beside the CPU, and the accesses after it
// wait (the bus has the run that many cycles before the clock's end).
const RefillCase kRefillCases[] = {
    {"request in the non-sequential fetch", 93, 8, 2, 96, -4},
    {"request in its last cycle: one starting cycle beside", 95, 8, 1, 96, -4},
    {"request as the first sequential fetch begins", 96, 8, 2, 98, -2},
    {"request as the last fetch begins: the end hands over", 98, 8, 0, kEnd, 0},
    {"request in the last fetch", 99, 8, 0, kEnd, 0},
    {"an enabling write asks at the end", ~uint64_t{0}, 8, 0, kEnd, 0},
    {"a jump's wait before its refill is one access", 90, 11, 2, 92, -8},
    {"the buffer answered the refill: no access to wait behind", 98, 3, 0, kEnd, 0},
};

TEST(DmaBesideCpu, TransfersTakeTheBusBetweenARefillsFetches) {
    for (const RefillCase& c : kRefillCases) {
        SCOPED_TRACE(c.what);
        const gba::DmaBesideCpu got = gba::dma_beside_refill(c.request, kEnd, c.cycles, 4, 2);
        EXPECT_EQ(got.cycles, c.beside);
        EXPECT_EQ(got.cpu_waits_from, c.waits_from);
        EXPECT_EQ(got.bus_offset, c.bus_offset);
    }
}

}  // namespace
