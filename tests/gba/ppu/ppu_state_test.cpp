// The PPU0 savestate section: save-load-save equality, margins, and refusal
// of payloads that are short, long or out of range.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>

#include "gba/ppu/affine_descriptors.h"
#include "gba/ppu/gba_ppu.h"
#include "video_fixture.h"

namespace gba::test {
namespace {

// A PPU mid-frame with a presented picture of a gradient backdrop per line.
void run_some_frames(GbaPpu& ppu) {
    VideoState s;
    // The colours run from 0 to 159 * 97 = 15423, below 0x8000, so each line has its own 15-bit
    // colour and a picture shifted by a row is noticed.
    for (uint32_t y = 0; y < 160; ++y) {
        s.bg_colour(0, static_cast<uint16_t>(y * 97));
        ppu.render_line(y, 0, s.regs.data(), s.vram.data(), s.oam.data(), s.palette.data());
    }
    ppu.end_frame();
    // Leaves the timing fields away from zero: at 4 cycles a dot and 308 dots a line, 123457
    // cycles from zero are 100 lines, 64 dots and 1 cycle over.
    ppu.advance(123457, 0);
}

std::vector<uint8_t> saved(const GbaPpu& ppu) {
    SnapshotWriter w;
    ppu.save_state(w);
    return w;
}

TEST(PpuState, SaveLoadSaveIsEqual) {
    GbaPpu a;
    run_some_frames(a);
    const std::vector<uint8_t> first = saved(a);
    ASSERT_EQ(first.size(), GbaPpu::kStatePayloadBytes);
    // 23 bytes of timing and flags, then 240 * 160 * 3 = 115200 bytes of picture.
    ASSERT_EQ(first.size(), 115223u);

    GbaPpu b;
    SnapshotReader r(first);
    EXPECT_TRUE(b.load_state(r));
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.remaining(), 0u);
    // Saving again compares the whole payload, so a field that is written but not read back fails
    // here even if no line below names it.
    EXPECT_EQ(saved(b), first);
    EXPECT_EQ(b.line, a.line);
    EXPECT_EQ(b.dot, a.dot);
    EXPECT_EQ(b.cycle_remainder, a.cycle_remainder);
    EXPECT_EQ(b.frame_count, a.frame_count);
    EXPECT_TRUE(b.frame_ready());
    EXPECT_EQ(std::memcmp(b.presented_frame(), a.presented_frame(), 115200), 0);
    // The payload holds one picture, and loading puts it in both the frame buffer and the
    // presented frame.
    EXPECT_EQ(std::memcmp(b.frame_buffer(), a.presented_frame(), 115200), 0);
}

TEST(PpuState, LayoutIsLittleEndianInTableOrder) {
    GbaPpu a;
    a.line = 0x11;
    a.vcount = 0x11;
    a.dot = 0x0102;
    a.cycle_remainder = 3;
    a.frame_count = 0x0A0B0C0D0E0F1011ull;
    const std::vector<uint8_t> p = saved(a);
    // Line at 0, dot at 4 and cycle remainder at 8 take four bytes each, vcount at 12 takes two,
    // frame count at 14 takes eight, and the frame-ready flag is byte 22. The dot 0x0102 is
    // therefore stored as 02 01. The offsets in the table of bad payloads rely on this layout.
    const uint8_t head[23] = {0x11, 0, 0,    0,    0x02, 0x01, 0,    0,    3,    0,    0, 0,
                              0x11, 0, 0x11, 0x10, 0x0F, 0x0E, 0x0D, 0x0C, 0x0B, 0x0A, 0};
    EXPECT_EQ(std::memcmp(p.data(), head, 23), 0);
}

TEST(PpuState, LoadClearsReferencesAndDescriptors) {
    GbaPpu a;
    run_some_frames(a);
    const std::vector<uint8_t> bytes = saved(a);
    GbaPpu b;
    // Neither the reference points nor the surface pointer is in the payload, so they are set to
    // non-zero values first to show that loading clears them.
    b.bg2_ref.x_latched = 1;
    b.bg3_ref.internal_y = 77;
    static const uint16_t surface[240 * 160] = {};
    set_hle_affine_surface(surface);
    SnapshotReader r(bytes);
    ASSERT_TRUE(b.load_state(r));
    EXPECT_EQ(b.bg2_ref.x_latched, 0);
    EXPECT_EQ(b.bg3_ref.internal_y, 0);
    EXPECT_EQ(hle_affine_surface(), nullptr);
}

// The sprite unit's work is kept for the rest of a line's reads, but a
// loaded state or a reset takes it from OAM afresh: a kept value would belong
// to the timeline the machine left.
TEST(PpuState, LoadAndResetForgetTheSpriteUnitsWork) {
    uint8_t oam[1024] = {};
    for (uint32_t i = 0; i < 128; ++i) oam[i * 8 + 1] = 0x02;  // every entry hidden
    GbaPpu a;
    run_some_frames(a);
    const std::vector<uint8_t> bytes = saved(a);
    // Kept apart because reset clears the counter. Each call below asks for the same frame and
    // line, so a changed answer can only come from dropping the kept value.
    const uint64_t frame = a.frame_count;
    const uint32_t scan = 128 * 2;  // the OAM entries alone
    EXPECT_EQ(a.sprite_line_work(oam, frame, 10), scan);
    oam[1] = 0;  // entry 0: an 8x8 sprite at Y 0
    oam[0] = 10;  // moved to Y 10
    EXPECT_EQ(a.sprite_line_work(oam, frame, 10), scan);
    SnapshotReader r(bytes);
    ASSERT_TRUE(a.load_state(r));
    // Recounted after the load: 256 for the entries plus 9 for the one 8x8 sprite, 265 in all.
    EXPECT_EQ(a.sprite_line_work(oam, frame, 10), scan + 1 + 8);
    // Hidden again before the reset, so a kept 265 would differ from the fresh 256.
    oam[1] = 0x02;
    a.reset();
    EXPECT_EQ(a.sprite_line_work(oam, frame, 10), scan);
}

// Overwrites one payload field, low byte first: width 4 with value 228 gives E4 00 00 00. The
// offset plus width must lie inside the payload, since apply does not check it.
struct FieldWrite {
    size_t offset;
    unsigned width;  // 0: no write
    uint32_t value;
};

// Describes one damaged payload: a new length, or up to two field writes. Two are needed because
// line and vcount must agree, so testing the range of one means changing both.
struct BadPayload {
    const char* name;
    size_t new_size;  // 0: keep the size
    FieldWrite first;
    FieldWrite second;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const BadPayload& c, std::ostream* os) { *os << c.name; }

void apply(std::vector<uint8_t>& bytes, const FieldWrite& w) {
    for (unsigned i = 0; i < w.width; ++i)
        bytes[w.offset + i] = static_cast<uint8_t>(w.value >> (8 * i));
}

class PpuStateRejects : public ::testing::TestWithParam<BadPayload> {};

// Damages a good payload in one way and checks that the load is refused without touching the
// target: not its saved fields, nor the reference point and surface that the payload does not
// carry.
TEST_P(PpuStateRejects, LeavesEverythingAsItWas) {
    const BadPayload& c = GetParam();
    GbaPpu source;
    run_some_frames(source);
    std::vector<uint8_t> bytes = saved(source);
    // A size of 0 keeps the length only when there is a field to write. The empty case has none
    // and is really cut to nothing. Growth is filled with zeros.
    if (c.new_size != 0 || c.first.width == 0) bytes.resize(c.new_size, 0);
    apply(bytes, c.first);
    apply(bytes, c.second);

    GbaPpu target;
    run_some_frames(target);
    // Moves the target's timing on from the source's, so a load that wrote some fields before
    // refusing would change the bytes compared below.
    target.advance(4 * 1000, 0);
    target.bg2_ref.internal_x = 1234;
    static const uint16_t surface[240 * 160] = {};
    set_hle_affine_surface(surface);
    const std::vector<uint8_t> before = saved(target);

    SnapshotReader r(bytes);
    EXPECT_FALSE(target.load_state(r));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(saved(target), before);
    EXPECT_EQ(target.bg2_ref.internal_x, 1234);
    EXPECT_EQ(hle_affine_surface(), surface);
    // The refused load left the global pointer set, so it is cleared here to keep it from reaching
    // later tests.
    set_hle_affine_surface(nullptr);
}

constexpr FieldWrite kNone{0, 0, 0};

INSTANTIATE_TEST_SUITE_P(
    Table, PpuStateRejects,
    ::testing::Values(BadPayload{"empty", 0, kNone, kNone},
                      BadPayload{"timing_only_22_bytes", 22, kNone, kNone},
                      BadPayload{"picture_cut_short", 115222, kNone, kNone},
                      BadPayload{"one_byte_too_many", 115224, kNone, kNone},
                      BadPayload{"line_228", 0, {0, 4, 228}, {12, 2, 228}},
                      BadPayload{"line_huge", 0, {0, 4, 0x01000005}, {12, 2, 5}},
                      BadPayload{"dot_308", 0, {4, 4, 308}, kNone},
                      BadPayload{"remainder_4", 0, {8, 4, 4}, kNone},
                      BadPayload{"vcount_differs_from_line", 0, {0, 4, 10}, {12, 2, 11}},
                      BadPayload{"frame_ready_2", 0, {22, 1, 2}, kNone}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PpuState, WrittenWithMarginsReadWithout) {
    ViewSettingsGuard guard;
    GbaPpu a;
    a.set_view_margins(40, 40, 0, 0);
    VideoState s;
    s.bg_colour(0, 0x001F);
    for (uint32_t y = 0; y < 160; ++y) {
        a.render_line(y, 0, s.regs.data(), s.vram.data(), s.oam.data(), s.palette.data());
    }
    a.end_frame();
    const std::vector<uint8_t> bytes = saved(a);
    GbaPpu b;
    SnapshotReader r(bytes);
    ASSERT_TRUE(b.load_state(r));
    EXPECT_TRUE(b.frame_ready());
    // Byte 115197, the last pixel of a 240-wide picture: the reader has no margins, so the
    // 320-wide layout of the writer must not show in the payload.
    const uint8_t* p = b.presented_frame() + (159 * 240 + 239) * 3;
    EXPECT_EQ((Rgb{p[0], p[1], p[2]}), rgb_of(0x001F));
}

TEST(PpuState, WrittenWithoutMarginsReadWithMargins) {
    ViewSettingsGuard guard;
    GbaPpu a;
    run_some_frames(a);
    const std::vector<uint8_t> bytes = saved(a);

    GbaPpu b;
    b.set_view_margins(8, 0, 2, 0);
    b.reset();  // white, so untouched margins show
    // Copies the white picture to the presented frame and sets the ready flag, so the checks below
    // can tell what the load changed.
    b.end_frame();
    ppu_view_settings().margin_content = 0;
    // Set to 1 so that its clearing by the load can be seen.
    ppu_view_settings().blank_left_margin = 1;
    SnapshotReader r(bytes);
    ASSERT_TRUE(b.load_state(r));
    EXPECT_FALSE(b.frame_ready());
    EXPECT_EQ(ppu_view_settings().pillarbox, 1u);
    EXPECT_EQ(ppu_view_settings().blank_left_margin, 0u);
    const uint32_t stride = 248 * 3;
    // Native line 5 is row 7; native column 0 is column 8.
    EXPECT_EQ(
        std::memcmp(b.frame_buffer() + 7 * stride + 8 * 3, a.presented_frame() + 5 * 720, 720), 0);
    EXPECT_EQ(b.frame_buffer()[7 * stride], 0xFF);  // margin kept
    EXPECT_EQ(b.frame_buffer()[0], 0xFF);
    // The saved frame-ready flag is not taken with margins.
    EXPECT_EQ(b.presented_frame()[8 * 3], 0xFF);
}

}  // namespace
}  // namespace gba::test
