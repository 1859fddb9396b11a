// runtime_menu_draw: the open menu as one centred Dear ImGui window over the
// darkened game (section list, the current page's rows, footer, Resume), and
// the toast window at the top whenever one is set. Clicks and touches on it
// become menu operations; keyboard and controller navigation reach the menu
// through runtime_menu_handle_input instead.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string_view>

#include "runtime/host/imgui_compat.h"
#include "runtime/host/runtime_menu.h"
#include "runtime/host/runtime_menu_style.h"

using gbaostrel::host::MenuColour;
using gbaostrel::host::RuntimeMenuFrame;
using gbaostrel::host::RuntimeMenuStyle;
namespace compat = gbaostrel::imgui_compat;

namespace {

// The extra alpha multiplies the colour's own alpha instead of replacing it, so a translucent
// theme colour stays translucent.
ImVec4 vec4(const MenuColour& c, float alpha = 1.0f) { return {c.r, c.g, c.b, c.a * alpha}; }

// The theme's sizes after scaling for the current window. The fields are filled by position in
// scaled, so both lists must keep the same order.
struct Metrics {
    float gap, text_inset, padding, small_rounding, window_rounding, row_height;
};

Metrics scaled(const RuntimeMenuStyle& s, float factor) {
    return {s.gap * factor,
            s.text_inset * factor,
            s.padding * factor,
            s.small_rounding * factor,
            s.window_rounding * factor,
            s.row_height * factor};
}

// Fills out with the text shown at the right of a row. Actions and text items are settled first
// because they don't go through runtime_menu_get_value. The buffer must hold at least one byte, as
// out[0] is read for text items.
void value_text(RuntimeMenu* menu, const RuntimeMenuItem* item, char* out, size_t size) {
    if (item->kind == kRuntimeMenuActionItem) {
        std::snprintf(out, size, "OPEN");
        return;
    }
    if (item->kind == kRuntimeMenuTextItem) {
        runtime_menu_item_text(menu, item, out, size);
        if (!out[0]) std::snprintf(out, size, "(not set)");
        return;
    }
    int v = 0;
    // A value that can't be read still gives a visible word, so the row doesn't look empty.
    if (!runtime_menu_get_value(menu, item, &v)) {
        std::snprintf(out, size, "Unavailable");
        return;
    }
    if (item->kind == kRuntimeMenuToggleItem) {
        std::snprintf(out, size, "%s", v ? "On" : "Off");
    } else if (item->kind == kRuntimeMenuChoiceItem && item->choices && item->choice_count) {
        const char* label = nullptr;
        // With explicit values the position says nothing, so the list is searched and the first
        // match wins. For values 0 and 2 and a current value of 2, position 1 is found and its
        // label shown. No match leaves label null, which prints "Unavailable".
        if (item->choice_values) {
            for (uint64_t i = 0; i < item->choice_count && !label; ++i) {
                if (item->choice_values[i] == v) label = item->choices[i];
            }
        } else if (v >= item->min &&
                   static_cast<uint64_t>(int64_t{v} - item->min) < item->choice_count) {
            // Here the position is the distance from min: min 1 and value 3 give index 2. The
            // check above subtracts in 64 bits, so far-apart numbers can't overflow before the
            // comparison with choice_count.
            label = item->choices[v - item->min];
        }
        std::snprintf(out, size, "%s", label ? label : "Unavailable");
    } else if (item->key && std::string_view(item->key) == "input.gyro_sensitivity") {
        // The value is held in hundredths, so 150 is shown as 1.50x.
        std::snprintf(out, size, "%.2fx", v / 100.0);
    } else {
        std::snprintf(out, size, "%d", v);
    }
}

}  // namespace

// Lists the sections, where both a click and a mere hover make a section current. In the
// single-pane layout focus_items also decides whether the list or the page is on screen, so
// hovering has to leave it alone while a click may change it.
void runtime_menu_draw_sections(RuntimeMenu* menu, const RuntimeMenuStyle& style, bool single_pane,
                                float row_height) {
    (void)style;
    for (uint64_t i = 0; i < menu->section_count; ++i) {
        // The index as ID keeps two sections with the same name apart for ImGui.
        ImGui::PushID(static_cast<int>(i));
        const bool current = i == menu->section;
        if (ImGui::Selectable(menu->sections[i], current, 0, ImVec2(0, row_height))) {
            if (!current) {
                // focus_items is saved around the call and put back with two panes, so choosing a
                // section there doesn't move the focus. With a single pane the state left by the
                // call stands.
                const int32_t focus = menu->focus_items;
                runtime_menu_select_section(menu, i);
                if (!single_pane) menu->focus_items = focus;
            } else if (single_pane) {
                // A mouse pointer has usually made the section current by hovering before the
                // click arrives. Without this branch that click would do nothing and the page
                // couldn't be opened with it.
                runtime_menu_select_section(menu, i);
            }
        } else if (!current && ImGui::IsItemHovered()) {
            // Keeps the focus where it was, so moving the pointer over the list only changes which
            // section is current.
            const int32_t focus = menu->focus_items;
            runtime_menu_select_section(menu, i);
            menu->focus_items = focus;
        }
        ImGui::PopID();
    }
}

// Draws the current page. A row is one full-width Selectable that catches clicks, with label,
// value and help painted over it, and for some kinds an input box or buttons placed on top. The
// row's state goes through menu->row and focus_items, because runtime_menu_change_value is given
// no item.
void runtime_menu_draw_items(RuntimeMenu* menu, const RuntimeMenuStyle& style, bool touch,
                             float factor) {
    const Metrics m = scaled(style, factor);
    const uint64_t rows = runtime_menu_page_count(menu);
    for (uint64_t j = 0; j < rows; ++j) {
        ImGui::PushID(static_cast<int>(j));
        char name[128];
        // A null result marks a folder row, and then name is the text to show.
        const RuntimeMenuItem* item = runtime_menu_page_entry(menu, j, name, sizeof name);
        const bool selected = menu->focus_items && menu->row == j;
        if (!item) {
            char label[160];
            std::snprintf(label, sizeof label, "%s  >", name);
            if (ImGui::Selectable(label, selected, 0, ImVec2(0, m.row_height))) {
                menu->row = j;
                menu->focus_items = 1;
                // Once a folder is entered, the row count and the remaining indices belong to the
                // page just left, so drawing stops for this frame. The ID pushed for this row must
                // be popped first to keep ImGui's stack balanced.
                if (runtime_menu_enter_folder(menu, j)) {
                    ImGui::PopID();
                    return;
                }
            } else if (ImGui::IsItemHovered()) {
                menu->row = j;
                menu->focus_items = 1;
            }
            ImGui::PopID();
            continue;
        }
        const bool enabled = runtime_menu_item_enabled(menu, item) != 0;
        char value[128];
        // Read before the click is handled, so a change made on this row shows up in the next
        // frame.
        value_text(menu, item, value, sizeof value);
        const bool has_help = item->help && *item->help;
        const float h = m.row_height + (has_help ? m.gap : 0.0f);
        // Width of one - or + button. Touch takes 90% of the row height but no less than 76: a row
        // of 100 gives 90, a row of 70 gives 76.
        const float b = touch ? std::max(0.9f * h, 76.0f) : 38.0f;
        const float spacing = touch ? 12.0f : 6.0f;
        const bool range = item->kind == kRuntimeMenuRangeItem;
        // Room kept at the right edge so that the value text ends before the two buttons. Without
        // touch this is 2 * 38 + 6 = 82 plus the gap.
        const float reserved = range ? 2 * b + spacing + m.gap : 0.0f;
        if (!enabled) ImGui::BeginDisabled();
        // Taken before the Selectable moves the cursor, as the later positions in this row are
        // measured from it.
        const ImVec2 top_left = ImGui::GetCursorScreenPos();
        // Buttons and the input box are placed over the Selectable afterwards. Without the overlap
        // flag the row beneath would claim their clicks.
        const ImGuiSelectableFlags flags =
            (range || item->kind == kRuntimeMenuTextItem) ? compat::kSelectableAllowOverlap : 0;
        if (ImGui::Selectable("##setting", selected, flags, ImVec2(0, h))) {
            // Row and focus are set before the change, since the call acts on the menu's
            // selection. A click on a range row only selects it, as its own buttons do the
            // changing; other kinds take the same +1 step as the + button.
            menu->row = j;
            menu->focus_items = 1;
            if (!range) runtime_menu_change_value(menu, 1, 1, 0);
        } else if (ImGui::IsItemHovered()) {
            menu->row = j;
            menu->focus_items = 1;
        }
        const float x0 = top_left.x;
        const float y0 = top_left.y;
        // Refers to the last submitted item, so it must be read before another widget is added to
        // the row.
        const float x1 = ImGui::GetItemRectMax().x;
        // Text added to the draw list takes no layout space and no input, so the Selectable keeps
        // the whole row.
        ImDrawList* list = ImGui::GetWindowDrawList();
        const ImVec4 text = vec4(style.colours[11]);
        const ImVec4 dim = vec4(style.colours[12]);
        const ImVec4 accent = vec4(style.colours[10]);
        const ImVec4 label_colour = enabled ? text : vec4(style.colours[12], 0.65f);
        list->AddText(ImVec2(x0 + m.text_inset, y0 + m.gap),
                      ImGui::ColorConvertFloat4ToU32(label_colour), item->label ? item->label : "");
        // The menu has one editing flag and one edit buffer, so only the selected, enabled text
        // row may show the input box.
        const bool editing =
            menu->editing && selected && enabled && item->kind == kRuntimeMenuTextItem;
        if (!editing) {
            const float width = ImGui::CalcTextSize(value).x;
            // Right-aligned by measuring the text first and stepping back from the edge by inset,
            // button room and width.
            list->AddText(ImVec2(x1 - m.text_inset - reserved - width, y0 + m.gap),
                          ImGui::ColorConvertFloat4ToU32(selected && enabled ? accent : dim),
                          value);
        }
        if (has_help) {
            list->AddText(ImVec2(x0 + m.text_inset, y0 + m.gap + ImGui::GetFontSize() + 2),
                          ImGui::ColorConvertFloat4ToU32(dim), item->help);
        }
        // Placing widgets over the row moves the layout cursor, so the position below the row is
        // kept and restored at the end. Otherwise the next row would start beside the buttons.
        const ImVec2 after = ImGui::GetCursorScreenPos();
        if (editing) {
            // On touch the box takes 42% of the row within limits: a row 1000 wide gives 420, a
            // row 400 wide gives 168, raised to 240.
            const float fw = touch ? std::clamp(0.42f * (x1 - x0), 240.0f, 520.0f) : 200.0f;
            const float fh =
                touch ? std::max(0.72f * h, ImGui::GetFrameHeight()) : ImGui::GetFrameHeight();
            // Centred vertically: with a row of 60 and a box of 24 it starts 18 below the top.
            ImGui::SetCursorScreenPos(ImVec2(x1 - m.text_inset - fw, y0 + (h - fh) / 2));
            ImGui::SetNextItemWidth(fw);
            // Focus is requested only while nothing is active. Asking every frame would pull it
            // back from another item the user has just clicked.
            if (!ImGui::IsAnyItemActive()) ImGui::SetKeyboardFocusHere();
            // With EnterReturnsTrue the call returns true on Enter, not on each keystroke, so the
            // text is stored once, when it is confirmed.
            if (ImGui::InputText(
                    "##edit", menu->edit, sizeof menu->edit,
                    ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_AutoSelectAll)) {
                runtime_menu_set_text(menu, item, menu->edit);
                menu->editing = 0;
            } else if (compat::key_pressed(ImGuiKey_Escape) ||
                       (ImGui::IsAnyItemActive() && !ImGui::IsItemActive())) {
                menu->editing = 0;  // Escape or another item: the old text stays
            }
        }
        if (range && enabled) {
            const float bh =
                touch ? std::max(0.72f * h, ImGui::GetFrameHeight()) : ImGui::GetFrameHeight();
            // Left edge of the - button. With b at 38, spacing 6 and a gap of 8 it lies 90 before
            // x1; the + button then starts 46 before x1 and ends 8 before it.
            const float bx = x1 - m.gap - 2 * b - spacing;
            ImGui::SetCursorScreenPos(ImVec2(bx, y0 + (h - bh) / 2));
            if (ImGui::Button("-", ImVec2(b, bh))) {
                // Selects the row first, because a press on the button doesn't pass through the
                // Selectable's branch above.
                menu->row = j;
                menu->focus_items = 1;
                runtime_menu_change_value(menu, -1, 1, 0);
            }
            ImGui::SetCursorScreenPos(ImVec2(bx + b + spacing, y0 + (h - bh) / 2));
            if (ImGui::Button("+", ImVec2(b, bh))) {
                menu->row = j;
                menu->focus_items = 1;
                runtime_menu_change_value(menu, 1, 1, 0);
            }
        }
        ImGui::SetCursorScreenPos(after);
        if (!enabled) ImGui::EndDisabled();
        ImGui::PopID();
    }
}

// Shows title and body in a window that sizes itself to the text. It depends on nothing from the
// menu window, so it also works while the menu is closed. The three colours and three style
// variables pushed here must match the counts popped at the end.
void runtime_menu_draw_toast(RuntimeMenu* menu, const RuntimeMenuStyle& style) {
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    // The pivot puts the middle of the top edge at this point, so the toast stays centred whatever
    // width its text needs.
    ImGui::SetNextWindowPos(ImVec2(display.x / 2, style.padding), ImGuiCond_Always,
                            ImVec2(0.5f, 0.0f));
    ImGui::SetNextWindowBgAlpha(0.92f * menu->opacity);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, style.window_rounding);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(style.padding, style.text_inset));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.0f);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, vec4(style.colours[2]));
    ImGui::PushStyleColor(ImGuiCol_Border, vec4(style.colours[10], 0.85f));
    ImGui::PushStyleColor(ImGuiCol_Text, vec4(style.colours[11]));
    // Without mouse input, navigation or focus on appearing, the toast can lie over the menu and
    // leave clicks and keys to what is below it.
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                   ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollbar |
                                   ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings |
                                   ImGuiWindowFlags_NoMouseInputs |
                                   ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav |
                                   ImGuiWindowFlags_AlwaysAutoResize;
    if (ImGui::Begin("##ostrel-runtime-ui-toast", nullptr, flags)) {
        if (menu->toast_title[0]) {
            ImGui::PushStyleColor(ImGuiCol_Text, vec4(style.colours[10]));
            ImGui::TextUnformatted(menu->toast_title);
            ImGui::PopStyleColor();
        }
        if (menu->toast_title[0] && menu->toast_body[0]) ImGui::Separator();
        if (menu->toast_body[0]) ImGui::TextUnformatted(menu->toast_body);
    }
    // ImGui wants End after every Begin, even one that returned false, so it stands outside the
    // if.
    ImGui::End();
    ImGui::PopStyleColor(3);
    ImGui::PopStyleVar(3);
}

namespace {

// Counts the notice down in sixtieths of a second, whatever the display rate. The part below one
// whole frame is carried over: a delta of 0.025 s gives 1.5, so 1 is taken and 0.5 kept; the next
// such draw gives 2.0 and takes 2.
void advance_notice(RuntimeMenu* menu) {
    const float dt = ImGui::GetIO().DeltaTime;
    if (dt <= 0.0f) return;
    const float g = 60.0f * dt + menu->notice_fraction;
    if (g >= static_cast<float>(menu->notice_frames)) {
        // The carried fraction is cleared too, so that it can't shorten the next notice.
        menu->notice_frames = 0;
        menu->notice_fraction = 0.0f;
        return;
    }
    const float whole = std::floor(g);
    menu->notice_frames -= static_cast<int32_t>(whole);
    menu->notice_fraction = g - whole;
}

// Draws backdrop, window, title, panes and footer in that order. The window size, the scale factor
// and the choice between one and two panes come from runtime_menu_frame; style.colours supplies
// the colours.
void draw_open_menu(RuntimeMenu* menu, const RuntimeMenuStyle& style, ImVec2 display) {
    const bool touch = (menu->desc.layout_flags & 1u) != 0;
    const RuntimeMenuFrame frame =
        gbaostrel::host::runtime_menu_frame(display.x, display.y, touch, menu->dim);
    const Metrics m = scaled(style, frame.factor);
    // The background draw list lies behind all ImGui windows, so this darkens the game but not the
    // menu or the toast.
    ImGui::GetBackgroundDrawList()->AddRectFilled(ImVec2(0, 0), display,
                                                  IM_COL32(0, 0, 0, frame.backdrop_alpha));
    ImGui::SetNextWindowPos(ImVec2(display.x / 2, display.y / 2), ImGuiCond_Always,
                            ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(frame.window_w, frame.window_h), ImGuiCond_Always);
    const ImGuiStyle& current = ImGui::GetStyle();
    // Touch makes bars and grabs at least 30 wide: a padding of 16 gives 24 and is raised to 30, a
    // padding of 24 gives 36.
    const float bar = touch ? std::max(1.5f * m.padding, 30.0f) : current.ScrollbarSize;
    const float grab = touch ? std::max(1.5f * m.padding, 30.0f) : current.GrabMinSize;
    // Seven style variables and eleven colours are pushed from here on. Adding or removing one
    // means changing the matching pop count at the end of the function.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, m.window_rounding);
    ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, m.small_rounding);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, m.small_rounding);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(m.padding, m.padding));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(m.gap, m.gap));
    ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarSize, bar);
    ImGui::PushStyleVar(ImGuiStyleVar_GrabMinSize, grab);
    const MenuColour* c = style.colours;
    // Only the window and child backgrounds follow the opacity setting; text and borders keep
    // their strength and stay readable at 0.
    ImGui::PushStyleColor(ImGuiCol_WindowBg, vec4(c[0], 0.98f * menu->opacity));
    ImGui::PushStyleColor(ImGuiCol_ChildBg, vec4(c[2], 0.96f * menu->opacity));
    ImGui::PushStyleColor(ImGuiCol_Border, vec4(c[6]));
    ImGui::PushStyleColor(ImGuiCol_Text, vec4(c[11]));
    ImGui::PushStyleColor(ImGuiCol_TextDisabled, vec4(c[12]));
    ImGui::PushStyleColor(ImGuiCol_Header, vec4(c[5]));
    ImGui::PushStyleColor(ImGuiCol_HeaderHovered, vec4(c[3]));
    ImGui::PushStyleColor(ImGuiCol_HeaderActive, vec4(c[8]));
    ImGui::PushStyleColor(ImGuiCol_Button, vec4(c[4]));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, vec4(c[5]));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, vec4(c[8]));
    ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                             ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollbar |
                             ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings;
    // Navigation keys reach the menu through runtime_menu_handle_input, so ImGui must not act on
    // them as well. During text editing the flag is left off.
    if (!menu->editing) flags |= ImGuiWindowFlags_NoNavInputs;
    if (ImGui::Begin("##ostrel-runtime-ui", nullptr, flags)) {
        if (touch) {
            // Aims for text of 3.6% of the shorter side, between 34 and 48. At 1920 x 1080 that is
            // 38.88, so a 13-pixel font is scaled by about 2.99. The scale never drops below 1.
            const float want = std::clamp(0.036f * std::min(display.x, display.y), 34.0f, 48.0f);
            const float have = ImGui::GetFontSize() * ImGui::GetIO().FontGlobalScale;
            ImGui::SetWindowFontScale(std::clamp(want / std::max(have, 1.0f), 1.0f, 4.0f));
        }
        ImGui::PushStyleColor(ImGuiCol_Text, vec4(c[10]));
        ImGui::TextUnformatted(menu->desc.title ? menu->desc.title : "Settings");
        ImGui::PopStyleColor();
        if (menu->desc.subtitle && *menu->desc.subtitle) {
            ImGui::SameLine();
            const float width = ImGui::CalcTextSize(menu->desc.subtitle).x;
            ImGui::SetCursorPosX(ImGui::GetWindowContentRegionMax().x - width);
            ImGui::TextDisabled("%s", menu->desc.subtitle);
        }
        ImGui::Separator();
        // The panes take the remaining height, so the footer's share has to be known and
        // subtracted before they are opened.
        const float footer =
            touch ? 2 * m.gap + std::max(0.82f * m.row_height, ImGui::GetFrameHeight())
                  : ImGui::GetTextLineHeightWithSpacing() + m.padding + 2;
        const float pane_h = ImGui::GetContentRegionAvail().y - footer;
        char location[256];
        runtime_menu_location_text(menu, location, sizeof location);
        if (frame.two_panes) {
            const float section_w =
                touch ? std::clamp(0.2f * frame.window_w, 280.0f, 520.0f) : 190.0f;
            compat::begin_child("##sections", ImVec2(section_w, pane_h), true);
            runtime_menu_draw_sections(menu, style, false, m.row_height);
            ImGui::EndChild();
            ImGui::SameLine();
            compat::begin_child("##items", ImVec2(0, pane_h), true);
            // With two panes the section list stays visible, so Back is offered only inside a
            // folder.
            if (menu->path[0]) {
                if (ImGui::SmallButton("< Back")) runtime_menu_back(menu);
                ImGui::SameLine();
                ImGui::PushStyleColor(ImGuiCol_Text, vec4(c[10]));
                ImGui::TextUnformatted(location);
                ImGui::PopStyleColor();
            }
            ImGui::Separator();
            runtime_menu_draw_items(menu, style, touch, frame.factor);
            ImGui::EndChild();
        } else {
            compat::begin_child("##content", ImVec2(0, pane_h), true);
            // With one pane, focus_items picks the view: the page when set, the section list when
            // not.
            if (menu->focus_items) {
                // Back first tries to leave a folder. If runtime_menu_back returns 0, it goes from
                // the page to the section list instead.
                if (ImGui::SmallButton("< Back") && !runtime_menu_back(menu)) {
                    runtime_menu_focus_sections(menu);
                }
                ImGui::SameLine();
                ImGui::TextUnformatted(location);
                ImGui::Separator();
                runtime_menu_draw_items(menu, style, touch, frame.factor);
            } else {
                runtime_menu_draw_sections(menu, style, true, m.row_height);
            }
            ImGui::EndChild();
        }
        ImGui::Separator();
        char hint[160];
        if (touch) {
            std::snprintf(hint, sizeof hint, "Tap a section or setting");
        } else {
            std::snprintf(hint, sizeof hint, "%s  Select    %s  Back    D-pad / Arrows  Navigate",
                          menu->desc.select_label ? menu->desc.select_label : "Select",
                          menu->desc.back_label ? menu->desc.back_label : "Back");
        }
        ImGui::TextDisabled("%s", hint);
        if (menu->notice_frames > 0) {
            ImGui::SameLine();
            ImGui::PushStyleColor(ImGuiCol_Text, vec4(c[10]));
            ImGui::TextUnformatted(menu->notice);
            ImGui::PopStyleColor();
            // Runs only when the notice is drawn, so its time stands still while the menu is
            // closed.
            advance_notice(menu);
        }
        ImGui::SameLine();
        const float text_w = ImGui::CalcTextSize("Resume").x;
        // A height of 0 lets ImGui fit the button to its text; touch uses the frame's row height
        // and a width of at least 320.
        const ImVec2 size = touch
                                ? ImVec2(std::max(2 * m.padding + text_w, 320.0f), frame.row_height)
                                : ImVec2(2 * m.padding + text_w, 0.0f);
        ImGui::SetCursorPosX(ImGui::GetWindowContentRegionMax().x - size.x);
        if (ImGui::Button("Resume", size)) runtime_menu_close(menu);
    }
    ImGui::End();
    // Outside the if, because the pushes happened before Begin and must be undone whatever it
    // returned.
    ImGui::PopStyleColor(11);
    ImGui::PopStyleVar(7);
}

}  // namespace

// Has to be called between ImGui's NewFrame and Render. Without a menu, a context or a display
// area it draws nothing. The menu and the toast are tested separately, so either can appear alone,
// and the toast is submitted second.
void runtime_menu_draw(RuntimeMenu* menu) {
    if (!menu || !ImGui::GetCurrentContext()) return;
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    if (display.x <= 0 || display.y <= 0) return;
    const RuntimeMenuStyle style = gbaostrel::host::runtime_menu_style(menu->desc.system);
    if (menu->open) draw_open_menu(menu, style, display);
    if (runtime_menu_has_toast(menu)) runtime_menu_draw_toast(menu, style);
}
