// The local player's view of their own console in a netplay match. Every
// peer renders every machine at the native 240 pixels with none of the
// game's widened-view hooks; this observer renders each line of the local
// machine a second time with a picture unit of its own, under its own copy
// of the process-wide view settings, swapped in around the line and swapped
// back after it, so the machine's own rendering is never touched.
#pragma once

#include <cstdint>
#include <memory>

#include "gba/ppu/gba_ppu.h"
#include "gba/ppu/view_settings.h"
#include "netplay/match/netplay_view.h"

namespace gbaostrel {

class GbaNetplayPresentation : public gba::GbaPpu::PresentationObserver {
public:
    // std::invalid_argument "game does not support higher internal
    // resolution" for a scale above 1 without the game's line predicate.
    GbaNetplayPresentation(uint8_t affine_wide_mode, uint32_t internal_resolution,
                           GbaNetplayViewPolicy policy);
    ~GbaNetplayPresentation() override;

    // Takes effect at the next frame's line 0; std::invalid_argument
    // "unsupported netplay presentation width" leaves the previous width.
    void set_width(uint32_t width);
    // The pixels of the last finished frame, or null before one (and after
    // a restore until the next).
    const uint8_t* frame() const;
    uint32_t frame_width() const { return presented_width_; }
    uint32_t frame_height() const { return gba::GbaPpu::kNativeHeight; }
    uint32_t presented_width() const { return presented_width_; }
    uint32_t width() const { return width_; }
    uint64_t generation() const { return generation_; }

    void on_scanline(gba::GbaPpu& ppu, uint32_t line, uint16_t dispcnt, const uint8_t* regs,
                     const uint8_t* vram, const uint8_t* oam, const uint8_t* palette) override;
    void on_frame_complete() override;
    void on_state_restored() override;

private:
    void start_frame(const gba::GbaPpu& observed, const uint8_t* regs);

    std::unique_ptr<gba::GbaPpu> ppu_;
    GbaNetplayViewPolicy policy_;
    gba::PpuViewSettings settings_;
    uint32_t width_ = kNetplayNativeWidth;
    uint32_t presented_width_ = kNetplayNativeWidth;
    uint32_t next_line_ = 0;
    uint64_t generation_ = 1;
    bool hooks_installed_ = false;
    bool restored_ = false;
    bool frame_ready_ = false;
};

}  // namespace gbaostrel
