// The hand-over of a finished frame: whether the PPU copies the rows drawn
// since or swaps its two buffers, every reader of either frame must see, at
// every moment, what a PPU that copies the whole frame at every frame end
// holds: the presented frame is the last complete one, and the frame being
// drawn holds the rows drawn so far over the presented ones. Each case draws
// part of a frame after two frames were handed over, lets a reader or writer
// act there, and compares both frames with that model after every step.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "gba/ppu/gba_ppu.h"
#include "video_fixture.h"

namespace gba::test {
namespace {

constexpr size_t kFrameBytes = GbaPpu::kNativeFrameBytes;
constexpr size_t kRowBytes = 240 * 3;

uint32_t next_random(uint32_t& seed) {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
}

// Varied palette and VRAM: in mode 0 a random map over random tiles, in
// mode 4 two random pages.
VideoState varied_state(uint16_t dispcnt) {
    VideoState s;
    uint32_t seed = 29;
    for (uint32_t i = 0; i < 256; ++i) s.bg_colour(i, static_cast<uint16_t>(next_random(seed)));
    for (uint32_t i = 0; i < 2 * 0xA000; ++i) s.vram[i] = static_cast<uint8_t>(next_random(seed));
    s.dispcnt = dispcnt;
    s.bg2_identity(0, 0);
    return s;
}

// A state with the write generation of its OAM and palette RAM (0: none,
// so that nothing is kept).
struct Frame {
    VideoState s;
    uint64_t video_writes = 0;
};

// Generations no other test of the process uses (the compositor's copies
// outlive a test; equal generations must mean equal contents).
uint64_t fresh_generation() {
    static uint64_t next = 0;
    next += uint64_t{1} << 32;
    return (uint64_t{0x7C} << 56) + next;
}

// Three frames in a row: a, b, then c drawn over the presented b.
struct Scene {
    const char* name;
    Frame a, b, c;
};

std::vector<Scene> scenes() {
    std::vector<Scene> out;
    {
        // Text rows: every row is drawn every frame.
        Scene t{"text rows, all drawn", {varied_state(0x0100)}, {}, {}};
        t.b = t.a;
        t.b.s.reg16(0x10, 3);  // BG0HOFS
        t.c = t.a;
        t.c.s.reg16(0x10, 7);
        out.push_back(t);
    }
    {
        // Bitmap rows kept: c is b again, so its rows are left as kept.
        Scene k{"bitmap rows kept", {varied_state(0x0404), fresh_generation()}, {}, {}};
        k.b = k.a;
        k.b.s.dispcnt ^= 0x0010;  // the other page
        k.c = k.b;
        out.push_back(k);
    }
    {
        // Some rows kept, some drawn: c is b with two rows changed.
        Scene m{"bitmap rows partly kept", {varied_state(0x0404), fresh_generation()}, {}, {}};
        m.b = m.a;
        m.b.s.dispcnt ^= 0x0010;
        m.c = m.b;
        m.c.s.vram[0xA000 + 20 * 240 + 5] ^= 0x21;
        m.c.s.vram[0xA000 + 150 * 240 + 200] ^= 0x42;
        out.push_back(m);
    }
    return out;
}

std::vector<uint8_t> drawn_afresh(const Frame& f) {
    std::vector<uint8_t> out(kFrameBytes);
    for (int32_t y = 0; y < 160; ++y) {
        compose_native_scanline(out.data(), y, f.s.dispcnt, f.s.regs.data(), f.s.vram.data(),
                                f.s.oam.data(), f.s.palette.data());
    }
    return out;
}

// The PPU under test beside the model of a PPU that copies whole frames.
struct Pair {
    GbaPpu ppu;
    std::vector<uint8_t> frame = std::vector<uint8_t>(kFrameBytes, 0xFF);
    std::vector<uint8_t> presented = std::vector<uint8_t>(kFrameBytes, 0xFF);

    Pair() { ppu.reset(); }

    void draw(const Frame& f, const std::vector<uint8_t>& picture, uint32_t from, uint32_t to) {
        for (uint32_t y = from; y < to; ++y) {
            ppu.render_line(y, f.s.dispcnt, f.s.regs.data(), f.s.vram.data(), f.s.oam.data(),
                            f.s.palette.data(), f.video_writes);
            std::memcpy(frame.data() + y * kRowBytes, picture.data() + y * kRowBytes, kRowBytes);
        }
    }
    void end_frame() {
        ppu.end_frame();
        presented = frame;
    }
    // The presented frame first: reading the frame being drawn must not be
    // what makes the other right.
    void check(const char* step) const {
        ASSERT_EQ(std::memcmp(ppu.presented_frame(), presented.data(), kFrameBytes), 0)
            << "presented frame, " << step;
        ASSERT_EQ(std::memcmp(ppu.frame_buffer(), frame.data(), kFrameBytes), 0)
            << "frame being drawn, " << step;
    }
};

struct Action {
    const char* name;
    std::function<void(Pair&, const Scene&)> apply;
};

const std::vector<Action>& actions() {
    static const std::vector<Action> table = {
        {"nothing", [](Pair&, const Scene&) {}},
        {"a row of the presented frame written through its restore pointer",
         [](Pair& r, const Scene&) {
             std::memset(r.ppu.presented_frame_for_restore() + 100 * kRowBytes, 0x44, kRowBytes);
             std::memset(r.presented.data() + 100 * kRowBytes, 0x44, kRowBytes);
         }},
        {"a row of the frame being drawn written through its restore pointer",
         [](Pair& r, const Scene&) {
             std::memset(r.ppu.frame_buffer_for_restore() + 120 * kRowBytes, 0x33, kRowBytes);
             std::memset(r.frame.data() + 120 * kRowBytes, 0x33, kRowBytes);
         }},
        {"both frames stored and loaded the way the rollback record does",
         [](Pair& r, const Scene&) {
             const std::vector<uint8_t> frame(r.ppu.frame_buffer(),
                                              r.ppu.frame_buffer() + kFrameBytes);
             const std::vector<uint8_t> presented(r.ppu.presented_frame(),
                                                  r.ppu.presented_frame() + kFrameBytes);
             std::memcpy(r.ppu.frame_buffer_for_restore(), frame.data(), kFrameBytes);
             std::memcpy(r.ppu.presented_frame_for_restore(), presented.data(), kFrameBytes);
         }},
        {"the PPU0 state saved and loaded",
         [](Pair& r, const Scene&) {
             SnapshotWriter w;
             r.ppu.save_state(w);
             const std::vector<uint8_t> bytes = w;
             SnapshotReader reader(bytes);
             ASSERT_TRUE(r.ppu.load_state(reader));
             r.frame = r.presented;
         }},
        {"margins set, a frame drawn with them, margins taken away",
         [](Pair& r, const Scene& sc) {
             r.ppu.set_view_margins(8, 8, 4, 4);
             for (uint32_t y = 0; y < 160; ++y) {
                 r.ppu.render_line(y, sc.a.s.dispcnt, sc.a.s.regs.data(), sc.a.s.vram.data(),
                                   sc.a.s.oam.data(), sc.a.s.palette.data(), sc.a.video_writes);
             }
             r.ppu.end_frame();
             r.ppu.set_view_margins(0, 0, 0, 0);
             // The widened frame lies over the native rows in another
             // layout: the model takes what the PPU holds, and the part of
             // the frame drawn next must still come out right.
             r.frame.assign(r.ppu.frame_buffer(), r.ppu.frame_buffer() + kFrameBytes);
             r.presented.assign(r.ppu.presented_frame(), r.ppu.presented_frame() + kFrameBytes);
         }},
        {"drawing off and on",
         [](Pair& r, const Scene&) {
             r.ppu.set_frame_copy(false);
             r.ppu.set_frame_copy(true);
             r.frame.assign(kFrameBytes, 0);
             r.presented.assign(kFrameBytes, 0);
         }},
        {"reset",
         [](Pair& r, const Scene&) {
             r.ppu.reset();
             r.frame.assign(kFrameBytes, 0xFF);
             r.presented.assign(kFrameBytes, 0xFF);
         }},
        {"a whole frame drawn from the first state",
         [](Pair& r, const Scene& sc) {
             r.ppu.render_and_end_frame(sc.a.s.dispcnt, sc.a.s.regs.data(), sc.a.s.vram.data(),
                                        sc.a.s.oam.data(), sc.a.s.palette.data());
             r.frame = drawn_afresh(sc.a);
             r.presented = r.frame;
         }},
    };
    return table;
}

TEST(FrameHandover, EveryReaderSeesWhatAWholeFrameCopyHolds) {
    for (const Scene& sc : scenes()) {
        const std::vector<uint8_t> pa = drawn_afresh(sc.a), pb = drawn_afresh(sc.b),
                                   pc = drawn_afresh(sc.c);
        ASSERT_NE(pa, pb) << sc.name;
        for (const Action& act : actions()) {
            for (uint32_t split : {0u, 1u, 38u, 160u}) {
                SCOPED_TRACE(testing::Message()
                             << sc.name << ", " << act.name << ", after " << split << " lines");
                Pair r;
                r.draw(sc.a, pa, 0, 160);
                r.end_frame();
                r.draw(sc.b, pb, 0, 160);
                r.end_frame();
                r.draw(sc.c, pc, 0, split);
                // The affine reference points are the PPU's own state, which
                // a reset, a state load or a frame drawn in between moves;
                // the rest of the frame goes on from where it stood, so that
                // its rows are those of `c`.
                const AffineReference bg2 = r.ppu.bg2_ref, bg3 = r.ppu.bg3_ref;
                act.apply(r, sc);
                r.ppu.bg2_ref = bg2;
                r.ppu.bg3_ref = bg3;
                r.check("after the action");
                r.draw(sc.c, pc, split, 160);
                r.check("the rest drawn");
                r.end_frame();
                r.check("its end");
                // Two more whole frames: the hand-over after the action.
                for (int i = 0; i < 2; ++i) {
                    r.draw(sc.b, pb, 0, 160);
                    r.end_frame();
                    r.check("a whole frame more");
                }
            }
        }
    }
}

// The presented frame stays the last complete one while the next is drawn,
// line by line, and the frame being drawn shows each line as soon as it is
// drawn, over the presented frame below it; a frame that ends with lines not
// drawn keeps the rows of the one before there.
TEST(FrameHandover, EachLineShowsAsDrawnOverTheFrameBefore) {
    for (const Scene& sc : scenes()) {
        SCOPED_TRACE(sc.name);
        const std::vector<uint8_t> pa = drawn_afresh(sc.a), pb = drawn_afresh(sc.b),
                                   pc = drawn_afresh(sc.c);
        Pair r;
        for (const auto* f : {&sc.a, &sc.b, &sc.c, &sc.a}) {
            const std::vector<uint8_t>& picture = f == &sc.a ? pa : f == &sc.b ? pb : pc;
            for (uint32_t y = 0; y < 160; ++y) {
                r.draw(*f, picture, y, y + 1);
                if (y % 7 == 0 || y == 159) r.check("a line drawn");
            }
            r.end_frame();
            r.check("the frame ended");
        }
        // Frames that end with lines not drawn (a caller that skips
        // drawing): the rows not drawn are those of the frame before. The
        // frame being drawn is not read before them, so that nothing but
        // the hand-over brings its rows up.
        r.draw(sc.b, pb, 0, 160);
        r.end_frame();
        r.draw(sc.c, pc, 0, 38);
        r.end_frame();
        r.check("a frame of 38 lines ended");
        r.draw(sc.a, pa, 0, 160);
        r.end_frame();
        r.end_frame();
        r.check("a frame of no line ended");
        r.draw(sc.c, pc, 0, 160);
        r.end_frame();
        r.check("a whole frame after them");
    }
}

}  // namespace
}  // namespace gba::test
