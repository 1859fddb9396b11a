// Kept native rows: a line drawn straight from a mode 4 bitmap row, or a
// front-only text line under no sprite's box, is left alone when drawn again
// from the same inputs, and the end of a frame copies only rows drawn since. Every frame must be
// the frame a PPU that keeps nothing draws from the same state, whatever changed in between; and
// the row writers that look up eight columns a step write what one lookup a column writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "gba/ppu/affine_descriptors.h"
#include "gba/ppu/compose_line.h"
#include "gba/ppu/gba_ppu.h"
#include "gba/ppu/text_map.h"
#include "video_fixture.h"

namespace gba::test {
namespace {

constexpr size_t kFrameBytes = GbaPpu::kNativeFrameBytes;

uint32_t next_random(uint32_t& seed) {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
}

// Mode 4, BG2 shown unscaled at the origin, both pages and the background
// palette filled with varied values.
VideoState bitmap_state() {
    VideoState s;
    uint32_t seed = 17;
    for (uint32_t i = 0; i < 256; ++i) s.bg_colour(i, static_cast<uint16_t>(next_random(seed)));
    for (uint32_t i = 0; i < 2 * 0xA000; ++i) s.vram[i] = static_cast<uint8_t>(next_random(seed));
    s.dispcnt = 0x0404;
    s.bg2_identity(0, 0);
    return s;
}

// Mode 0 with 4-bit tiles: BG0 (priority 1) over lines 0..79 and BG1
// (priority 0) over lines 40..119, each map row a mix of tiles with and
// without transparent texels; the lines below show the backdrop. Lines of
// such a picture are composed from their front pixels alone.
VideoState text_state() {
    VideoState s;
    uint32_t seed = 29;
    for (uint32_t i = 0; i < 256; ++i) s.bg_colour(i, static_cast<uint16_t>(next_random(seed)));
    // Tiles 1..63 at character block 0; about a quarter of the texels are 0.
    for (uint32_t i = 32; i < 64 * 32; ++i) {
        const uint32_t r = next_random(seed);
        const uint8_t lo = (r & 3) == 0 ? 0 : static_cast<uint8_t>((r >> 2) & 15);
        const uint8_t hi = (r & 0x30) == 0 ? 0 : static_cast<uint8_t>((r >> 6) & 15);
        s.vram[i] = static_cast<uint8_t>(lo | hi << 4);
    }
    auto map = [&](uint32_t block, uint32_t first_row, uint32_t rows) {
        for (uint32_t y = first_row; y < first_row + rows; ++y) {
            for (uint32_t x = 0; x < 32; ++x) {
                const uint32_t r = next_random(seed);
                const uint16_t tile = static_cast<uint16_t>(r % 64);
                const uint16_t bank = static_cast<uint16_t>((r >> 8) & 0xF000);
                const uint16_t flips = static_cast<uint16_t>((r >> 4) & 0x0C00);
                s.vram16(block * 0x800 + (y * 32 + x) * 2, tile | bank | flips);
            }
        }
    };
    map(28, 0, 10);
    map(29, 5, 10);
    s.reg16(0x08, 0x1C01);  // BG0: map block 28, priority 1
    s.reg16(0x0A, 0x1D00);  // BG1: map block 29, priority 0
    s.dispcnt = 0x0300;
    return s;
}

// A generation no other state of the process had: the compositor's copies
// outlive a test, and equal generations must mean equal contents.
uint64_t fresh_generation() {
    static uint64_t next = 0;
    next += uint64_t{1} << 32;
    return (uint64_t{0x6B} << 56) + next;
}

// The state as a console owns it: the video state, the write generation
// of its OAM and palette RAM, moved by every change to them, and the write
// generations of its VRAM blocks, moved (when lines are drawn) for every
// block whose bytes changed since.
struct Owned {
    VideoState s = bitmap_state();
    uint64_t video_writes = fresh_generation();
    mutable uint64_t vram_writes[GbaPpu::kVramBlocks] = {};
    mutable std::vector<uint8_t> vram_seen;
    Owned() {
        for (uint64_t& w : vram_writes) w = fresh_generation();
    }
    const uint64_t* vram_generations() const {
        constexpr uint32_t kBlock = 1u << GbaPpu::kVramBlockShift;
        if (vram_seen.size() != s.vram.size()) vram_seen.assign(s.vram.size(), 0);
        for (uint32_t b = 0; b < GbaPpu::kVramBlocks; ++b) {
            if (std::memcmp(vram_seen.data() + b * kBlock, s.vram.data() + b * kBlock, kBlock) !=
                0) {
                ++vram_writes[b];
            }
        }
        vram_seen = s.vram;
        return vram_writes;
    }
};

// With a generation the lines are drawn as a console draws them, with the
// VRAM generations too.
void draw_lines(GbaPpu& ppu, const Owned& o, uint64_t video_writes) {
    const uint64_t* vram_writes = video_writes != 0 ? o.vram_generations() : nullptr;
    for (uint32_t y = 0; y < 160; ++y) {
        ppu.render_line(y, o.s.dispcnt, o.s.regs.data(), o.s.vram.data(), o.s.oam.data(),
                        o.s.palette.data(), video_writes, vram_writes);
    }
}

// Two frames drawn with the generations, so that the lines are kept and
// then drawn again from what they were kept with.
void hold_lines(GbaPpu& ppu, const Owned& o) {
    for (int frame = 0; frame < 2; ++frame) {
        draw_lines(ppu, o, o.video_writes);
        ppu.end_frame();
    }
}

// The frame a PPU that never drew before draws from `o`, without a
// generation (so nothing is kept).
std::vector<uint8_t> fresh_frame(const Owned& o) {
    GbaPpu ppu;
    draw_lines(ppu, o, 0);
    return std::vector<uint8_t>(ppu.frame_buffer(), ppu.frame_buffer() + kFrameBytes);
}

struct Change {
    const char* name;
    std::function<void(Owned&, GbaPpu&)> apply;
};

// A sprite on lines 20..35 (tile 512: object VRAM in bitmap modes).
void put_sprite(Owned& o, uint16_t attr0_mode) {
    o.s.sprite(0, static_cast<uint16_t>(20 | attr0_mode), 30, 512);
    for (uint32_t i = 0; i < 64; ++i) o.s.vram[0x14000 + i] = i < 32 ? 0x11 : 0x00;
    o.s.obj_colour(1, 0x03E0);
    ++o.video_writes;
}

const std::vector<Change>& changes() {
    static const std::vector<Change> table = {
        {"nothing", [](Owned&, GbaPpu&) {}},
        {"one index of line 37", [](Owned& o, GbaPpu&) { o.s.vram[37 * 240 + 100] ^= 0x5A; }},
        {"the last index of line 159", [](Owned& o, GbaPpu&) { o.s.vram[160 * 240 - 1] ^= 1; }},
        {"the page flipped", [](Owned& o, GbaPpu&) { o.s.dispcnt ^= 0x0010; }},
        {"a background colour",
         [](Owned& o, GbaPpu&) {
             o.s.bg_colour(o.s.vram[5 * 240 + 7], 0x7FFF);
             ++o.video_writes;
         }},
        {"the reference point moved down", [](Owned& o, GbaPpu&) { o.s.bg2_identity(0, 3); }},
        {"the reference point moved right", [](Owned& o, GbaPpu&) { o.s.bg2_identity(8, 0); }},
        {"scaled", [](Owned& o, GbaPpu&) { o.s.reg16(0x20, 128); }},
        {"BG2 off", [](Owned& o, GbaPpu&) { o.s.dispcnt &= ~0x0400; }},
        {"forced blank", [](Owned& o, GbaPpu&) { o.s.dispcnt |= 0x0080; }},
        {"a sprite over lines 20..35",
         [](Owned& o, GbaPpu&) {
             o.s.dispcnt |= 0x1040;
             put_sprite(o, 0);
         }},
        {"sprites on, none on screen", [](Owned& o, GbaPpu&) { o.s.dispcnt |= 0x1000; }},
        {"window 0 hiding BG2 at its left",
         [](Owned& o, GbaPpu&) {
             o.s.dispcnt |= 0x2000;
             o.s.reg16(0x40, 0x0050);  // columns 0..79
             o.s.reg16(0x44, 0x00A0);  // lines 0..159
             o.s.reg16(0x48, 0x0000);
             o.s.reg16(0x4A, 0x003F);
         }},
        {"brightened",
         [](Owned& o, GbaPpu&) {
             o.s.reg16(0x50, 0x0084);
             o.s.reg16(0x54, 8);
         }},
        {"an affine surface drawn",
         [](Owned&, GbaPpu&) {
             static std::vector<uint16_t> surface(240 * 160, 0x001F);
             set_hle_affine_surface(surface.data());
         }},
        {"garbage written through the frame's restore pointer",
         [](Owned&, GbaPpu& p) {
             std::memset(p.frame_buffer_for_restore() + 40 * 720, 0x33, 720);
         }},
        {"garbage written through the presented frame's restore pointer",
         [](Owned&, GbaPpu& p) {
             std::memset(p.presented_frame_for_restore() + 41 * 720, 0x44, 720);
         }},
        {"reset", [](Owned&, GbaPpu& p) { p.reset(); }},
        {"drawing off and on",
         [](Owned&, GbaPpu& p) {
             p.set_frame_copy(false);
             p.set_frame_copy(true);
         }},
        {"margins set and taken away",
         [](Owned& o, GbaPpu& p) {
             p.set_view_margins(8, 8, 4, 4);
             draw_lines(p, o, o.video_writes);
             p.end_frame();
             p.set_view_margins(0, 0, 0, 0);
         }},
        {"a whole frame drawn from another state",
         [](Owned& o, GbaPpu& p) {
             VideoState other = o.s;
             other.dispcnt ^= 0x0010;
             p.render_and_end_frame(other.dispcnt, other.regs.data(), other.vram.data(),
                                    other.oam.data(), other.palette.data());
         }},
        {"a state of another frame loaded",
         [](Owned& o, GbaPpu& p) {
             GbaPpu other;
             Owned flipped = o;
             flipped.s.dispcnt ^= 0x0010;
             draw_lines(other, flipped, 0);
             other.end_frame();
             SnapshotWriter w;
             other.save_state(w);
             const std::vector<uint8_t> bytes = w;
             SnapshotReader r(bytes);
             ASSERT_TRUE(p.load_state(r));
         }},
    };
    return table;
}

// BG1's map rows 16..19 (lines 128..159, the backdrop otherwise) as a star
// field: every third entry a star, the others blank, each star lit on tile
// row 3 alone; 4-bit tiles 64 (star) and 0 (blank) from `char_base`, or
// 8-bit tiles 101 and 100. No map row is one entry throughout, so each line
// is told blank or not by the tile rows of its entries.
void put_stars(Owned& o, uint32_t char_base = 0, bool eight_bit = false) {
    const uint16_t star = eight_bit ? 101 : 64;
    const uint16_t blank = eight_bit ? 100 : 0;
    if (eight_bit) {
        for (uint32_t i = 0; i < 128; ++i) o.s.vram[char_base + 100 * 64 + i] = 0;
        o.s.vram[char_base + 101 * 64 + 3 * 8 + 2] = 0x37;
    } else {
        for (uint32_t i = 0; i < 32; ++i) o.s.vram[char_base + 64 * 32 + i] = 0;
        o.s.vram[char_base + 64 * 32 + 3 * 4 + 1] = 0x20;
    }
    for (uint32_t y = 16; y < 20; ++y) {
        for (uint32_t x = 0; x < 32; ++x) {
            o.s.vram16(29 * 0x800 + (y * 32 + x) * 2, x % 3 == 1 ? star : blank);
        }
    }
    o.s.reg16(0x0A, static_cast<uint16_t>(0x1D00 | (char_base >> 12) | (eight_bit ? 0x80 : 0)));
}

// One frame drawn with the generations.
void draw_frame(const Owned& o, GbaPpu& p) {
    draw_lines(p, o, o.video_writes);
    p.end_frame();
}

// The lines held, then a frame drawn with BG1's HOFS `hofs`: the scrolled
// lines are told blank or not from their map rows' kept blank tile rows,
// which a later change must not leave standing where they no longer hold.
void hold_scrolled(Owned& o, GbaPpu& p, uint16_t hofs) {
    hold_lines(p, o);
    o.s.reg16(0x14, hofs);
    draw_frame(o, p);
}

// Text lines: what a line's text rows are made from and what is put over
// them, changed with and without a generation change.
const std::vector<Change>& text_changes() {
    static const std::vector<Change> table = {
        {"one texel of a tile", [](Owned& o, GbaPpu&) { o.s.vram[5 * 32 + 9] ^= 0x23; }},
        {"a map entry of BG1",
         [](Owned& o, GbaPpu&) { o.s.vram16(29 * 0x800 + (12 * 32 + 4) * 2, 0x0007); }},
        {"BG0 scrolled right", [](Owned& o, GbaPpu&) { o.s.reg16(0x10, 3); }},
        {"BG1 scrolled down", [](Owned& o, GbaPpu&) { o.s.reg16(0x16, 5); }},
        {"priorities swapped",
         [](Owned& o, GbaPpu&) {
             o.s.reg16(0x08, 0x1C00);
             o.s.reg16(0x0A, 0x1D01);
         }},
        {"BG1 off", [](Owned& o, GbaPpu&) { o.s.dispcnt &= ~0x0200; }},
        {"BG0 moved to BG2's place",
         [](Owned& o, GbaPpu&) {
             o.s.reg16(0x0C, 0x1C01);
             o.s.dispcnt = static_cast<uint16_t>((o.s.dispcnt & ~0x0100) | 0x0400);
         }},
        {"a colour of BG0's tiles",
         [](Owned& o, GbaPpu&) {
             for (uint32_t i = 1; i < 256; i += 16) o.s.bg_colour(i, 0x7C1F);
             ++o.video_writes;
         }},
        {"the backdrop colour",
         [](Owned& o, GbaPpu&) {
             o.s.bg_colour(0, 0x03FF);
             ++o.video_writes;
         }},
        {"a colour of BG0's tiles, every frame drawn with no generation",
         [](Owned& o, GbaPpu& p) {
             // Without a generation only the palette's bytes tell it moved.
             o.video_writes = 0;
             draw_lines(p, o, 0);
             p.end_frame();
             draw_lines(p, o, 0);
             p.end_frame();
             for (uint32_t i = 1; i < 256; i += 16) o.s.bg_colour(i, 0x7C1F);
         }},
        {"texels written of a sprite whose box lies on lines 20..27",
         [](Owned& o, GbaPpu& p) {
             o.s.dispcnt |= 0x1040;
             o.s.sprite(0, 20, 30, 0);
             o.s.obj_colour(1, 0x03E0);
             ++o.video_writes;
             hold_lines(p, o);
             // No register, OAM or palette byte moves.
             for (uint32_t i = 0; i < 32; ++i) o.s.vram[0x10000 + i] = 0x11;
         }},
        {"window 0 moved, its registers alone",
         [](Owned& o, GbaPpu& p) {
             o.s.dispcnt |= 0x2000;
             o.s.reg16(0x40, 0x0050);  // columns 0..79
             o.s.reg16(0x44, 0x00A0);  // lines 0..159
             o.s.reg16(0x48, 0x0002);  // BG1 alone inside
             o.s.reg16(0x4A, 0x003F);
             hold_lines(p, o);
             o.s.reg16(0x40, 0x2090);  // columns 32..143
         }},
        {"alpha blending for two frames, then none again",
         [](Owned& o, GbaPpu& p) {
             o.s.reg16(0x50, 0x0142);
             o.s.reg16(0x52, 0x0808);
             hold_lines(p, o);
             o.s.reg16(0x50, 0);
             o.s.reg16(0x52, 0);
         }},
        {"alpha blending BG1 over BG0",
         [](Owned& o, GbaPpu&) {
             o.s.reg16(0x50, 0x0142);
             o.s.reg16(0x52, 0x0808);
         }},
        {"mosaic",
         [](Owned& o, GbaPpu&) {
             o.s.reg16(0x08, 0x1C41);
             o.s.reg16(0x4C, 0x0033);
         }},
        {"an entry of a map 512 wide, in the right half of its row",
         [](Owned& o, GbaPpu& p) {
             o.s.reg16(0x0A, 0x5D00);  // BG1 512 wide: the right half at block 30
             o.s.reg16(0x14, 200);     // map columns 200..439
             for (uint32_t x = 0; x < 32; ++x) o.s.vram16(30 * 0x800 + (6 * 32 + x) * 2, 9);
             hold_lines(p, o);
             o.s.vram16(30 * 0x800 + (6 * 32 + 10) * 2, 0x0011);
         }},
        {"a texel of an 8-bit tile 36 KiB past the character base",
         [](Owned& o, GbaPpu& p) {
             o.s.reg16(0x08, 0x1C81);  // BG0 8-bit
             o.s.vram16(28 * 0x800 + (2 * 32 + 3) * 2, 576);
             for (uint32_t i = 0; i < 64; ++i) o.s.vram[576 * 64 + i] = 0x40;
             hold_lines(p, o);
             o.s.vram[576 * 64 + 8 * 3 + 5] = 0x77;
         }},
        {"a map entry of BG1 scrolled down a tile row",
         [](Owned& o, GbaPpu& p) {
             o.s.reg16(0x16, 8);
             hold_lines(p, o);
             o.s.vram16(29 * 0x800 + (12 * 32 + 4) * 2, 0x0007);
         }},
        {"a sprite moved onto the lines, OAM alone",
         [](Owned& o, GbaPpu& p) {
             o.s.dispcnt |= 0x1040;
             o.s.sprite(0, 180, 30, 0);  // below the screen
             for (uint32_t i = 0; i < 32; ++i) o.s.vram[0x10000 + i] = 0x11;
             o.s.obj_colour(1, 0x03E0);
             ++o.video_writes;
             hold_lines(p, o);
             o.s.sprite(0, 20, 30, 0);
             ++o.video_writes;
         }},
        {"a map entry on a line that showed the backdrop",
         [](Owned& o, GbaPpu&) { o.s.vram16(28 * 0x800 + (17 * 32 + 8) * 2, 0x0005); }},
        {"BG1 scrolled so that its first map rows go blank",
         [](Owned& o, GbaPpu&) { o.s.reg16(0x16, 0x0010); }},
        {"BG1's star rows scrolled right twice",
         [](Owned& o, GbaPpu& p) {
             put_stars(o);
             hold_scrolled(o, p, 2);
             o.s.reg16(0x14, 16);
         }},
        {"a texel lit of a tile BG1's star rows show only when scrolled, then scrolled onto it",
         [](Owned& o, GbaPpu& p) {
             put_stars(o);
             // Tile 70, dark, in map column 31 of every star row: hidden at
             // HOFS 0..15.
             for (uint32_t i = 0; i < 32; ++i) o.s.vram[70 * 32 + i] = 0;
             for (uint32_t y = 16; y < 20; ++y) o.s.vram16(29 * 0x800 + (y * 32 + 31) * 2, 70);
             hold_scrolled(o, p, 2);
             o.s.vram[70 * 32 + 5 * 4 + 1] = 0x50;  // lit on row 5, still hidden
             draw_frame(o, p);
             o.s.reg16(0x14, 16);
         }},
        {"a star of BG1 flipped vertically, BG1 scrolled right again",
         [](Owned& o, GbaPpu& p) {
             put_stars(o);
             hold_scrolled(o, p, 2);
             o.s.vram16(29 * 0x800 + (17 * 32 + 7) * 2, 64 | 0x0800);
             o.s.reg16(0x14, 16);
         }},
        {"a blank entry of BG1's star rows turned to a tile lit throughout, BG1 scrolled again",
         [](Owned& o, GbaPpu& p) {
             put_stars(o);
             hold_scrolled(o, p, 2);
             o.s.vram16(29 * 0x800 + (18 * 32 + 9) * 2, 0x0003);
             o.s.reg16(0x14, 16);
         }},
        {"a star in the right half of BG1's star rows 512 wide moved a tile row, BG1 scrolled",
         [](Owned& o, GbaPpu& p) {
             put_stars(o);
             o.s.reg16(0x0A, 0x5D00);  // the right half at block 30
             for (uint32_t y = 16; y < 20; ++y) {
                 for (uint32_t x = 0; x < 32; ++x) o.s.vram16(30 * 0x800 + (y * 32 + x) * 2, 0);
             }
             // Tile 65: lit on row 5 alone; tile 66 on row 6 alone.
             for (uint32_t i = 0; i < 64; ++i) o.s.vram[65 * 32 + i] = 0;
             o.s.vram[65 * 32 + 5 * 4] = 0x04;
             o.s.vram[66 * 32 + 6 * 4] = 0x40;
             o.s.vram16(30 * 0x800 + (17 * 32 + 20) * 2, 65);
             o.s.reg16(0x14, 300);  // map columns 300..539: the right half and the left
             hold_scrolled(o, p, 302);
             o.s.vram16(30 * 0x800 + (17 * 32 + 20) * 2, 66);
             o.s.reg16(0x14, 290);
         }},
        {"a dark row of BG1's 8-bit star tile lit, BG1 scrolled right again",
         [](Owned& o, GbaPpu& p) {
             put_stars(o, 0, true);
             hold_scrolled(o, p, 2);
             o.s.vram[101 * 64 + 6 * 8 + 4] = 0x21;
             o.s.reg16(0x14, 16);
         }},
        {"BG1's star rows read from character block 1, BG0's tiles 8-bit, then scrolled",
         [](Owned& o, GbaPpu& p) {
             // Tile 64 of block 1 is lit on row 6 alone, and tile 70, in
             // map column 31 of every star row (hidden at HOFS 0..15), on
             // row 5; block 0's tile 70 is dark. With BG0's 8-bit tiles
             // over blocks 0..3 the blocks of the shown tiles stay.
             o.s.reg16(0x08, 0x1C81);
             for (uint32_t i = 0; i < 32; ++i) {
                 o.s.vram[0x4000 + 64 * 32 + i] = 0;
                 o.s.vram[0x4000 + 70 * 32 + i] = 0;
                 o.s.vram[70 * 32 + i] = 0;
             }
             o.s.vram[0x4000 + 64 * 32 + 6 * 4] = 0x05;
             o.s.vram[0x4000 + 70 * 32 + 5 * 4 + 1] = 0x50;
             put_stars(o);
             for (uint32_t y = 16; y < 20; ++y) o.s.vram16(29 * 0x800 + (y * 32 + 31) * 2, 70);
             hold_scrolled(o, p, 2);
             o.s.reg16(0x0A, 0x1D04);
             draw_frame(o, p);
             o.s.reg16(0x14, 16);
         }},
        {"a map entry of BG1 written on a line scrolled away from it, then scrolled back",
         [](Owned& o, GbaPpu& p) {
             // Lines 128..135 show BG1's blank map row 16, then row 18 (as
             // blank) once scrolled two tile rows down; the entry goes to
             // row 16 while they show row 18.
             o.s.reg16(0x16, 16);
             draw_frame(o, p);
             o.s.vram16(29 * 0x800 + (16 * 32 + 4) * 2, 0x0007);
             draw_frame(o, p);
             o.s.reg16(0x16, 0);
         }},
        {"a blank map line scrolled across BG0 alone",
         [](Owned& o, GbaPpu& p) {
             // BG0's lines 80..159 are blank; scrolled by 4 they are still.
             o.s.reg16(0x12, 0x00F0);  // lines 0..15 show map lines 240..255
             hold_lines(p, o);
             o.s.reg16(0x12, 0x00F4);
             o.s.vram16(28 * 0x800 + (31 * 32 + 4) * 2, 0x0003);
         }},
    };
    return table;
}

// Every change of `table` made to a state drawn twice (so that the second
// frame is drawn from kept rows and the presented frame holds every row):
// the next two frames are those a PPU that keeps nothing draws.
void expect_frames_drawn_afresh(const VideoState& start, const std::vector<Change>& table) {
    for (const Change& c : table) {
        SCOPED_TRACE(c.name);
        GbaPpu ppu;
        Owned o;
        o.s = start;
        // Two frames from one state, so that the second is drawn from kept
        // rows and the presented frame holds every row.
        for (int frame = 0; frame < 2; ++frame) {
            draw_lines(ppu, o, o.video_writes);
            ppu.end_frame();
        }
        c.apply(o, ppu);
        std::vector<uint8_t> before(ppu.presented_frame(), ppu.presented_frame() + kFrameBytes);
        const std::vector<uint8_t> expected = fresh_frame(o);
        for (int frame = 0; frame < 2; ++frame) {
            draw_lines(ppu, o, o.video_writes);
            ASSERT_EQ(std::memcmp(ppu.frame_buffer(), expected.data(), kFrameBytes), 0)
                << "frame " << frame;
            // Until the frame ends the presented frame is the one before.
            ASSERT_EQ(std::memcmp(ppu.presented_frame(), before.data(), kFrameBytes), 0)
                << "frame " << frame;
            ppu.end_frame();
            ASSERT_EQ(std::memcmp(ppu.presented_frame(), expected.data(), kFrameBytes), 0)
                << "frame " << frame;
            before = expected;
        }
        clear_hle_affine_descriptors();
    }
}

// The blocks a text background's tiles may lie in, from its control
// register with every other field set too: the tiles from the character
// base on (32 KiB of 4-bit, 64 KiB of 8-bit ones, to the end of VRAM) and
// the block before (block 5 before block 0).
TEST(KeptRows, TileBlocksFollowTheCharacterBaseAndTheTileForm) {
    struct Case {
        uint16_t cnt;
        uint32_t blocks;
    };
    const Case cases[] = {
        {0x0000, 0x23}, {0x0004, 0x07}, {0x0008, 0x0E}, {0x000C, 0x1C},
        {0x0080, 0x2F}, {0x0084, 0x1F}, {0x0088, 0x3E}, {0x008C, 0x3C},
        {0xFF73, 0x23}, {0xFF77, 0x07}, {0xFFFB, 0x3E}, {0xFFFF, 0x3C},
    };
    for (const Case& c : cases) EXPECT_EQ(tile_blocks_of(c.cnt), c.blocks) << std::hex << c.cnt;
}

TEST(KeptRows, EveryFrameIsTheFrameDrawnAfresh) {
    expect_frames_drawn_afresh(bitmap_state(), changes());
}

TEST(KeptRows, EveryTextFrameIsTheFrameDrawnAfresh) {
    std::vector<Change> table = changes();
    table.insert(table.end(), text_changes().begin(), text_changes().end());
    expect_frames_drawn_afresh(text_state(), table);
}

// VRAM written between two lines of one frame: the lines drawn after the
// write show it, though the lines before them told the same map row blank or
// the same tiles unwritten. BG1's last star row (map row 19, lines
// 152..159) is lit on tile row 3 alone; lines 0..153 are drawn, then the
// write is made, then lines 154..159, which must be those drawn afresh.
TEST(KeptRows, VramWrittenBetweenTwoLinesOfAFrameReachesTheSecond) {
    struct Case {
        const char* name;
        uint16_t hofs;  // BG1's HOFS for the frame written in (2 before)
        std::function<void(Owned&)> write;
    };
    const Case cases[] = {
        {"a star of the row flipped vertically, BG1 scrolled", 16,
         [](Owned& o) { o.s.vram16(29 * 0x800 + (19 * 32 + 7) * 2, 64 | 0x0800); }},
        {"the star tile lit on tile row 4 too, BG1 scrolled", 16,
         [](Owned& o) { o.s.vram[64 * 32 + 4 * 4 + 1] = 0x20; }},
        {"the star tile lit on tile row 4 too, nothing scrolled", 2,
         [](Owned& o) { o.s.vram[64 * 32 + 4 * 4 + 1] = 0x20; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GbaPpu ppu;
        Owned o;
        o.s = text_state();
        put_stars(o);
        hold_scrolled(o, ppu, 2);
        o.s.reg16(0x14, c.hofs);
        auto draw = [&](uint32_t first, uint32_t end) {
            const uint64_t* vram_writes = o.vram_generations();
            for (uint32_t y = first; y < end; ++y) {
                ppu.render_line(y, o.s.dispcnt, o.s.regs.data(), o.s.vram.data(), o.s.oam.data(),
                                o.s.palette.data(), o.video_writes, vram_writes);
            }
        };
        draw(0, 154);
        c.write(o);
        draw(154, 160);
        const std::vector<uint8_t> expected = fresh_frame(o);
        const size_t at = size_t{154} * 240 * 3;
        EXPECT_EQ(std::memcmp(ppu.frame_buffer() + at, expected.data() + at, kFrameBytes - at), 0);
        // The write shows on line 156 (tile row 4).
        EXPECT_NE(std::memcmp(expected.data() + 156 * 720, expected.data() + 157 * 720, 720), 0);
    }
}

// BG1's map rows 16 and 18 blank and rows 17 and 19 lit on tile row 3
// alone, the lines held unscrolled (BG1 blank on every line of rows 16 and
// 18; BG0 shows a row there), then scrolled down by one map row or more: a
// line now showing a lit
// row must not be told blank by the note of the blank row before it, which
// the lines just above noted.
TEST(KeptRows, ScrolledLinesAreToldBlankByTheirOwnMapRow) {
    struct Case {
        uint16_t vofs;
        uint32_t line;  // a line of row 16 that now shows tile row 3 of row 17 or 19
    };
    for (const Case c : {Case{8, 131}, Case{5, 134}, Case{24, 131}}) {
        SCOPED_TRACE(c.vofs);
        GbaPpu ppu;
        Owned o;
        o.s = text_state();
        put_stars(o);
        for (const uint32_t y : {16u, 18u}) {
            for (uint32_t x = 0; x < 32; ++x) o.s.vram16(29 * 0x800 + (y * 32 + x) * 2, 0);
        }
        // BG0 shows a row on those lines, so that they are held.
        for (uint32_t i = 15 * 32; i < 20 * 32; ++i) o.s.vram16(28 * 0x800 + i * 2, 5);
        hold_lines(ppu, o);
        const std::vector<uint8_t> held = fresh_frame(o);
        o.s.reg16(0x16, c.vofs);
        draw_frame(o, ppu);
        const std::vector<uint8_t> expected = fresh_frame(o);
        EXPECT_EQ(std::memcmp(ppu.presented_frame(), expected.data(), kFrameBytes), 0);
        // A lit tile row moved onto a line that showed row 16 blank.
        const size_t at = size_t{c.line} * 720;
        EXPECT_NE(std::memcmp(held.data() + at, expected.data() + at, 720), 0);
    }
}

// An OBJ-window sprite's texels decide the window mask, so a line drawn
// straight while the sprite is transparent must be drawn again when its
// texels are written, though no register, OAM or palette byte moved.
TEST(KeptRows, ObjWindowTexelsWrittenLaterReachTheLine) {
    GbaPpu ppu;
    Owned o;
    o.s.dispcnt |= 0x9040;                // sprites and the OBJ window on, 1D tiles
    o.s.reg16(0x4A, 0x003F);              // outside every window: everything shows
    o.s.sprite(0, 20 | 0x0800, 30, 512);  // an OBJ-window sprite on lines 20..27
    for (uint32_t i = 0; i < 32; ++i) o.s.vram[0x14000 + i] = 0;
    draw_lines(ppu, o, o.video_writes);
    ppu.end_frame();
    for (uint32_t i = 0; i < 32; ++i) o.s.vram[0x14000 + i] = 0x11;
    draw_lines(ppu, o, o.video_writes);
    ppu.end_frame();
    const std::vector<uint8_t> expected = fresh_frame(o);
    EXPECT_EQ(std::memcmp(ppu.frame_buffer(), expected.data(), kFrameBytes), 0);
    EXPECT_EQ(std::memcmp(ppu.presented_frame(), expected.data(), kFrameBytes), 0);
    // The window took BG2 away where the sprite is: the backdrop shows.
    const uint8_t* p = expected.data() + (21 * 240 + 31) * 3;
    const Rgb backdrop = rgb_of(static_cast<uint16_t>(o.s.palette[0] | o.s.palette[1] << 8));
    EXPECT_EQ((Rgb{p[0], p[1], p[2]}), backdrop);
}

// The blank tile rows of a map row, bit r for tile row r (and of a row of
// one entry throughout, told from the entry), against rows
// lit and flipped by hand. VRAM is followed by bytes that are not
// transparent: an 8-bit tile past its end must read as transparent.
TEST(KeptRows, MapRowBlankRowsAreTheRowsNoEntryLights) {
    constexpr uint32_t kRow = 29 * 0x800 + 16 * 64;
    struct Case {
        const char* name;
        uint16_t cnt;
        std::function<void(std::vector<uint8_t>&)> put;
        uint32_t blank;
    };
    auto put16 = [](std::vector<uint8_t>& v, uint32_t at, uint16_t value) {
        v[at] = static_cast<uint8_t>(value);
        v[at + 1] = static_cast<uint8_t>(value >> 8);
    };
    // 4-bit tile `tile` at `base` lit on row `row` alone (a texel of
    // column 3).
    auto lit4 = [](std::vector<uint8_t>& v, uint32_t base, uint32_t tile, uint32_t row) {
        v[base + tile * 32 + row * 4 + 1] = 0x30;
    };
    const Case cases[] = {
        {"every entry blank", 0x1D00, [](std::vector<uint8_t>&) {}, 0xFF},
        {"a star among blank entries", 0x1D00,
         [&](std::vector<uint8_t>& v) {
             lit4(v, 0, 64, 3);
             put16(v, kRow + 2 * 7, 64);
         },
         0xF7},
        {"the star flipped vertically", 0x1D00,
         [&](std::vector<uint8_t>& v) {
             lit4(v, 0, 64, 3);
             put16(v, kRow + 2 * 7, 64 | 0x0800);
         },
         0xEF},
        {"the star flipped horizontally", 0x1D00,
         [&](std::vector<uint8_t>& v) {
             lit4(v, 0, 64, 3);
             put16(v, kRow + 2 * 7, 64 | 0x0400);
         },
         0xF7},
        {"the star plain and flipped vertically, and a tile lit on row 0", 0x1D00,
         [&](std::vector<uint8_t>& v) {
             lit4(v, 0, 64, 3);
             lit4(v, 0, 65, 0);
             put16(v, kRow + 2 * 2, 64);
             put16(v, kRow + 2 * 3, 64 | 0x0800);
             put16(v, kRow + 2 * 30, 65);
         },
         0xE6},
        {"a star in the last column after a run of one entry", 0x1D00,
         [&](std::vector<uint8_t>& v) {
             lit4(v, 0, 64, 1);
             put16(v, kRow + 2 * 31, 64);
         },
         0xFD},
        {"a star from character block 2", 0x1D08,
         [&](std::vector<uint8_t>& v) {
             lit4(v, 0x8000, 64, 5);
             lit4(v, 0, 64, 2);  // block 0's tile 64 is not read
             put16(v, kRow + 2 * 7, 64);
         },
         0xDF},
        {"a star in the right half of a map 512 wide", 0x5D00,
         [&](std::vector<uint8_t>& v) {
             lit4(v, 0, 64, 6);
             put16(v, kRow + 2048 + 2 * 4, 64);
         },
         0xBF},
        {"the right half of a map 256 wide is not read", 0x1D00,
         [&](std::vector<uint8_t>& v) {
             lit4(v, 0, 64, 6);
             put16(v, kRow + 2048 + 2 * 4, 64);
         },
         0xFF},
        {"an 8-bit tile lit on row 6, flipped vertically", 0x1D80,
         [&](std::vector<uint8_t>& v) {
             v[101 * 64 + 6 * 8 + 7] = 0x12;
             put16(v, kRow + 2 * 9, 101 | 0x0800);
         },
         0xFD},
        {"an 8-bit tile past the end of VRAM", 0x1D8C,
         [&](std::vector<uint8_t>& v) { put16(v, kRow + 2 * 9, 1023); }, 0xFF},
        // Rows of one entry throughout, which uniform_row_blank_rows tells
        // from the entry alone.
        {"one star throughout, flipped vertically", 0x1D00,
         [&](std::vector<uint8_t>& v) {
             lit4(v, 0, 64, 3);
             for (uint32_t x = 0; x < 32; ++x) put16(v, kRow + 2 * x, 64 | 0x0800);
         },
         0xEF},
        // Rows lit by the first or the last texel pair of the row's word
        // alone, on both halves of the tile, plain and flipped.
        {"one star throughout, lit on rows 0, 1 and 6", 0x1D00,
         [&](std::vector<uint8_t>& v) {
             v[64 * 32 + 0 * 4 + 0] = 0x01;
             v[64 * 32 + 1 * 4 + 3] = 0x80;
             v[64 * 32 + 6 * 4 + 3] = 0x10;
             for (uint32_t x = 0; x < 32; ++x) put16(v, kRow + 2 * x, 64);
         },
         0xBC},
        {"one star throughout, lit on rows 0, 1 and 6, flipped vertically", 0x1D00,
         [&](std::vector<uint8_t>& v) {
             v[64 * 32 + 0 * 4 + 0] = 0x01;
             v[64 * 32 + 1 * 4 + 3] = 0x80;
             v[64 * 32 + 6 * 4 + 3] = 0x10;
             for (uint32_t x = 0; x < 32; ++x) put16(v, kRow + 2 * x, 64 | 0x0800);
         },
         0x3D},
        {"the last tile of character block 3 throughout, lit on row 7, flipped vertically", 0x1D0C,
         [&](std::vector<uint8_t>& v) {
             v[0xC000 + 1023 * 32 + 7 * 4 + 2] = 0x04;
             for (uint32_t x = 0; x < 32; ++x) put16(v, kRow + 2 * x, 1023 | 0x0800);
         },
         0xFE},
        {"one 8-bit tile throughout, lit on rows 1 and 3, flipped vertically, 512 wide", 0x5D80,
         [&](std::vector<uint8_t>& v) {
             v[101 * 64 + 1 * 8 + 2] = 0x05;
             v[101 * 64 + 3 * 8 + 7] = 0x12;
             for (uint32_t x = 0; x < 32; ++x) {
                 put16(v, kRow + 2 * x, 101 | 0x0800);
                 put16(v, kRow + 2048 + 2 * x, 101 | 0x0800);
             }
         },
         0xAF},
        {"one 8-bit tile throughout, past the end of VRAM", 0x1D8C,
         [&](std::vector<uint8_t>& v) {
             for (uint32_t x = 0; x < 32; ++x) put16(v, kRow + 2 * x, 1023);
         },
         0xFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> vram(0x20000, 0);
        std::fill(vram.begin() + 0x18000, vram.end(), uint8_t{0xEE});
        c.put(vram);
        EXPECT_EQ(map_row_blank_rows(vram.data(), kRow, c.cnt), c.blank);
        uint16_t entry = 0;
        const uint32_t wide = (c.cnt >> 6) & 0x100u;
        if (map_row_uniform_at(vram.data() + kRow, wide, &entry)) {
            EXPECT_EQ(uniform_row_blank_rows(vram.data(), c.cnt, entry), c.blank);
        }
    }
}

// The row writers against one lookup a column, for row widths around
// their step of eight, with guard bytes after the row.
TEST(KeptRows, RowWritersMatchOneLookupAColumn) {
    VideoState s = bitmap_state();
    uint32_t seed = 5;
    std::vector<uint8_t> indices(240);
    std::vector<uint16_t> entries(240), colours(240);
    for (uint32_t c = 0; c < 240; ++c) {
        indices[c] = static_cast<uint8_t>(next_random(seed));
        entries[c] = static_cast<uint16_t>(next_random(seed) % 512);
        colours[c] = static_cast<uint16_t>(next_random(seed));  // bit 15 set on about half
    }
    for (uint32_t i = 0; i < 256; ++i) s.obj_colour(i, static_cast<uint16_t>(i * 0x0123));
    auto entry_colour = [&](uint32_t e) {
        return static_cast<uint16_t>(s.palette[2 * e] | s.palette[2 * e + 1] << 8);
    };
    struct Writer {
        const char* name;
        std::function<void(uint8_t*, uint32_t)> put;
        std::function<uint16_t(uint32_t)> colour_at;
    };
    const Writer writers[] = {
        {"indices",
         [&](uint8_t* row, uint32_t w) {
             put_palette_indices(row, indices.data(), s.palette.data(), 0, w);
         },
         [&](uint32_t c) { return entry_colour(indices[c]); }},
        {"entries",
         [&](uint8_t* row, uint32_t w) {
             put_palette_entries(row, entries.data(), s.palette.data(), 0, w);
         },
         [&](uint32_t c) { return entry_colour(entries[c]); }},
        {"colours", [&](uint8_t* row, uint32_t w) { put_colour_row(row, colours.data(), w); },
         [&](uint32_t c) { return colours[c]; }},
    };
    for (const Writer& writer : writers) {
        for (uint32_t width : {1u, 2u, 7u, 8u, 9u, 10u, 11u, 17u, 18u, 25u, 232u, 239u, 240u}) {
            SCOPED_TRACE(testing::Message() << writer.name << " width " << width);
            std::vector<uint8_t> row(240 * 3 + 16, 0xAA);
            writer.put(row.data(), width);
            for (uint32_t c = 0; c < width; ++c) {
                const Rgb want = rgb_of(writer.colour_at(c) & 0x7FFF);
                ASSERT_EQ((Rgb{row[3 * c], row[3 * c + 1], row[3 * c + 2]}), want)
                    << "column " << c;
            }
            for (size_t b = size_t{width} * 3; b < row.size(); ++b) ASSERT_EQ(row[b], 0xAA) << b;
        }
    }
}

}  // namespace
}  // namespace gba::test
