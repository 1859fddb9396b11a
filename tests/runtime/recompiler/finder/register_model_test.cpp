// The walk's register model: block-transfer slots and the memory slot cache.
#include "runtime/recompiler/finder/register_model.h"

#include <gtest/gtest.h>

namespace {

// block_slot gives the byte offset of register r's word from the base of a block transfer, counted
// from the old base or, with after_writeback, from the updated one. The lowest listed register
// takes the lowest address in either direction.
TEST(FinderRegisterModel, BlockSlots) {
    struct Case {
        const char* text;
        bool pre, up, writeback;
        uint16_t list;
        unsigned r;
        bool after_writeback;
        std::optional<int32_t> offset;
    };
    // An empty list transfers pc alone but spans 16 words, so decrementing starts at -64, or -60
    // when post-indexed. Push {r4, lr} lowers sp by 8, which puts lr at -4 from the old sp and at
    // -4 + 8 = 4 from the new one.
    const Case cases[] = {
        {"empty list, pc, decrementing, pre", true, false, false, 0, 15, false, -64},
        {"empty list, pc, decrementing, post", false, false, false, 0, 15, false, -60},
        {"empty list, pc, incrementing, pre", true, true, false, 0, 15, false, 4},
        {"empty list, other register", true, true, false, 0, 3, false, std::nullopt},
        {"push {r4, lr}: lr from the old sp", true, false, true, 0x4010, 14, false, -4},
        {"push {r4, lr}: lr from the new sp", true, false, true, 0x4010, 14, true, 4},
        {"push {r4, lr}: r4 from the new sp", true, false, true, 0x4010, 4, true, 0},
        {"pop {r4, pc}: pc", false, true, true, 0x8010, 15, false, 4},
        {"ldmib r0, {r1, r2}: r2", true, true, false, 0x0006, 2, false, 8},
        {"ldmda r0, {r1, r2, r3}: r1", false, false, false, 0x000E, 1, false, -8},
        {"register not listed", false, true, false, 0x0006, 5, false, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(block_slot(c.pre, c.up, c.writeback, c.list, c.r, c.after_writeback), c.offset)
            << c.text;
    }
}

TEST(FinderRegisterModel, MemorySlotsReplaceTheFirstWhenFull) {
    MemorySlots slots;
    slots.clear();
    // Fills all eight entries with offsets 0 to 28 from r13, so offset 0 sits in entry 0, the one
    // replaced next.
    for (int i = 0; i < 8; ++i) slots.store(13, 4 * i, 100 + i);
    slots.store(13, 4, 999);  // same slot: overwritten in place
    ASSERT_NE(slots.find(13, 4), nullptr);
    EXPECT_EQ(slots.find(13, 4)->value, 999u);
    slots.store(13, 64, 7);  // a ninth slot: entry 0 goes
    EXPECT_EQ(slots.find(13, 0), nullptr);
    ASSERT_NE(slots.find(13, 64), nullptr);
    EXPECT_EQ(slots.find(13, 64)->value, 7u);
    slots.drop_base(13);
    EXPECT_EQ(slots.find(13, 64), nullptr);
}

TEST(FinderRegisterModel, ForgettingARegisterDropsWhatIsBasedOnIt) {
    RegisterModel m;
    m.clear();
    m.set_known(1, 5);
    m.relations[7] = BaseRelation{1, 13, 0};  // r7 = sp
    // The slot is filed under r13, not r7: root_of must first turn [r7 + 8] into [r13 + 8].
    m.memory.store(13, 8, 42);
    uint8_t base = 0;
    int32_t offset = 0;
    m.root_of(7, 8, base, offset);
    EXPECT_EQ(base, 13);
    EXPECT_EQ(offset, 8);
    // Both r7's relation and the slot describe the old r13 and would be stale now; the constant in
    // r1 does not depend on it and stays.
    m.forget(13);  // mov sp, r0
    EXPECT_FALSE(m.relations[7].valid);
    EXPECT_EQ(m.memory.find(13, 8), nullptr);
    EXPECT_TRUE(m.regs[1].known);
}

}  // namespace
