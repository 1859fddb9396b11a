// The internal-resolution renderer's frame side: sizing, line hand-over,
// replicated native rows, row completeness and presentation.
#include "gba/ppu/hd_renderer.h"

#include <cstring>
#include <stdexcept>

#include "gba/ppu/compose_line.h"

namespace gba {
namespace {

template <typename T>
std::unique_ptr<T[]> zeroed(size_t count) {
    return std::unique_ptr<T[]>(new T[count]());
}

}  // namespace

const char* hd_sampler_backend_name() { return "HLE (cached indexed affine surface)"; }

// The upper bound also protects the per-sub-column offset tables in draw_sub_row, which hold
// kMaxScale entries. Surfaces are not allocated until resize.
GbaHdRenderer::GbaHdRenderer(uint32_t scale) : scale_(scale) {
    if (scale < kMinScale || scale > kMaxScale) {
        throw std::invalid_argument("internal resolution must be from 1 through 16");
    }
}

GbaHdRenderer::~GbaHdRenderer() = default;

// Calling with the current size returns at once and keeps all state. Any accepted new size ends in
// invalidate, so nothing is ready to present until a full frame has been drawn.
void GbaHdRenderer::resize(uint32_t width, uint32_t height) {
    if (width == view_width_ && height == view_height_) return;
    if (width < 240 || width > kMaxRowWidth || height < 160 || height > 864) {
        throw std::invalid_argument("invalid high-resolution presentation dimensions");
    }
    // The leading size_t makes the whole product size_t. Scale 4 at 240x160 takes 960 * 640 * 3 =
    // 1843200 bytes for each of the two surfaces.
    const size_t surface_bytes = size_t{scale_} * width * scale_ * height * 3;
    // Everything is allocated first, so that a failure changes nothing.
    auto front = zeroed<uint64_t>(width);
    auto behind = zeroed<uint64_t>(width);
    auto mask = zeroed<uint8_t>(width);
    auto blank = zeroed<uint8_t>(width);
    auto fine = zeroed<uint8_t>(width);
    auto coarse = zeroed<uint32_t>(width);
    auto done = zeroed<uint8_t>(height);
    auto native = zeroed<uint8_t>(size_t{width} * height * 3);
    auto work = zeroed<uint8_t>(surface_bytes);
    auto presented = zeroed<uint8_t>(surface_bytes);
    for (uint32_t c = 0; c < width; ++c) {
        front[c] = kEmptySample;
        behind[c] = kEmptySample;
    }
    front_row_ = std::move(front);
    behind_row_ = std::move(behind);
    mask_row_ = std::move(mask);
    blank_row_ = std::move(blank);
    fine_row_ = std::move(fine);
    coarse_rgb_ = std::move(coarse);
    row_done_ = std::move(done);
    native_lines_ = std::move(native);
    work_surface_ = std::move(work);
    presented_surface_ = std::move(presented);
    view_width_ = width;
    view_height_ = height;
    // Must follow the height assignment, because reset_line_state clears view_height_ bytes of the
    // new row_done_ array.
    invalidate();
}

// Drops everything derived from earlier lines: cached surfaces, motion history and row progress.
void GbaHdRenderer::invalidate() {
    surface_ready_ = 0;
    caches_[0].forget();
    caches_[1].forget();
    affine_mask_ = 0;
    current_[0] = HdAffineLine{};
    current_[1] = HdAffineLine{};
    reset_line_state();
}

// Flags and counter are cleared together, as mark_row_done relies on them agreeing. end_frame
// leaves both standing. Before the first resize row_done_ is null, hence the test.
void GbaHdRenderer::reset_line_state() {
    previous_[0] = HdAffineLine{};
    previous_[1] = HdAffineLine{};
    if (row_done_) std::memset(row_done_.get(), 0, view_height_);
    rows_done_ = 0;
}

// Returns true when at least one background is taken for this line; the caller's samples and
// end_line then complete it. On false, affine_mask_ is zero and end_line does nothing.
bool GbaHdRenderer::begin_line(int32_t line, uint32_t left, uint32_t top, uint16_t dispcnt,
                               const uint8_t* regs, const uint8_t* vram, const uint8_t* /*oam*/,
                               const uint8_t* palette, HdLinePredicate predicate, bool smoothing) {
    affine_mask_ = 0;
    current_[0] = HdAffineLine{};
    current_[1] = HdAffineLine{};
    // Bit 7 of DISPCNT is forced blank. Clearing the previous records here breaks the motion
    // chain, so the next taken line starts from its register steps.
    if (predicate == nullptr || line < 0 || line > 159 || (dispcnt & 0x80) != 0 ||
        view_width_ == 0) {
        previous_[0] = HdAffineLine{};
        previous_[1] = HdAffineLine{};
        return false;
    }
    const uint32_t mode = dispcnt & 7;
    for (uint32_t bg = 2; bg <= 3; ++bg) {
        // Mode 2 has two affine backgrounds, mode 1 has BG2 alone.
        const bool affine = mode == 2 || (mode == 1 && bg == 2);
        const bool qualifies = ((dispcnt >> (8 + bg)) & 1) != 0 && affine &&
                               predicate(static_cast<int>(bg), line) != 0;
        if (qualifies) {
            make_line_record(bg, line, regs);
            affine_mask_ = static_cast<uint8_t>(affine_mask_ | (1u << bg));
        } else {
            previous_[bg - 2] = HdAffineLine{};
        }
    }
    if (affine_mask_ == 0) return false;

    ++affine_lines;
    left_ = left;
    row_ = static_cast<uint32_t>(line) + top;
    vram_ = vram;
    palette_ = palette;
    smoothing_ = smoothing ? 1 : 0;
    bldcnt_ = read16(regs, kRegBldCnt);
    bldalpha_ = read16(regs, kRegBldAlpha);
    const uint32_t bldy = read16(regs, kRegBldY) & 31;
    // The field holds 0 to 31, but the brightness weight is in sixteenths, so 16 is already full
    // strength.
    evy_ = bldy > 16 ? 16 : bldy;
    // Layer 5 with palette entry 0 fills every column, so there is a front sample even where no
    // layer draws.
    const LayerSample backdrop =
        sample_head(kBackdropKey, 5, (bldcnt_ >> 5) & 1, (bldcnt_ >> 13) & 1, 0) |
        read16(palette, 0);
    for (uint32_t c = 0; c < view_width_; ++c) {
        front_row_[c] = backdrop;
        behind_row_[c] = kEmptySample;
    }
    // All six bits set: four backgrounds, sprites and colour effects stay enabled wherever
    // set_window_mask is not called.
    std::memset(mask_row_.get(), 0x3F, view_width_);
    std::memset(blank_row_.get(), 0, view_width_);
    return true;
}

// Call after begin_line, which resets the masks. The backdrop was inserted before the window was
// known, so its first-target flag is recomputed here while it is still in front.
void GbaHdRenderer::set_window_mask(uint32_t column, uint8_t mask) {
    if (column >= view_width_) return;
    mask_row_[column] = mask;
    LayerSample& f = front_row_[column];
    if (sample_layer(f) == 5 && sample_valid(f)) {
        const bool first = ((mask >> 5) & 1) != 0 && ((bldcnt_ >> 5) & 1) != 0;
        f = first ? (f | kSampleFirst) : (f & ~kSampleFirst);
    }
}

void GbaHdRenderer::add_sample(uint32_t column, uint16_t colour, int32_t key, uint32_t layer,
                               uint32_t first_target, uint32_t second_target) {
    if (column >= view_width_ || layer > 5) return;
    // Taken backgrounds are sampled per sub-pixel in draw_sub_row; accepting their native sample
    // too would composite them twice.
    if (((affine_mask_ >> layer) & 1) != 0) return;
    insert_sample(front_row_[column], behind_row_[column],
                  sample_head(key, layer, first_target, second_target, 0) | colour);
}

// A marked column comes out black in draw_sub_row, whatever samples it holds.
void GbaHdRenderer::mark_blank(uint32_t column) {
    if (column < view_width_) blank_row_[column] = 1;
}

// Hands out the arrays themselves, so the pointers must not be kept across a resize, which
// replaces them.
HdLayerRows GbaHdRenderer::layer_rows() {
    HdLayerRows rows;
    rows.front = front_row_.get();
    rows.behind = behind_row_.get();
    rows.mask = mask_row_.get();
    rows.blank = blank_row_.get();
    rows.skip_backgrounds = affine_mask_;
    return rows;
}

// A row drawn twice counts once; otherwise a repeat could hide a missing row from end_frame.
void GbaHdRenderer::mark_row_done(uint32_t row) {
    if (row >= view_height_ || row_done_[row] != 0) return;
    row_done_[row] = 1;
    ++rows_done_;
}

// Reads view_width_ pixels of three bytes. The first surface row is widened pixel by pixel, then
// copied to the other scale_ - 1 rows.
void GbaHdRenderer::copy_native_line(uint32_t row, const uint8_t* pixels) {
    if (row >= view_height_) return;
    const size_t row_bytes = size_t{surface_width()} * 3;
    uint8_t* out = work_surface_.get() + size_t{row} * scale_ * row_bytes;
    uint8_t* p = out;
    for (uint32_t c = 0; c < view_width_; ++c, pixels += 3) {
        for (uint32_t k = 0; k < scale_; ++k, p += 3) {
            p[0] = pixels[0];
            p[1] = pixels[1];
            p[2] = pixels[2];
        }
    }
    for (uint32_t i = 1; i < scale_; ++i) std::memcpy(out + i * row_bytes, out, row_bytes);
    mark_row_done(row);
}

// Presentation is all or nothing: with 160 rows, 159 finished ones leave the surface not ready and
// the buffers unswapped.
void GbaHdRenderer::end_frame() {
    if (view_height_ != 0 && rows_done_ == view_height_) {
        // Every row of the work surface was drawn this frame, so the two
        // surfaces trade places instead of copying.
        std::swap(work_surface_, presented_surface_);
        ++complete_frames;
        surface_ready_ = 1;
    } else {
        surface_ready_ = 0;
    }
}

}  // namespace gba
