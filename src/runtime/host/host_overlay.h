// The drawing interface handed to overlay painters once per presented frame.
// Colours are 0xAABBGGRR (red in bits 0-7, alpha in bits 24-31). With
// `window_coords` false coordinates are view units (the game's logical view,
// mapped through the picture's layout rectangle and lengths scaled by its
// horizontal scale); with it true they are drawable pixels.
#pragma once

#include <cstddef>
#include <cstdint>

namespace gbaostrel {

struct HostOverlayPoint {
    float x;
    float y;
};

struct HostOverlayRect {
    int32_t x;
    int32_t y;
    int32_t w;
    int32_t h;
    int32_t scale;
};

struct HostOverlayInsets {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
};

struct HostOverlayTextSize {
    float width;
    float height;
};

class HostOverlay {
public:
    virtual ~HostOverlay() = default;
    virtual int32_t drawable_width() const = 0;
    virtual int32_t drawable_height() const = 0;
    virtual HostOverlayRect layout_rect() const = 0;
    virtual int32_t logical_width() const = 0;
    virtual int32_t logical_height() const = 0;
    virtual float px_per_mm() const = 0;
    virtual HostOverlayInsets safe_insets() const = 0;
    virtual uint32_t now_ms() const = 0;
    virtual void to_window(bool window_coords, float x, float y, float* out_x,
                           float* out_y) const = 0;
    virtual void draw_line(uint32_t colour, bool window_coords, float x1, float y1, float x2,
                           float y2, float thickness) = 0;
    virtual void draw_polyline(const HostOverlayPoint* points, size_t count, uint32_t colour,
                               bool window_coords, float thickness) = 0;
    virtual void fill_rect(uint32_t colour, bool window_coords, float x, float y, float w, float h,
                           float rounding) = 0;
    virtual void draw_rect(uint32_t colour, bool window_coords, float x, float y, float w, float h,
                           float rounding, float thickness) = 0;
    virtual void fill_circle(uint32_t colour, bool window_coords, float cx, float cy,
                             float radius) = 0;
    virtual void draw_circle(uint32_t colour, bool window_coords, float cx, float cy, float radius,
                             float thickness) = 0;
    virtual void draw_arc(uint32_t colour, bool window_coords, float cx, float cy, float radius,
                          float thickness, float start, float end) = 0;
    virtual bool supports_text() const = 0;
    virtual void draw_text(uint32_t colour, const char* text, uint8_t align, bool window_coords,
                           float x, float y, float size) = 0;
    virtual HostOverlayTextSize measure_text(const char* text, bool window_coords,
                                             float size) const = 0;
};

// The game's overlay callback, handed the frame's overlay (as void* so that
// game bindings need not include this header).
using HostOverlayPainter = void (*)(void* overlay);

}  // namespace gbaostrel
