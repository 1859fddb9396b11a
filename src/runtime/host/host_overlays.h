// The two HostOverlay implementations the host window builds for one
// presented frame: SdlOverlay draws with the SDL 2D renderer and cannot draw
// text; ImGuiOverlay appends to ImGui's background draw list (beneath every
// ImGui window) and can. Both read the window's presentation state as the
// last layout left it, own nothing and live on the stack for one frame.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <vector>

#include "runtime/host/host_overlay.h"
#include "runtime/host/host_window.h"

struct ImDrawList;

namespace gbaostrel::host {

// Segment counts of the SDL backend's round shapes (radius in pixels).
int fill_circle_segments(float radius);                  // trunc(0.8 r), 12..64 triangles
int circle_segments(float radius);                       // trunc(r), 8..96 segments
int arc_segments(float radius, float start, float end);  // trunc(r (end - start)), 8..96

// The geometry accessors and the mapping from view units to window pixels.
class OverlayBase : public HostOverlay {
public:
    OverlayBase(const HostWindow::Impl* impl, uint32_t now_ms) : impl_(impl), now_ms_(now_ms) {}

    int32_t drawable_width() const override;
    int32_t drawable_height() const override;
    HostOverlayRect layout_rect() const override;
    int32_t logical_width() const override;
    int32_t logical_height() const override;
    float px_per_mm() const override;
    HostOverlayInsets safe_insets() const override;
    uint32_t now_ms() const override { return now_ms_; }
    void to_window(bool window_coords, float x, float y, float* out_x, float* out_y) const override;

protected:
    // The factor lengths in view units are multiplied by: layout width over
    // logical width (1 when the logical width is not positive).
    float length_scale(bool window_coords) const;
    HostOverlayPoint map(bool window_coords, float x, float y) const;

    const HostWindow::Impl* impl_;
    uint32_t now_ms_;
};

class SdlOverlay final : public OverlayBase {
public:
    SdlOverlay(const HostWindow::Impl* impl, SDL_Renderer* renderer, uint32_t now_ms)
        : OverlayBase(impl, now_ms), renderer_(renderer) {}

    void draw_line(uint32_t colour, bool window_coords, float x1, float y1, float x2, float y2,
                   float thickness) override;
    void draw_polyline(const HostOverlayPoint* points, size_t count, uint32_t colour,
                       bool window_coords, float thickness) override;
    void fill_rect(uint32_t colour, bool window_coords, float x, float y, float w, float h,
                   float rounding) override;
    void draw_rect(uint32_t colour, bool window_coords, float x, float y, float w, float h,
                   float rounding, float thickness) override;
    void fill_circle(uint32_t colour, bool window_coords, float cx, float cy,
                     float radius) override;
    void draw_circle(uint32_t colour, bool window_coords, float cx, float cy, float radius,
                     float thickness) override;
    void draw_arc(uint32_t colour, bool window_coords, float cx, float cy, float radius,
                  float thickness, float start, float end) override;
    bool supports_text() const override { return false; }
    void draw_text(uint32_t, const char*, uint8_t, bool, float, float, float) override {}
    HostOverlayTextSize measure_text(const char*, bool, float) const override { return {0, 0}; }

private:
    // One segment of thickness t (window pixels, at least 1) with square ends.
    void thick_segment(uint32_t colour, HostOverlayPoint p1, HostOverlayPoint p2, float t);
    void round_path(uint32_t colour, bool window_coords, float cx, float cy, float radius,
                    float thickness, float start, float end, int segments);

    SDL_Renderer* renderer_;
};

class ImGuiOverlay final : public OverlayBase {
public:
    ImGuiOverlay(const HostWindow::Impl* impl, ImDrawList* list, uint32_t now_ms)
        : OverlayBase(impl, now_ms), list_(list) {}

    void draw_line(uint32_t colour, bool window_coords, float x1, float y1, float x2, float y2,
                   float thickness) override;
    void draw_polyline(const HostOverlayPoint* points, size_t count, uint32_t colour,
                       bool window_coords, float thickness) override;
    void fill_rect(uint32_t colour, bool window_coords, float x, float y, float w, float h,
                   float rounding) override;
    void draw_rect(uint32_t colour, bool window_coords, float x, float y, float w, float h,
                   float rounding, float thickness) override;
    void fill_circle(uint32_t colour, bool window_coords, float cx, float cy,
                     float radius) override;
    void draw_circle(uint32_t colour, bool window_coords, float cx, float cy, float radius,
                     float thickness) override;
    void draw_arc(uint32_t colour, bool window_coords, float cx, float cy, float radius,
                  float thickness, float start, float end) override;
    bool supports_text() const override { return true; }
    void draw_text(uint32_t colour, const char* text, uint8_t align, bool window_coords, float x,
                   float y, float size) override;
    HostOverlayTextSize measure_text(const char* text, bool window_coords,
                                     float size) const override;

private:
    float thickness(bool window_coords, float t) const;
    ImDrawList* list_;
};

}  // namespace gbaostrel::host
