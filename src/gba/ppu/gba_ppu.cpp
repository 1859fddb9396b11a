// The picture processor object: frame buffers, line rendering and frame
// presentation, the affine reference points and the view margins.
#include "gba/ppu/gba_ppu.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>

#include "gba/ppu/affine_descriptors.h"
#include "gba/ppu/compose.h"
#include "gba/ppu/compose_line.h"
#include "gba/ppu/hd_renderer.h"
#include "gba/ppu/kept_rows.h"
#include "gba/ppu/kept_sources_check.h"
#include "gba/ppu/view_settings.h"

namespace gba {
namespace {

void write32(uint8_t* p, uint32_t offset, uint32_t v) { std::memcpy(p + offset, &v, 4); }

// Whether both halves of `ref` are latched and neither was written since:
// the four flags (each 0 or 1) read as one word.
[[gnu::always_inline]] inline uint32_t reference_flags(const AffineReference& ref) {
    uint32_t flags;
    std::memcpy(&flags, &ref.x_latched, 4);
    static_assert(offsetof(AffineReference, y_written) == offsetof(AffineReference, x_latched) + 3);
    return flags;
}
constexpr uint32_t kSteadyReference = 0x0101u;

// Steps one background's reference point by its PB and PD for the next
// line.
[[gnu::always_inline]] inline void step_one(AffineReference& ref, uint32_t base,
                                            const uint8_t* regs) {
    const uint32_t pb = static_cast<uint32_t>(static_cast<int16_t>(read16(regs, base + 2)));
    const uint32_t pd = static_cast<uint32_t>(static_cast<int16_t>(read16(regs, base + 6)));
    ref.internal_x = static_cast<int32_t>(static_cast<uint32_t>(ref.internal_x) + pb);
    ref.internal_y = static_cast<int32_t>(static_cast<uint32_t>(ref.internal_y) + pd);
}

// Latches one background's reference point for `line` and steps it for
// the next line; with `copy`, also stores the line's start point there in
// the compositor's form (register value such that value + line * PB gives
// the start). Past line 0, with both halves latched and neither written
// since, the registers' start points are not read.
template <bool kCopy>
[[gnu::always_inline]] inline void latch_one(AffineReference& ref, uint32_t base, uint32_t line,
                                             const uint8_t* regs, uint8_t* copy) {
    const bool steady = line != 0 && reference_flags(ref) == kSteadyReference;
    if (!steady) [[unlikely]] {
        if (line == 0 || ref.x_latched == 0 || ref.x_written != 0) {
            ref.internal_x = sign_extend28(read32(regs, base + 8));
            ref.x_latched = 1;
        }
        if (line == 0 || ref.y_latched == 0 || ref.y_written != 0) {
            ref.internal_y = sign_extend28(read32(regs, base + 12));
            ref.y_latched = 1;
        }
        ref.x_written = 0;
        ref.y_written = 0;
    }
    if constexpr (kCopy) {
        const uint32_t pb = static_cast<uint32_t>(static_cast<int16_t>(read16(regs, base + 2)));
        const uint32_t pd = static_cast<uint32_t>(static_cast<int16_t>(read16(regs, base + 6)));
        write32(copy, base + 8, (static_cast<uint32_t>(ref.internal_x) - line * pb) & 0x0FFFFFFF);
        write32(copy, base + 12, (static_cast<uint32_t>(ref.internal_y) - line * pd) & 0x0FFFFFFF);
    }
    step_one(ref, base, regs);
}

// Display modes 1 to 5 draw BG2 (and mode 2 BG3) from its reference point.
bool mode_reads_references(uint16_t dispcnt) {
    const uint32_t mode = dispcnt & 7u;
    return mode >= 1 && mode <= 5;
}

}  // namespace

GbaPpu::PresentationObserver::~PresentationObserver() = default;

void GbaPpu::FrameBytesFree::operator()(uint8_t* bytes) const noexcept { std::free(bytes); }

GbaPpu::FrameBytes GbaPpu::zeroed_frame_bytes() {
    void* bytes = std::calloc(kFrameBufferBytes, 1);
    if (bytes == nullptr) throw std::bad_alloc();
    return FrameBytes(static_cast<uint8_t*>(bytes));
}

GbaPpu::GbaPpu()
    : frame_buffer_(zeroed_frame_bytes()),
      presented_frame_(zeroed_frame_bytes()),
      kept_rows_(std::make_unique<KeptRows>()) {}

GbaPpu::~GbaPpu() = default;

// In line in render_line, its one caller: most lines step the two points
// and no more.
[[gnu::always_inline]] inline const uint8_t* GbaPpu::latch_affine_references(uint32_t line_number,
                                                                             uint16_t dispcnt,
                                                                             const uint8_t* regs,
                                                                             uint8_t* regs_copy) {
    if (!mode_reads_references(dispcnt)) {
        // Past line 0 with both points steady, one test for the two.
        if (line_number != 0 && ((reference_flags(bg2_ref) ^ kSteadyReference) |
                                 (reference_flags(bg3_ref) ^ kSteadyReference)) == 0) [[likely]] {
            step_one(bg2_ref, kRegBg2Pa, regs);
            step_one(bg3_ref, kRegBg3Pa, regs);
            return regs;
        }
        latch_one<false>(bg2_ref, kRegBg2Pa, line_number, regs, nullptr);
        latch_one<false>(bg3_ref, kRegBg3Pa, line_number, regs, nullptr);
        return regs;
    }
    std::memcpy(regs_copy, regs, kComposeRegisterBytes);
    latch_one<true>(bg2_ref, kRegBg2Pa, line_number, regs, regs_copy);
    latch_one<true>(bg3_ref, kRegBg3Pa, line_number, regs, regs_copy);
    return regs_copy;
}

bool GbaPpu::hd_fit_view() {
    if (!hd_renderer_) return false;
    try {
        hd_renderer_->resize(view_width(), view_height());
    } catch (const std::bad_alloc&) {
        // The surfaces of the new view cannot be had: draw at 1x.
        hd_renderer_.reset();
        note_plain_native();
        return false;
    }
    return true;
}

// In line in render_line: the native view's line, drawn (or left as kept)
// into its row of the frame, and the row's kept flags brought up.
[[gnu::always_inline]] inline void GbaPpu::compose_native_line(
    uint32_t line_number, uint16_t dispcnt, const uint8_t* line_regs, const uint8_t* vram,
    const uint8_t* oam, const uint8_t* palette, uint64_t video_writes,
    const uint64_t* vram_writes) {
    // As compose_native_scanline, with the check for a front-held line
    // left as it is in line here.
    const int32_t y = static_cast<int32_t>(line_number);
    KeptRows& kept = *kept_rows_;
    const bool front_left = front_line_left(kept, y, dispcnt, line_regs, vram, oam, palette,
                                            video_writes, vram_writes) ||
                            draw_native_scanline(frame_buffer_.get(), y, dispcnt, line_regs, vram,
                                                 oam, palette, video_writes, &kept, vram_writes);
    if (kept.drawing_stale[line_number] != 0) {
        // Left alone as kept, the row still holds the frame before the
        // presented one: it takes the presented row it stands for,
        // unless it already holds the same bytes.
        if (kept.presented_same[line_number] != 0) {
            if (kept.buffers_same[line_number] == 0) {
                const size_t stride = size_t{kNativeWidth} * 3;
                const size_t at = line_number * stride;
                std::memcpy(frame_buffer_.get() + at, presented_frame_.get() + at, stride);
                kept.buffers_same[line_number] = 1;
            }
        } else {
            kept.buffers_same[line_number] = 0;
        }
        kept.drawing_stale[line_number] = 0;
    } else if (!front_left) {
        // The row may have been drawn.
        kept.buffers_same[line_number] = 0;
    }
    // A front-only text line left alone now holds its row as drawn: it
    // counts as drawn, so that a frame of such rows is still handed over
    // by a swap (one row's copy here, not every drawn row's at the end).
    if (front_left) kept.presented_same[line_number] = 0;
}

void GbaPpu::note_plain_native() {
    plain_native_ = !hd_renderer_ && observer_ == nullptr && frame_copy_ != 0 &&
                            margin_left_ == 0 && margin_right_ == 0 && margin_top_ == 0 &&
                            margin_bottom_ == 0
                        ? 1
                        : 0;
}

void GbaPpu::render_line(uint32_t line_number, uint16_t dispcnt, const uint8_t* regs,
                         const uint8_t* vram, const uint8_t* oam, const uint8_t* palette,
                         uint64_t video_writes, const uint64_t* vram_writes) {
    if (line_number >= kNativeHeight) return;
    uint8_t regs_copy[kComposeRegisterBytes];
    if (plain_native_ != 0) {
        // Most lines: nothing to tell, no renderer of another size, no
        // margins.
        const uint8_t* line_regs = latch_affine_references(line_number, dispcnt, regs, regs_copy);
        compose_native_line(line_number, dispcnt, line_regs, vram, oam, palette, video_writes,
                            vram_writes);
        return;
    }
    if (hd_renderer_ && hd_fit_view() && line_number == 0) hd_renderer_->reset_line_state();
    if (observer_ != nullptr) {
        observer_->on_scanline(*this, line_number, dispcnt, regs, vram, oam, palette);
    }
    const uint8_t* line_regs = latch_affine_references(line_number, dispcnt, regs, regs_copy);
    if (frame_copy_ == 0) return;

    const int32_t y = static_cast<int32_t>(line_number);
    bool taken = false;
    if (hd_renderer_) {
        const bool descriptors =
            hle_affine_surface() != nullptr || hle_affine_tile_source() != nullptr;
        taken = hd_renderer_->begin_line(y, margin_left_, margin_top_, dispcnt, line_regs, vram,
                                         oam, palette, descriptors ? nullptr : hd_line_predicate_,
                                         ppu_view_settings().affine_smoothing != 0);
    }
    const size_t stride = size_t{view_width()} * 3;
    if (margin_left_ == 0 && margin_right_ == 0 && margin_top_ == 0 && margin_bottom_ == 0) {
        compose_native_line(line_number, dispcnt, line_regs, vram, oam, palette, video_writes,
                            vram_writes);
        if (hd_renderer_) {
            hd_render_line(y, dispcnt, line_regs, vram, oam, palette, taken,
                           frame_buffer_.get() + line_number * stride);
        }
        return;
    }
    if (line_number == 0 && (margin_top_ != 0 || margin_bottom_ != 0)) {
        compose_margin_rows(dispcnt, regs, vram, oam, palette, frame_buffer_.get());
        if (hd_renderer_) {
            const uint32_t bottom_end = kNativeHeight + margin_top_ + margin_bottom_;
            for (uint32_t r = 0; r < margin_top_; ++r) {
                hd_renderer_->copy_native_line(r, frame_buffer_.get() + r * stride);
            }
            for (uint32_t r = kNativeHeight + margin_top_; r < bottom_end; ++r) {
                hd_renderer_->copy_native_line(r, frame_buffer_.get() + r * stride);
            }
        }
    }
    compose_scanline(frame_buffer_.get(), y, dispcnt, line_regs, vram, oam, palette, view_width(),
                     margin_left_, margin_top_);
    if (hd_renderer_) {
        hd_render_line(y, dispcnt, line_regs, vram, oam, palette, taken,
                       frame_buffer_.get() + (line_number + margin_top_) * stride);
    }
}

void GbaPpu::hd_render_line(int32_t y, uint16_t dispcnt, const uint8_t* line_regs,
                            const uint8_t* vram, const uint8_t* oam, const uint8_t* palette,
                            bool taken, const uint8_t* native_row) {
    GbaHdRenderer& hd = *hd_renderer_;
    if (!taken) {
        hd.copy_native_line(static_cast<uint32_t>(y) + margin_top_, native_row);
        return;
    }
    compose_scanline_layers(hd.layer_rows(), y, dispcnt, line_regs, vram, oam, palette,
                            view_width(), margin_left_, margin_top_);
    hd.end_line();
}

void GbaPpu::set_internal_resolution(uint32_t scale, HdLinePredicate predicate) {
    if (scale < 1 || scale > GbaHdRenderer::kMaxScale) {
        throw std::invalid_argument("internal resolution must be from 1 through 16");
    }
    if (scale == 1) {
        hd_line_predicate_ = predicate;
        hd_renderer_.reset();
        note_plain_native();
        return;
    }
    if (hd_renderer_ && hd_renderer_->scale() == scale) {
        hd_line_predicate_ = predicate;
        return;
    }
    // Built and sized before the old one goes, so that a failure keeps it.
    auto renderer = std::make_unique<GbaHdRenderer>(scale);
    renderer->resize(view_width(), view_height());
    hd_renderer_ = std::move(renderer);
    hd_line_predicate_ = predicate;
    note_plain_native();
}

void GbaPpu::compose_margin_rows(uint16_t dispcnt, const uint8_t* regs, const uint8_t* vram,
                                 const uint8_t* oam, const uint8_t* palette, uint8_t* out) const {
    const int32_t top = static_cast<int32_t>(margin_top_);
    const int32_t bottom_end = static_cast<int32_t>(kNativeHeight + margin_bottom_);
    for (int32_t y = -top; y < 0; ++y) {
        compose_scanline(out, y, dispcnt, regs, vram, oam, palette, view_width(), margin_left_,
                         margin_top_);
    }
    for (int32_t y = static_cast<int32_t>(kNativeHeight); y < bottom_end; ++y) {
        compose_scanline(out, y, dispcnt, regs, vram, oam, palette, view_width(), margin_left_,
                         margin_top_);
    }
}

const uint8_t* GbaPpu::frame_buffer() const {
    // Rows that still hold the frame before the presented one take the
    // presented rows they stand for, so the reader sees the frame as drawn so
    // far over the last one.
    bring_up_stale_rows(*kept_rows_, frame_buffer_.get(), presented_frame_.get());
    return frame_buffer_.get();
}

void GbaPpu::forget_kept_rows() {
    bring_up_stale_rows(*kept_rows_, frame_buffer_.get(), presented_frame_.get());
    kept_rows_->forget_all();
}

uint8_t* GbaPpu::frame_buffer_for_restore() {
    forget_kept_rows();
    return frame_buffer_.get();
}

uint8_t* GbaPpu::presented_frame_for_restore() {
    forget_kept_rows();
    return presented_frame_.get();
}

void GbaPpu::render_line_from(const GbaPpu& source, uint32_t line_number, uint16_t dispcnt,
                              const uint8_t* regs, const uint8_t* vram, const uint8_t* oam,
                              const uint8_t* palette) {
    bg2_ref = source.bg2_ref;
    bg3_ref = source.bg3_ref;
    render_line(line_number, dispcnt, regs, vram, oam, palette);
}

void GbaPpu::end_frame() {
    if (frame_copy_ != 0) {
        if (margin_left_ == 0 && margin_right_ == 0 && margin_top_ == 0 && margin_bottom_ == 0) {
            if (every_row_drawn(*kept_rows_)) {
                // Nothing of the frame before is left in the frame: it is
                // handed over whole, and the one presented until now is
                // drawn into next.
                std::swap(frame_buffer_, presented_frame_);
                note_swapped(*kept_rows_);
            } else {
                present_rows(*kept_rows_, frame_buffer_.get(), presented_frame_.get());
            }
        } else {
            std::memcpy(presented_frame_.get(), frame_buffer_.get(),
                        size_t{view_width()} * view_height() * 3);
        }
    }
    frame_ready_ = 1;
    if (hd_renderer_) hd_renderer_->end_frame();
    if (observer_ != nullptr) observer_->on_frame_complete();
}

void GbaPpu::render_frame(uint8_t* out, uint16_t dispcnt, const uint8_t* regs, const uint8_t* vram,
                          const uint8_t* oam, const uint8_t* palette) const {
    if (margin_left_ == 0 && margin_right_ == 0 && margin_top_ == 0 && margin_bottom_ == 0) {
        for (int32_t y = 0; y < static_cast<int32_t>(kNativeHeight); ++y) {
            compose_native_scanline(out, y, dispcnt, regs, vram, oam, palette);
        }
        return;
    }
    const int32_t end = static_cast<int32_t>(kNativeHeight + margin_bottom_);
    for (int32_t y = -static_cast<int32_t>(margin_top_); y < end; ++y) {
        compose_scanline(out, y, dispcnt, regs, vram, oam, palette, view_width(), margin_left_,
                         margin_top_);
    }
}

void GbaPpu::render_and_end_frame(uint16_t dispcnt, const uint8_t* regs, const uint8_t* vram,
                                  const uint8_t* oam, const uint8_t* palette) {
    forget_kept_rows();
    render_frame(frame_buffer_.get(), dispcnt, regs, vram, oam, palette);
    end_frame();
}

void GbaPpu::set_frame_copy(bool on) {
    frame_copy_ = on ? 1 : 0;
    note_plain_native();
    if (!on) {
        forget_kept_rows();
        std::memset(frame_buffer_.get(), 0, kFrameBufferBytes);
        std::memset(presented_frame_.get(), 0, kFrameBufferBytes);
    }
}

void GbaPpu::reset() {
    if (hd_renderer_) hd_renderer_->invalidate();
    clear_hle_affine_descriptors();
    line = 0;
    dot = 0;
    cycle_remainder = 0;
    vcount = 0;
    frame_count = 0;
    frame_ready_ = 0;
    bg2_ref = AffineReference{};
    bg3_ref = AffineReference{};
    forget_sprite_work();
    forget_kept_rows();
    std::memset(frame_buffer_.get(), 0xFF, kFrameBufferBytes);
    std::memset(presented_frame_.get(), 0xFF, kFrameBufferBytes);
}

void GbaPpu::set_view_margins(uint32_t left, uint32_t right, uint32_t top, uint32_t bottom) {
    left = left > kMaxSideMargin ? kMaxSideMargin : left;
    right = right > kMaxSideMargin ? kMaxSideMargin : right;
    top = top > kMaxVerticalMargin ? kMaxVerticalMargin : top;
    bottom = bottom > kMaxVerticalMargin ? kMaxVerticalMargin : bottom;
    if (left != margin_left_ || right != margin_right_ || top != margin_top_ ||
        bottom != margin_bottom_) {
        frame_ready_ = 0;
        if (hd_renderer_) hd_renderer_->invalidate();
        // Rows of the widened view lie elsewhere than native rows: nothing
        // is kept while margins are set, and a native frame starts afresh.
        forget_kept_rows();
    }
    margin_left_ = left;
    margin_right_ = right;
    margin_top_ = top;
    margin_bottom_ = bottom;
    note_plain_native();
}

}  // namespace gba
