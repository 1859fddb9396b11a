// ImGuiOverlay: shapes and text appended to ImGui's background draw list;
// ImGui picks the segment counts of round shapes.
#include <algorithm>
#include <cfloat>
#include <vector>

#include "runtime/host/host_overlays.h"
#include "runtime/host/host_window_impl.h"
#include "runtime/host/imgui_compat.h"

namespace gbaostrel::host {

namespace {

// Arc angles arrive in turns. kTwoPi converts them to radians, and subtracting kQuarterTurn puts
// turn 0 at the top instead of on the right.
constexpr float kTwoPi = 6.28318530717958647692f;
constexpr float kQuarterTurn = 1.57079632679489661923f;

ImVec2 vec(HostOverlayPoint p) { return {p.x, p.y}; }

}  // namespace

// Scales the stroke like other lengths, but keeps it at least one pixel wide: 1 at scale 0.5 would
// be 0.5 and becomes 1.
float ImGuiOverlay::thickness(bool wc, float t) const {
    return std::max(t * length_scale(wc), 1.0f);
}

void ImGuiOverlay::draw_line(uint32_t colour, bool wc, float x1, float y1, float x2, float y2,
                             float t) {
    list_->AddLine(vec(map(wc, x1, y1)), vec(map(wc, x2, y2)), colour, thickness(wc, t));
}

void ImGuiOverlay::draw_polyline(const HostOverlayPoint* points, size_t count, uint32_t colour,
                                 bool wc, float t) {
    if (!points || count < 2) return;
    std::vector<ImVec2> mapped;
    mapped.reserve(count);
    for (size_t i = 0; i < count; ++i) mapped.push_back(vec(map(wc, points[i].x, points[i].y)));
    list_->AddPolyline(mapped.data(), static_cast<int>(mapped.size()), colour, 0, thickness(wc, t));
}

void ImGuiOverlay::fill_rect(uint32_t colour, bool wc, float x, float y, float w, float h,
                             float rounding) {
    // Only the corner goes through map; width, height and rounding are lengths and take the scale
    // without the layout's offset.
    const float s = length_scale(wc);
    const ImVec2 p = vec(map(wc, x, y));
    list_->AddRectFilled(p, ImVec2(p.x + w * s, p.y + h * s), colour, rounding * s, 0);
}

void ImGuiOverlay::draw_rect(uint32_t colour, bool wc, float x, float y, float w, float h,
                             float rounding, float t) {
    const float s = length_scale(wc);
    const ImVec2 p = vec(map(wc, x, y));
    list_->AddRect(p, ImVec2(p.x + w * s, p.y + h * s), colour, rounding * s, 0, thickness(wc, t));
}

void ImGuiOverlay::fill_circle(uint32_t colour, bool wc, float cx, float cy, float radius) {
    list_->AddCircleFilled(vec(map(wc, cx, cy)), radius * length_scale(wc), colour, 0);
}

void ImGuiOverlay::draw_circle(uint32_t colour, bool wc, float cx, float cy, float radius,
                               float t) {
    list_->AddCircle(vec(map(wc, cx, cy)), radius * length_scale(wc), colour, 0, thickness(wc, t));
}

// With y pointing down, growing turns run clockwise: start 0 and end 0.25 sweep from the top to
// the right.
void ImGuiOverlay::draw_arc(uint32_t colour, bool wc, float cx, float cy, float radius, float t,
                            float start, float end) {
    // PathArcTo appends to the list's shared path buffer, so leftover points would be joined to
    // this arc.
    list_->PathClear();
    list_->PathArcTo(vec(map(wc, cx, cy)), radius * length_scale(wc), start * kTwoPi - kQuarterTurn,
                     end * kTwoPi - kQuarterTurn, 0);
    list_->AddPolyline(list_->_Path.Data, list_->_Path.Size, colour, 0, thickness(wc, t));
    // AddPolyline reads the buffer without emptying it, so it is cleared here for the next user of
    // the path.
    list_->PathClear();
}

// x is the left edge, the centre for align 1 or the right edge for align 2. A text 80 pixels wide
// at mapped x 200 starts at 200, 160 or 120.
void ImGuiOverlay::draw_text(uint32_t colour, const char* text, uint8_t align, bool wc, float x,
                             float y, float size) {
    if (!text || !*text) return;
    ImFont* font = ImGui::GetFont();
    if (!wc && impl_->logical_w > 0) size *= length_scale(false);
    // Measured at the already scaled size, so the width is in window pixels and can be subtracted
    // from the mapped point.
    const float width = font->CalcTextSizeA(size, FLT_MAX, 0.0f, text).x;
    ImVec2 p = vec(map(wc, x, y));
    if (align == 1) p.x -= width * 0.5f;
    if (align == 2) p.x -= width;
    list_->AddText(font, size, p, colour, text);
}

// For logical coordinates the text is measured at the size draw_text would use, and the width is
// then divided back: 80 pixels at scale 2 is returned as 40.
HostOverlayTextSize ImGuiOverlay::measure_text(const char* text, bool wc, float size) const {
    if (!text || !*text) return {0.0f, 0.0f};
    ImFont* font = ImGui::GetFont();
    if (wc) {
        const ImVec2 m = font->CalcTextSizeA(size, FLT_MAX, 0.0f, text);
        return {m.x, m.y};
    }
    // The lower limit keeps the division below finite when the layout has zero width.
    const float s = std::max(length_scale(false), 0.0001f);
    const ImVec2 m = font->CalcTextSizeA(size * length_scale(false), FLT_MAX, 0.0f, text);
    return {impl_->logical_w > 0 ? m.x / s : m.x, m.y};
}

}  // namespace gbaostrel::host
