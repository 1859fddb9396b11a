// Margin sprites on a fixture machine: the game's object lists, camera and
// sprite frames written into its work RAM, OAM and VRAM as the game keeps
// them, then the records, x overrides and margin sprite lines derived.
#include "runtime/main/margin_sprites.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "gba/console/gba_console.h"
#include "gba/ppu/view_settings.h"
#include "runtime/core/memory_entry.h"
#include "runtime/core/state_generation.h"
#include "runtime/main/game_hooks.h"

namespace gbaostrel {
namespace {

class MarginSprites : public testing::Test {
protected:
    void SetUp() override {
        gba::ppu_view_settings() = gba::PpuViewSettings{};
        gba::ppu_view_settings().margin_left = 22;
        gba::ppu_view_settings().margin_right = 22;
        for (uint32_t i = 0; i < 128; ++i) put16(bus().oam, i * 8, 0x0200);  // hidden
        iw32(0x03003678, 256);      // depth base: scale 256 at depth 0
        iw32(0x030036C4, 0x10000);  // screen x = dx / 65536
        iw32(0x03003690, 80);       // screen centre y
        bus().iwram[0x361F] = 8;    // no segment filter
        put16(bus().vram, 0, 0);
        for (uint32_t k = 0; k < 32; ++k) bus().vram[0x10000 + 32 + k] = 0x11;  // tile 1: index 1
        for (uint32_t k = 0; k < 32; ++k) bus().vram[0x10000 + 64 + k] = 0x22;  // tile 2: index 2
        put16(bus().palette, 0x202, 0x001F);
        put16(bus().palette, 0x204, 0x7C00);
        runtime_set_active_bus(&bus());
        game_reset_view_caches();
    }
    void TearDown() override {
        runtime_set_active_bus(nullptr);
        bus().rom = nullptr;
        bus().rom_size = 0;
        gba::ppu_view_settings() = gba::PpuViewSettings{};
        game_reset_view_caches();
    }
    gba::GbaBus& bus() { return console_.bus; }
    static void put16(uint8_t* p, uint32_t off, uint32_t v) {
        p[off] = static_cast<uint8_t>(v);
        p[off + 1] = static_cast<uint8_t>(v >> 8);
    }
    static void put32(uint8_t* p, uint32_t off, uint32_t v) {
        put16(p, off, v);
        put16(p, off + 2, v >> 16);
    }
    void iw32(uint32_t address, uint32_t v) { put32(bus().iwram, address - 0x03000000, v); }
    void ew32(uint32_t address, uint32_t v) { put32(bus().ewram, address - 0x02000000, v); }
    void ew16(uint32_t address, uint32_t v) { put16(bus().ewram, address - 0x02000000, v); }

    // A frame of `pieces` 8 x 8 pieces of tile `tile` at EWRAM `address`.
    void frame(uint32_t address, uint32_t pieces, uint32_t tile) {
        ew16(address, pieces);
        for (uint32_t k = 0; k < pieces; ++k) {
            ew16(address + 2 + 6 * k, 0);
            ew16(address + 4 + 6 * k, 0);
            ew16(address + 6 + 6 * k, tile);
        }
    }
    // An object of list 3 at EWRAM `address` whose screen x is dx / 65536.
    void object(uint32_t address, int32_t dx, int32_t dy, uint32_t frame_address, uint32_t next = 0,
                int16_t angle = 0) {
        ew32(address + 0x00, static_cast<uint32_t>(dx));
        ew32(address + 0x04, static_cast<uint32_t>(dy));
        ew16(address + 0x34, 1);
        ew32(address + 0x3C, next);
        ew32(address + 0x48, frame_address);
        ew16(address + 0x58, 64);  // y scale: 64 * 1024 / 256 = 256
        ew16(address + 0x5A, static_cast<uint16_t>(angle));
    }
    uint32_t record_count() {
        game_build_margin_sprites();
        uint32_t count = 0;
        margin_sprite_records(&count);
        return count;
    }
    void next_frame() { runtime_note_state_loaded(); }

    gba::GbaConsole console_;
};

TEST_F(MarginSprites, TheRacerAt300StoredInOamAsMinus212GetsItsWholeX) {
    frame(0x02001000, 1, 1);
    object(0x02000100, 300 * 65536, 0, 0x02001000);
    iw32(0x03003558, 0x02000100);
    put16(bus().oam, 5 * 8, 0x0050);           // y 80
    put16(bus().oam, 5 * 8 + 2, 300 & 0x1FF);  // x 300 wrapped to -212
    put16(bus().oam, 5 * 8 + 4, 1);
    int x = 0;
    EXPECT_EQ(game_sprite_x_override(5, 0x0050, 300 & 0x1FF, 1, &x), 1);
    EXPECT_EQ(x, 300);
    EXPECT_EQ(game_sprite_x_override(5, 0x0050, 300 & 0x1FF, 2, &x), 0);  // OAM changed
    EXPECT_EQ(game_sprite_x_override(6, 0x0050, 300 & 0x1FF, 1, &x), 0);
    // Without side margins there are no records and no overrides.
    gba::ppu_view_settings().margin_left = 0;
    gba::ppu_view_settings().margin_right = 0;
    EXPECT_EQ(game_sprite_x_override(5, 0x0050, 300 & 0x1FF, 1, &x), 0);
    EXPECT_EQ(record_count(), 0u);
}

TEST_F(MarginSprites, AnUnmatchedRecordIsDrawnInTheMarginOnly) {
    frame(0x02001000, 1, 1);
    object(0x02000100, 236 * 65536, 0, 0x02001000);  // columns 236..243
    iw32(0x03003558, 0x02000100);
    int x0 = 0, count = 0;
    const gba::MarginSpritePixel* line = game_rasterise_margin_sprites(83, &x0, &count);
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(x0, -22);
    EXPECT_EQ(count, 284);
    for (int x_rel = 236; x_rel < 244; ++x_rel) {
        const gba::MarginSpritePixel& p = line[x_rel - x0];
        if (x_rel <= 239) {
            EXPECT_EQ(p.colour, 0x8000) << x_rel;  // native columns: the real sprites
        } else {
            EXPECT_EQ(p.colour, 0x001F) << x_rel;
            EXPECT_EQ(p.priority, 0);
        }
    }
    EXPECT_EQ(line[244 - x0].colour, 0x8000);
    EXPECT_EQ(game_rasterise_margin_sprites(88, &x0, &count)[240 - x0].colour, 0x8000);
    EXPECT_EQ(game_rasterise_margin_sprites(160, &x0, &count), nullptr);
}

TEST_F(MarginSprites, ALoopingListStopsAfterOnePass) {
    frame(0x02001000, 1, 1);
    object(0x02000100, 250 * 65536, 0, 0x02001000, 0x02000200);
    object(0x02000200, 260 * 65536, 0, 0x02001000, 0x02000100);
    iw32(0x03003558, 0x02000100);
    EXPECT_EQ(record_count(), 2u);
}

TEST_F(MarginSprites, AtMost1024RecordsAreKept) {
    frame(0x02010000, 64, 1);
    for (uint32_t i = 0; i < 20; ++i) {
        object(0x02000100 + 0x100 * i, 250 * 65536, 0, 0x02010000,
               i + 1 < 20 ? 0x02000100 + 0x100 * (i + 1) : 0);
    }
    iw32(0x03003558, 0x02000100);
    EXPECT_EQ(record_count(), 1024u);
}

TEST_F(MarginSprites, AShortCartridgeDropsRotatedObjectsAndKeepsUpright) {
    frame(0x02001000, 1, 1);
    object(0x02000100, 250 * 65536, 0, 0x02001000, 0x02000200, 0x1000);
    object(0x02000200, 250 * 65536, 0, 0x02001000);
    iw32(0x03003558, 0x02000100);
    std::vector<uint8_t> rom(0x1000, 0);
    bus().rom = rom.data();
    bus().rom_size = rom.size();
    EXPECT_EQ(record_count(), 1u);
    // With the sine table both are kept, the rotated one drawn affine.
    std::vector<uint8_t> long_rom(0xE645C + 0x1000, 0);
    for (uint32_t i = 0; i < 1024; ++i) {
        const int32_t v = i == 0 ? 0 : (i == 256 ? 0x8000 : 0x4000);
        put32(long_rom.data(), 0xE645C + 4 * i, static_cast<uint32_t>(v));
    }
    bus().rom = long_rom.data();
    bus().rom_size = long_rom.size();
    next_frame();
    uint32_t count = 0;
    game_build_margin_sprites();
    const SpriteRecord* records = margin_sprite_records(&count);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(records[0].affine + records[1].affine, 1);
}

TEST_F(MarginSprites, OfTwoOverlappingMarginSpritesTheNearerWins) {
    iw32(0x03003678, 0x10000);  // depth base 65536 ...
    iw32(0x030036D8, 512);      // ... less dy / 128
    frame(0x02001000, 1, 2);    // the farther racer: index 2
    frame(0x02001100, 1, 1);    // the nearer one: index 1
    // Scale 256 (far) at dy 0 and 192 (near) at dy 2,097,152; screen x 250.
    object(0x02000100, 250 * 65536, 0, 0x02001000, 0x02000200);
    object(0x02000200, 12288000, 2097152, 0x02001100);
    ew16(0x02000100 + 0x58, 0);  // scale 0: both scales 256
    ew16(0x02000200 + 0x58, 0);
    iw32(0x03003558, 0x02000100);
    int x0 = 0, count = 0;
    const gba::MarginSpritePixel* line = game_rasterise_margin_sprites(83, &x0, &count);
    ASSERT_NE(line, nullptr);
    uint32_t n = 0;
    const SpriteRecord* records = margin_sprite_records(&n);
    ASSERT_EQ(n, 2u);
    EXPECT_LT(records[0].depth, records[1].depth);
    EXPECT_EQ(records[0].x, 250);
    EXPECT_EQ(records[1].x, 250);
    EXPECT_EQ(line[252 - x0].colour, 0x001F);
}

}  // namespace
}  // namespace gbaostrel
