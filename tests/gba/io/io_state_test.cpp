#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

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

// The stored IO_0 layout, written out by hand: savestates already on disk
// hold these offsets, so a change to the field list must fail here.
struct LayoutField {
    const char* what;
    size_t offset;
    size_t width;
    size_t count;
    uint64_t first;  // element i holds first + i
    uint64_t (*get)(const GbaIo&, size_t);
};

const LayoutField kLayout[] = {
    {"unhandled_count", 1025, 8, 1, 0x1122334455667788,
     [](const GbaIo& io, size_t) -> uint64_t { return io.unhandled_count; }},
    {"dma_runs", 1033, 8, 4, 0x0102030405060708,
     [](const GbaIo& io, size_t i) -> uint64_t { return io.dma_runs[i]; }},
    {"dma_units", 1065, 8, 4, 0x8070605040302010,
     [](const GbaIo& io, size_t i) -> uint64_t { return io.dma_units[i]; }},
    {"timer_reload", 1097, 2, 4, 0xA1B2,
     [](const GbaIo& io, size_t i) -> uint64_t { return io.timer_reload[i]; }},
    {"timer_counter", 1105, 2, 4, 0xC3D4,
     [](const GbaIo& io, size_t i) -> uint64_t { return io.timer_counter[i]; }},
    {"timer_control", 1113, 2, 4, 0x00C5,
     [](const GbaIo& io, size_t i) -> uint64_t { return io.timer_control[i]; }},
    {"timer_accum", 1121, 4, 4, 0x0301,  // below the largest prescaler, 1024
     [](const GbaIo& io, size_t i) -> uint64_t { return io.timer_accum[i]; }},
    {"dma_src", 1137, 4, 4, 0x08123450,
     [](const GbaIo& io, size_t i) -> uint64_t { return io.dma_src[i]; }},
    {"dma_dst", 1153, 4, 4, 0x03007F00,
     [](const GbaIo& io, size_t i) -> uint64_t { return io.dma_dst[i]; }},
    // Form 2 appends the DMA data latches to the 1169 bytes of form 1.
    {"dma_latch", 1169, 4, 4, 0xCAFE0001,
     [](const GbaIo& io, size_t i) -> uint64_t { return io.dma_latch[i]; }},
    // Form 3 appends the timers' start waits and the interrupt line's history
    // to the 1185 bytes of form 2. A wait is at most 2: the fourth stays 0.
    {"timer_start_wait", 1185, 1, 3, 0,
     [](const GbaIo& io, size_t i) -> uint64_t { return io.timer_start_wait[i]; }},
    {"device_cycles", 1189, 8, 1, 0x0000123456789ABC,
     [](const GbaIo& io, size_t) -> uint64_t { return io.device_cycles; }},
    {"irq_line_rise", 1197, 8, 1, 0x0000123456789A00,
     [](const GbaIo& io, size_t) -> uint64_t { return io.irq_line_rise; }},
    {"irq_line_fall", 1205, 8, 1, 0x0000123456789A80,
     [](const GbaIo& io, size_t) -> uint64_t { return io.irq_line_fall; }},
    {"irq_line", 1213, 1, 1, 1, [](const GbaIo& io, size_t) -> uint64_t { return io.irq_line; }},
    // Form 4 appends the timer interrupt flags raised in the current cycle
    // (only timer bits, 0x0078) to the 1214 bytes of form 3.
    {"timer_irq_cycle", 1214, 8, 1, 0x0000123456789ABC,
     [](const GbaIo& io, size_t) -> uint64_t { return io.timer_irq_cycle; }},
    {"timer_irq_fresh", 1222, 2, 1, 0x0028,
     [](const GbaIo& io, size_t) -> uint64_t { return io.timer_irq_fresh; }},
    // Form 5 appends the sound FIFO transfers waiting for the bus (request
    // cycle plus one, at most one past the device clock's) to the 1224 bytes
    // of form 4.
    {"dma_fifo_wait", 1224, 8, 2, 0x0000123456789A40,
     [](const GbaIo& io, size_t i) -> uint64_t { return io.dma_fifo_wait[i]; }},
    // Form 6 appends the transfers put off to the next instruction's end
    // (request cycle plus one, and their channels) to the 1240 bytes of form 5.
    {"dma_deferred_at", 1240, 8, 1, 0x0000123456789AB0,
     [](const GbaIo& io, size_t) -> uint64_t { return io.dma_deferred_at; }},
    {"dma_deferred", 1248, 1, 1, 0x05,
     [](const GbaIo& io, size_t) -> uint64_t { return io.dma_deferred; }},
};

constexpr size_t kFormOneBytes = 1169;
constexpr size_t kFormTwoBytes = 1185;
constexpr size_t kFormThreeBytes = 1214;
constexpr size_t kFormFourBytes = 1224;
constexpr size_t kFormFiveBytes = 1240;
constexpr size_t kFormSixBytes = 1249;

std::vector<uint8_t> hand_built_payload(size_t bytes = kFormSixBytes) {
    std::vector<uint8_t> blob(bytes, 0);
    for (size_t i = 0; i < 1024; ++i) blob[i] = static_cast<uint8_t>(i * 7 + 3);
    blob[1024] = 1;  // halted
    for (const LayoutField& f : kLayout) {
        if (f.offset >= bytes) continue;
        for (size_t i = 0; i < f.count; ++i) {
            const uint64_t v = f.first + i;
            for (size_t b = 0; b < f.width; ++b) {
                blob[f.offset + i * f.width + b] = static_cast<uint8_t>(v >> (8 * b));
            }
        }
    }
    return blob;
}

TEST(IoState, StoredLayoutPutsEveryFieldAtItsOffset) {
    EXPECT_EQ(GbaIo::kStateSize, kFormSixBytes);
    EXPECT_EQ(GbaIo::kFirstFormStateSize, kFormOneBytes);
    const std::vector<uint8_t> blob = hand_built_payload();
    GbaIo io;
    SnapshotReader r(blob);
    ASSERT_TRUE(io.load_state(r));
    EXPECT_EQ(r.remaining(), 0u);
    for (size_t i = 0; i < 1024; ++i) {
        ASSERT_EQ(io.regs[i], blob[i]) << "regs[" << i << "]";
    }
    EXPECT_EQ(io.halted, 1);
    for (const LayoutField& f : kLayout) {
        SCOPED_TRACE(f.what);
        for (size_t i = 0; i < f.count; ++i) EXPECT_EQ(f.get(io, i), f.first + i) << i;
    }
    SnapshotWriter again;
    io.save_state(again);
    EXPECT_EQ(again, blob);
}

// Savestates written before the latches were kept hold form 1: it loads
// with every field at its offset and the latches as after power-on, and is
// saved again as the newest form.
TEST(IoState, FirstFormLoadsWithTheLatchesClear) {
    const std::vector<uint8_t> blob = hand_built_payload(kFormOneBytes);
    GbaIo io;
    for (uint32_t& latch : io.dma_latch) latch = 0x5A5A5A5A;
    ASSERT_TRUE(GbaIo::check_state(SnapshotReader(blob)));
    SnapshotReader r(blob);
    ASSERT_TRUE(io.load_state(r));
    EXPECT_EQ(r.remaining(), 0u);
    for (const LayoutField& f : kLayout) {
        if (f.offset >= kFormOneBytes) continue;
        SCOPED_TRACE(f.what);
        for (size_t i = 0; i < f.count; ++i) EXPECT_EQ(f.get(io, i), f.first + i) << i;
    }
    for (uint32_t latch : io.dma_latch) EXPECT_EQ(latch, 0u);
    SnapshotWriter again;
    io.save_state(again);
    ASSERT_EQ(again.size(), kFormSixBytes);
    EXPECT_TRUE(std::equal(blob.begin(), blob.end(), again.begin()));
    EXPECT_TRUE(std::all_of(again.begin() + kFormOneBytes, again.begin() + kFormTwoBytes,
                            [](uint8_t b) { return b == 0; }));
}

// Savestates of form 2 have no start waits and no line history: the waits
// load as 0 and the line as the loaded registers give it, standing since
// cycle 0, so a request pending in them is sampled at once and a line the
// machine held before the load is not kept.
TEST(IoState, SecondFormLoadsTheLineFromItsRegisters) {
    struct Case {
        const char* what;
        uint16_t ie, iflags, ime;
        uint8_t line;
    };
    const Case cases[] = {
        {"pending", 0x0001, 0x0001, 1, 1},
        {"masked by IME", 0x0001, 0x0001, 0, 0},
        {"not enabled", 0x0002, 0x0001, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> blob = hand_built_payload(kFormTwoBytes);
        auto put16 = [&blob](size_t at, uint16_t v) {
            blob[at] = static_cast<uint8_t>(v);
            blob[at + 1] = static_cast<uint8_t>(v >> 8);
        };
        put16(0x200, c.ie);
        put16(0x202, c.iflags);
        put16(0x208, c.ime);
        GbaIo io;
        io.timer_start_wait[1] = 2;
        io.device_cycles = 5000;
        io.irq_line = static_cast<uint8_t>(1 - c.line);
        io.irq_line_rise = 4000;
        io.irq_line_fall = 4990;
        SnapshotReader r(blob);
        ASSERT_TRUE(io.load_state(r));
        EXPECT_EQ(io.timer_start_wait[1], 0);
        EXPECT_EQ(io.device_cycles, 0u);
        EXPECT_EQ(io.irq_line, c.line);
        EXPECT_EQ(io.irq_line_rise, 0u);
        EXPECT_EQ(io.irq_line_fall, 0u);
        EXPECT_EQ(io.irq_line_at(0), c.line != 0);
        EXPECT_EQ(io.irq_line_at(1000), c.line != 0);
    }
}

// A start wait longer than the timers' start delay cannot come from a
// started timer.
TEST(IoState, RefusesAStartWaitAboveTheDelay) {
    std::vector<uint8_t> blob = hand_built_payload();
    blob[1185 + 3] = GbaIo::kTimerStartDelay;
    EXPECT_TRUE(GbaIo::check_state(SnapshotReader(blob)));
    blob[1185 + 3] = GbaIo::kTimerStartDelay + 1;
    EXPECT_FALSE(GbaIo::check_state(SnapshotReader(blob)));
}

// Savestates of form 3 hold no fresh timer flags: every IF bit they hold
// reads as set at once. A fresh-flag field with other than timer bits cannot
// come from an overflow.
TEST(IoState, ThirdFormLoadsWithNoFreshTimerFlagsAndOtherBitsAreRefused) {
    std::vector<uint8_t> blob = hand_built_payload(kFormThreeBytes);
    GbaIo io;
    io.timer_irq_cycle = 77;
    io.timer_irq_fresh = 0x0008;
    SnapshotReader r(blob);
    ASSERT_TRUE(io.load_state(r));
    EXPECT_EQ(io.timer_irq_fresh, 0u);
    EXPECT_EQ(io.timer_irq_cycle, 0u);
    EXPECT_EQ(io.visible_interrupt_flags(), io.interrupt_flags());

    std::vector<uint8_t> newest = hand_built_payload();
    EXPECT_TRUE(GbaIo::check_state(SnapshotReader(newest)));
    newest[1222] = 0x79;  // a VBlank bit beside the timers'
    EXPECT_FALSE(GbaIo::check_state(SnapshotReader(newest)));
    newest[1222] = 0x78;
    newest[1223] = 0x01;
    EXPECT_FALSE(GbaIo::check_state(SnapshotReader(newest)));
}

// Savestates of form 4 hold no sound FIFO transfer waiting for the bus;
// a wait whose request lies after the loaded device clock cannot come from
// it and is dropped, one at the clock's own cycle is kept.
TEST(IoState, FourthFormLoadsWithNoWaitingFifoTransferAndAFutureRequestIsDropped) {
    GbaIo io;
    io.dma_fifo_wait[0] = 99;
    const std::vector<uint8_t> form_four = hand_built_payload(kFormFourBytes);
    SnapshotReader r(form_four);
    ASSERT_TRUE(io.load_state(r));
    EXPECT_EQ(io.dma_fifo_wait[0], 0u);
    EXPECT_EQ(io.dma_fifo_wait[1], 0u);

    std::vector<uint8_t> blob = hand_built_payload();
    const uint64_t clock = 0x0000123456789ABC;  // the payload's device_cycles
    auto put64 = [&blob](size_t at, uint64_t v) {
        for (size_t b = 0; b < 8; ++b) blob[at + b] = static_cast<uint8_t>(v >> (8 * b));
    };
    put64(1224, clock + 1);  // requested at the clock's cycle
    put64(1232, clock + 2);  // requested one cycle after it
    SnapshotReader later(blob);
    ASSERT_TRUE(io.load_state(later));
    EXPECT_EQ(io.dma_fifo_wait[0], clock + 1);
    EXPECT_EQ(io.dma_fifo_wait[1], 0u);
}

// Savestates of form 5 hold no transfer put off to the next instruction's
// end; a put-off request after the loaded device clock cannot come from it
// and is dropped, one at the clock's own cycle is kept (as loaded by a lone
// I/O block, which has no bus to arm it on).
TEST(IoState, FifthFormLoadsWithNothingPutOffAndAFutureRequestIsDropped) {
    GbaIo io;
    io.dma_deferred = 1;
    io.dma_deferred_at = 99;
    const std::vector<uint8_t> form_five = hand_built_payload(kFormFiveBytes);
    SnapshotReader r(form_five);
    ASSERT_TRUE(io.load_state(r));
    EXPECT_EQ(io.dma_deferred, 0u);
    EXPECT_EQ(io.dma_deferred_at, 0u);

    const uint64_t clock = 0x0000123456789ABC;  // the payload's device_cycles
    const struct {
        const char* what;
        uint64_t at;
        uint8_t channels;
    } cases[] = {
        {"at_the_clock", clock + 1, 0x05},
        {"after_the_clock", clock + 2, 0},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> blob = hand_built_payload();
        for (size_t b = 0; b < 8; ++b) blob[1240 + b] = static_cast<uint8_t>(c.at >> (8 * b));
        SnapshotReader later(blob);
        ASSERT_TRUE(io.load_state(later)) << c.what;
        EXPECT_EQ(io.dma_deferred, c.channels) << c.what;
        EXPECT_EQ(io.dma_deferred_at, c.channels != 0 ? c.at : 0u) << c.what;
    }
}

// Only the forms' lengths are payloads: anything between or around them
// is refused.
TEST(IoState, RefusesLengthsOfNeitherForm) {
    for (const size_t bytes :
         {kFormOneBytes - 1, kFormOneBytes + 1, kFormTwoBytes - 1, kFormTwoBytes + 1,
          kFormThreeBytes - 1, kFormThreeBytes + 1, kFormFourBytes - 1, kFormFourBytes + 1,
          kFormFiveBytes - 1, kFormFiveBytes + 1, kFormSixBytes - 1, kFormSixBytes + 1}) {
        const std::vector<uint8_t> blob(bytes, 0);
        EXPECT_FALSE(GbaIo::check_state(SnapshotReader(blob))) << bytes;
    }
}

TEST(IoState, AnyNonzeroHaltedByteLoadsAsHalted) {
    std::vector<uint8_t> blob = hand_built_payload();
    blob[1024] = 0x80;
    GbaIo io;
    SnapshotReader r(blob);
    ASSERT_TRUE(io.load_state(r));
    EXPECT_EQ(io.halted, 1);
    SnapshotWriter again;
    io.save_state(again);
    blob[1024] = 1;
    EXPECT_EQ(again, blob);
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

    // The last remainder, timer_accum[3] at offset 1133, is checked as well.
    SnapshotWriter bad_last = good;
    bad_last[1134] = 0x04;
    SnapshotReader bad_last_reader(bad_last);
    EXPECT_FALSE(b.load_state(bad_last_reader));
    EXPECT_TRUE(unchanged());

    // A reader that has already failed is refused even with the right size.
    SnapshotReader failed(good);
    failed.ok = false;
    EXPECT_FALSE(GbaIo::check_state(failed));
    EXPECT_FALSE(b.load_state(failed));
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
