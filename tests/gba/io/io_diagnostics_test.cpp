/*
 * Runs GbaIo with its two diagnostics switched on: warnings on stderr for unhandled accesses, and
 * a log of register writes. Both depend on environment variables, which a static initialiser sets
 * ahead of the tests. The log is reached through free functions and numbered by a running total,
 * so its test works from the total it finds at the start.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "gba/io/gba_io.h"
#include "gba/io/mmio_capture.h"

namespace {

// Runs before any test reads the switches.
const bool kSwitchesOn = [] {
    setenv("GBAOSTREL_VERBOSE_IO_WARNINGS", "1", 1);
    setenv("GBAOSTREL_MMIO_CAP", "1", 1);
    return true;
}();

// Counts occurrences of needle, which equals lines as long as the text appears once in a line.
size_t count_lines(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
        ++n;
    }
    return n;
}

TEST(IoWarnings, EachAccessOnceThenSuppressedAfterSixtyFour) {
    ASSERT_TRUE(kSwitchesOn);
    gba::GbaIo io;
    uint32_t pc = 0x08000123;
    io.guest_pc = &pc;
    testing::internal::CaptureStderr();
    // 70 different addresses: the first 64 get a line of their own, the 65th brings the one
    // suppression notice, and the rest are silent.
    for (uint32_t i = 0; i < 70; ++i) {
        io.read8(0x400 + i);
    }
    // Repeated addresses add no text but still count, which makes unhandled_count 70 + 2 = 72.
    io.read8(0x400);
    io.read8(0x401);
    const std::string text = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count_lines(text, "[gba:io] unhandled R1 @ 0x"), 64u);
    EXPECT_EQ(count_lines(text, "further unhandled-I/O warnings suppressed"), 1u);
    EXPECT_NE(text.find("[gba:io] unhandled R1 @ 0x04000400 = 0x0 pc=0x08000123 cycles=0\n"),
              std::string::npos);
    EXPECT_EQ(io.unhandled_count, 72u);
}

TEST(MmioCapture, RecordsRegisterWritesInOrder) {
    gba::GbaIo io;
    uint64_t clock = 500;
    // The source is a pointer to a local, so it must be reset to null before this test returns.
    gba::set_io_cycle_source(&clock);
    const uint64_t first = mmio_capture_total();
    io.write16(0x200, 0x0001, true);
    clock = 510;
    // A word write is one entry of size 4, not two halfwords.
    io.write32(0x100, 0x00800000);
    io.write8(0x301, 0);
    io.write16(0x204, 1, false);  // not asked to capture
    gba::set_io_cycle_source(nullptr);

    ASSERT_EQ(mmio_capture_total(), first + 3);
    std::vector<MmioCaptureEntry> entries(8);
    uint64_t got_first = 0;
    // Asks for eight entries and gets the three that exist.
    ASSERT_EQ(mmio_capture_read(first, entries.size(), entries.data(), &got_first), 3u);
    EXPECT_EQ(got_first, first);
    EXPECT_EQ(entries[0].address, 0x04000200u);
    EXPECT_EQ(entries[0].cycle, 500u);
    EXPECT_EQ(entries[0].size, 2u);
    EXPECT_EQ(entries[1].address, 0x04000100u);
    EXPECT_EQ(entries[1].value, 0x00800000u);
    EXPECT_EQ(entries[1].size, 4u);
    EXPECT_EQ(entries[1].cycle, 510u);
    EXPECT_EQ(entries[2].size, 1u);
    // Reading from the end of the log is no error: it gives no entries and reports the position
    // asked for.
    EXPECT_EQ(mmio_capture_read(first + 3, 8, entries.data(), &got_first), 0u);
    EXPECT_EQ(got_first, first + 3);
    EXPECT_EQ(mmio_capture_oldest(), 0u);
}

}  // namespace
