// The menu model: sections, pages and folders, navigation, value changes,
// two-press confirmation, the notice and the toast.
#include "runtime/host/runtime_menu.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

// Turns a flat item list into a browsable tree without building one: section names are gathered
// once at creation, while the rows of a page are worked out from the item paths at each query. The
// position is held in section, path, depth, row and focus_items, and walk_page maps a row number
// to a setting or a folder. Input goes through runtime_menu_handle_input to
// runtime_menu_change_value, which enters a folder or hands the setting to the description's
// callbacks. A successful change ends in a notice, and an action with a confirmation text must
// pass runtime_menu_confirm first.
constexpr const char* kDefaultSection = "Settings";
constexpr int32_t kChangeNoticeFrames = 90;
// Doubles as the time limit for a second press: runtime_menu_confirm accepts it only while this
// countdown has frames left.
constexpr int32_t kConfirmNoticeFrames = 180;

std::string_view item_path(const RuntimeMenuItem& item) {
    if (!item.section || !*item.section) return kDefaultSection;
    return item.section;
}

// Relies on item_path not returning an empty view, which front() and back() require. Code that
// splits paths checks this first, so it need not handle empty components.
bool path_valid(const RuntimeMenuItem& item) {
    const std::string_view path = item_path(item);
    if (path.front() == '/' || path.back() == '/') return false;
    return path.find("//") == std::string_view::npos;
}

// Without a slash, find gives npos and substr returns the whole path.
std::string_view first_component(std::string_view path) { return path.substr(0, path.find('/')); }

// Cuts the text to size - 1 bytes and terminates it, so a 48-byte field keeps at most 47. Null
// text gives an empty string.
void copy_text(char* out, size_t size, const char* text) {
    if (size == 0) return;
    size_t n = text ? std::strlen(text) : 0;
    if (n > size - 1) n = size - 1;
    if (n) std::memcpy(out, text, n);
    out[n] = 0;
}

// Null or empty text clears the notice and zeroes the countdown. pending_confirm is left alone, so
// callers that replace a confirmation prompt must drop it themselves.
void set_notice(RuntimeMenu* menu, const char* text, int32_t frames) {
    copy_text(menu->notice, sizeof menu->notice, text);
    menu->notice_frames = menu->notice[0] ? frames : 0;
    menu->notice_fraction = 0.0f;
}

bool section_valid(const RuntimeMenu* menu) { return menu->section < menu->section_count; }

// The current page's path: the section, then "/" and the folder path.
std::string page_path(const RuntimeMenu* menu) {
    // Callers check section_valid first, since this indexes sections directly. Section "Video"
    // with path "Filters/LCD" gives "Video/Filters/LCD".
    std::string page = menu->sections[menu->section];
    if (menu->path[0]) {
        page += '/';
        page += menu->path;
    }
    return page;
}

// The folder a valid item leads into from `page`, or empty when it gives a
// setting row or nothing.
std::string_view folder_below(const RuntimeMenuItem& item, std::string_view page) {
    const std::string_view path = item_path(item);
    // The size test rejects the page's own path and guarantees that a character follows the slash.
    // The slash test keeps page "Video" from matching an item in "VideoExtra/Sound".
    if (path.size() <= page.size() + 1 || path.compare(0, page.size(), page) != 0 ||
        path[page.size()] != '/') {
        return {};
    }
    // For page "Video" and item path "Video/Filters/LCD" this yields "Filters"; the deeper "LCD"
    // shows up once that folder is entered.
    return first_component(path.substr(page.size() + 1));
}

// Result of walk_page: either item or folder is set, and found stays false for a row out of range.
// folder views the item's path text rather than the temporary page string, so it remains usable
// after the walk returns.
struct PageRow {
    const RuntimeMenuItem* item = nullptr;  // setting row
    std::string_view folder;                // folder row
    bool found = false;
};

// Walks the current page: counts its rows and finds row `want`.
uint64_t walk_page(const RuntimeMenu* menu, uint64_t want, PageRow* out) {
    if (!section_valid(menu)) return 0;
    const std::string page = page_path(menu);
    uint64_t rows = 0;
    for (uint64_t i = 0; i < menu->desc.item_count; ++i) {
        const RuntimeMenuItem& item = menu->desc.items[i];
        if (!path_valid(item)) continue;
        PageRow row;
        if (item_path(item) == page) {
            row.item = &item;
        } else {
            row.folder = folder_below(item, page);
            if (row.folder.empty()) continue;
            bool listed = false;
            // A folder takes its row at the first item that leads into it, so later items with the
            // same folder must not add another. Items in "Video/A", "Video" and "Video/A" give two
            // rows on page "Video": folder A, then the setting.
            for (uint64_t j = 0; j < i && !listed; ++j) {
                const RuntimeMenuItem& earlier = menu->desc.items[j];
                listed = path_valid(earlier) && folder_below(earlier, page) == row.folder;
            }
            if (listed) continue;
        }
        // The walk goes on after the match because the return value is the full row count,
        // whichever row was wanted.
        if (out && rows == want) {
            row.found = true;
            *out = row;
        }
        ++rows;
    }
    return rows;
}

// Does not touch row, so callers that go on to show a page or the section list reset it
// themselves.
void clear_navigation(RuntimeMenu* menu) {
    menu->path[0] = 0;
    menu->depth = 0;
}

// A null key reads as an empty one, because strcmp must not be given null.
bool keys_equal(const RuntimeMenuItem* a, const RuntimeMenuItem* b) {
    return std::strcmp(a->key ? a->key : "", b->key ? b->key : "") == 0;
}

// confirm_texts runs parallel to built_items, so the item's offset in that array is its index
// here. Items outside the array have no entry and get null, which lets their action run at the
// first press.
const char* confirm_text_of(const RuntimeMenu* menu, const RuntimeMenuItem* item) {
    if (!menu->confirm_texts || !menu->built_items) return nullptr;
    if (item < menu->built_items || item >= menu->built_items + menu->desc.item_count) {
        return nullptr;
    }
    return menu->confirm_texts[item - menu->built_items];
}

void set_value(RuntimeMenu* menu, const RuntimeMenuItem* item, int old_value, int new_value) {
    // An unchanged value skips the setter, the notice and the changed callback, for example when a
    // range is already at its limit.
    if (new_value == old_value) return;
    if (!menu->desc.set(menu->desc.user, item, new_value)) return;
    // Reached only when the setter accepted the value. The notice comes before the changed
    // callback, so a notice shown from that callback replaces "Saved" instead of being overwritten
    // by it.
    set_notice(menu, "Saved", kChangeNoticeFrames);
    menu->pending_confirm = nullptr;
    if (menu->desc.changed) menu->desc.changed(menu->desc.user);
}

// Applies one input to a setting row. Without an enabled callback, all items count as enabled.
// Repeats from a held key are ignored for actions, text and toggles but still step choices and
// ranges.
void change_setting(RuntimeMenu* menu, const RuntimeMenuItem* item, int delta, int activate,
                    int repeat) {
    if (menu->desc.enabled && !menu->desc.enabled(menu->desc.user, item)) return;
    const RuntimeMenuDesc& d = menu->desc;
    switch (item->kind) {
        case kRuntimeMenuActionItem: {
            if (!activate || repeat || !d.action) return;
            const char* confirm = confirm_text_of(menu, item);
            // The first press returns 0 here and shows the prompt; a second one in time returns 1
            // and falls through to the action.
            if (confirm && !runtime_menu_confirm(menu, item, confirm)) return;
            if (d.action(d.user, item)) {
                set_notice(menu, "Done", kChangeNoticeFrames);
                menu->pending_confirm = nullptr;
            }
            return;
        }
        case kRuntimeMenuTextItem:
            if (!activate || repeat) return;
            menu->edit[0] = 0;
            // Starts editing from the current text, or from an empty buffer when the callback is
            // absent or fails. The last byte is then forced to zero so the text ends inside the
            // buffer whatever the callback wrote.
            if (d.text && !d.text(d.user, item, menu->edit, sizeof menu->edit)) menu->edit[0] = 0;
            menu->edit[sizeof menu->edit - 1] = 0;
            menu->editing = 1;
            return;
        default:
            break;
    }
    if (!d.set || !d.get) return;
    int v = 0;
    if (!d.get(d.user, item, &v)) return;
    if (item->kind == kRuntimeMenuToggleItem) {
        if (repeat) return;
        // delta plays no part, so left, right and accept all flip the toggle.
        set_value(menu, item, v, !v);
    } else if (item->kind == kRuntimeMenuChoiceItem) {
        // Without a choice count, the options are the whole numbers from min to max; 64-bit
        // arithmetic keeps max - min + 1 from overflowing.
        const int64_t n = item->choice_count ? static_cast<int64_t>(item->choice_count)
                                             : int64_t{item->max} - item->min + 1;
        if (n < 1) return;
        int64_t next = 0;
        if (item->choice_values) {
            // A current value that is not in the list counts as index 0, so stepping right from it
            // selects the second entry.
            int64_t index = 0;
            for (int64_t i = 0; i < n; ++i) {
                if (item->choice_values[i] == v) {
                    index = i;
                    break;
                }
            }
            // C++ % keeps the sign of the dividend, hence the second + n and % n. With n = 3,
            // stepping left from index 0 gives -1, then 2, the last entry.
            next = item->choice_values[((index + delta) % n + n) % n];
        } else {
            // Same wrap on the offset from min: with min 1, max 4 and value 4, a step right gives
            // (3 + 4 + 1) % 4 = 0, so the value becomes 1.
            next = item->min + (((int64_t{v} - item->min + n + delta) % n) + n) % n;
        }
        set_value(menu, item, v, static_cast<int>(next));
    } else if (item->kind == kRuntimeMenuRangeItem) {
        // A step of zero or less counts as 1. Ranges stop at their ends instead of wrapping: value
        // 98 with step 5 and max 100 gives 103, cut to 100.
        const int64_t step = item->step > 1 ? item->step : 1;
        int64_t next = int64_t{v} + delta * step;
        if (next < item->min) next = item->min;
        if (next > item->max) next = item->max;
        set_value(menu, item, v, static_cast<int>(next));
    }
}

// Wraps at both ends. An index at or past count is brought back too: up goes to the last entry,
// down to 0.
void move_index(uint64_t* index, uint64_t count, bool up) {
    if (count == 0) {
        *index = 0;
    } else if (up) {
        *index = *index == 0 || *index >= count ? count - 1 : *index - 1;
    } else {
        *index = *index + 1 >= count ? 0 : *index + 1;
    }
}

}  // namespace

// Returns null for a null or empty description or when allocation fails. The description is copied
// shallowly, and calloc leaves the menu closed, on section 0, with no built items or confirmation
// texts.
RuntimeMenu* runtime_menu_new(const RuntimeMenuDesc* desc) {
    if (!desc || !desc->items || desc->item_count == 0) return nullptr;
    auto* menu = static_cast<RuntimeMenu*>(std::calloc(1, sizeof(RuntimeMenu)));
    if (!menu) return nullptr;
    menu->desc = *desc;
    menu->dim = 150.0f / 255.0f;
    menu->opacity = 1.0f;
    // There can be at most one new section per item, so item_count slots suffice without growing
    // the array.
    menu->sections = static_cast<char**>(std::calloc(desc->item_count, sizeof(char*)));
    if (!menu->sections) {
        std::free(menu);
        return nullptr;
    }
    for (uint64_t i = 0; i < desc->item_count; ++i) {
        const RuntimeMenuItem& item = desc->items[i];
        if (!path_valid(item)) continue;
        const std::string_view name = first_component(item_path(item));
        bool known = false;
        for (uint64_t s = 0; s < menu->section_count && !known; ++s) {
            // Sections keep the order in which their names first appear in the items.
            known = name == menu->sections[s];
        }
        if (known) continue;
        char* copy = static_cast<char*>(std::malloc(name.size() + 1));
        if (!copy) continue;  // a section name that cannot be allocated is skipped
        std::memcpy(copy, name.data(), name.size());
        copy[name.size()] = 0;
        menu->sections[menu->section_count++] = copy;
    }
    return menu;
}

// An open menu reports its closing first, while the menu is still allocated. Freeing the built
// arrays also suits menus that have none, since free accepts null.
void runtime_menu_destroy(RuntimeMenu* menu) {
    if (!menu) return;
    if (menu->open && menu->desc.open_changed) menu->desc.open_changed(menu->desc.user, 0);
    for (uint64_t s = 0; s < menu->section_count; ++s) std::free(menu->sections[s]);
    std::free(menu->sections);
    std::free(menu->built_items);
    std::free(menu->view_mode_labels);
    std::free(menu->view_mode_values);
    std::free(menu->confirm_texts);
    std::free(menu);
}

int runtime_menu_is_open(const RuntimeMenu* menu) { return menu ? menu->open : 0; }

// On a menu that is already open this goes back to the section list without a second open_changed
// call. The selected section is kept.
void runtime_menu_open(RuntimeMenu* menu) {
    if (!menu) return;
    clear_navigation(menu);
    menu->focus_items = 0;
    menu->row = 0;
    if (menu->open) return;
    menu->open = 1;
    if (menu->desc.open_changed) menu->desc.open_changed(menu->desc.user, 1);
}

void runtime_menu_close(RuntimeMenu* menu) {
    if (!menu) return;
    menu->editing = 0;
    // The notice on screen is then the confirmation prompt, so it goes with the pending item;
    // other notices outlive the closing. This runs before the open check, so it also applies to a
    // closed menu.
    if (menu->pending_confirm) {
        menu->pending_confirm = nullptr;
        set_notice(menu, nullptr, 0);
    }
    if (!menu->open) return;
    // State is settled before the callback runs, so code called from it already sees a closed
    // menu.
    menu->open = 0;
    menu->focus_items = 0;
    clear_navigation(menu);
    if (menu->desc.open_changed) menu->desc.open_changed(menu->desc.user, 0);
}

int runtime_menu_capturing(const RuntimeMenu* menu) {
    return menu && menu->open && menu->editing ? 1 : 0;
}

// Returns 1 when the menu consumed the input. A closed menu takes only a fresh toggle press; an
// open one consumes everything, including releases and unknown codes.
int runtime_menu_handle_input(RuntimeMenu* menu, uint32_t input, int pressed, int repeat) {
    if (!menu) return 0;
    if (!menu->open) {
        if (input != kRuntimeMenuToggle || !pressed || repeat) return 0;
        menu->row = 0;
        clear_navigation(menu);
        menu->open = 1;
        menu->focus_items = 0;
        if (menu->desc.open_changed) menu->desc.open_changed(menu->desc.user, 1);
        return 1;
    }
    if (!pressed || input > kRuntimeMenuAccept) return 1;
    switch (input) {
        case kRuntimeMenuToggle:
            if (!repeat) runtime_menu_close(menu);
            break;
        case kRuntimeMenuBack:
            if (repeat) break;
            // Back climbs one level at a time: out of a folder, then from the section's page to
            // the section list, and from there it closes the menu.
            if (!menu->focus_items) {
                runtime_menu_close(menu);
            } else if (menu->path[0]) {
                runtime_menu_back(menu);
            } else {
                menu->focus_items = 0;
                menu->row = 0;
                menu->depth = 0;
            }
            break;
        case kRuntimeMenuUp:
        case kRuntimeMenuDown:
            if (menu->focus_items) {
                if (!section_valid(menu)) {
                    menu->row = 0;
                } else {
                    move_index(&menu->row, runtime_menu_page_count(menu), input == kRuntimeMenuUp);
                }
            } else {
                move_index(&menu->section, menu->section_count, input == kRuntimeMenuUp);
            }
            break;
        case kRuntimeMenuLeft:
        case kRuntimeMenuRight:
            if (menu->focus_items) {
                runtime_menu_change_value(menu, input == kRuntimeMenuLeft ? -1 : 1, 0, repeat);
            }
            break;
        case kRuntimeMenuAccept:
            if (menu->focus_items) {
                // Accept passes delta 1 as well as activate, so on a choice or range it acts like
                // a step right.
                runtime_menu_change_value(menu, 1, 1, repeat);
            } else if (!repeat && section_valid(menu)) {
                menu->focus_items = 1;
                menu->row = 0;
                clear_navigation(menu);
            }
            break;
        default:
            break;
    }
    return 1;
}

// Returns 1 only when a folder was entered; a changed setting still gives 0. Left and right pass
// activate 0 and so leave folder rows alone.
int runtime_menu_change_value(RuntimeMenu* menu, int delta, int activate, int repeat) {
    if (!menu || !section_valid(menu)) return 0;
    PageRow row;
    walk_page(menu, menu->row, &row);
    if (!row.found) return 0;
    if (!row.item) {
        if (activate && !repeat) return runtime_menu_enter_folder(menu, menu->row);
        return 0;
    }
    change_setting(menu, row.item, delta, activate, repeat);
    return 0;
}

int runtime_menu_get_value(const RuntimeMenu* menu, const RuntimeMenuItem* item, int* value) {
    if (!menu || !menu->desc.get || !value) return 0;
    return menu->desc.get(menu->desc.user, item, value) ? 1 : 0;
}

void runtime_menu_item_text(const RuntimeMenu* menu, const RuntimeMenuItem* item, char* buffer,
                            size_t size) {
    if (!menu || !buffer || size == 0) return;
    buffer[0] = 0;
    if (!menu->desc.text) return;
    if (!menu->desc.text(menu->desc.user, item, buffer, size)) buffer[0] = 0;
    buffer[size - 1] = 0;
}

// Follows the same sequence as set_value but does not compare with the old text, so saving
// identical text still notifies. Ending the edit is left to the caller.
int runtime_menu_set_text(RuntimeMenu* menu, const RuntimeMenuItem* item, const char* text) {
    if (!menu || !menu->desc.set_text) return 0;
    if (!menu->desc.set_text(menu->desc.user, item, text)) return 0;
    set_notice(menu, "Saved", kChangeNoticeFrames);
    menu->pending_confirm = nullptr;
    if (menu->desc.changed) menu->desc.changed(menu->desc.user);
    return 1;
}

int runtime_menu_item_enabled(const RuntimeMenu* menu, const RuntimeMenuItem* item) {
    if (!menu) return 0;
    if (!menu->desc.enabled) return 1;
    return menu->desc.enabled(menu->desc.user, item);
}

uint64_t runtime_menu_page_count(const RuntimeMenu* menu) {
    return menu ? walk_page(menu, 0, nullptr) : 0;
}

// As null stands for both a folder and a missing row, callers tell them apart by whether name was
// filled. A long folder name is cut to size - 1 bytes.
const RuntimeMenuItem* runtime_menu_page_entry(const RuntimeMenu* menu, uint64_t row, char* name,
                                               size_t size) {
    if (name && size) name[0] = 0;
    if (!menu) return nullptr;
    PageRow found;
    walk_page(menu, row, &found);
    if (!found.found) return nullptr;
    if (found.item) return found.item;
    if (name && size) {
        const size_t n = found.folder.size() < size - 1 ? found.folder.size() : size - 1;
        std::memcpy(name, found.folder.data(), n);
        name[n] = 0;
    }
    return nullptr;
}

int runtime_menu_enter_folder(RuntimeMenu* menu, uint64_t row) {
    // depth indexes row_stack, so this limit keeps the push below inside its 8 slots.
    if (!menu || menu->depth >= kRuntimeMenuMaxDepth) return 0;
    PageRow found;
    walk_page(menu, row, &found);
    if (!found.found || found.item) return 0;
    const size_t old = std::strlen(menu->path);
    // Counts the joining slash only when a path already exists: "Filters" plus "LCD" needs 7 + 1 +
    // 3 = 11 bytes. A result over 191 is refused before anything is changed.
    const size_t extra = (old ? 1 : 0) + found.folder.size();
    if (old + extra > kRuntimeMenuPathSize - 1) return 0;
    char* end = menu->path + old;
    if (old) *end++ = '/';
    std::memcpy(end, found.folder.data(), found.folder.size());
    end[found.folder.size()] = 0;
    // Remembers the folder's row so that runtime_menu_back can put the cursor on it again.
    menu->row_stack[menu->depth++] = row;
    menu->row = 0;
    return 1;
}

// Cuts the last path component and pops its row. At the section's top page it returns 0 and
// changes nothing.
int runtime_menu_back(RuntimeMenu* menu) {
    if (!menu || !menu->path[0]) return 0;
    char* slash = std::strrchr(menu->path, '/');
    if (slash) {
        *slash = 0;
    } else {
        menu->path[0] = 0;
    }
    menu->row = menu->depth > 0 ? menu->row_stack[--menu->depth] : 0;
    return 1;
}

void runtime_menu_location_text(const RuntimeMenu* menu, char* buffer, size_t size) {
    if (!buffer || size == 0) return;
    buffer[0] = 0;
    if (!menu || size <= 4 || !section_valid(menu)) return;
    const std::string page = page_path(menu);
    size_t written = 0;
    for (const char c : page) {
        // The reserve of 4 covers the longest write, the 3-byte separator, plus the terminator.
        // "Video/Filters" comes out as "Video > Filters", cut off when the buffer is short.
        if (written >= size - 4) break;
        if (c == '/') {
            std::memcpy(buffer + written, " > ", 3);
            written += 3;
        } else {
            buffer[written++] = c;
        }
    }
    buffer[written] = 0;
}

// Moves focus straight to the section's page, unlike up and down in the section list, which only
// change the selection. An index out of range is ignored.
void runtime_menu_select_section(RuntimeMenu* menu, uint64_t index) {
    if (!menu || index >= menu->section_count) return;
    menu->section = index;
    menu->row = 0;
    menu->focus_items = 1;
    clear_navigation(menu);
}

void runtime_menu_focus_sections(RuntimeMenu* menu) {
    if (!menu) return;
    menu->focus_items = 0;
    menu->row = 0;
    clear_navigation(menu);
}

int runtime_menu_confirm(RuntimeMenu* menu, const RuntimeMenuItem* item, const char* text) {
    if (!menu || !item) return 0;
    // The second press must name an item with the same key while the prompt is still counting
    // down. A late press or another item starts a new prompt instead.
    if (menu->pending_confirm && menu->notice_frames > 0 &&
        keys_equal(menu->pending_confirm, item)) {
        menu->pending_confirm = nullptr;
        return 1;
    }
    copy_text(menu->notice, sizeof menu->notice, text ? text : "Press again to confirm");
    menu->notice_fraction = 0.0f;
    menu->pending_confirm = item;
    menu->notice_frames = menu->notice[0] ? kConfirmNoticeFrames : 0;
    return 0;
}

void runtime_menu_show_notice(RuntimeMenu* menu, const char* text) {
    if (!menu) return;
    set_notice(menu, text, kConfirmNoticeFrames);
    // The new text has replaced any prompt, so a later press must ask again rather than confirm
    // something no longer on screen.
    menu->pending_confirm = nullptr;
}

void runtime_menu_set_dim_opacity(RuntimeMenu* menu, float dim, float opacity) {
    if (!menu) return;
    auto clamp01 = [](float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); };
    menu->dim = clamp01(dim);
    menu->opacity = clamp01(opacity);
}

// Null for both texts clears the toast, as runtime_menu_has_toast looks for a non-empty title or
// body.
void runtime_menu_set_toast(RuntimeMenu* menu, const char* title, const char* body) {
    if (!menu) return;
    copy_text(menu->toast_title, sizeof menu->toast_title, title);
    copy_text(menu->toast_body, sizeof menu->toast_body, body);
}

int runtime_menu_has_toast(const RuntimeMenu* menu) {
    return menu && (menu->toast_title[0] || menu->toast_body[0]) ? 1 : 0;
}

uint64_t runtime_menu_section_item_count(const RuntimeMenu* menu, uint64_t section) {
    if (!menu || section >= menu->section_count) return 0;
    uint64_t count = 0;
    for (uint64_t i = 0; i < menu->desc.item_count; ++i) {
        const RuntimeMenuItem& item = menu->desc.items[i];
        // Counts items placed directly in the section by an explicit path; those in folders or
        // with a null or empty section are left out. The total can therefore differ from the
        // section's page row count.
        if (item.section && *item.section && path_valid(item) &&
            item_path(item) == menu->sections[section]) {
            ++count;
        }
    }
    return count;
}

const RuntimeMenuItem* runtime_menu_section_item(const RuntimeMenu* menu, uint64_t section,
                                                 uint64_t n) {
    if (!menu || section >= menu->section_count) return nullptr;
    for (uint64_t i = 0; i < menu->desc.item_count; ++i) {
        const RuntimeMenuItem& item = menu->desc.items[i];
        // Uses the same filter as the count above, so n runs from 0 to that count - 1. The
        // decrement comes last in the condition, so only matching items use it up.
        if (item.section && *item.section && path_valid(item) &&
            item_path(item) == menu->sections[section] && n-- == 0) {
            return &item;
        }
    }
    return nullptr;
}
