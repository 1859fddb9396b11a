// The memory-write trace (address window, first pass silent, a byte changed
// and changed back gives no line) and the frame-phase ring (its durations
// and the dump of the newest 16,384 records).
#include "runtime/session/frame_traces.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "gba/bus/gba_bus.h"
#include "temp_dir.h"

namespace gbaostrel {
namespace {

// A missing file gives an empty list, and the newline at the end of the last line adds no empty
// entry.
std::vector<std::string> read_lines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(WramTrace, IwramWindowTracesIwramOnlyAndNotOnTheFirstPass) {
    TempDir dir;
    auto bus = std::make_unique<gba::GbaBus>();
    WramTrace trace;
    // Both ends of the window are inclusive, so the last byte, 0x03007FFF, is traced as well.
    wram_trace_open(trace, *bus, dir.file("trace.jsonl"), 0x03000000, 0x03007FFF);
    ASSERT_EQ(trace.regions.size(), 1u);
    EXPECT_EQ(trace.regions[0].base, 0x03000000u);

    bus->iwram[0x10] = 0x55;  // first pass: only the shadows fill
    bus->ewram[0] = 0x11;
    wram_trace_diff(trace);
    bus->iwram[0x10] = 0x66;
    bus->iwram[0x7FFF] = 0x01;
    bus->iwram[0x20] = 0x09;
    // The second pass compares with the shadows of the first, hence old 0x55 for offset 0x10. Its
    // lines carry "f":1, as passes count from 0, and come in address order although 0x7FFF was
    // written before 0x20.
    wram_trace_diff(trace);
    bus->iwram[0x30] = 0x01;  // changed and changed back between two passes
    bus->iwram[0x30] = 0x00;
    wram_trace_diff(trace);
    // The trace is still open, so its lines may sit in the stdio buffer until they are flushed.
    std::fflush(trace.out);
    const std::vector<std::string> lines = read_lines(dir.file("trace.jsonl"));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "{\"f\":1,\"adr\":\"0x03000010\",\"old\":\"0x55\",\"val\":\"0x66\"}");
    EXPECT_EQ(lines[1], "{\"f\":1,\"adr\":\"0x03000020\",\"old\":\"0x00\",\"val\":\"0x09\"}");
    EXPECT_EQ(lines[2], "{\"f\":1,\"adr\":\"0x03007fff\",\"old\":\"0x00\",\"val\":\"0x01\"}");
}

TEST(WramTrace, WindowChoosesTheAreas) {
    TempDir dir;
    auto bus = std::make_unique<gba::GbaBus>();
    struct Case {
        uint32_t lo, hi;
        size_t regions;
    };
    // An area counts as soon as the window touches one byte of it. 0x0203FFFF to 0x03000000 holds
    // the last byte of EWRAM and the first of IWRAM, so two areas; from 0x08000000 up there is
    // only cartridge space, so none.
    const Case cases[] = {{0, 0xFFFFFFFF, 6},
                          {0x0203FFFF, 0x03000000, 2},
                          {0x06000000, 0x06000000, 1},
                          {0x08000000, 0xFFFFFFFF, 0},
                          {0x03000100, 0x03000000, 1}};  // lo above hi: area kept, no line
    for (const Case& c : cases) {
        WramTrace trace;
        wram_trace_open(trace, *bus, dir.file("t.jsonl"), c.lo, c.hi);
        EXPECT_EQ(trace.regions.size(), c.regions) << std::hex << c.lo << "-" << c.hi;
    }
}

TEST(FramePhase, DurationsAndTheDumpOfTheNewestRecords) {
    TempDir dir;
    auto ring = std::make_unique<FramePhaseRing>();
    ring->path = dir.file("phase.csv");
    uint64_t t = 1000000;
    for (uint64_t frame = 0; frame < 20000; ++frame) {
        // Stamps are in nanoseconds and neighbours give the durations: 0, 3, 1, 5 and 1
        // microseconds. Guest time runs from the last stamp of one frame to the first of the next:
        // 16000000 - 10000 ns = 15990 us.
        const uint64_t stamps[6] = {t, t, t + 3000, t + 4000, t + 9000, t + 10000};
        record_frame_phase(*ring, frame, stamps);
        t += 16000000;
    }
    EXPECT_EQ(ring->records[0].render_us, 0u);  // equal stamps
    testing::internal::CaptureStderr();
    dump_frame_phase(*ring);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[frame-phase] dumped 16384 frames -> "), std::string::npos) << err;
    const std::vector<std::string> lines = read_lines(ring->path);
    ASSERT_EQ(lines.size(), 16385u);
    EXPECT_EQ(lines[0], "frame,guest_us,render_us,present_us,audio_us,pump_us,pacer_us,compile_us");
    // Of 20000 records the newest 16384 remain, so the oldest one dumped is frame 20000 - 16384 =
    // 3616.
    EXPECT_EQ(lines[1], "3616,15990,0,3,1,5,1,0");
    EXPECT_EQ(lines.back(), "19999,15990,0,3,1,5,1,0");
}

TEST(FramePhase, FirstRecordHasNoGuestTimeAndAnEmptyRingDumpsNothing) {
    TempDir dir;
    auto ring = std::make_unique<FramePhaseRing>();
    ring->path = dir.file("phase.csv");
    dump_frame_phase(*ring);
    EXPECT_FALSE(std::ifstream(ring->path).good());
    // The second stamp lies before the first on purpose: an unsigned subtraction would wrap to a
    // huge duration, and the expected value is 0. The third minus the second is 200000 ns, so 200
    // us.
    const uint64_t stamps[6] = {500000, 400000, 600000, 600000, 700000, 800000};
    record_frame_phase(*ring, 7, stamps);
    // Guest time needs the end of a previous frame, which the first record doesn't have.
    EXPECT_EQ(ring->records[0].guest_us, 0u);
    EXPECT_EQ(ring->records[0].render_us, 0u);  // later stamp before the earlier one
    EXPECT_EQ(ring->records[0].present_us, 200u);
    EXPECT_EQ(ring->records[0].audio_us, 0u);  // equal stamps
    EXPECT_EQ(ring->records[0].pump_us, 100u);
}

}  // namespace
}  // namespace gbaostrel
