/*
 * Keeps the descriptors that steer high-level affine drawing and decides what happens to each
 * sprite under the current view. The setters store bare pointers without checking or copying, so
 * the caller's objects must outlive their use here. The two validity functions test a descriptor's
 * fields. The sprite mapping takes its view as an argument, validates it on every call, and
 * answers whether the sprite is left alone, moved and perhaps scaled, or hidden.
 */
#include "gba/ppu/affine_descriptors.h"

namespace gba {

HleAffineSlots g_hle_affine_slots;

namespace {

// A range may end exactly at 1024: start 1000 with count 24 fits, count 25 does not.
bool range_fits(uint32_t start, uint32_t count) { return start < 1024 && start + count <= 1024; }

bool in_range(uint32_t value, uint32_t start, uint32_t count) {
    return value >= start && value < start + count;
}

// Nearest integer of d / 256, halves away from zero.
int round_scaled(int d) { return d >= 0 ? (d + 128) >> 8 : -((128 - d) >> 8); }

}  // namespace

void set_hle_affine_surface(const uint16_t* surface) { g_hle_affine_slots.surface = surface; }
void set_hle_affine_view(const HleAffineView* view) { g_hle_affine_slots.view = view; }
void set_hle_affine_tile_source(const HleTileSource* source) {
    g_hle_affine_slots.tile_source = source;
}
const uint16_t* hle_affine_surface() { return g_hle_affine_slots.surface; }
const HleAffineView* hle_affine_view() { return g_hle_affine_slots.view; }
const HleTileSource* hle_affine_tile_source() { return g_hle_affine_slots.tile_source; }

void clear_hle_affine_descriptors() {
    g_hle_affine_slots.surface = nullptr;
    g_hle_affine_slots.view = nullptr;
    g_hle_affine_slots.tile_source = nullptr;
}

bool hle_affine_view_valid(const HleAffineView* v) {
    if (v == nullptr || v->version != 9 || v->half_width > 240 || v->half_height > 160) {
        return false;
    }
    const bool filter = (v->flags & kAffineViewTileFilter) != 0;
    // Scale is in 1/256 units. Zero stands for full size, and otherwise 128 to 256 (half to full
    // size) is accepted, provided the tile filter is on.
    if (v->scale != 0 && !(v->scale >= 128 && v->scale <= 256 && filter)) return false;
    if (v->reserved0 != 0 || v->reserved1 != 0) return false;
    if (v->capture_backgrounds > 15 || v->capture_enable > 1) return false;
    // A view without capture must have all of these fields at zero. One non-zero field makes it a
    // capture request, which then has to be complete.
    const bool any_capture = v->capture_backgrounds != 0 || v->capture_enable != 0 ||
                             v->capture_tile_x != 0 || v->capture_tile_y != 0 ||
                             v->capture_tile_width != 0 || v->capture_tile_height != 0 ||
                             v->capture_screen_x != 0 || v->capture_screen_y != 0 ||
                             v->capture_screen_width != 0 || v->capture_screen_height != 0;
    if (any_capture) {
        if (v->capture_backgrounds == 0 || v->capture_enable != 1) return false;
        if (v->capture_tile_width == 0 || v->capture_tile_height == 0 ||
            v->capture_screen_width == 0 || v->capture_screen_height == 0) {
            return false;
        }
        // The captured tiles must lie within a 64 by 64 area without wrapping: x 60 with width 4
        // passes, width 5 is refused.
        if (v->capture_tile_x >= 64 || v->capture_tile_y >= 64 ||
            v->capture_tile_x + v->capture_tile_width > 64 ||
            v->capture_tile_y + v->capture_tile_height > 64) {
            return false;
        }
        if (v->capture_screen_x >= 240 || v->capture_screen_y >= 160 ||
            v->capture_screen_x + v->capture_screen_width > 240 ||
            v->capture_screen_y + v->capture_screen_height > 160) {
            return false;
        }
    }
    if (v->flags > 63) return false;
    // The mask is consulted only for sprites the tile filter did not select, so without the filter
    // the flag would have no effect.
    if ((v->flags & kAffineViewHideByOamMask) != 0 && !filter) return false;
    if (filter) {
        // With the filter on, range A must not be empty; range B may be, and a zero count turns it
        // off.
        if (v->range_a_count == 0 || !range_fits(v->range_a_start, v->range_a_count)) {
            return false;
        }
        if (v->range_b_count != 0 && !range_fits(v->range_b_start, v->range_b_count)) {
            return false;
        }
    }
    return true;
}

bool hle_tile_source_valid(const HleTileSource* s) {
    if (s == nullptr || s->version != 1 || s->colours == nullptr || s->alpha == nullptr) {
        return false;
    }
    if (s->width < 1 || s->width > 64 || s->rows < 1 || s->rows > 64) return false;
    // The stride may exceed the width, for rows with padding, but stays within 64.
    if (s->stride < s->width || s->stride > 64) return false;
    return s->reserved[0] == 0 && s->reserved[1] == 0 && s->reserved[2] == 0;
}

SpriteTransform hle_affine_view_map_sprite(const HleAffineView* v, int* x, int* y, int box_width,
                                           int box_height, uint32_t tile, bool regular,
                                           uint32_t oam_index) {
    // The first member tells the outcome: 0 leaves the sprite as it is, 1 means x and y were
    // rewritten, 2 hides it. The second is the scale, 256 being full size. An invalid view also
    // gives the unchanged result.
    const SpriteTransform keep{0, 256};
    if (box_width <= 0 || box_height <= 0 || !hle_affine_view_valid(v)) return keep;

    // Both edges count as inside, so centre 120 with half width 10 covers 110 to 130, which is 21
    // pixels.
    const int left = v->source_centre_x - v->half_width;
    const int right = v->source_centre_x + v->half_width;
    const int top = v->source_centre_y - v->half_height;
    const int bottom = v->source_centre_y + v->half_height;
    auto inside = [&](int px, int py) {
        return px >= left && px <= right && py >= top && py <= bottom;
    };
    const bool inside_corner = inside(*x, *y);
    const bool inside_centre = inside(*x + box_width / 2, *y + box_height / 2);
    const bool corner_only = (v->flags & kAffineViewCornerOnly) != 0;
    const bool filter = (v->flags & kAffineViewTileFilter) != 0;
    // Normally the top-left corner or the centre of the box is enough; the corner-only flag drops
    // the centre test.
    const bool counts_inside = inside_corner || (inside_centre && !corner_only);

    const bool selected =
        (v->range_b_count != 0 && in_range(tile, v->range_b_start, v->range_b_count)) ||
        (filter && in_range(tile, v->range_a_start, v->range_a_count));
    int scale = 256;
    if (selected) {
        if (!counts_inside) return keep;
        // Scaling is kept to regular sprites under the tile filter. Other sprites that reach the
        // end are moved at full size.
        if (filter && regular) scale = v->scale == 0 ? 256 : v->scale;
    } else if (!filter) {
        if (!counts_inside) return keep;
    } else {
        // For unselected sprites the mask alone decides, wherever they stand. Each word covers 64
        // entries, so index 70 is bit 6 of the high word; a set bit keeps the sprite, a clear one
        // hides it.
        if ((v->flags & kAffineViewHideByOamMask) != 0) {
            const uint64_t mask = oam_index < 64 ? v->oam_mask_low : v->oam_mask_high;
            const bool kept = ((mask >> (oam_index & 63)) & 1) != 0;
            return kept ? keep : SpriteTransform{2, 256};
        }
        // This test ignores the corner-only flag: either point inside is enough to hide the
        // sprite. Large means a side of 32 pixels or more.
        if (inside_corner || inside_centre) {
            const bool large = box_width >= 32 || box_height >= 32;
            if ((v->flags & kAffineViewHideUnselected) != 0 ||
                ((v->flags & kAffineViewHideLarge) != 0 && large)) {
                return SpriteTransform{2, 256};
            }
        }
        return keep;
    }
    *x = v->destination_centre_x + round_scaled((*x - v->source_centre_x) * scale);
    *y = v->destination_centre_y + round_scaled((*y - v->source_centre_y) * scale);
    // By now x and y hold the offset from the source centre, scaled, rounded and added to the
    // destination centre. With source 120, destination 100 and scale 128, x 133 gives 13 * 128 =
    // 1664, rounded to 7, so 107; x 107 gives 93. Rounding halves away from zero keeps both sides
    // symmetric.
    return SpriteTransform{1, scale};
}

}  // namespace gba
