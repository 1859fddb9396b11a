#include "netplay/match/netplay_presentation.h"

#include <algorithm>
#include <stdexcept>

namespace gbaostrel {
namespace {

// Puts `own` in place of the process-wide settings and the previous ones
// back when it ends, keeping what ran in between in `own`, also when the
// game's hooks throw.
class SwappedSettings {
public:
    explicit SwappedSettings(gba::PpuViewSettings& own)
        : own_(own), saved_(gba::ppu_view_settings()) {
        gba::ppu_view_settings() = own_;
    }
    ~SwappedSettings() {
        own_ = gba::ppu_view_settings();
        gba::ppu_view_settings() = saved_;
    }
    SwappedSettings(const SwappedSettings&) = delete;
    SwappedSettings& operator=(const SwappedSettings&) = delete;

private:
    gba::PpuViewSettings& own_;
    gba::PpuViewSettings saved_;
};

}  // namespace

GbaNetplayPresentation::GbaNetplayPresentation(uint8_t affine_wide_mode,
                                               uint32_t internal_resolution,
                                               GbaNetplayViewPolicy policy)
    : ppu_(std::make_unique<gba::GbaPpu>()), policy_(policy) {
    // The own settings start from zero, not from whatever is in force.
    settings_ = gba::PpuViewSettings{};
    settings_.view_width = 0;
    settings_.text_remap_mask = 15;
    settings_.text_column_mask = 15;
    settings_.native_origin_x = -1;
    settings_.affine_smoothing = affine_wide_mode;
    if (internal_resolution > 1 && !policy_.hd_line_predicate)
        throw std::invalid_argument("game does not support higher internal resolution");
    // Without a high-resolution renderer a higher scale presents natively.
}

GbaNetplayPresentation::~GbaNetplayPresentation() {
    SwappedSettings swap(settings_);
    if (hooks_installed_ && policy_.release_view_hooks) policy_.release_view_hooks();
}

void GbaNetplayPresentation::set_width(uint32_t width) {
    // The policy's own limit is clamped first, so a policy asking for 2000 still stops at 1280,
    // and one below 240 still permits the native width.
    const uint32_t most = std::clamp(policy_.max_width, kNetplayNativeWidth, kNetplayWidestWidth);
    if (width < kNetplayNativeWidth || width > most ||
        (width != kNetplayNativeWidth && !policy_.wide_views))
        throw std::invalid_argument("unsupported netplay presentation width");
    width_ = width;
}

const uint8_t* GbaNetplayPresentation::frame() const {
    return frame_ready_ ? ppu_->presented_frame() : nullptr;
}

void GbaNetplayPresentation::start_frame(const gba::GbaPpu& observed, const uint8_t* regs) {
    next_line_ = 0;
    // The hooks installed before a restore are released here rather than in on_state_restored,
    // because here on_scanline has already swapped settings_ in. Clearing hooks_installed_ lets a
    // wide view install them afresh below.
    if (restored_) {
        if (hooks_installed_ && policy_.release_view_hooks) policy_.release_view_hooks();
        hooks_installed_ = false;
        restored_ = false;
    }
    const uint32_t extra = width_ - kNetplayNativeWidth;
    // An odd surplus puts the spare column on the right: width 373 gives extra 133, left 66 and
    // right 67.
    const uint32_t left = extra / 2, right = extra - left;
    ppu_->set_view_margins(left, right, 0, 0);
    gba::PpuViewSettings& s = gba::ppu_view_settings();
    s.margin_left = left;
    s.margin_right = right;
    s.view_width = static_cast<int32_t>(width_);
    if (extra != 0 && !hooks_installed_) {
        if (policy_.install_margin_hooks)
            policy_.install_margin_hooks(static_cast<int>(left), static_cast<int>(right));
        hooks_installed_ = true;
    }
    // Once installed, the hooks stay in place when the width goes back to 240, so the frame hook
    // keeps running and is told of zero margins.
    if ((extra != 0 || hooks_installed_) && policy_.frame_view_hook) {
        GbaNetplayViewFrame f;
        f.frame = observed.frame_count;
        f.width = width_;
        f.margin_left = left;
        f.margin_right = right;
        f.io_registers = regs;
        f.generation = generation_;
        policy_.frame_view_hook(&f);
    }
}

void GbaNetplayPresentation::on_scanline(gba::GbaPpu& observed, uint32_t line, uint16_t dispcnt,
                                         const uint8_t* regs, const uint8_t* vram,
                                         const uint8_t* oam, const uint8_t* palette) {
    if (line != 0 && line != next_line_) return;
    SwappedSettings swap(settings_);
    if (line == 0) start_frame(observed, regs);
    ppu_->render_line_from(observed, line, dispcnt, regs, vram, oam, palette);
    next_line_ = line + 1;
}

void GbaNetplayPresentation::on_frame_complete() {
    // An incomplete frame is not presented, and the previously finished picture stays available
    // through frame().
    if (next_line_ != gba::GbaPpu::kNativeHeight) return;
    ppu_->end_frame();
    frame_ready_ = true;
    next_line_ = 0;
    presented_width_ = kNetplayNativeWidth + ppu_->margin_left() + ppu_->margin_right();
}

void GbaNetplayPresentation::on_state_restored() {
    ++generation_;
    restored_ = true;
    frame_ready_ = false;
    next_line_ = 0;
}

}  // namespace gbaostrel
