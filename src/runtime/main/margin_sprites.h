// Racers in the margins of the widened race view: the game's own projection
// of its object lists, repeated natively, gives sprite records; those the
// game placed in OAM get their full x, the others are drawn into a margin
// sprite line. Private to the game's hooks.
#pragma once

#include <cstdint>

#include "gba/ppu/view_settings.h"

namespace gba {
class GbaBus;
}

namespace gbaostrel {

struct SpriteRecord {
    int32_t x, y, width, height, box_width, box_height, depth;
    int16_t pa, pb, pc, pd;
    uint16_t attr0, attr1, attr2;
    uint8_t affine, matched;
    uint32_t order;
};

constexpr uint32_t kMaxSpriteRecords = 1024;

void game_build_margin_sprites();
// The records of the last build, nearest first.
const SpriteRecord* margin_sprite_records(uint32_t* count);
int game_sprite_x_override(int oam_index, uint16_t attr0, uint16_t attr1, uint16_t attr2,
                           int* out_x);
const gba::MarginSpritePixel* game_rasterise_margin_sprites(int line, int* out_x0, int* out_count);
void reset_margin_sprites();

}  // namespace gbaostrel
