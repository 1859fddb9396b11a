// Savestate section PPU0: timing, frame count, frame-ready flag and the
// native 240 x 160 picture of the last complete frame.
#include <cstring>

#include "gba/ppu/affine_descriptors.h"
#include "gba/ppu/compose_line.h"
#include "gba/ppu/gba_ppu.h"
#include "gba/ppu/hd_renderer.h"
#include "gba/ppu/kept_rows.h"
#include "gba/ppu/view_settings.h"

namespace gba {
namespace {

constexpr size_t kRowBytes = size_t{GbaPpu::kNativeWidth} * 3;

}  // namespace

// The order of these writes is the layout load_state reads by fixed offsets: line at 0, dot 4,
// remainder 8, vcount 12, frame count 14, ready flag 22, picture from 23. Change both together.
void GbaPpu::save_state(SnapshotWriter& writer) const {
    snapshot_put_u32(writer, line);
    snapshot_put_u32(writer, dot);
    snapshot_put_u32(writer, cycle_remainder);
    snapshot_put_u16(writer, vcount);
    snapshot_put_u64(writer, frame_count);
    snapshot_put_u8(writer, frame_ready_);
    const size_t stride = size_t{view_width()} * 3;
    // Skips the margins, so the saved picture has the same size whatever the view.
    const uint8_t* block = presented_frame_.get() + margin_top_ * stride + size_t{margin_left_} * 3;
    for (uint32_t y = 0; y < kNativeHeight; ++y) {
        snapshot_put_bytes(writer, block + y * stride, kRowBytes);
    }
}

bool GbaPpu::load_state(SnapshotReader& reader) {
    // Everything is checked before anything changes: the payload has its
    // exact size and every timing field is in range.
    const uint8_t* p = reader.cur;
    if (!reader.ok || p == nullptr || reader.remaining() != kStatePayloadBytes) {
        reader.ok = false;
        return false;
    }
    const uint32_t new_line = read32(p, 0);
    const uint32_t new_dot = read32(p, 4);
    const uint32_t new_remainder = read32(p, 8);
    const uint16_t new_vcount = read16(p, 12);
    uint64_t new_frames = 0;
    // Rebuilds the little-endian count from its highest byte down.
    for (int i = 7; i >= 0; --i) new_frames = (new_frames << 8) | p[14 + i];
    const uint8_t new_ready = p[22];
    if (new_line >= kLinesPerFrame || new_dot >= kDotsPerLine || new_remainder >= kCyclesPerDot ||
        new_vcount != new_line || new_ready > 1) {
        reader.ok = false;
        return false;
    }
    const uint8_t* picture = p + 23;
    reader.cur += kStatePayloadBytes;

    // Runs only once the checks have passed, so a refused state leaves the current picture and
    // caches alone.
    if (hd_renderer_) hd_renderer_->invalidate();
    clear_hle_affine_descriptors();
    forget_kept_rows();
    line = new_line;
    dot = new_dot;
    cycle_remainder = new_remainder;
    vcount = new_vcount;
    frame_count = new_frames;
    // Without margins the native picture fills both buffers exactly, so it is copied whole and the
    // saved ready flag holds.
    if (margin_left_ == 0 && margin_right_ == 0 && margin_top_ == 0 && margin_bottom_ == 0) {
        frame_ready_ = new_ready;
        std::memcpy(presented_frame_.get(), picture, kNativeFrameBytes);
        std::memcpy(frame_buffer_.get(), picture, kNativeFrameBytes);
    } else {
        const size_t stride = size_t{view_width()} * 3;
        uint8_t* block = frame_buffer_.get() + margin_top_ * stride + size_t{margin_left_} * 3;
        for (uint32_t y = 0; y < kNativeHeight; ++y) {
            std::memcpy(block + y * stride, picture + y * kRowBytes, kRowBytes);
        }
        // The wider view got only its native block, and only in frame_buffer_, so no frame is
        // reported ready.
        frame_ready_ = 0;
        PpuViewSettings& view = ppu_view_settings();
        view.pillarbox = view.margin_content == 0 ? 1 : 0;
        view.blank_left_margin = 0;
        view.blank_right_margin = 0;
    }
    // The payload carries no affine references, so they restart from their defaults.
    bg2_ref = AffineReference{};
    bg3_ref = AffineReference{};
    // sprite_line_work reuses its result while frame and line match, and a loaded state can repeat
    // that pair with different OAM.
    forget_sprite_work();
    return true;
}

}  // namespace gba
