// The write generation of palette RAM and OAM: the picture unit skips
// comparing them with its copies while the bus's generation is the one it
// drew the last line at, so every way the console changes them must move
// it, or the next line is drawn from stale copies. Each writer changes the
// backdrop colour or shows a sprite between two lines drawn as the device
// clock draws them; the second line must show the change.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "gba/bus/memory_bus.h"
#include "gba/console/gba_console.h"

namespace {

using gba::GbaBus;

// RGB24 of native column x of line `line` as the device clock draws it:
// with the bus's write generation.
uint32_t draw_pixel(gba::GbaConsole& c, uint32_t line, uint32_t x) {
    GbaBus& bus = c.bus;
    c.ppu.render_line(line, bus.io.read16(0), bus.io.regs, bus.vram, bus.oam, bus.palette,
                      bus.video_writes);
    const uint8_t* p = c.ppu.frame_buffer() + (line * 240 + x) * 3;
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16;
}

constexpr uint32_t kRed = 0x0000FF, kGreen = 0x00FF00;

// An observer that takes palette writes and lands them itself.
struct TakeAndStore : gba::GbaBusObserver {
    GbaBus* bus = nullptr;
    bool on_write(uint32_t kind, uint32_t offset, uint32_t, uint8_t width, uint32_t,
                  uint32_t value) override {
        if (kind != gba::kObservedPalette) return false;
        for (uint32_t i = 0; i < width; ++i) {
            bus->palette[(offset + i) & 0x3FF] = static_cast<uint8_t>(value >> (8 * i));
        }
        return true;
    }
};

void dma_copy(GbaBus& bus, uint32_t source, uint32_t dest, uint16_t units, bool words) {
    bus.write32(0x040000D4, source);
    bus.write32(0x040000D8, dest);
    bus.write16(0x040000DC, units);
    bus.write16(0x040000DE, static_cast<uint16_t>(0x8000 | (words ? 0x0400 : 0)));
}

// The byte store's colour: it lands in both bytes of its halfword, 0x0303.
constexpr uint32_t kByteStoreColour = 0x00C618;

struct Writer {
    const char* name;
    // Changes the backdrop (palette entry 0) from pure red, or shows the
    // sprite, to `shows`.
    std::function<void(gba::GbaConsole&)> write;
    uint32_t shows = kGreen;
};

void PrintTo(const Writer& w, std::ostream* os) { *os << w.name; }

class PaletteWriters : public testing::TestWithParam<Writer> {};

TEST_P(PaletteWriters, ShowOnTheNextLine) {
    auto c = std::make_unique<gba::GbaConsole>();
    c->bus.write16(0x05000000, 0x001F);
    ASSERT_EQ(draw_pixel(*c, 0, 0), kRed);
    ASSERT_EQ(draw_pixel(*c, 1, 0), kRed);  // the copies now stand for this generation
    GetParam().write(*c);
    EXPECT_EQ(draw_pixel(*c, 2, 7), GetParam().shows);
}

const Writer kPaletteWriters[] = {
    {"store8", [](gba::GbaConsole& c) { c.bus.write8(0x05000000, 0x03); }, kByteStoreColour},
    {"store16", [](gba::GbaConsole& c) { c.bus.write16(0x05000000, 0x03E0); }},
    {"store32", [](gba::GbaConsole& c) { c.bus.write32(0x05000000, 0x000003E0); }},
    {"store16_mirror", [](gba::GbaConsole& c) { c.bus.write16(0x05000400, 0x03E0); }},
    {"dma16",
     [](gba::GbaConsole& c) {
         c.bus.write16(0x02000000, 0x03E0);
         dma_copy(c.bus, 0x02000000, 0x05000000, 1, false);
     }},
    {"dma32",
     [](gba::GbaConsole& c) {
         c.bus.write32(0x02000000, 0x000003E0);
         dma_copy(c.bus, 0x02000000, 0x05000000, 1, true);
     }},
    {"store_taken_by_an_observer",
     [](gba::GbaConsole& c) {
         TakeAndStore observer;
         observer.bus = &c.bus;
         c.bus.observer = &observer;
         c.bus.write16(0x05000000, 0x03E0);
         c.bus.observer = nullptr;
     }},
    {"state_load",
     [](gba::GbaConsole& c) {
         // A state saved from another console whose backdrop is green.
         auto other = std::make_unique<gba::GbaConsole>();
         other->bus.write16(0x05000000, 0x03E0);
         SnapshotWriter w;
         other->bus.save_state(w);
         SnapshotReader r(w);
         ASSERT_TRUE(c.bus.load_state(r));
     }},
};

INSTANTIATE_TEST_SUITE_P(Table, PaletteWriters, testing::ValuesIn(kPaletteWriters),
                         [](const testing::TestParamInfo<Writer>& info) {
                             return std::string(info.param.name);
                         });

// An 8x8 sprite at (0, 0) of colour 1 of the sprite palette (green), hidden
// until its attribute 0 is written; the backdrop red.
void hidden_sprite(gba::GbaConsole& c) {
    c.bus.write16(0x04000000, 0x1040);  // mode 0, sprites on, 1-D tiles
    c.bus.write16(0x05000000, 0x001F);
    c.bus.write16(0x05000202, 0x03E0);
    for (uint32_t i = 0; i < 32; i += 4) c.bus.write32(0x06010000 + i, 0x11111111);
    for (uint32_t i = 0; i < 128; ++i) c.bus.write16(0x07000000 + 8 * i, 0x0200);  // hidden
}

class OamWriters : public testing::TestWithParam<Writer> {};

TEST_P(OamWriters, ShowOnTheNextLine) {
    auto c = std::make_unique<gba::GbaConsole>();
    hidden_sprite(*c);
    ASSERT_EQ(draw_pixel(*c, 0, 0), kRed);
    ASSERT_EQ(draw_pixel(*c, 1, 0), kRed);
    GetParam().write(*c);
    EXPECT_EQ(draw_pixel(*c, 2, 3), GetParam().shows);
}

const Writer kOamWriters[] = {
    {"store16", [](gba::GbaConsole& c) { c.bus.write16(0x07000000, 0x0000); }},
    {"store32", [](gba::GbaConsole& c) { c.bus.write32(0x07000000, 0x00000000); }},
    {"store16_mirror", [](gba::GbaConsole& c) { c.bus.write16(0x07000400, 0x0000); }},
    {"dma16",
     [](gba::GbaConsole& c) {
         c.bus.write16(0x02000000, 0x0000);
         dma_copy(c.bus, 0x02000000, 0x07000000, 1, false);
     }},
    {"dma32",
     [](gba::GbaConsole& c) {
         c.bus.write32(0x02000000, 0x00000000);
         dma_copy(c.bus, 0x02000000, 0x07000000, 1, true);
     }},
    {"state_load",
     [](gba::GbaConsole& c) {
         auto other = std::make_unique<gba::GbaConsole>();
         hidden_sprite(*other);
         other->bus.write16(0x07000000, 0x0000);
         SnapshotWriter w;
         other->bus.save_state(w);
         SnapshotReader r(w);
         ASSERT_TRUE(c.bus.load_state(r));
     }},
};

INSTANTIATE_TEST_SUITE_P(Table, OamWriters, testing::ValuesIn(kOamWriters),
                         [](const testing::TestParamInfo<Writer>& info) {
                             return std::string(info.param.name);
                         });

// VRAM's write generations: a text line drawn again with its registers,
// palette and the VRAM its rows read unchanged is left as the frame holds
// it before its rows are fetched, so every way the console changes VRAM
// must move the generation of the block it writes. BG0 shows tile 1 of
// colour 1 (green) at the top left; each writer turns the tile's first
// texels, or the map entry, to colour 2 (blue).
constexpr uint32_t kBlue = 0xFF0000;

// Line 0 as the device clock draws it, with the bus's generations.
uint32_t draw_text_pixel(gba::GbaConsole& c, uint32_t x) {
    GbaBus& bus = c.bus;
    c.ppu.render_line(0, bus.io.read16(0), bus.io.regs, bus.vram, bus.oam, bus.palette,
                      bus.video_writes, bus.vram_writes);
    const uint8_t* p = c.ppu.frame_buffer() + x * 3;
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16;
}

// BG0 with its tiles at `char_block` (16 KiB each) and its map at screen
// block 28; tile `tile` of colour 1, the next of colour 2, map entry 0
// naming the first.
void text_picture(gba::GbaConsole& c, uint32_t char_block, uint32_t tile) {
    c.bus.write16(0x04000000, 0x0100);
    c.bus.write16(0x04000008, static_cast<uint16_t>(0x1C00 | char_block << 2));
    c.bus.write16(0x05000000, 0x001F);
    c.bus.write16(0x05000002, 0x03E0);
    c.bus.write16(0x05000004, 0x7C00);
    const uint32_t tiles = 0x06000000 + char_block * 0x4000;
    for (uint32_t i = 0; i < 32; i += 4) {
        c.bus.write32(tiles + 32 * tile + i, 0x11111111);
        c.bus.write32(tiles + 32 * tile + 32 + i, 0x22222222);
    }
    c.bus.write16(0x0600E000, static_cast<uint16_t>(tile));
}

// An observer that takes VRAM writes and lands them itself.
struct TakeVramAndStore : gba::GbaBusObserver {
    GbaBus* bus = nullptr;
    bool on_write(uint32_t kind, uint32_t offset, uint32_t, uint8_t width, uint32_t,
                  uint32_t value) override {
        if (kind != gba::kObservedVram) return false;
        for (uint32_t i = 0; i < width; ++i) {
            bus->vram[offset + i] = static_cast<uint8_t>(value >> (8 * i));
        }
        return true;
    }
};

struct VramWriter {
    const char* name;
    std::function<void(gba::GbaConsole&)> write;
    uint32_t char_block = 0;
    uint32_t tile = 1;
};

void PrintTo(const VramWriter& w, std::ostream* os) { *os << w.name; }

class VramWriters : public testing::TestWithParam<VramWriter> {};

TEST_P(VramWriters, ShowOnTheNextDrawingOfTheLine) {
    auto c = std::make_unique<gba::GbaConsole>();
    text_picture(*c, GetParam().char_block, GetParam().tile);
    ASSERT_EQ(draw_text_pixel(*c, 0), kGreen);
    ASSERT_EQ(draw_text_pixel(*c, 0), kGreen);  // left as it is: nothing changed
    GetParam().write(*c);
    EXPECT_EQ(draw_text_pixel(*c, 0), kBlue);
}

const VramWriter kVramWriters[] = {
    {"store8", [](gba::GbaConsole& c) { c.bus.write8(0x06000020, 0x22); }},
    {"store16", [](gba::GbaConsole& c) { c.bus.write16(0x06000020, 0x2222); }},
    {"store32", [](gba::GbaConsole& c) { c.bus.write32(0x06000020, 0x22222222); }},
    {"store16_mirror", [](gba::GbaConsole& c) { c.bus.write16(0x06020020, 0x2222); }},
    {"store16_map_entry", [](gba::GbaConsole& c) { c.bus.write16(0x0600E000, 0x0002); }},
    // The store starts in the block before the tiles' and runs on into
    // tile 0 of character block 1.
    {"store32_across_a_block_edge",
     [](gba::GbaConsole& c) { c.bus.write32(0x06003FFE, 0x22220000); }, 1, 0},
    {"dma16",
     [](gba::GbaConsole& c) {
         c.bus.write16(0x02000000, 0x2222);
         dma_copy(c.bus, 0x02000000, 0x06000020, 1, false);
     }},
    {"dma32",
     [](gba::GbaConsole& c) {
         c.bus.write32(0x02000000, 0x22222222);
         dma_copy(c.bus, 0x02000000, 0x06000020, 1, true);
     }},
    {"store_taken_by_an_observer",
     [](gba::GbaConsole& c) {
         TakeVramAndStore observer;
         observer.bus = &c.bus;
         c.bus.observer = &observer;
         c.bus.write16(0x06000020, 0x2222);
         c.bus.observer = nullptr;
     }},
    {"state_load",
     [](gba::GbaConsole& c) {
         auto other = std::make_unique<gba::GbaConsole>();
         text_picture(*other, 0, 1);
         other->bus.write16(0x06000020, 0x2222);
         SnapshotWriter w;
         other->bus.save_state(w);
         SnapshotReader r(w);
         ASSERT_TRUE(c.bus.load_state(r));
     }},
    {"bulk_change_noted",
     [](gba::GbaConsole& c) {
         // As a debugger or a restore lands bytes around the stores.
         c.bus.vram[0x20] = 0x22;
         c.bus.note_vram_rewritten();
     }},
};

INSTANTIATE_TEST_SUITE_P(Table, VramWriters, testing::ValuesIn(kVramWriters),
                         [](const testing::TestParamInfo<VramWriter>& info) {
                             return std::string(info.param.name);
                         });

// Two consoles drawn in turn on one thread, one changing between the
// other's lines: neither may take the other's copies for its own, even
// when one is built where the other was.
TEST(VideoWrites, ConsolesNeverShareAGeneration) {
    auto a = std::make_unique<gba::GbaConsole>();
    auto b = std::make_unique<gba::GbaConsole>();
    EXPECT_NE(a->bus.video_writes, b->bus.video_writes);
    a->bus.write16(0x05000000, 0x001F);
    b->bus.write16(0x05000000, 0x03E0);
    EXPECT_EQ(draw_pixel(*a, 0, 0), kRed);
    EXPECT_EQ(draw_pixel(*b, 0, 0), kGreen);
    EXPECT_EQ(draw_pixel(*a, 1, 0), kRed);
    const uint64_t before = a->bus.video_writes;
    a.reset();
    a = std::make_unique<gba::GbaConsole>();
    a->bus.write16(0x05000000, 0x7C00);  // blue
    EXPECT_NE(a->bus.video_writes, before);
    EXPECT_EQ(draw_pixel(*a, 2, 0), 0xFF0000u);
}

}  // namespace
