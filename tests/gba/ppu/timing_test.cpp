/*
 * Checks how the PPU's clock turns elapsed cycles into a line, a dot, leftover cycles and event
 * flags. Table cases place a PPU at a chosen position, advance it once and compare its whole
 * state, while other tests step it from event to event or through a frame in one call. The
 * arithmetic throughout is 4 cycles a dot, 308 dots a line and 228 lines a frame. A last test
 * covers which affine reference writes are noted.
 */
#include <gtest/gtest.h>

#include <ostream>

#include "gba/ppu/gba_ppu.h"

namespace gba {
namespace {

// The start position, the input of one advance call, then the expected flags and position. A
// remainder is the 0 to 3 cycles that do not yet make a dot.
struct TimingCase {
    const char* name;
    uint32_t line, dot, remainder;
    uint32_t cycles;
    uint16_t compare;
    uint32_t events;
    uint32_t line_after, dot_after, remainder_after;
    uint64_t frames_after;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const TimingCase& c, std::ostream* os) { *os << c.name; }

class TimingEvents : public ::testing::TestWithParam<TimingCase> {};

TEST_P(TimingEvents, AdvanceReportsEventsAndPosition) {
    const TimingCase& c = GetParam();
    GbaPpu ppu;
    ppu.line = c.line;
    // vcount mirrors line, so both must start equal for the checks after the advance to hold.
    ppu.vcount = static_cast<uint16_t>(c.line);
    ppu.dot = c.dot;
    ppu.cycle_remainder = c.remainder;
    EXPECT_EQ(ppu.advance(c.cycles, c.compare), c.events);
    EXPECT_EQ(ppu.line, c.line_after);
    EXPECT_EQ(ppu.vcount, c.line_after);
    EXPECT_EQ(ppu.dot, c.dot_after);
    EXPECT_EQ(ppu.cycle_remainder, c.remainder_after);
    EXPECT_EQ(ppu.frame_count, c.frames_after);
}

constexpr uint32_t kV = GbaPpu::kEventVBlank, kH = GbaPpu::kEventHBlank,
                   kM = GbaPpu::kEventVCountMatch, kW = GbaPpu::kEventFrameWrap;

// H-blank is reported on reaching dot 252 (252 * 4 = 1008 cycles), and the other events on
// entering a line. A compare value above 227, such as 228 or 0xFFFF, matches no line.
INSTANTIATE_TEST_SUITE_P(
    Table, TimingEvents,
    ::testing::Values(
        TimingCase{"below_one_dot", 0, 0, 0, 3, 0xFFFF, 0, 0, 0, 3, 0},
        TimingCase{"remainder_completes_dot", 0, 0, 3, 1, 0xFFFF, 0, 0, 1, 0, 0},
        TimingCase{"hblank_at_252", 0, 0, 0, 1008, 0xFFFF, kH, 0, 252, 0, 0},
        TimingCase{"just_before_hblank", 0, 0, 0, 1007, 0xFFFF, 0, 0, 251, 3, 0},
        TimingCase{"vblank_and_match", 159, 307, 0, 4, 160, kV | kM, 160, 0, 0, 0},
        TimingCase{"vblank_without_match", 159, 307, 0, 4, 0xFFFF, kV, 160, 0, 0, 0},
        TimingCase{"wrap_and_match_line0", 227, 307, 0, 4, 0, kW | kM, 0, 0, 0, 1},
        TimingCase{"line_change_no_event", 10, 307, 0, 4, 5, 0, 11, 0, 0, 0},
        TimingCase{"match_on_plain_line", 10, 307, 0, 4, 11, kM, 11, 0, 0, 0},
        TimingCase{"compare_above_227_never", 226, 307, 0, 1232 + 4, 228, kW | kH, 0, 0, 0, 1},
        TimingCase{"dot_inside_hblank_no_repeat", 5, 252, 0, 40, 0xFFFF, 0, 5, 262, 0, 0},
        TimingCase{"whole_line_from_start", 7, 0, 0, 1232, 8, kH | kM, 8, 0, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Timing, CyclesToNextEvent) {
    struct Case {
        uint32_t dot, remainder, expected;
    } cases[] = {
        {0, 0, 1008}, {252, 0, 224}, {251, 3, 1},   {251, 0, 4},
        {307, 0, 4},  {307, 3, 1},   {100, 2, 606},
    };
    // The next event is dot 252 or, from there on, the line's end: dot 100 with remainder 2 gives
    // (252 - 100) * 4 - 2 = 606, and dot 252 gives (308 - 252) * 4 = 224.
    for (const Case& c : cases) {
        GbaPpu ppu;
        ppu.dot = c.dot;
        ppu.cycle_remainder = c.remainder;
        EXPECT_EQ(ppu.cycles_to_next_event(), c.expected)
            << "dot " << c.dot << " rem " << c.remainder;
    }
}

// Driving the PPU the way the scheduler does (steps no longer than the next
// event) gives each event exactly once per line or frame.
TEST(Timing, OneFrameOfSchedulerSteps) {
    GbaPpu ppu;
    uint32_t hblanks = 0, vblanks = 0, wraps = 0, matches = 0;
    uint64_t cycles = 0;
    while (ppu.frame_count == 0) {
        const uint32_t step = ppu.cycles_to_next_event();
        const uint32_t ev = ppu.advance(step, 100);
        cycles += step;
        // Each kind of event has its flag in a byte of its own, so a shift and a mask add 0 or 1
        // to its count.
        hblanks += (ev >> 8) & 1;
        vblanks += ev & 1;
        matches += (ev >> 16) & 1;
        wraps += (ev >> 24) & 1;
    }
    EXPECT_EQ(cycles, GbaPpu::kCyclesPerFrame);
    EXPECT_EQ(GbaPpu::kCyclesPerFrame, 280896u);
    EXPECT_EQ(hblanks, 228u);
    EXPECT_EQ(vblanks, 1u);
    EXPECT_EQ(matches, 1u);
    EXPECT_EQ(wraps, 1u);
    EXPECT_EQ(ppu.line, 0u);
    EXPECT_EQ(ppu.dot, 0u);
}

TEST(Timing, LargeAdvanceCombinesEvents) {
    GbaPpu ppu;
    const uint32_t ev = ppu.advance(GbaPpu::kCyclesPerFrame + 2, 3);
    // Flags are merged over the whole call, so 228 H-blanks leave a single bit; the 2 extra cycles
    // stay in the remainder.
    EXPECT_EQ(ev, kV | kH | kM | kW);
    EXPECT_EQ(ppu.frame_count, 1u);
    EXPECT_EQ(ppu.line, 0u);
    EXPECT_EQ(ppu.cycle_remainder, 2u);
}

TEST(Timing, AffineWriteNotesOnlyBackgrounds2And3) {
    GbaPpu ppu;
    ppu.note_affine_reference_write(1, false);
    ppu.note_affine_reference_write(4, true);
    // Summing all four flags shows that neither call marked either background.
    EXPECT_EQ(ppu.bg2_ref.x_written + ppu.bg2_ref.y_written + ppu.bg3_ref.x_written +
                  ppu.bg3_ref.y_written,
              0);
    // The second argument selects the coordinate: true marks y, false marks x.
    ppu.note_affine_reference_write(2, true);
    ppu.note_affine_reference_write(3, false);
    EXPECT_EQ(ppu.bg2_ref.y_written, 1);
    EXPECT_EQ(ppu.bg2_ref.x_written, 0);
    EXPECT_EQ(ppu.bg3_ref.x_written, 1);
    EXPECT_EQ(ppu.bg3_ref.y_written, 0);
}

}  // namespace
}  // namespace gba
