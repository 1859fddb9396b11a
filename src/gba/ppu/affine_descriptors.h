// Descriptors through which a trusted plugin can replace or decorate what
// the console draws: an affine surface standing in for all backgrounds, an
// affine view that moves and scales sprites (and captures background pixels),
// and a small alpha-blended tile source laid over the backgrounds. The slots
// hold pointers the installer keeps alive; the PPU never copies or frees them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace gba {

struct HleAffineView {
    uint32_t version;  // 9
    int16_t source_centre_x;
    int16_t source_centre_y;
    int16_t destination_centre_x;
    int16_t destination_centre_y;
    uint16_t half_width;   // at most 240
    uint16_t half_height;  // at most 160
    uint32_t flags;        // bits 0-5
    uint16_t range_a_start;
    uint16_t range_a_count;
    uint16_t range_b_start;
    uint16_t range_b_count;  // 0: no range B
    int16_t scale;           // 8.8; 0 means 256, else 128..256
    uint16_t reserved0;
    uint64_t oam_mask_low;        // OAM entries 0-63
    uint64_t oam_mask_high;       // OAM entries 64-127
    uint8_t capture_backgrounds;  // bit n: capture background n
    uint8_t capture_enable;
    uint16_t reserved1;
    uint16_t capture_tile_x;
    uint16_t capture_tile_y;
    uint16_t capture_tile_width;
    uint16_t capture_tile_height;
    uint16_t capture_screen_x;
    uint16_t capture_screen_y;
    uint16_t capture_screen_width;
    uint16_t capture_screen_height;
};
static_assert(offsetof(HleAffineView, flags) == 16);
static_assert(offsetof(HleAffineView, scale) == 28);
static_assert(offsetof(HleAffineView, oam_mask_low) == 32);
static_assert(offsetof(HleAffineView, capture_backgrounds) == 48);
static_assert(offsetof(HleAffineView, capture_screen_height) == 66);

// Flag bits of HleAffineView::flags.
constexpr uint32_t kAffineViewCornerOnly = 1u << 1;
constexpr uint32_t kAffineViewTileFilter = 1u << 2;
constexpr uint32_t kAffineViewHideLarge = 1u << 3;
constexpr uint32_t kAffineViewHideUnselected = 1u << 4;
constexpr uint32_t kAffineViewHideByOamMask = 1u << 5;

struct HleTileSource {
    uint32_t version;         // 1
    const uint16_t* colours;  // BGR555, element (j, k) at j * stride + k
    const uint8_t* alpha;     // 0..16, same indexing
    int16_t x;
    int16_t first_line;
    uint16_t width;        // 1..64
    uint16_t rows;         // 1..64
    uint16_t stride;       // width..64
    uint16_t reserved[3];  // must be 0
};
static_assert(offsetof(HleTileSource, stride) % 8 == 0,
              "stride and its reserved space read as one 64-bit value");

// Slots (null clears). No checks here: the plugin installers check.
void set_hle_affine_surface(const uint16_t* surface);  // 240 x 160 BGR555
void set_hle_affine_view(const HleAffineView* view);
void set_hle_affine_tile_source(const HleTileSource* source);
const uint16_t* hle_affine_surface();
const HleAffineView* hle_affine_view();
const HleTileSource* hle_affine_tile_source();
void clear_hle_affine_descriptors();

// The three slots, written by the setters above alone; read here so that
// the test every drawn line makes is in line.
struct HleAffineSlots {
    const uint16_t* surface = nullptr;
    const HleAffineView* view = nullptr;
    const HleTileSource* tile_source = nullptr;
};
extern HleAffineSlots g_hle_affine_slots;
// Whether every slot is empty (nothing of the descriptors can be drawn).
inline bool hle_affine_slots_empty() {
    // One test of the three OR'd, not three tests.
    const HleAffineSlots& s = g_hle_affine_slots;
    return (reinterpret_cast<uintptr_t>(s.surface) | reinterpret_cast<uintptr_t>(s.view) |
            reinterpret_cast<uintptr_t>(s.tile_source)) == 0;
}

bool hle_affine_view_valid(const HleAffineView* view);
bool hle_tile_source_valid(const HleTileSource* source);

// Sprite transform of the affine view: status 0 leaves the sprite alone
// (scale 256), 1 moves it (*x, *y written, *scale given), 2 hides it.
struct SpriteTransform {
    int status;
    int scale;
};
SpriteTransform hle_affine_view_map_sprite(const HleAffineView* view, int* x, int* y, int box_width,
                                           int box_height, uint32_t tile, bool regular,
                                           uint32_t oam_index);

}  // namespace gba
