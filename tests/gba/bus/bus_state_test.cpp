#include <gtest/gtest.h>

#include <algorithm>

#include "bus_test_support.h"

namespace {

using gba_test::make_bus;

void fill_machine(gba::GbaBus& bus) {
    for (size_t i = 0; i < gba::GbaBus::kEwramSize; i += 97) bus.ewram[i] = static_cast<uint8_t>(i);
    for (size_t i = 0; i < gba::GbaBus::kIwramSize; i += 13)
        bus.iwram[i] = static_cast<uint8_t>(i >> 3);
    bus.palette[0x3FF] = 0x11;
    bus.vram[0x17FFF] = 0x22;
    bus.oam[0] = 0x33;
    bus.last_bios_word = 0xE129F000;
    bus.bios_readable = 0;
    bus.unmapped_count = 0x100000002ull;
    bus.write8(0x04000803, 0x0C);     // EWRAM wait 3
    bus.waits.prefetch_state = 0x13;  // three halfwords held, one cycle into the next
}

SnapshotWriter save(const gba::GbaBus& bus) {
    SnapshotWriter w;
    bus.save_state(w);
    return w;
}

TEST(BusState, SaveLoadSaveGivesTheSameBytes) {
    auto a = make_bus();
    fill_machine(*a);
    const SnapshotWriter first = save(*a);

    auto b = make_bus();
    SnapshotReader r(first);
    ASSERT_TRUE(b->load_state(r));
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.remaining(), 0u);
    const SnapshotWriter second = save(*b);
    ASSERT_EQ(second.size(), first.size());
    EXPECT_EQ(std::mismatch(first.begin(), first.end(), second.begin()).first - first.begin(),
              static_cast<std::ptrdiff_t>(first.size()))
        << "first differing byte";
    EXPECT_EQ(b->waits.n16[2], 3);
    EXPECT_EQ(b->waits.n32[2], 7);
    EXPECT_EQ(b->waits.prefetch_state, 0x13u);
    EXPECT_EQ(b->memory_control, 0x0C000020u);
    EXPECT_EQ(b->bios_readable, 0);
}

// The same field held the buffer's head address in older snapshots: such a
// snapshot restores the buffer in its steady state.
TEST(BusState, AnOlderSnapshotsPrefetchHeadRestoresTheSteadyBuffer) {
    auto a = make_bus();
    fill_machine(*a);
    a->waits.prefetch_state = 0x080001F0;
    const SnapshotWriter older = save(*a);
    auto b = make_bus();
    b->waits.prefetch_state = 0x13;
    SnapshotReader r(older);
    ASSERT_TRUE(b->load_state(r));
    EXPECT_EQ(b->waits.prefetch_state, GBA_PREFETCH_STEADY);
}

// The game makes the GPIO port readable once at start-up; a state loaded
// into a fresh console must keep it so, or the clock reads as zeros.
TEST(BusState, CarriesTheGpioPortSetUp) {
    auto a = make_bus();
    a->gpio.write(gba::GbaGpioPort::kControlOffset, 1);
    a->gpio.write(gba::GbaGpioPort::kDirectionOffset, 0x7);
    const SnapshotWriter saved = save(*a);

    auto b = make_bus();
    SnapshotReader r(saved);
    ASSERT_TRUE(b->load_state(r));
    EXPECT_TRUE(b->gpio.gpio_readable);
    EXPECT_EQ(b->gpio.gpio_direction, 0x7);
}

TEST(BusState, RefusesPayloadsOfTheWrongSizeWithoutChangingAnything) {
    auto a = make_bus();
    fill_machine(*a);
    const SnapshotWriter good = save(*a);

    auto b = make_bus();
    b->ewram[5] = 0x77;
    b->memory_control = 0x0D000020;
    const SnapshotWriter before = save(*b);

    EXPECT_TRUE(b->check_state(SnapshotReader(good)));
    for (size_t size : {size_t{0}, good.size() - 1, good.size() - 12, good.size() / 2}) {
        SCOPED_TRACE(size);
        SnapshotReader r(good.data(), size);
        EXPECT_FALSE(b->check_state(r));
        EXPECT_FALSE(b->load_state(r));
        EXPECT_EQ(save(*b), before);
    }
    SnapshotWriter longer = good;
    longer.push_back(0);
    SnapshotReader r(longer);
    EXPECT_FALSE(b->load_state(r));
    EXPECT_EQ(save(*b), before);
}

TEST(BusState, IgnoresAnImpossibleEwramWait) {
    auto a = make_bus();
    SnapshotWriter w = save(*a);
    // The EWRAM wait is the second of the three trailing words.
    const size_t at = w.size() - 8;
    w[at] = 0;
    auto b = make_bus();
    b->write8(0x04000803, 0x0E);
    SnapshotReader r(w);
    ASSERT_TRUE(b->load_state(r));
    EXPECT_EQ(b->waits.n16[2], 2) << "reset value kept";
}

}  // namespace

namespace {

TEST(BusState, RefusesAMalformedClockBlock) {
    auto a = make_bus();
    SnapshotWriter w = save(*a);
    // The clock block follows the 0x6080D fixed bytes; its fifth byte is the
    // serial phase, 0 to 3.
    w[0x6080D + 4] = 9;
    auto b = make_bus();
    b->iwram[1] = 0x5A;
    SnapshotReader r(w);
    EXPECT_FALSE(b->load_state(r));
    EXPECT_EQ(b->iwram[1], 0x5A);
}

}  // namespace
