/*
 * Drives the runtime menu without drawing it and checks both its visible state and the calls it
 * makes to its owner. Fake callbacks read and write a FakeSettings, which serves as the settings
 * store and as a log of what was asked. Most tests build a description, create a menu, open it and
 * send inputs, then compare the menu's fields with that log. Inputs reach a row only after the
 * menu is open and Accept has moved the focus from the sections to the items, so the fixtures do
 * both first.
 */
#include "runtime/host/runtime_menu.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// Settings the fake callbacks keep, and what they were asked.
struct FakeSettings {
    // A key missing here makes fake_get fail, which is how a test simulates an unreadable setting.
    std::map<std::string, int> values;
    // One "key=value" entry for each set call, so an empty list proves that the menu did not
    // write, not merely that the value stayed equal.
    std::vector<std::string> sets;
    std::vector<std::string> actions;
    // Keys not listed count as enabled.
    std::map<std::string, bool> disabled;
    std::map<std::string, std::string> texts;
    // Number of times the menu reported a change.
    int changed = 0;
    // The argument of each open_changed call, in order: 1 for opening and 0 for closing.
    std::vector<int> open_events;
};

// Returns 0 for an unknown key and leaves the output untouched.
int fake_get(void* user, const RuntimeMenuItem* item, int* value) {
    auto* s = static_cast<FakeSettings*>(user);
    const auto it = s->values.find(item->key);
    if (it == s->values.end()) return 0;
    *value = it->second;
    return 1;
}
int fake_set(void* user, const RuntimeMenuItem* item, int value) {
    auto* s = static_cast<FakeSettings*>(user);
    // Stored without a range check, so a wrong value computed by the menu shows up in the test
    // instead of being corrected here.
    s->values[item->key] = value;
    s->sets.push_back(std::string(item->key) + "=" + std::to_string(value));
    return 1;
}
int fake_action(void* user, const RuntimeMenuItem* item) {
    static_cast<FakeSettings*>(user)->actions.push_back(item->key);
    return 1;
}
int fake_enabled(void* user, const RuntimeMenuItem* item) {
    // Indexing the map adds a false entry for an unknown key, so the item comes out enabled.
    return static_cast<FakeSettings*>(user)->disabled[item->key] ? 0 : 1;
}
void fake_changed(void* user) { ++static_cast<FakeSettings*>(user)->changed; }
void fake_open_changed(void* user, int open) {
    static_cast<FakeSettings*>(user)->open_events.push_back(open);
}
int fake_text(void* user, const RuntimeMenuItem* item, char* buffer, size_t size) {
    auto* s = static_cast<FakeSettings*>(user);
    const auto it = s->texts.find(item->key);
    if (it == s->texts.end()) return 0;
    // snprintf cuts the text to the buffer and terminates it.
    snprintf(buffer, size, "%s", it->second.c_str());
    return 1;
}
int fake_set_text(void* user, const RuntimeMenuItem* item, const char* text) {
    static_cast<FakeSettings*>(user)->texts[item->key] = text;
    return 1;
}

struct MenuDeleter {
    void operator()(RuntimeMenu* menu) const { runtime_menu_destroy(menu); }
};
using MenuPtr = std::unique_ptr<RuntimeMenu, MenuDeleter>;

// Wires up all the fake callbacks but leaves items and catalog empty for the caller to fill. The
// menu calls back with this pointer, so the settings must outlive it; tests declare them before
// the menu, which makes them go last.
RuntimeMenuDesc fake_desc(FakeSettings* settings) {
    RuntimeMenuDesc desc{};
    desc.user = settings;
    desc.get = fake_get;
    desc.set = fake_set;
    desc.action = fake_action;
    desc.enabled = fake_enabled;
    desc.changed = fake_changed;
    desc.open_changed = fake_open_changed;
    desc.text = fake_text;
    desc.set_text = fake_set_text;
    desc.system = "gba";
    return desc;
}

// The key doubles as the label, and the values run from 0 to 1. The item stores the raw pointers,
// so the strings passed in must stay alive as long as it is used.
RuntimeMenuItem toggle(const char* key, const char* section) {
    return {key, section, key, nullptr, kRuntimeMenuToggleItem, 0, 1, 1, nullptr, 0, nullptr};
}

// Lists the current page in order. A folder has no item, so page_entry returns null and its name
// comes from the buffer; the added slash tells it apart from a setting with the same name.
std::vector<std::string> row_names(const RuntimeMenu* menu) {
    std::vector<std::string> rows;
    for (uint64_t r = 0; r < runtime_menu_page_count(menu); ++r) {
        char name[64];
        const RuntimeMenuItem* item = runtime_menu_page_entry(menu, r, name, sizeof name);
        rows.push_back(item ? std::string(item->key) : std::string(name) + "/");
    }
    return rows;
}

std::vector<std::string> section_names(const RuntimeMenu* menu) {
    return std::vector<std::string>(menu->sections, menu->sections + menu->section_count);
}

// Empty path parts, whether leading, doubled or trailing, make a path invalid and hide its item. A
// null or empty path is different: those items gather under "Settings". Sections keep the order in
// which they first appear.
TEST(RuntimeMenuPages, FoldersSectionsAndInvalidPaths) {
    FakeSettings settings;
    const RuntimeMenuItem items[] = {
        toggle("top", "Display"),
        toggle("adv", "Display/Advanced"),
        toggle("deep", "Display/Advanced/Deep"),
        toggle("adv2", "Display/Advanced"),
        toggle("lead", "/Display"),
        toggle("double", "Display//Advanced"),
        toggle("trail", "Display/"),
        toggle("none", nullptr),
        toggle("empty", ""),
        toggle("other", "Audio"),
        toggle("bad_only", "Bad/"),
    };
    RuntimeMenuDesc desc = fake_desc(&settings);
    desc.items = items;
    desc.item_count = std::size(items);
    MenuPtr menu(runtime_menu_new(&desc));
    ASSERT_TRUE(menu);
    // Invalid paths add no section ("Bad" never appears).
    EXPECT_EQ(section_names(menu.get()),
              (std::vector<std::string>{"Display", "Settings", "Audio"}));

    runtime_menu_open(menu.get());
    runtime_menu_select_section(menu.get(), 0);
    // A folder takes the place of the first item inside it and is listed once, although three
    // items lie at or below "Advanced".
    EXPECT_EQ(row_names(menu.get()), (std::vector<std::string>{"top", "Advanced/"}));
    char location[64];
    runtime_menu_location_text(menu.get(), location, sizeof location);
    EXPECT_STREQ(location, "Display");

    EXPECT_EQ(runtime_menu_enter_folder(menu.get(), 0), 0);  // a setting row
    EXPECT_EQ(runtime_menu_enter_folder(menu.get(), 1), 1);
    EXPECT_EQ(row_names(menu.get()), (std::vector<std::string>{"adv", "Deep/", "adv2"}));
    runtime_menu_location_text(menu.get(), location, sizeof location);
    EXPECT_STREQ(location, "Display > Advanced");
    // With size 12 the limit is 8: "Display" has 7 characters, so the separator is still added,
    // which makes 10 and stops the copy. With size 4 the limit is 0 and nothing is copied.
    runtime_menu_location_text(menu.get(), location, 12);  // copies while < size - 4
    EXPECT_STREQ(location, "Display > ");
    runtime_menu_location_text(menu.get(), location, 4);
    EXPECT_STREQ(location, "");

    // Accept on a folder row enters it; back returns to the row it came from.
    menu->row = 1;
    EXPECT_EQ(runtime_menu_change_value(menu.get(), 1, 1, 0), 1);
    EXPECT_STREQ(menu->path, "Advanced/Deep");
    EXPECT_EQ(row_names(menu.get()), (std::vector<std::string>{"deep"}));
    // Each level remembers the row of the folder that was entered, and both folders here were on
    // row 1. At the top of a section there is nothing to leave, so back returns 0.
    EXPECT_EQ(runtime_menu_back(menu.get()), 1);
    EXPECT_EQ(menu->row, 1u);
    EXPECT_EQ(runtime_menu_back(menu.get()), 1);
    EXPECT_EQ(menu->row, 1u);
    EXPECT_EQ(runtime_menu_back(menu.get()), 0);

    runtime_menu_select_section(menu.get(), 1);
    EXPECT_EQ(row_names(menu.get()), (std::vector<std::string>{"none", "empty"}));
    // This counts items whose path is exactly the section name, unlike the page, which also lists
    // folders. "Settings" therefore shows two rows but counts none.
    EXPECT_EQ(runtime_menu_section_item_count(menu.get(), 0), 1u);  // folders not counted
    EXPECT_EQ(runtime_menu_section_item_count(menu.get(), 1), 0u);  // no explicit path
    EXPECT_STREQ(runtime_menu_section_item(menu.get(), 2, 0)->key, "other");
    EXPECT_EQ(runtime_menu_section_item(menu.get(), 2, 1), nullptr);
    // A section index past the end gives 0 instead of reading beyond the list.
    EXPECT_EQ(runtime_menu_section_item_count(menu.get(), 9), 0u);
}

TEST(RuntimeMenuPages, DepthAndPathLimits) {
    FakeSettings settings;
    // Builds "S/F1/F2" and so on up to F9, one folder deeper than the menu can go.
    std::string nine = "S";
    for (int i = 1; i <= 9; ++i) nine += "/F" + std::to_string(i);
    // A path of 191 characters fits; one more does not.
    const std::string fits = "L/" + std::string(191, 'a');
    const std::string long_path = "M/" + std::string(192, 'b');
    // The items point into these strings, so the strings have to stay alive and unchanged while
    // the menu exists.
    const RuntimeMenuItem items[] = {
        toggle("nine", nine.c_str()),
        toggle("fits", fits.c_str()),
        toggle("long", long_path.c_str()),
    };
    RuntimeMenuDesc desc = fake_desc(&settings);
    desc.items = items;
    desc.item_count = std::size(items);
    MenuPtr menu(runtime_menu_new(&desc));
    ASSERT_TRUE(menu);
    runtime_menu_open(menu.get());
    runtime_menu_select_section(menu.get(), 0);
    for (int depth = 1; depth <= 8; ++depth) {
        // The item lies below the ninth folder, so at every level here row 0 is the next folder.
        ASSERT_EQ(runtime_menu_enter_folder(menu.get(), 0), 1) << depth;
    }
    EXPECT_EQ(menu->depth, 8u);
    EXPECT_EQ(runtime_menu_enter_folder(menu.get(), 0), 0);  // a ninth is refused
    EXPECT_STREQ(menu->path, "F1/F2/F3/F4/F5/F6/F7/F8");

    runtime_menu_select_section(menu.get(), 1);
    EXPECT_EQ(runtime_menu_enter_folder(menu.get(), 0), 1);
    // The limit applies to the folder path without the section, so the leading "L/" does not
    // count.
    EXPECT_EQ(std::string(menu->path).size(), 191u);
    EXPECT_EQ(row_names(menu.get()), (std::vector<std::string>{"fits"}));
    runtime_menu_select_section(menu.get(), 2);
    // An overlong path is refused as a whole: the folder cannot be entered and the current path
    // stays empty instead of being cut short.
    EXPECT_EQ(runtime_menu_enter_folder(menu.get(), 0), 0);
    EXPECT_STREQ(menu->path, "");
}

// Holds one item of each kind in a single section, opened with the focus on the items. The rows
// are choice with values, plain choice, range, toggle and text, in that order, and tests select
// them by number.
class MenuValues : public ::testing::Test {
protected:
    void SetUp() override {
        // These arrays are static because the items keep pointers to them after SetUp returns.
        static const char* const kModes[] = {"Native", "Adaptive"};
        // Position and stored value differ on purpose: the second entry stores 2, so writing the
        // index instead of the value would be caught.
        static const int32_t kModeValues[] = {0, 2};
        static const char* const kPlain[] = {"a", "b", "c"};
        items_ = {
            {"choice", "S", "Choice", nullptr, kRuntimeMenuChoiceItem, 0, 2, 1, kModes, 2,
             kModeValues},
            {"plain", "S", "Plain", nullptr, kRuntimeMenuChoiceItem, 5, 7, 1, kPlain, 3, nullptr},
            {"range", "S", "Range", nullptr, kRuntimeMenuRangeItem, 0, 100, 5, nullptr, 0, nullptr},
            toggle("toggle", "S"),
            {"text", "S", "Text", nullptr, kRuntimeMenuTextItem, 0, 0, 0, nullptr, 0, nullptr},
        };
        RuntimeMenuDesc desc = fake_desc(&settings_);
        desc.items = items_.data();
        desc.item_count = items_.size();
        menu_.reset(runtime_menu_new(&desc));
        ASSERT_TRUE(menu_);
        // Toggle opens the menu and Accept moves the focus into the items. Without the second
        // step, the inputs would act on the section list.
        runtime_menu_handle_input(menu_.get(), kRuntimeMenuToggle, 1, 0);
        runtime_menu_handle_input(menu_.get(), kRuntimeMenuAccept, 1, 0);
    }
    // Sets the row directly, so value tests do not depend on navigation.
    void select(uint64_t row) { menu_->row = row; }
    // An open menu consumes a press even when the value does not change, so 1 is expected in every
    // case.
    void press(uint32_t input, int repeat = 0) {
        EXPECT_EQ(runtime_menu_handle_input(menu_.get(), input, 1, repeat), 1);
    }

    FakeSettings settings_;
    std::vector<RuntimeMenuItem> items_;
    MenuPtr menu_;
};

TEST_F(MenuValues, ChoiceWithValuesCyclesBothWays) {
    select(0);
    struct Step {
        int start;
        uint32_t input;
        int expected;
    };
    // Both directions wrap, and with two entries each step lands on the other one. The unlisted
    // value 1 is treated like the first entry, so Right gives 2.
    const Step steps[] = {
        {0, kRuntimeMenuRight, 2},
        {2, kRuntimeMenuRight, 0},
        {2, kRuntimeMenuLeft, 0},
        {0, kRuntimeMenuLeft, 2},
        {0, kRuntimeMenuAccept, 2},
        {1, kRuntimeMenuRight, 2},  // a value not in the list moves to the second entry
    };
    for (const Step& s : steps) {
        settings_.values["choice"] = s.start;
        press(s.input);
        EXPECT_EQ(settings_.values["choice"], s.expected) << s.start << " input " << s.input;
    }
}

TEST_F(MenuValues, PlainChoiceRangeAndToggle) {
    select(1);
    // Without a value table the entries stand for min to max, here 5 to 7, so Right from 7 wraps
    // to 5 and Left goes back.
    settings_.values["plain"] = 7;
    press(kRuntimeMenuRight);
    EXPECT_EQ(settings_.values["plain"], 5);
    press(kRuntimeMenuLeft);
    EXPECT_EQ(settings_.values["plain"], 7);

    select(2);
    // Unlike a choice, a range stops at its ends. An unchanged value means no write and no notice.
    settings_.values["range"] = 100;
    settings_.sets.clear();
    // The choice changes above raised a notice of their own, so it is cleared to show that the
    // next press raises none.
    menu_->notice_frames = 0;
    press(kRuntimeMenuRight);  // at the maximum: set is not called
    EXPECT_TRUE(settings_.sets.empty());
    EXPECT_EQ(menu_->notice_frames, 0);
    press(kRuntimeMenuLeft);
    EXPECT_EQ(settings_.values["range"], 95);
    EXPECT_STREQ(menu_->notice, "Saved");
    // The notice for a stored value lasts 90 frames, half the 180 of a notice shown through
    // runtime_menu_show_notice.
    EXPECT_EQ(menu_->notice_frames, 90);
    press(kRuntimeMenuRight, 1);  // repeats move ranges
    EXPECT_EQ(settings_.values["range"], 100);

    select(3);
    settings_.values["toggle"] = 0;
    // Left and Right both flip a toggle, whatever its current value.
    press(kRuntimeMenuLeft);
    EXPECT_EQ(settings_.values["toggle"], 1);
    press(kRuntimeMenuRight);
    EXPECT_EQ(settings_.values["toggle"], 0);
    press(kRuntimeMenuRight, 1);  // a held key's repeats do not flip it
    press(kRuntimeMenuAccept, 1);
    EXPECT_EQ(settings_.values["toggle"], 0);
    press(kRuntimeMenuAccept);
    EXPECT_EQ(settings_.values["toggle"], 1);

    // A disabled item and a failing get change nothing.
    settings_.disabled["toggle"] = true;
    // The press is still consumed, but the enabled callback blocks the change.
    press(kRuntimeMenuAccept);
    EXPECT_EQ(settings_.values["toggle"], 1);
    settings_.disabled["toggle"] = false;
    // Erasing the value makes fake_get fail. With no current value to start from, the menu must
    // not write one.
    settings_.values.erase("toggle");
    settings_.sets.clear();
    press(kRuntimeMenuAccept);
    EXPECT_TRUE(settings_.sets.empty());
}

TEST_F(MenuValues, TextItemEditsAndStores) {
    select(4);
    settings_.texts["text"] = "old";
    press(kRuntimeMenuRight);  // not activated
    EXPECT_EQ(menu_->editing, 0);
    // Accept copies the current text into the edit buffer, and the menu reports that it is
    // capturing until the edit ends.
    press(kRuntimeMenuAccept);
    EXPECT_EQ(menu_->editing, 1);
    EXPECT_STREQ(menu_->edit, "old");
    EXPECT_EQ(runtime_menu_capturing(menu_.get()), 1);
    // Storing goes through the set_text callback and then reports one change.
    EXPECT_EQ(runtime_menu_set_text(menu_.get(), &menu_->desc.items[4], "new"), 1);
    EXPECT_EQ(settings_.texts["text"], "new");
    EXPECT_EQ(settings_.changed, 1);
    char buffer[8];
    runtime_menu_item_text(menu_.get(), &menu_->desc.items[4], buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "new");
    // Closing must also end the edit, or the menu would go on capturing input while hidden.
    runtime_menu_close(menu_.get());
    EXPECT_EQ(menu_->editing, 0);
}

TEST(RuntimeMenuNavigation, InputsWhileClosedAndOpen) {
    FakeSettings settings;
    const RuntimeMenuItem items[] = {toggle("a", "One"), toggle("b", "One"), toggle("c", "Two")};
    RuntimeMenuDesc desc = fake_desc(&settings);
    desc.items = items;
    desc.item_count = std::size(items);
    MenuPtr menu(runtime_menu_new(&desc));
    ASSERT_TRUE(menu);
    // A closed menu passes input on to its host by returning 0. Toggle without repeat is left out
    // of the loop because it would open the menu, but its repeat must not, or a held key would
    // reopen it.
    for (uint32_t input = 0; input <= 7; ++input) {
        EXPECT_EQ(runtime_menu_handle_input(menu.get(), input, 1, 1), 0) << input;
        if (input != kRuntimeMenuToggle) {
            EXPECT_EQ(runtime_menu_handle_input(menu.get(), input, 1, 0), 0) << input;
        }
    }
    // Releasing the Toggle key does nothing; opening happens on the press.
    EXPECT_EQ(runtime_menu_handle_input(menu.get(), kRuntimeMenuToggle, 0, 0), 0);
    EXPECT_EQ(runtime_menu_handle_input(menu.get(), kRuntimeMenuToggle, 1, 0), 1);
    EXPECT_EQ(settings.open_events, std::vector<int>{1});

    // Once open, the menu takes unknown codes and key releases as well, so they do not reach the
    // game behind it.
    EXPECT_EQ(runtime_menu_handle_input(menu.get(), 9, 1, 0), 1);  // consumed, ignored
    EXPECT_EQ(runtime_menu_handle_input(menu.get(), kRuntimeMenuDown, 0, 0), 1);
    EXPECT_EQ(menu->section, 0u);
    // There are two sections, One and Two, so Up from the first lands on index 1.
    runtime_menu_handle_input(menu.get(), kRuntimeMenuUp, 1, 0);  // wraps to the last
    EXPECT_EQ(menu->section, 1u);
    runtime_menu_handle_input(menu.get(), kRuntimeMenuDown, 1, 1);  // repeats act
    EXPECT_EQ(menu->section, 0u);
    runtime_menu_handle_input(menu.get(), kRuntimeMenuAccept, 1, 0);
    EXPECT_EQ(menu->focus_items, 1);
    // Section One has two rows, and two steps down wrap back to row 0.
    runtime_menu_handle_input(menu.get(), kRuntimeMenuDown, 1, 0);
    runtime_menu_handle_input(menu.get(), kRuntimeMenuDown, 1, 0);
    EXPECT_EQ(menu->row, 0u);
    // Back ignores repeats, so holding it does not run through the focus levels and close the menu
    // by accident.
    runtime_menu_handle_input(menu.get(), kRuntimeMenuBack, 1, 1);  // repeated back: nothing
    EXPECT_EQ(menu->focus_items, 1);
    runtime_menu_handle_input(menu.get(), kRuntimeMenuBack, 1, 0);
    EXPECT_EQ(menu->focus_items, 0);
    // With the focus back on the sections, Down selects Two and the next Back closes the menu.
    runtime_menu_handle_input(menu.get(), kRuntimeMenuDown, 1, 0);
    runtime_menu_handle_input(menu.get(), kRuntimeMenuBack, 1, 0);
    EXPECT_EQ(runtime_menu_is_open(menu.get()), 0);
    EXPECT_EQ(settings.open_events, (std::vector<int>{1, 0}));
    // The section stays where the menu closed.
    runtime_menu_handle_input(menu.get(), kRuntimeMenuToggle, 1, 0);
    EXPECT_EQ(menu->section, 1u);
}

// Builds a menu from three system entries and enters its item list. The rows follow the catalog's
// own order, not the order of the flags: 0 resumes, 1 returns to the launcher and 2 quits.
struct ConfirmMenu : ::testing::Test {
    void SetUp() override {
        RuntimeMenuDesc desc = fake_desc(&settings);
        desc.catalog = kCatalogReturnToLauncher | kCatalogQuit | kCatalogResume;
        menu.reset(runtime_menu_create(&desc));
        ASSERT_TRUE(menu);
        runtime_menu_handle_input(menu.get(), kRuntimeMenuToggle, 1, 0);
        runtime_menu_handle_input(menu.get(), kRuntimeMenuAccept, 1, 0);
        // Checked here because the tests address rows by number.
        ASSERT_EQ(row_names(menu.get()),
                  (std::vector<std::string>{"system.resume", "system.return_to_launcher",
                                            "system.quit"}));
    }
    // Sets the row again on each call, so a test can jump between items without sending navigation
    // inputs.
    void accept(uint64_t row) {
        menu->row = row;
        runtime_menu_handle_input(menu.get(), kRuntimeMenuAccept, 1, 0);
    }
    FakeSettings settings;
    MenuPtr menu;
};

TEST_F(ConfirmMenu, QuitNeedsTwoPressesWithinTheNotice) {
    // The first press only arms the action: nothing is called, and the 180 frames of the notice
    // are the time allowed for the second press.
    accept(2);
    EXPECT_TRUE(settings.actions.empty());
    EXPECT_STREQ(menu->notice, "Press again to quit");
    EXPECT_EQ(menu->notice_frames, 180);
    // One frame left still counts as inside the window; zero does not.
    menu->notice_frames = 1;  // still shown
    accept(2);
    EXPECT_EQ(settings.actions, std::vector<std::string>{"system.quit"});
    EXPECT_STREQ(menu->notice, "Done");

    // The second press after the notice ran out only arms it again.
    settings.actions.clear();
    accept(2);
    menu->notice_frames = 0;
    accept(2);
    EXPECT_TRUE(settings.actions.empty());
    // The pending item is a pointer into the menu's own item table, so the comparison is by
    // address and not by key.
    EXPECT_EQ(menu->pending_confirm, &menu->desc.items[2]);
}

TEST_F(ConfirmMenu, AnotherItemInBetweenStartsOver) {
    accept(2);
    // One item can be pending at a time, so arming this one drops Quit, and the next press on Quit
    // is a first press again.
    accept(1);  // arms Return to launcher instead
    EXPECT_STREQ(menu->notice, "Press again for the launcher");
    accept(2);  // Quit starts over
    EXPECT_TRUE(settings.actions.empty());
    EXPECT_STREQ(menu->notice, "Press again to quit");
    // Resume needs no confirmation and runs at once.
    accept(0);  // another successful action clears the pending one
    EXPECT_EQ(settings.actions, std::vector<std::string>{"system.resume"});
    EXPECT_EQ(menu->pending_confirm, nullptr);
    accept(2);
    // Still one, because this press on Quit merely armed it.
    EXPECT_EQ(settings.actions.size(), 1u);
    runtime_menu_close(menu.get());  // closing cancels it with its notice
    EXPECT_EQ(menu->pending_confirm, nullptr);
    EXPECT_EQ(menu->notice_frames, 0);
}

// Asks for the whole known catalog with a mix of given and unset limits, then checks the order,
// the limits and the sections of the table. Extra items follow the catalog entries.
TEST(RuntimeMenuCatalog, BuildsTheTableInOrder) {
    FakeSettings settings;
    RuntimeMenuDesc desc = fake_desc(&settings);
    desc.catalog = kRuntimeMenuKnownCatalog;
    desc.view_modes = 4;  // adaptive only besides native
    // Zero here and -1 for the state slots mean unset, and the defaults 8 and 10 are used; 16 for
    // the resolution scale is taken as given.
    desc.window_scale_max = 0;
    desc.resolution_scale_max = 16;
    desc.state_slot_max = -1;
    const RuntimeMenuItem extra = toggle("game.extra", "Game");
    desc.extra_items = &extra;
    desc.extra_count = 1;
    MenuPtr menu(runtime_menu_create(&desc));
    ASSERT_TRUE(menu);
    const char* const keys[] = {
        "display.fullscreen",
        "display.window_scale",
        "display.view_mode",
        "display.widescreen_hud",
        "display.menu_dim",
        "display.menu_opacity",
        "graphics.integer_scale",
        "graphics.linear_filter",
        "graphics.texture_filter",
        "graphics.fmv_filter",
        "graphics.resolution_scale",
        "graphics.color_correction",
        "graphics.lcd_ghosting",
        "audio.enabled",
        "audio.volume",
        "system.resume",
        "system.state_slot",
        "system.save_state",
        "system.load_state",
        "system.pause_in_menu",
        "system.reset",
        "system.return_to_launcher",
        "system.quit",
        "game.extra",
    };
    ASSERT_EQ(menu->desc.item_count, std::size(keys));
    for (size_t i = 0; i < std::size(keys); ++i) EXPECT_STREQ(menu->desc.items[i].key, keys[i]);
    const RuntimeMenuItem* items = menu->desc.items;
    EXPECT_EQ(items[1].max, 8);    // window scale default
    EXPECT_EQ(items[10].max, 16);  // resolution scale from the description
    EXPECT_EQ(items[16].max, 10);  // state slots default
    EXPECT_EQ(items[14].step, 5);
    EXPECT_EQ(items[2].choice_count, 2u);
    // Leaving out a view mode shortens the list but does not renumber it: Adaptive is at index 1
    // and still stores 2.
    EXPECT_STREQ(items[2].choices[1], "Adaptive");
    EXPECT_EQ(items[2].choice_values[1], 2);
    EXPECT_EQ(items[2].max, 2);
    EXPECT_EQ(section_names(menu.get()),
              (std::vector<std::string>{"Display", "Graphics", "Audio", "System", "Game"}));

    // Unknown catalog bits build nothing (no zeroed items).
    desc.catalog = kCatalogAudioVolume | (1ull << 40);
    // The extra item has to go too, so that what remains comes from the catalog bits alone.
    desc.extra_items = nullptr;
    desc.extra_count = 0;
    MenuPtr small(runtime_menu_create(&desc));
    ASSERT_TRUE(small);
    EXPECT_EQ(small->desc.item_count, 1u);
    desc.catalog = 1ull << 40;
    // If no item comes of the description, creation fails with null instead of returning an empty
    // menu.
    EXPECT_EQ(runtime_menu_create(&desc), nullptr);
    EXPECT_EQ(runtime_menu_create(nullptr), nullptr);
}

// Callers may pass on a menu that failed to be created, so these calls must do nothing and return
// zero or null.
TEST(RuntimeMenuNull, EveryFunctionAcceptsANullMenu) {
    // Starts as a non-empty string, so finding it empty later proves that page_entry cleared it.
    char buffer[8] = "x";
    int value = 0;
    EXPECT_EQ(runtime_menu_is_open(nullptr), 0);
    runtime_menu_open(nullptr);
    runtime_menu_close(nullptr);
    runtime_menu_destroy(nullptr);
    EXPECT_EQ(runtime_menu_handle_input(nullptr, kRuntimeMenuToggle, 1, 0), 0);
    EXPECT_EQ(runtime_menu_change_value(nullptr, 1, 1, 0), 0);
    EXPECT_EQ(runtime_menu_get_value(nullptr, nullptr, &value), 0);
    EXPECT_EQ(runtime_menu_page_count(nullptr), 0u);
    EXPECT_EQ(runtime_menu_page_entry(nullptr, 0, buffer, sizeof buffer), nullptr);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(runtime_menu_enter_folder(nullptr, 0), 0);
    EXPECT_EQ(runtime_menu_back(nullptr), 0);
    EXPECT_EQ(runtime_menu_confirm(nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(runtime_menu_has_toast(nullptr), 0);
    EXPECT_EQ(runtime_menu_capturing(nullptr), 0);
    EXPECT_EQ(runtime_menu_new(nullptr), nullptr);
}

TEST(RuntimeMenuNotice, NoticeToastAndLook) {
    FakeSettings settings;
    const RuntimeMenuItem item = toggle("a", "S");
    RuntimeMenuDesc desc = fake_desc(&settings);
    desc.items = &item;
    desc.item_count = 1;
    MenuPtr menu(runtime_menu_new(&desc));
    ASSERT_TRUE(menu);
    // The default dim is the same alpha of 150 that the ImGui test expects for its backdrop.
    EXPECT_FLOAT_EQ(menu->dim, 150.0f / 255.0f);
    EXPECT_FLOAT_EQ(menu->opacity, 1.0f);
    // Both values are clamped to the range from 0 to 1.
    runtime_menu_set_dim_opacity(menu.get(), -1.0f, 3.0f);
    EXPECT_EQ(menu->dim, 0.0f);
    EXPECT_EQ(menu->opacity, 1.0f);
    // The text is cut to 47 characters, and the longer toast title below to 95.
    runtime_menu_show_notice(menu.get(), std::string(60, 'n').c_str());
    EXPECT_EQ(std::string(menu->notice).size(), 47u);
    EXPECT_EQ(menu->notice_frames, 180);
    // A null text takes the notice down at once.
    runtime_menu_show_notice(menu.get(), nullptr);
    EXPECT_EQ(menu->notice_frames, 0);
    EXPECT_EQ(runtime_menu_has_toast(menu.get()), 0);
    // A body without a title is enough to count as a toast.
    runtime_menu_set_toast(menu.get(), nullptr, "body");
    EXPECT_EQ(runtime_menu_has_toast(menu.get()), 1);
    // The null body must clear the one set before, or the old text would appear under the new
    // title.
    runtime_menu_set_toast(menu.get(), std::string(200, 't').c_str(), nullptr);
    EXPECT_EQ(std::string(menu->toast_title).size(), 95u);
    EXPECT_STREQ(menu->toast_body, "");
}

}  // namespace
