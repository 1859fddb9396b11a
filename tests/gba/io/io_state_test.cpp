#include <gtest/gtest.h>

#include "gba/io/gba_io.h"

namespace {

using gba::GbaIo;

void exercise(GbaIo& io) {
    io.write16(0x000, 0x0403, true);
    io.write32(0x100, 0x00C2FFF0);
    io.advance_timers(1000);
    io.write32(0x0B0, 0x02000000);
    io.write32(0x0B4, 0x03000000);
    io.write16(0x0B8, 4, true);
    io.write16(0x0BA, 0x9000, true);  // VBlank timing: latches only
    io.raise_irq(0x0041);
    io.write8(0x301, 0);
    io.read32(0x400);
}

TEST(IoState, SaveLoadSaveGivesTheSameBytes) {
    GbaIo a;
    exercise(a);
    SnapshotWriter first;
    a.save_state(first);
    ASSERT_EQ(first.size(), GbaIo::kStateSize);

    GbaIo b;
    SnapshotReader r(first);
    ASSERT_TRUE(b.load_state(r));
    SnapshotWriter second;
    b.save_state(second);
    EXPECT_EQ(second, first);
    EXPECT_EQ(b.halted, 1);
    EXPECT_EQ(b.timer_counter[0], a.timer_counter[0]);
    EXPECT_EQ(b.dma_src[0], 0x02000000u);
    EXPECT_EQ(b.state_hash(), a.state_hash());
}

TEST(IoState, RefusesShortLongAndImpossiblePayloads) {
    GbaIo a;
    exercise(a);
    SnapshotWriter good;
    a.save_state(good);

    GbaIo b;
    b.write16(0x200, 0x1234, true);
    SnapshotWriter before;
    b.save_state(before);
    auto unchanged = [&] {
        SnapshotWriter now;
        b.save_state(now);
        return now == before;
    };

    EXPECT_TRUE(GbaIo::check_state(SnapshotReader(good)));
    SnapshotReader short_reader(good.data(), good.size() - 1);
    EXPECT_FALSE(GbaIo::check_state(short_reader));
    EXPECT_FALSE(b.load_state(short_reader));
    EXPECT_TRUE(unchanged());

    SnapshotWriter longer = good;
    longer.push_back(0);
    SnapshotReader long_reader(longer);
    EXPECT_FALSE(b.load_state(long_reader));
    EXPECT_TRUE(unchanged());

    // timer_accum[0] at offset 1121: a remainder no prescaler leaves.
    SnapshotWriter bad = good;
    bad[1121] = 0x00;
    bad[1122] = 0x04;  // 1024
    SnapshotReader bad_reader(bad);
    EXPECT_FALSE(GbaIo::check_state(bad_reader));
    EXPECT_FALSE(b.load_state(bad_reader));
    EXPECT_TRUE(unchanged());
}

TEST(IoState, HashAndDumpDescribeTheRegisters) {
    GbaIo a;
    GbaIo b;
    EXPECT_EQ(a.state_hash(), b.state_hash());
    b.raise_irq(1);
    EXPECT_NE(a.state_hash(), b.state_hash());
    char text[512];
    const int n = b.dump_state(text, sizeof text);
    EXPECT_EQ(
        std::string(text).rfind("ie 0000 if 0001 ime 0 dispstat 0000 waitcnt 0000 halted 0", 0),
        0u);
    EXPECT_EQ(n, static_cast<int>(std::string(text).size()));
}

}  // namespace
