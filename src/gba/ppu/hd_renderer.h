// The internal-resolution renderer: draws each frame at `scale` times the
// view size. Lines on which the game's line predicate selects an affine
// background (BG2 or BG3) get that background sampled at sub-pixel precision
// from a cached indexed copy of its map; every other row is the native row
// enlarged by pixel replication. A frame whose every row was drawn becomes
// the presented surface.
//
// Every buffer is sized by `resize`; drawing a line allocates nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace gba {

// The game's line predicate: non-zero when affine background `bg` (2 or 3)
// of native line `line` is to be drawn at high resolution.
using HdLinePredicate = int (*)(int bg, int line);

// The sampler's name as the session prints it.
const char* hd_sampler_backend_name();

// One affine background line as the high-resolution sampler sees it.
struct HdAffineLine {
    uint8_t valid = 0;
    uint16_t bgcnt = 0;
    uint8_t index = 0;     // 0 for BG2, 1 for BG3
    int32_t line = -2;     // -2: forgotten
    int64_t x = 0, y = 0;  // start point of the line, 8 fraction bits
    int64_t pa = 0, pc = 0;
    int64_t dx = 0, dy = 0;    // start-point step per line (PB/PD or measured)
    int64_t dpa = 0, dpc = 0;  // change of PA and PC per line (0 or measured)
};

// One affine background expanded to palette indices, re-expanded only where
// its tiles or map changed.
struct AffineSurfaceCache {
    static constexpr uint32_t kForgotten = 0xFFFFFFFFu;
    static constexpr uint32_t kTileBytes = 16384;
    static constexpr uint32_t kMaxSize = 1024;

    uint32_t key = kForgotten;  // BGxCNT & 0xDF0C of the expanded surface
    uint32_t size = 0;
    std::unique_ptr<uint8_t[]> tiles;    // kTileBytes
    std::unique_ptr<uint8_t[]> map;      // (kMaxSize / 8)^2
    std::unique_ptr<uint8_t[]> surface;  // kMaxSize^2, rows of `size` bytes
    uint64_t blocks_expanded = 0;        // 8 x 8 blocks written since construction

    AffineSurfaceCache();
    void forget() { key = kForgotten; }
    // Brings the surface up to date with BGxCNT `bgcnt` and VRAM.
    void update(uint16_t bgcnt, const uint8_t* vram);
};

// Where the widened compositor leaves the line's layers for the renderer.
struct HdLayerRows {
    uint64_t* front = nullptr;  // LayerSample rows of view_width entries
    uint64_t* behind = nullptr;
    uint8_t* mask = nullptr;
    uint8_t* blank = nullptr;
    uint32_t skip_backgrounds = 0;  // bit n: background n is drawn by the renderer
};

class GbaHdRenderer {
public:
    static constexpr uint32_t kMinScale = 2;
    static constexpr uint32_t kMaxScale = 16;

    // Throws std::invalid_argument for a scale outside 2..16.
    explicit GbaHdRenderer(uint32_t scale);
    ~GbaHdRenderer();
    GbaHdRenderer(const GbaHdRenderer&) = delete;
    GbaHdRenderer& operator=(const GbaHdRenderer&) = delete;

    // Sizes every row and surface for a view of width x height (240..1,280 x
    // 160..864; outside throws std::invalid_argument). Nothing happens when
    // unchanged. Allocates before changing anything: std::bad_alloc leaves
    // the renderer as it was.
    void resize(uint32_t width, uint32_t height);
    // Nothing is presented until a frame has been drawn whole again.
    void invalidate();
    // Forgets the previous-line records and which rows are drawn (line 0).
    void reset_line_state();

    // Whether native line `line` is drawn at high resolution; when it is,
    // the line's layers are to be handed over (layer_rows or the sample
    // calls) and end_line called.
    bool begin_line(int32_t line, uint32_t left, uint32_t top, uint16_t dispcnt,
                    const uint8_t* regs, const uint8_t* vram, const uint8_t* oam,
                    const uint8_t* palette, HdLinePredicate predicate, bool smoothing);
    void set_window_mask(uint32_t column, uint8_t mask);
    void add_sample(uint32_t column, uint16_t colour, int32_t key, uint32_t layer,
                    uint32_t first_target, uint32_t second_target);
    void mark_blank(uint32_t column);
    // The rows of the line taken by begin_line, for the compositor to fill.
    HdLayerRows layer_rows();
    void end_line();
    // Enlarges one RGB24 row of view_width pixels into output row `row`.
    void copy_native_line(uint32_t row, const uint8_t* pixels);
    void end_frame();

    uint32_t scale() const { return scale_; }
    uint32_t view_width() const { return view_width_; }
    uint32_t view_height() const { return view_height_; }
    uint32_t surface_width() const { return scale_ * view_width_; }
    uint32_t surface_height() const { return scale_ * view_height_; }
    bool surface_ready() const { return surface_ready_ != 0; }
    const uint8_t* presented_surface() const { return presented_surface_.get(); }
    // Scratch rows for the native picture of taken lines (view_width x
    // view_height RGB24).
    uint8_t* native_lines() { return native_lines_.get(); }
    uint8_t affine_mask() const { return affine_mask_; }
    const HdAffineLine& current_line(uint32_t index) const { return current_[index & 1]; }
    const AffineSurfaceCache& surface_cache(uint32_t index) const { return caches_[index & 1]; }
    uint32_t rows_done() const { return rows_done_; }

    uint64_t complete_frames = 0;
    uint64_t affine_lines = 0;
    uint64_t samples = 0;

private:
    void mark_row_done(uint32_t row);
    void make_line_record(uint32_t bg, int32_t line, const uint8_t* regs);
    void draw_sub_row(uint32_t sub_row, uint8_t* out);

    uint32_t scale_;
    uint32_t view_width_ = 0;
    uint32_t view_height_ = 0;
    uint8_t surface_ready_ = 0;

    // The line being drawn.
    uint32_t left_ = 0;
    uint32_t row_ = 0;
    const uint8_t* vram_ = nullptr;
    const uint8_t* palette_ = nullptr;
    uint8_t smoothing_ = 0;
    uint16_t bldcnt_ = 0;
    uint16_t bldalpha_ = 0;
    uint32_t evy_ = 0;
    uint8_t affine_mask_ = 0;

    HdAffineLine previous_[2];
    HdAffineLine current_[2];
    AffineSurfaceCache caches_[2];

    std::unique_ptr<uint64_t[]> front_row_;
    std::unique_ptr<uint64_t[]> behind_row_;
    std::unique_ptr<uint8_t[]> mask_row_;
    std::unique_ptr<uint8_t[]> blank_row_;
    std::unique_ptr<uint8_t[]> fine_row_;     // per column: 1 fine, 0 coarse
    std::unique_ptr<uint32_t[]> coarse_rgb_;  // per column: resolved RGB24 of a coarse column
    std::unique_ptr<uint8_t[]> row_done_;
    uint32_t rows_done_ = 0;
    std::unique_ptr<uint8_t[]> work_surface_;
    std::unique_ptr<uint8_t[]> presented_surface_;
    std::unique_ptr<uint8_t[]> native_lines_;

    uint16_t palette_colours_[256] = {};
    uint64_t palette_spread_[256] = {};
};

}  // namespace gba
