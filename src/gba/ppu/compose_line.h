// Private to the compositors: what one line composition works on, and the
// small helpers every layer shares.
#pragma once

#include <cstdint>
#include <cstring>
#include <utility>

#include "gba/ppu/affine_descriptors.h"
#include "gba/ppu/compose.h"
#include "gba/ppu/view_settings.h"

namespace gba {

constexpr uint32_t kMaxRowWidth = 1280;
constexpr uint32_t kVramBytes = 0x18000;
constexpr uint32_t kObjTileBase = 0x10000;

// I/O register offsets read by the compositors.
enum : uint32_t {
    kRegBg0Cnt = 0x08,
    kRegBg0Hofs = 0x10,
    kRegBg2Pa = 0x20,
    kRegBg2X = 0x28,
    kRegBg2Y = 0x2C,
    kRegBg3Pa = 0x30,
    kRegBg3X = 0x38,
    kRegBg3Y = 0x3C,
    kRegWin0H = 0x40,
    kRegWin1H = 0x42,
    kRegWin0V = 0x44,
    kRegWin1V = 0x46,
    kRegWinIn = 0x48,
    kRegWinOut = 0x4A,
    kRegBldCnt = 0x50,
    kRegBldAlpha = 0x52,
    kRegBldY = 0x54,
};

// Little-endian values at p (the host is little-endian), read as one load.
inline uint16_t load16(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
inline uint32_t load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline uint16_t read16(const uint8_t* p, uint32_t offset) { return load16(p + offset); }

// The rotation and scaling parameters of an affine sprite: group attr1 bits
// 9-13 of the 32 in OAM, each an 8.8 fixed-point halfword.
struct SpriteAffine {
    int32_t pa, pb, pc, pd;
};
inline SpriteAffine sprite_affine(const uint8_t* oam, uint32_t attr1) {
    const uint32_t base = ((attr1 >> 9) & 31) * 32;
    return {
        static_cast<int16_t>(read16(oam, base + 6)), static_cast<int16_t>(read16(oam, base + 14)),
        static_cast<int16_t>(read16(oam, base + 22)), static_cast<int16_t>(read16(oam, base + 30))};
}
inline uint32_t read32(const uint8_t* p, uint32_t offset) { return load32(p + offset); }
inline int32_t sign_extend28(uint32_t v) { return static_cast<int32_t>(v << 4) >> 4; }

// One layer pixel of a compositor column, packed into 64 bits so that two
// samples compare as integers by their priority keys (the smaller is in
// front; no two samples of one column share a key):
//   bits 0-15   colour, BGR555; bit 15 is carried into the effect arithmetic
//   bits 16-18  layer: 0-3 BG0-BG3, 4 OBJ, 5 backdrop
//   bit 19      first target
//   bit 20      second target
//   bit 21      valid
//   bit 22      semi-transparent sprite where effects are allowed: alpha-
//               blended over a second target whatever the effect mode
//   bit 23      only while text rows compete (insert_text_rows): bits 0-7
//               hold a background palette index instead of the colour
//   bits 32-62  priority key
using LayerSample = uint64_t;

constexpr int32_t kEmptyKey = 0x7FFFFFFF;
constexpr int32_t kBackdropKey = 0x70000000;
constexpr int32_t kOverlayKey = 0x10000;

constexpr uint32_t kSampleLayerShift = 16;
constexpr LayerSample kSampleFirst = 1u << 19;
constexpr LayerSample kSampleSecond = 1u << 20;
constexpr LayerSample kSampleValid = 1u << 21;
constexpr LayerSample kSampleSemi = 1u << 22;
constexpr LayerSample kSampleIndexed = 1u << 23;

// Everything of a sample but its colour.
constexpr LayerSample sample_head(int32_t key, uint32_t layer, uint32_t first, uint32_t second,
                                  uint32_t semi) {
    return LayerSample{static_cast<uint32_t>(key)} << 32 | LayerSample{layer} << kSampleLayerShift |
           (first != 0 ? kSampleFirst : 0) | (second != 0 ? kSampleSecond : 0) | kSampleValid |
           (semi != 0 ? kSampleSemi : 0);
}
// The empty sample: key 0x7FFFFFFF, layer 5, colour 0, no flags, not valid.
constexpr LayerSample kEmptySample =
    LayerSample{static_cast<uint32_t>(kEmptyKey)} << 32 | LayerSample{5} << kSampleLayerShift;

// A sample behind every other, empty ones included: inserting it changes
// nothing. Lets a layer insert its transparent pixels without a branch.
constexpr LayerSample kNoSample = ~LayerSample{0};

inline uint16_t sample_colour(LayerSample s) { return static_cast<uint16_t>(s); }
inline uint32_t sample_layer(LayerSample s) { return (s >> kSampleLayerShift) & 7; }
inline bool sample_first(LayerSample s) { return (s & kSampleFirst) != 0; }
inline bool sample_second(LayerSample s) { return (s & kSampleSecond) != 0; }
inline bool sample_valid(LayerSample s) { return (s & kSampleValid) != 0; }
inline bool sample_semi(LayerSample s) { return (s & kSampleSemi) != 0; }

// Floor of n / d for d > 0.
inline int64_t floor_div(int64_t n, int64_t d) { return n >= 0 ? n / d : -((-n + d - 1) / d); }

// The columns i of [0, n) where u + step * i lies in [lo, hi): one interval
// as the coordinate moves in one direction, worked out once a row.
struct ColumnSpan {
    int32_t begin, end;
};
inline ColumnSpan inside_span(int64_t u, int64_t step, int64_t lo, int64_t hi, int32_t n) {
    int64_t begin = 0, end = n;
    if (step == 0) {
        if (u < lo || u >= hi) end = 0;
    } else if (step > 0) {
        // u + step * i >= lo from ceil((lo - u) / step); < hi before ceil((hi - u) / step).
        begin = -floor_div(u - lo, step);
        end = -floor_div(u - hi, step);
    } else {
        // u + step * i >= lo up to floor((u - lo) / -step); < hi from floor((u - hi) / -step) + 1.
        begin = floor_div(u - hi, -step) + 1;
        end = floor_div(u - lo, -step) + 1;
    }
    begin = begin < 0 ? 0 : begin;
    end = end > n ? n : end;
    return {static_cast<int32_t>(begin), static_cast<int32_t>(end < begin ? begin : end)};
}

// Windows of one line: extents and the layer masks they select.
struct WindowLine {
    bool any = false;  // some window enabled
    bool win0_enabled = false;
    bool win1_enabled = false;
    bool obj_enabled = false;
    bool win0_on_line = false;
    bool win1_on_line = false;
    uint32_t win0_left = 0, win0_right = 0, win1_left = 0, win1_right = 0;
    uint8_t win0_mask = 0x3F, win1_mask = 0x3F, obj_mask = 0x3F, outside_mask = 0x3F;
};

// Bytes of one row of palette indices: 8 bytes a tile row may write before
// its start, the row, and the 16 bytes written past its end.
constexpr uint32_t kIndexRowBytes = 8 + kMaxRowWidth + 16;

// A text background's fast span as fetched: palette indices (0 transparent)
// of columns [begin, end), inserted with the line's other text rows.
struct TextRow {
    const uint8_t* indices = nullptr;
    LayerSample head_first = 0;  // sample head, first target as BLDCNT gives it
    uint32_t bg = 0;
    int32_t key = 0;
    int32_t begin = 0, end = 0;
    bool margin_content = false;             // pixels outside the native columns ignore the window
    const HleAffineView* capture = nullptr;  // capture region of the native compositor, or null
    uint32_t hofs = 0, vofs = 0, width = 256, height = 256;
};

// The order in which N text rows are layered, as indices into `rows`: from
// the back (largest key) to the front.
template <int N>
void back_to_front_order(const TextRow* rows, int* order) {
    for (int k = 0; k < N; ++k) order[k] = k;
    for (int i = 1; i < N; ++i) {
        for (int j = i; j > 0 && rows[order[j - 1]].key < rows[order[j]].key; --j) {
            std::swap(order[j - 1], order[j]);
        }
    }
}

struct ComposeLine {
    int32_t line = 0;
    bool in_range = false;  // 0 <= line <= 159
    uint16_t dispcnt = 0;
    const uint8_t* regs = nullptr;
    const uint8_t* vram = nullptr;
    const uint8_t* oam = nullptr;
    const uint8_t* palette = nullptr;
    uint64_t video_writes = 0;  // write generation of oam and palette, 0 unknown
    uint32_t width = 240;
    int32_t origin = 0;                          // column of native column 0
    bool native = false;                         // native compositor: no view settings consulted
    const PpuViewSettings* view = nullptr;       // all-off defaults for the native compositor
    const HleAffineView* affine_view = nullptr;  // valid view, or null
    uint16_t bldcnt = 0;

    WindowLine windows;
    bool obj_window_row_present = false;
    uint8_t obj_window_row[240];  // cleared and drawn only while present
    // Every column's mask is 0x3F (no window, or windows that allow all):
    // the layers need not look at the mask.
    bool mask_all = true;
    // OR of the masks of every column: a layer whose bit is clear is
    // windowed out of the whole line.
    uint8_t mask_any = 0x3F;

    // Some column may blend its front over its behind sample (alpha mode
    // with a first target, or semi-transparent sprites): only then are the
    // behind samples kept. Without it the behind row holds nothing of use.
    bool need_behind = true;
    // OAM was compared with the decoded copy on this line already (and the
    // copy brought up to date): the sprites need not compare it again.
    bool oam_decoded = false;

    // Bit n: background n is left out (the internal-resolution renderer
    // draws it itself).
    uint32_t skip_backgrounds = 0;
    // The line's text rows were fetched before its layers were set up (a
    // native mode 0 line without windows): drawing the backgrounds again
    // adds nothing.
    bool backgrounds_fetched = false;

    LayerSample* front = nullptr;
    LayerSample* behind = nullptr;
    uint8_t* mask = nullptr;        // per output column
    uint8_t* index_rows = nullptr;  // 4 rows of kIndexRowBytes for the text rows
    // Each row is written whole before it is read (text_row_count counts
    // them), so the rows are left unset at the start of a line: setting four
    // rows' fields would cost every line as much as a small layer.
    union {
        TextRow text_rows[4];
    };
    uint32_t text_row_count = 0;
    LayerSample* capture = nullptr;  // native compositor: background capture row
    bool capture_active = false;

    ComposeLine() {}

    // Native x of output column c, and whether it lies outside 0..239.
    int32_t native_x(int32_t c) const { return c - origin; }
    static bool outside_native(int32_t x_rel) { return static_cast<uint32_t>(x_rel) > 239; }
};

// Puts a sample into a column: in front when its key is smaller than the
// front key (the old front moves behind whole), else behind when smaller
// than the behind key, else it is dropped.
[[gnu::always_inline]] inline void insert_sample(LayerSample& front, LayerSample& behind,
                                                 LayerSample s) {
    const LayerSample f = front;
    const LayerSample b = behind;
    // Conditional moves, not a branch (as insert_pair).
    const bool in_front = __builtin_expect_with_probability(s < f, 1, 0.5);
    front = in_front ? s : f;
    const LayerSample y = s < b ? s : b;
    behind = in_front ? f : y;
}

// Inserts two samples t < u (both may be kNoSample) at once: what
// inserting u and then t leaves, with one compare deciding the front.
[[gnu::always_inline]] inline void insert_pair(LayerSample& front, LayerSample& behind,
                                               LayerSample t, LayerSample u) {
    const LayerSample f = front;
    const LayerSample b = behind;
    // Conditional moves, not a branch: which sample is in front follows the
    // picture and predicts badly.
    const bool in_front = __builtin_expect_with_probability(t < f, 1, 0.5);
    front = in_front ? t : f;
    const LayerSample x = in_front ? f : b;
    const LayerSample y = in_front ? u : t;
    behind = x < y ? x : y;
}

// The insertion rule where the behind samples are not kept.
[[gnu::always_inline]] inline void insert_front(LayerSample& front, LayerSample s) {
    front = s < front ? s : front;
}

template <bool kBehind>
[[gnu::always_inline]] inline void insert_into(LayerSample& front, LayerSample& behind,
                                               LayerSample s) {
    if constexpr (kBehind) {
        insert_sample(front, behind, s);
    } else {
        insert_front(front, s);
    }
}

inline void insert_at(ComposeLine& ctx, int32_t c, LayerSample s) {
    insert_sample(ctx.front[c], ctx.behind[c], s);
}

// The sample head of background n (0-3) at a column with mask `column_mask`.
inline LayerSample background_head(const ComposeLine& ctx, uint32_t n, int32_t key,
                                   uint8_t column_mask) {
    return sample_head(key, n, ((column_mask >> 5) & 1) & ((ctx.bldcnt >> n) & 1),
                       (ctx.bldcnt >> (8 + n)) & 1, 0);
}

// A background pixel (n 0-3) at output column c with the mask of that column.
inline LayerSample background_sample(const ComposeLine& ctx, uint32_t n, uint16_t colour,
                                     int32_t key, uint8_t column_mask) {
    return background_head(ctx, n, key, column_mask) | colour;
}

// A background pixel (n 0-3) at output column c, with the target flags the
// column's window mask and BLDCNT give it.
inline void insert_background(ComposeLine& ctx, int32_t c, uint32_t n, uint16_t colour,
                              int32_t key) {
    insert_at(ctx, c, background_sample(ctx, n, colour, key, ctx.mask[c]));
}

// The eight 4-bit texels of a tile row (`packed`, texel j in bits 4j..4j+3)
// as palette indices, byte j for texel j: nibble + `bank` where the nibble
// is not 0, 0 where it is (transparent).
inline uint64_t spread_nibbles(uint32_t packed, uint32_t bank) {
    uint64_t v = packed;
    v = (v | v << 16) & 0x0000FFFF0000FFFFull;
    v = (v | v << 8) & 0x00FF00FF00FF00FFull;
    v = (v | v << 4) & 0x0F0F0F0F0F0F0F0Full;
    const uint64_t opaque = ((v + 0x7F7F7F7F7F7F7F7Full) & 0x8080808080808080ull) >> 7;
    return v + opaque * bank;
}

inline uint16_t bg_colour(const ComposeLine& ctx, uint32_t index) {
    return read16(ctx.palette, (index & 0xFF) * 2);
}
inline uint16_t obj_colour(const ComposeLine& ctx, uint32_t index) {
    return read16(ctx.palette, 0x200 + (index & 0xFF) * 2);
}

// Windows (compose_windows.cpp).
void setup_windows(ComposeLine& ctx);
// Mask of native column x (0..239) on the line being composed.
uint8_t native_window_mask(const ComposeLine& ctx, int32_t x);
// Layer mask of the window covering native column m on line l, for a pixel
// sampled from another place. Sets *skip when it cannot be known (another
// line with the OBJ window enabled).
uint8_t source_window_mask(const ComposeLine& ctx, int32_t m, int32_t l, bool* skip);
// Fills ctx.mask for every output column, sets mask_all and mask_any, and
// tells whether the line's native masks are uniform (always true when that
// does not matter).
void fill_window_masks(ComposeLine& ctx, bool* uniform);

// Inserts the text rows fetched by the text-background renderers of the line
// (text_background.cpp).
void insert_text_rows(ComposeLine& ctx);
// GbaPpu::render_text_background_native for each background n whose bit n
// is set in `backgrounds`, from 3 down to 0.
void draw_native_text_backgrounds(ComposeLine& ctx, uint32_t backgrounds);

// compose_native_scanline of a line (0..159) that is not a front-held line
// left as it is (front_line_left, asked first): the line drawn, or left as
// it is when held and drawn again from the same inputs.
bool draw_native_scanline(uint8_t* out, int32_t line, uint16_t dispcnt, const uint8_t* regs,
                          const uint8_t* vram, const uint8_t* oam, const uint8_t* palette,
                          uint64_t video_writes, KeptRows* kept, const uint64_t* vram_writes);

// Lines where every column shows its front pixel's colour unchanged (no
// behind samples kept, nothing brightened or darkened) are composed without
// samples: each column keeps the rank and the palette entry of its front
// pixel. Palette entries 0-255 are the background palette (0 the backdrop,
// where nothing is shown), 256-511 the sprite palette. Ranks order pixels
// as their keys do: priority * 8, plus 4 + n for background n (a sprite
// lies in front of a background of its priority); the backdrop's rank is
// behind all.
constexpr uint8_t kFrontRankNone = 0x7F;
constexpr uint8_t front_rank_of_key(int32_t background_key) {
    return static_cast<uint8_t>(((background_key >> 8) << 3) | 4 | (background_key & 3));
}
// The front text pixel of each column of a native line from the fetched text
// rows (which it consumes): rank[c] and entry[c] for c in [0, width), width
// a multiple of 16 (compose_front_only.cpp, as put_front_sprites).
void front_text_entries(ComposeLine& ctx, uint8_t* rank, uint16_t* entry);
// The plain sprites of a front-only line laid on bytes (compose_sprites.cpp):
// per column [0, width) the slot of the front opaque texel (kNoSlot for
// none) and its palette index; slots of priority p come before those of
// p - 1, per_priority[p] of them. False when no sprite is laid. any_box
// tells whether some sprite's box lies on the line where sprites may show
// (whether or not a texel of it was laid).
constexpr uint8_t kNoSlot = 0xFF;
struct FrontSprites {
    const uint8_t* slot = nullptr;
    const uint8_t* index = nullptr;
    uint32_t per_priority[4] = {0, 0, 0, 0};
    bool any_box = false;
    // Columns [begin, end) of the row hold the laid sprites' boxes: no
    // texel lies outside them.
    int32_t begin = 0, end = 0;
};
bool lay_front_sprites(ComposeLine& ctx, FrontSprites* out);
// Puts each column's front sprite texel, of the sprites laid, over the text
// pixels where it lies in front.
void put_front_sprites(const ComposeLine& ctx, const FrontSprites& sprites, const uint8_t* rank,
                       uint16_t* entry);
// The row of a native line that shows the backdrop alone.
void put_backdrop_row(const ComposeLine& ctx, uint8_t* row);
// front_text_entries, put_front_sprites (with `sprites` laid, or none) and
// put_palette_entries in one pass: the row written from the fetched text
// rows (which it consumes) without rows of ranks and entries between.
void put_front_row(ComposeLine& ctx, const FrontSprites* sprites, uint8_t* row);
// The row's RGB24 from palette entries (compose_effects.cpp).
// `video_writes` as ComposeLine's.
void put_palette_entries(uint8_t* row, const uint16_t* entry, const uint8_t* palette,
                         uint64_t video_writes, uint32_t width);
// RGB24 of the 512 palette entries of `palette`, brought up to date
// (`video_writes` as ComposeLine's).
const uint32_t* palette_entry_rgb(const uint8_t* palette, uint64_t video_writes);
// The row's RGB24 from background palette indices.
void put_palette_indices(uint8_t* row, const uint8_t* index, const uint8_t* palette,
                         uint64_t video_writes, uint32_t width);
// The row's RGB24 from colours (bit 15 ignored).
void put_colour_row(uint8_t* row, const uint16_t* colours, uint32_t width);
// A front-only native line of mode 3, 4 or 5 (compose_bitmap_front.cpp):
// the bitmap's pixels, then sprites, on ranks and palette entries (mode 4)
// or colours (modes 3 and 5), and the row. rank, entry and colour are
// scratch rows of ctx.width (a multiple of 16) columns.
// Returns the VRAM bytes of the row's palette indices when the row was put
// from them and the palette alone (mode 4, unscaled, no sprite, no window
// mask), else null.
const uint8_t* compose_front_only_bitmap(ComposeLine& ctx, uint8_t* rank, uint16_t* entry,
                                         uint16_t* colour, uint8_t* row);

// Lines that keep behind pixels (blending, windows, semi-transparent
// sprites) composed on bytes too: each column keeps its two front pixels,
// [0] in front and [1] behind, as a rank (ordered as front ranks are; the
// backdrop and "no pixel" behind all), a palette entry (0-511; the backdrop
// is entry 0) and flags laid out as bits 16-23 of a sample (layer, first
// and second target, valid, semi-transparent). Rows of ctx.width columns, a
// multiple of 16 (compose_pairs.cpp).
constexpr uint8_t kPairRankBackdrop = 0x7E;
constexpr uint8_t kPairRankEmpty = 0x7F;
struct PairRows {
    uint8_t* rank[2];
    uint8_t* flags[2];
    uint16_t* entry[2];
};
// The backdrop and the fetched text and affine rows (which it consumes).
void pair_text_entries(ComposeLine& ctx, const PairRows& rows);
// The plain sprites of a line laid on bytes for the pair form
// (compose_sprites.cpp): per column [0, width) the codes of the two front
// opaque texels (kNoSlot for none; else priority * 8, plus 1 for a semi-
// transparent sprite) and their palette indices. False when none is laid.
struct PairSprites {
    const uint8_t* code[2] = {nullptr, nullptr};
    const uint8_t* index[2] = {nullptr, nullptr};
};
bool lay_pair_sprites(ComposeLine& ctx, PairSprites* out);
// The laid sprites put into the pairs as the insertion rule puts them.
void put_pair_sprites(const ComposeLine& ctx, const PairSprites& sprites, const PairRows& rows);
// The row's RGB24 from the pairs, effects worked out (compose_effects.cpp).
void resolve_pair_row(const ComposeLine& ctx, const PairRows& rows, uint8_t* row);

// Layers (compose_layers.cpp).
// Texture position of output column 0 of a line of background 2 or 3 (8
// fraction bits) and its steps per column.
struct AffineStart {
    int32_t x;
    int32_t y;
    int32_t pa;
    int32_t pc;
};
AffineStart affine_start(const ComposeLine& ctx, uint32_t bg);
// v + by, wrapping as the hardware's 32-bit sums do.
inline int32_t step(int32_t v, int32_t by) {
    return static_cast<int32_t>(static_cast<uint32_t>(v) + static_cast<uint32_t>(by));
}
void reset_layer_rows(ComposeLine& ctx);
void render_affine_background(ComposeLine& ctx, uint32_t bg);
// Fetches a native line of affine background 2 or 3 into the next text row
// (palette indices, 0 transparent) instead of inserting samples.
void fetch_affine_background_row(ComposeLine& ctx, uint32_t bg);
void render_bitmap_background(ComposeLine& ctx, uint32_t mode);
void render_tile_source_overlay(ComposeLine& ctx);
void apply_affine_surface(ComposeLine& ctx, const uint16_t* surface);

// Fetches row r of an affine sprite's box, its left edge at column `left`
// of a row `width` columns wide, into `scratch` (column c at [c]): palette
// indices, 0 transparent. Returns the columns written, widened to whole
// groups of eight (the texels there outside the box are 0); empty when the
// row shows nothing (sprite_affine_row.cpp).
struct Sprite;
ColumnSpan fetch_affine_row(uint8_t* scratch, const uint8_t* vram, const uint8_t* oam,
                            int32_t width, const Sprite& s, bool one_d, int32_t r, int32_t left);

// Sprites (compose_sprites.cpp).
void render_sprites(ComposeLine& ctx);
void render_margin_sprites(ComposeLine& ctx);
// Whether some sprite of OAM is semi-transparent (and so may blend).
bool oam_has_semi_transparent(const uint8_t* oam, uint64_t video_writes);
// Whether the unmoved box of some semi-transparent sprite covers native line
// `line` (0-159): where nothing moves sprites, only those can blend there.
bool line_has_semi_transparent(const uint8_t* oam, int32_t line, uint64_t video_writes);

// Final colour of each column (compose_effects.cpp); `blank` marks columns
// output black (null: none).
void resolve_row(const ComposeLine& ctx, uint8_t* row, const uint8_t* blank);

// The colour effects of a line: mode (BLDCNT bits 6-7) and the coefficients
// clamped to 16.
struct EffectParams {
    uint32_t mode = 0, eva = 0, evb = 0, evy = 0;
};
EffectParams effect_params(uint16_t bldcnt, uint16_t bldalpha, uint16_t bldy);
// The final colour of a column whose front sample is `f` and behind `b`.
uint16_t resolve_pair(LayerSample f, LayerSample b, const EffectParams& e);
// RGB24 of a colour: red in bits 0-7, green 8-15, blue 16-23.
uint32_t colour_rgb24(uint16_t colour);

}  // namespace gba
