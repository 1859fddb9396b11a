// runtime_menu_draw_text: the menu drawn into a 32-bit pixel buffer
// (0xAARRGGBB, alpha written as 255) with the 5 x 7 font, for hosts without
// Dear ImGui. Everything scales by S = height / 224 (at least 1).
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "runtime/host/runtime_menu.h"
#include "runtime/host/runtime_menu_font.h"

namespace {

// Channels from 0 to 255, held in 32 bits so that blend can multiply them by an alpha without
// overflow.
struct Rgb {
    uint32_t r, g, b;
};

struct Theme {
    Rgb panel, fill, selected, accent, dim, text;
};

constexpr Theme kGbaTheme = {{23, 21, 42},    {52, 47, 82},    {41, 37, 69},
                             {118, 108, 240}, {133, 130, 164}, {235, 234, 244}};
constexpr Theme kDefaultTheme = {{19, 26, 40},   {43, 53, 80},    {36, 47, 70},
                                 {154, 92, 255}, {134, 144, 168}, {235, 237, 246}};

// Picks the theme by the first three letters, ignoring case. The && chain stops at the first
// mismatch, so a short string such as "gb" fails at its terminator and isn't read beyond it.
const Theme& theme_of(const char* system) {
    if (system && std::tolower(static_cast<unsigned char>(system[0])) == 'g' &&
        std::tolower(static_cast<unsigned char>(system[1])) == 'b' &&
        std::tolower(static_cast<unsigned char>(system[2])) == 'a') {
        return kGbaTheme;
    }
    return kDefaultTheme;
}

// Clipped drawing into the caller's buffer, which it doesn't own. The stride is turned from bytes
// into pixels so it can step a uint32_t pointer. The scale is a whole number: height 160 gives 1,
// 448 gives 2 and 1080 gives 4.
class Canvas {
public:
    Canvas(uint32_t* pixels, int w, int h, int stride_bytes)
        : px_(pixels), w_(w), h_(h), stride_(stride_bytes / 4), s_(std::max(1, h / 224)) {}

    int s() const { return s_; }
    int width() const { return w_; }
    int height() const { return h_; }

    // Clips to the buffer, so callers may pass rectangles that stick out: x = -2 with w = 5 fills
    // columns 0 to 2. An empty or negative size draws nothing. The alpha clamp matters because
    // blend computes 255 - a without a sign.
    void fill(int x, int y, int w, int h, Rgb c, int alpha) {
        const int x0 = std::max(x, 0), y0 = std::max(y, 0);
        const int x1 = std::min(x + w, w_), y1 = std::min(y + h, h_);
        alpha = std::clamp(alpha, 0, 255);
        for (int yy = y0; yy < y1; ++yy) {
            uint32_t* row = px_ + static_cast<ptrdiff_t>(yy) * stride_;
            for (int xx = x0; xx < x1; ++xx) row[xx] = blend(row[xx], c, alpha);
        }
    }
    // The four bars lie inside the rectangle. They overlap at the corners, which is harmless at
    // full alpha.
    void frame(int x, int y, int w, int h, Rgb c, int t) {
        fill(x, y, w, t, c, 255);
        fill(x, y + h - t, w, t, c, 255);
        fill(x, y, t, h, c, 255);
        fill(x + w - t, y, t, h, c, 255);
    }
    // Draws up to `max_chars` characters at (x, y); returns the x after them.
    int text(int x, int y, const char* str, Rgb c, size_t max_chars = SIZE_MAX) {
        size_t drawn = 0;
        for (const char* p = str; p && *p && drawn < max_chars; ++p) {
            if (static_cast<unsigned char>(*p) >= 128) continue;  // no advance
            const uint64_t glyph = gbaostrel::host::menu_glyph(*p);
            for (int row = 0; row < 7; ++row) {
                for (int col = 0; col < 5; ++col) {
                    // The leftmost column is the highest bit of its row: row 0, column 0 is bit 4,
                    // and row 6, column 4 is bit 30.
                    if (glyph >> (5 * row + (4 - col)) & 1) {
                        fill(x + col * s_, y + row * s_, s_, s_, c, 255);
                    }
                }
            }
            // Five columns of glyph and one of space.
            x += 6 * s_;
            ++drawn;
        }
        return x;
    }
    // Counts the same bytes that text advances for, so right-aligned text ends where it should.
    // The last character's space is included: "AB" at scale 2 is 24 wide.
    int text_width(const char* str) const {
        int n = 0;
        for (const char* p = str; p && *p; ++p) n += static_cast<unsigned char>(*p) < 128;
        return n * 6 * s_;
    }

private:
    // Mixes each channel with rounding to nearest: 200 over 100 at alpha 128 is (25600 + 12700 +
    // 127) / 255 = 150.
    static uint32_t blend(uint32_t dst, Rgb c, int a) {
        const uint32_t dr = dst >> 16 & 0xFF, dg = dst >> 8 & 0xFF, db = dst & 0xFF;
        const uint32_t ua = static_cast<uint32_t>(a);
        const uint32_t r = (c.r * ua + dr * (255 - ua) + 127) / 255;
        const uint32_t g = (c.g * ua + dg * (255 - ua) + 127) / 255;
        const uint32_t b = (c.b * ua + db * (255 - ua) + 127) / 255;
        return 0xFF000000u | r << 16 | g << 8 | b;
    }

    uint32_t* px_;
    int w_, h_, stride_, s_;
};

// The buffer is emptied first, so an action or an unreadable value leaves an empty string and the
// row shows its label alone.
void value_of(RuntimeMenu* menu, const RuntimeMenuItem* item, char* out, size_t size) {
    out[0] = 0;
    int v = 0;
    if (item->kind == kRuntimeMenuActionItem) return;
    if (item->kind == kRuntimeMenuTextItem) {
        runtime_menu_item_text(menu, item, out, size);
        return;
    }
    if (!runtime_menu_get_value(menu, item, &v)) return;
    if (item->kind == kRuntimeMenuToggleItem) {
        std::snprintf(out, size, "%s", v ? "On" : "Off");
        return;
    }
    if (item->kind == kRuntimeMenuChoiceItem && item->choices) {
        for (uint64_t i = 0; i < item->choice_count; ++i) {
            // Without explicit values, choice i stands for min + i.
            const int32_t value =
                item->choice_values ? item->choice_values[i] : item->min + static_cast<int32_t>(i);
            if (value == v) {
                std::snprintf(out, size, "%s", item->choices[i]);
                return;
            }
        }
    }
    // Reached by ranges, and by choices whose value matches no label.
    std::snprintf(out, size, "%d", v);
}

// Collects up to eight lines, the title first, and sizes the box to the longest. The lines point
// into the menu's own strings and aren't terminated one by one, so their lengths are kept beside
// them.
void draw_toast(Canvas& c, const RuntimeMenu* menu, const Theme& t) {
    const int s = c.s();
    const char* lines[8];
    size_t lengths[8];
    int count = 0;
    if (menu->toast_title[0]) {
        lines[count] = menu->toast_title;
        lengths[count++] = std::strlen(menu->toast_title);
    }
    for (const char* p = menu->toast_body; *p && count < 8;) {
        const char* end = std::strchr(p, '\n');
        const size_t n = end ? static_cast<size_t>(end - p) : std::strlen(p);
        lines[count] = p;
        lengths[count++] = n;
        // Steps over the newline if there was one. "a", an empty line and "b" give lengths 1, 0
        // and 1; a newline at the very end adds no line.
        p += n + (end ? 1 : 0);
    }
    size_t longest = 0;
    for (int i = 0; i < count; ++i) longest = std::max(longest, lengths[i]);
    // Text plus 4 * s on either side, held within the canvas: 20 characters at scale 1 give 128,
    // and fits below turns that back into 20.
    const int w = std::min(static_cast<int>(longest) * 6 * s + 8 * s, c.width() - 2 * s);
    const int h = 9 * s * count + 6 * s;
    const int x = (c.width() - w) / 2;
    const int y = 4 * s;
    // Opacity applies to the fill only; frame and text are drawn solid.
    c.fill(x, y, w, h, t.panel, static_cast<int>(std::lround(230 * menu->opacity)));
    c.frame(x, y, w, h, t.accent, std::max(1, s / 2));
    const size_t fits = static_cast<size_t>(std::max(0, (w - 8 * s) / (6 * s)));
    for (int i = 0; i < count; ++i) {
        const bool title = i == 0 && menu->toast_title[0];
        c.text(x + 4 * s, y + 3 * s + i * 9 * s, lines[i], title ? t.accent : t.text,
               std::min(lengths[i], fits));
    }
}

}  // namespace

// The stride is in bytes and must cover at least width pixels. Pixels are blended over what the
// buffer holds, so the game image has to be in it before the call.
void runtime_menu_draw_text(RuntimeMenu* menu, uint32_t* pixels, int32_t width, int32_t height,
                            int32_t stride) {
    if (!menu || !pixels || width <= 0 || height <= 0 || stride < 4 * width) return;
    const bool toast = runtime_menu_has_toast(menu) != 0;
    if (!menu->open && !toast) return;
    Canvas c(pixels, width, height, stride);
    const Theme& t = theme_of(menu->desc.system);
    if (!menu->open) {
        draw_toast(c, menu, t);
        return;
    }
    const int s = c.s();
    // A dim of 0.5882353 gives alpha 130, and 1.0 gives 221.
    const int darken =
        std::min(255, static_cast<int>(std::lround(130.0f * menu->dim / 0.5882353f)));
    c.fill(0, 0, width, height, {0, 0, 0}, darken);
    // For 240 x 160 at scale 1 the panel is 228 wide, starts at 6 and is 148 high. The text area
    // is then 220 wide, which holds 36 characters.
    const int pw = std::min(244 * s, width - 12 * s);
    const int px = (width - pw) / 2;
    const int py = 6 * s;
    const int ph = height - 12 * s;
    c.fill(px, py, pw, ph, t.panel, static_cast<int>(std::lround(238 * menu->opacity)));
    c.frame(px, py, pw, ph, t.accent, s);

    const int left = px + 4 * s;
    const int right = px + pw - 4 * s;
    const size_t columns = static_cast<size_t>(std::max(0, (right - left) / (6 * s)));
    int y = py + 4 * s;
    c.text(left, y, menu->desc.title ? menu->desc.title : "Settings", t.accent, columns);
    y += 9 * s;
    char location[256];
    runtime_menu_location_text(menu, location, sizeof location);
    c.text(left, y, location, t.dim, columns);
    y += 9 * s;
    c.fill(left, y, right - left, s, t.fill, 255);
    y += 3 * s;

    const int footer_y = py + ph - 4 * s - 7 * s;
    // In the same example the footer is at 143 and the list starts at 31, so (143 - 3 - 31) / 9 =
    // 12 rows fit. At least one is kept on tiny screens.
    const int visible = std::max(1, (footer_y - 3 * s - y) / (9 * s));
    const bool page = menu->focus_items != 0;
    const uint64_t rows = page ? runtime_menu_page_count(menu) : menu->section_count;
    const uint64_t selected = page ? menu->row : menu->section;
    // Scrolls just far enough to make the selection the last visible row: with 12 rows and
    // selection 15, rows 4 to 15 are drawn.
    const uint64_t first = selected >= static_cast<uint64_t>(visible) ? selected - visible + 1 : 0;
    const char* hint = "UP/DOWN SELECT  LEFT/RIGHT CHANGE  ENTER ACCEPT";
    for (uint64_t r = first; r < rows && r < first + static_cast<uint64_t>(visible); ++r) {
        const bool current = r == selected;
        // Starts one unit above the text and spans the full row pitch of 9 * s.
        if (current) c.fill(left - s, y - s, right - left + 2 * s, 9 * s, t.selected, 255);
        if (!page) {
            c.text(left, y, menu->sections[r], current ? t.accent : t.text, columns);
        } else {
            char name[96];
            const RuntimeMenuItem* item = runtime_menu_page_entry(menu, r, name, sizeof name);
            if (!item) {
                c.text(left, y, name, current ? t.accent : t.text, columns);
                c.text(right - 6 * s, y, ">", t.dim);
                if (current) hint = "ENTER OPEN  ESC BACK";
            } else {
                char value[96];
                value_of(menu, item, value, sizeof value);
                const int value_w = c.text_width(value);
                // The value is kept whole and the label is cut, with one character between them:
                // "On" leaves (220 - 12 - 6) / 6 = 33 columns.
                const size_t label_columns =
                    static_cast<size_t>(std::max(0, (right - left - value_w - 6 * s) / (6 * s)));
                c.text(left, y, item->label ? item->label : "", current ? t.accent : t.text,
                       label_columns);
                c.text(right - value_w, y, value, current ? t.accent : t.dim);
                if (current && item->help && *item->help) hint = item->help;
            }
        }
        y += 9 * s;
    }
    // Width taken from the hint so that it stops short of the notice.
    const int notice_w = menu->notice_frames > 0 ? c.text_width(menu->notice) + 6 * s : 0;
    c.text(left, footer_y, hint, t.dim,
           static_cast<size_t>(std::max(0, (right - left - notice_w) / (6 * s))));
    if (menu->notice_frames > 0) {
        c.text(right - c.text_width(menu->notice), footer_y, menu->notice, t.accent);
        // Counts calls, not time, so the rate at which the host draws decides how long a notice
        // stays.
        --menu->notice_frames;
    }
    // Drawn last so that it lies over the panel.
    if (toast) draw_toast(c, menu, t);
}
