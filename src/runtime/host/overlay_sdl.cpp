// OverlayBase (geometry and mapping) and SdlOverlay: thick segments are two
// triangles with square ends flush with the end points; circles are triangle
// fans; rounding is ignored and no text is drawn.
#include <algorithm>
#include <cmath>

#include "runtime/host/host_overlays.h"
#include "runtime/host/host_window_impl.h"

namespace gbaostrel::host {

namespace {

constexpr float kTwoPi = 6.28318530717958647692f;
constexpr float kQuarterTurn = 1.57079632679489661923f;

// Red is in the low byte and alpha in the high byte: 0x80FF0000 is blue at alpha 128.
SDL_Color sdl_colour(uint32_t c) {
    return {static_cast<uint8_t>(c & 0xFF), static_cast<uint8_t>((c >> 8) & 0xFF),
            static_cast<uint8_t>((c >> 16) & 0xFF), static_cast<uint8_t>((c >> 24) & 0xFF)};
}

int clamp_trunc(float value, int lo, int hi) {
    if (!(value >= static_cast<float>(lo))) return lo;  // NaN and small radii
    // Tested before the cast, because converting a float outside int's range is undefined.
    if (value >= static_cast<float>(hi)) return hi;
    return std::clamp(static_cast<int>(value), lo, hi);
}

}  // namespace

// These counts expect a radius in window pixels, so that detail follows the size on screen. A
// radius of 50 gives 40 segments here and 50 in circle_segments.
int fill_circle_segments(float radius) { return clamp_trunc(0.8f * radius, 12, 64); }
int circle_segments(float radius) { return clamp_trunc(radius, 8, 96); }
// The span is in turns: radius 100 over a quarter turn gives 25 segments. An end before the start
// gives a negative product and so the minimum of 8.
int arc_segments(float radius, float start, float end) {
    return clamp_trunc(radius * (end - start), 8, 96);
}

int32_t OverlayBase::drawable_width() const { return impl_->logged_drawable_w; }
int32_t OverlayBase::drawable_height() const { return impl_->logged_drawable_h; }
HostOverlayRect OverlayBase::layout_rect() const {
    return {impl_->layout.x, impl_->layout.y, impl_->layout.w, impl_->layout.h,
            impl_->layout_scale};
}
int32_t OverlayBase::logical_width() const { return impl_->logical_w; }
int32_t OverlayBase::logical_height() const { return impl_->logical_h; }
float OverlayBase::px_per_mm() const { return impl_->px_per_mm; }
HostOverlayInsets OverlayBase::safe_insets() const {
    return {impl_->insets[0], impl_->insets[1], impl_->insets[2], impl_->insets[3]};
}

// Scales logical coordinates into the layout rectangle and adds its origin: with layout x 40,
// width 480 and logical width 240, x 100 maps to 40 + 200 = 240. Window coordinates pass through
// unchanged.
HostOverlayPoint OverlayBase::map(bool window_coords, float x, float y) const {
    if (window_coords) return {x, y};
    const ViewLayout& l = impl_->layout;
    const int lw = impl_->logical_w;
    const int lh = impl_->logical_h;
    // Without a usable layout or logical size every logical point collapses to the origin, which
    // also avoids dividing by zero.
    if (l.w <= 0 || l.h <= 0 || lw <= 0 || lh <= 0) return {0.0f, 0.0f};
    return {static_cast<float>(l.x) + x * static_cast<float>(l.w) / static_cast<float>(lw),
            static_cast<float>(l.y) + y * static_cast<float>(l.h) / static_cast<float>(lh)};
}

void OverlayBase::to_window(bool window_coords, float x, float y, float* out_x,
                            float* out_y) const {
    const HostOverlayPoint p = map(window_coords, x, y);
    if (out_x) *out_x = p.x;
    if (out_y) *out_y = p.y;
}

// Lengths use the horizontal ratio alone, so one factor serves widths, heights, radii and strokes,
// and circles stay round. A layout 480 wide over 240 logical units gives 2.
float OverlayBase::length_scale(bool window_coords) const {
    if (window_coords || impl_->logical_w <= 0) return 1.0f;
    return static_cast<float>(impl_->layout.w) / static_cast<float>(impl_->logical_w);
}

// Takes points and thickness already in window pixels; callers do the mapping and scaling.
void SdlOverlay::thick_segment(uint32_t colour, HostOverlayPoint p1, HostOverlayPoint p2, float t) {
    t = std::max(t, 1.0f);
    const float dx = p2.x - p1.x;
    const float dy = p2.y - p1.y;
    const float length = std::sqrt(dx * dx + dy * dy);
    // Coinciding end points have no direction and would divide by zero below; the negated test
    // also rejects NaN.
    if (!(length > 0.0f)) return;
    // The normal is half the thickness long. From (0,0) to (10,0) with t 4 it is (0,2), so the
    // corners lie at y 2 and y -2.
    const float nx = -dy / length * t * 0.5f;
    const float ny = dx / length * t * 0.5f;
    const SDL_Color c = sdl_colour(colour);
    const SDL_Vertex v[4] = {
        {{p1.x + nx, p1.y + ny}, c, {0, 0}},
        {{p2.x + nx, p2.y + ny}, c, {0, 0}},
        {{p2.x - nx, p2.y - ny}, c, {0, 0}},
        {{p1.x - nx, p1.y - ny}, c, {0, 0}},
    };
    // Both triangles share the diagonal from corner 0 to corner 2.
    static const int kIndices[6] = {0, 1, 2, 0, 2, 3};
    // Untextured geometry uses the renderer's draw blend mode, so it is set here for the colour's
    // alpha to take effect.
    SDL_SetRenderDrawBlendMode(renderer_, SDL_BLENDMODE_BLEND);
    SDL_RenderGeometry(renderer_, nullptr, v, 4, kIndices, 6);
}

void SdlOverlay::draw_line(uint32_t colour, bool wc, float x1, float y1, float x2, float y2,
                           float thickness) {
    thick_segment(colour, map(wc, x1, y1), map(wc, x2, y2), thickness * length_scale(wc));
}

void SdlOverlay::draw_polyline(const HostOverlayPoint* points, size_t count, uint32_t colour,
                               bool wc, float thickness) {
    if (!points || count < 2) return;
    const float t = thickness * length_scale(wc);
    for (size_t i = 0; i + 1 < count; ++i) {
        thick_segment(colour, map(wc, points[i].x, points[i].y),
                      map(wc, points[i + 1].x, points[i + 1].y), t);
    }
    // Discs fill the wedges that square ends leave open at bends. Four points give three segments
    // and discs at points 1 and 2; the outer ends stay square.
    for (size_t i = 1; i + 1 < count; ++i) {
        // Passes the original point and thickness, not t, because fill_circle maps and scales them
        // itself.
        fill_circle(colour, wc, points[i].x, points[i].y, thickness * 0.5f);
    }
}

void SdlOverlay::fill_rect(uint32_t colour, bool wc, float x, float y, float w, float h, float) {
    const HostOverlayPoint p = map(wc, x, y);
    const float s = length_scale(wc);
    const SDL_Color c = sdl_colour(colour);
    SDL_SetRenderDrawBlendMode(renderer_, SDL_BLENDMODE_BLEND);
    SDL_SetRenderDrawColor(renderer_, c.r, c.g, c.b, c.a);
    const SDL_FRect rect{p.x, p.y, w * s, h * s};
    SDL_RenderFillRectF(renderer_, &rect);
}

void SdlOverlay::draw_rect(uint32_t colour, bool wc, float x, float y, float w, float h, float,
                           float thickness) {
    // Each edge is centred on the outline, so half the stroke falls outside the rectangle.
    const float t = thickness * length_scale(wc);
    thick_segment(colour, map(wc, x, y), map(wc, x + w, y), t);
    thick_segment(colour, map(wc, x + w, y), map(wc, x + w, y + h), t);
    thick_segment(colour, map(wc, x + w, y + h), map(wc, x, y + h), t);
    thick_segment(colour, map(wc, x, y + h), map(wc, x, y), t);
}

void SdlOverlay::fill_circle(uint32_t colour, bool wc, float cx, float cy, float radius) {
    const HostOverlayPoint c = map(wc, cx, cy);
    const float r = radius * length_scale(wc);
    const int n = fill_circle_segments(r);
    const SDL_Color col = sdl_colour(colour);
    std::vector<SDL_Vertex> v;
    // The triangles are drawn without indices, so the centre is repeated for each one: 40 segments
    // need 120 vertices.
    v.reserve(static_cast<size_t>(n) * 3);
    for (int i = 0; i < n; ++i) {
        const float a0 = kTwoPi * static_cast<float>(i) / static_cast<float>(n);
        // Computed by the same formula as the next triangle's a0, so neighbours meet on the same
        // edge; the last one ends at a full turn.
        const float a1 = kTwoPi * static_cast<float>(i + 1) / static_cast<float>(n);
        v.push_back({{c.x, c.y}, col, {0, 0}});
        v.push_back({{c.x + r * std::cos(a0), c.y + r * std::sin(a0)}, col, {0, 0}});
        v.push_back({{c.x + r * std::cos(a1), c.y + r * std::sin(a1)}, col, {0, 0}});
    }
    SDL_SetRenderDrawBlendMode(renderer_, SDL_BLENDMODE_BLEND);
    SDL_RenderGeometry(renderer_, nullptr, v.data(), static_cast<int>(v.size()), nullptr, 0);
}

// Samples segments + 1 points along the curve and joins neighbours with straight pieces. segments
// must be positive because it is a divisor; both callers get at least 8 from the clamped counts.
void SdlOverlay::round_path(uint32_t colour, bool wc, float cx, float cy, float radius,
                            float thickness, float start, float end, int segments) {
    const HostOverlayPoint c = map(wc, cx, cy);
    const float s = length_scale(wc);
    const float r = radius * s;
    const float t = thickness * s;
    HostOverlayPoint previous{};
    for (int i = 0; i <= segments; ++i) {
        const float turn =
            start + static_cast<float>(i) * (end - start) / static_cast<float>(segments);
        // Turn 0 is the top and turn 0.25 gives angle 0, to the right of the centre, so the path
        // runs clockwise on screen.
        const float a = turn * kTwoPi - kQuarterTurn;
        const HostOverlayPoint p{c.x + r * std::cos(a), c.y + r * std::sin(a)};
        // The first sample has no predecessor and only sets the starting point.
        if (i > 0) thick_segment(colour, previous, p, t);
        previous = p;
    }
}

void SdlOverlay::draw_circle(uint32_t colour, bool wc, float cx, float cy, float radius,
                             float thickness) {
    // The radius is scaled just for the segment count; round_path receives the unscaled one and
    // applies the scale itself.
    round_path(colour, wc, cx, cy, radius, thickness, 0.0f, 1.0f,
               circle_segments(radius * length_scale(wc)));
}

void SdlOverlay::draw_arc(uint32_t colour, bool wc, float cx, float cy, float radius,
                          float thickness, float start, float end) {
    round_path(colour, wc, cx, cy, radius, thickness, start, end,
               arc_segments(radius * length_scale(wc), start, end));
}

}  // namespace gbaostrel::host
