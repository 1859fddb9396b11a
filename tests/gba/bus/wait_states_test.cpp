#include "gba/bus/wait_states.h"

#include <gtest/gtest.h>

#include <memory>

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
    EXPECT_EQ(w.prefetch_head, 0u);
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

TEST(WaitStates, PrefetchModel) {
    GbaWaitStates w = reset_tables();
    EXPECT_EQ(w.prefetch_adjust(5, 0x08000100, true), 5) << "buffer off";
    w.set_waitcnt(0x4000);  // prefetch on, wait state 0 = 4/2
    EXPECT_EQ(w.prefetch_adjust(5, 0x03000100, true), 5) << "code outside the cartridge";
    EXPECT_EQ(w.prefetch_adjust(5, 0x08000100, true), -2);
    EXPECT_EQ(w.prefetch_head, 0x08000106u);

    // A long stall fills the buffer to its eight halfwords and no further.
    w.prefetch_head = 0;
    EXPECT_EQ(w.prefetch_adjust(100, 0x08000100, true), 100 - 17 - 2);
    EXPECT_EQ(w.prefetch_head, 0x08000104u + 14);
    // With the buffer already full only one slot is free.
    EXPECT_EQ(w.prefetch_adjust(100, 0x08000100, true), 100 - 3 - 2);
}

TEST(WaitStates, PublishingMovesTablesBetweenBuses) {
    auto a = std::make_unique<gba::GbaBus>();
    auto b = std::make_unique<gba::GbaBus>();
    GbaWaitStates target = reset_tables();
    a->publish_wait_states(&target);
    a->write16(0x04000204, 0x4317);
    EXPECT_EQ(target.n16[8], 3) << "a published bus writes through";
    target.prefetch_head = 0x08001234;

    b->publish_wait_states(&target);
    EXPECT_EQ(gba::GbaBus::published_bus(), b.get());
    EXPECT_EQ(a->waits.n16[8], 3);
    EXPECT_EQ(a->waits.prefetch_head, 0x08001234u);
    EXPECT_EQ(a->waits_in_use, &a->waits);
    EXPECT_EQ(target.n16[8], 4) << "b's own tables now";

    target.prefetch_head = 0x77;
    b->publish_wait_states(&target);
    EXPECT_EQ(target.prefetch_head, 0x77u) << "republishing copies nothing";

    b->publish_wait_states(nullptr);
    EXPECT_EQ(gba::GbaBus::published_bus(), nullptr);
    EXPECT_EQ(b->waits.prefetch_head, 0x77u);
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
