// The runtime's side of the in-game menu: its description, the settings
// callbacks and the rewind history.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "runtime/host/host_window.h"
#include "runtime/session/menu_description.h"
#include "runtime/session/rewind_history.h"
#include "runtime/session/runtime_settings.h"

namespace gbaostrel {
namespace {

// A menu comes from runtime_menu_create and has to go back through runtime_menu_destroy, not
// delete. unique_ptr does not call this for a null pointer, so a failed creation needs no special
// care.
struct MenuDeleter {
    void operator()(RuntimeMenu* menu) const { runtime_menu_destroy(menu); }
};
using MenuPtr = std::unique_ptr<RuntimeMenu, MenuDeleter>;

// The options this game's binding gives that the menu reads.
RunOptions this_game_options() {
    RunOptions o;
    o.max_view_width = 480;
    o.max_adaptive_view_width = 480;
    o.extended_view_opt_in = 1;
    o.offers_adaptive_view = 1;
    return o;
}

int hd_lines(int, int) { return 1; }

// Keeps the menu's order, so comparing the result checks where each row stands as well as which
// rows exist. The keys are copied and stay usable after the menu is destroyed.
std::vector<std::string> keys_of(const RuntimeMenu* menu) {
    std::vector<std::string> keys;
    for (uint64_t i = 0; i < menu->desc.item_count; ++i) keys.push_back(menu->desc.items[i].key);
    return keys;
}

// The result points into the menu and is valid only while the menu lives. Null means that no row
// has this key, which the tests use to show that an option is not offered.
const RuntimeMenuItem* find(const RuntimeMenu* menu, const std::string& key) {
    for (uint64_t i = 0; i < menu->desc.item_count; ++i) {
        if (key == menu->desc.items[i].key) return &menu->desc.items[i];
    }
    return nullptr;
}

TEST(RuntimeMenuDescription, ThisGamesMenu) {
    RunOptions o = this_game_options();
    o.hd_line_predicate = hd_lines;
    // 7 has three bits set, matching the three choices that the display.view_mode row has further
    // down.
    EXPECT_EQ(offered_view_modes(o), 7u);
    // Declared before the description and the menu, so it is destroyed after both. The description
    // is given its address.
    RuntimeSettingsContext context;
    const MenuDescription d = describe_runtime_menu(o, &context, false);
    EXPECT_STREQ(d.desc.title, "Game Boy Advance runtime settings");
    EXPECT_STREQ(d.desc.system, "gba");
    EXPECT_EQ(d.desc.catalog, 0x7C27u);
    MenuPtr menu(runtime_menu_create(&d.desc));
    ASSERT_TRUE(menu);
    EXPECT_EQ(keys_of(menu.get()),
              (std::vector<std::string>{
                  "display.fullscreen", "display.window_scale", "display.view_mode",
                  "graphics.linear_filter", "audio.enabled", "audio.volume", "system.resume",
                  "system.save_state", "system.load_state", "graphics.resolution_scale",
                  "system.state_slot", "display.fps_readout"}));
    // No slot count was set in the options, so this is the default range of 1 to 9.
    const RuntimeMenuItem* slot = find(menu.get(), "system.state_slot");
    EXPECT_STREQ(slot->section, "System");
    EXPECT_EQ(slot->min, 1);
    EXPECT_EQ(slot->max, 9);
    const RuntimeMenuItem* scale = find(menu.get(), "graphics.resolution_scale");
    EXPECT_STREQ(scale->section, "Display");
    EXPECT_EQ(scale->choice_count, 16u);
    // Choice i stands for a scale of i + 1: index 4 is 5x, and the 16 choices run up to 16x.
    EXPECT_STREQ(scale->choices[4], "5x (experimental)");
    const RuntimeMenuItem* modes = find(menu.get(), "display.view_mode");
    EXPECT_EQ(modes->choice_count, 3u);

    // Same options and context; only the last argument differs, and it alone adds the
    // audio.enhanced row.
    const MenuDescription armed = describe_runtime_menu(o, &context, true);
    MenuPtr with_shadow(runtime_menu_create(&armed.desc));
    EXPECT_NE(find(with_shadow.get(), "audio.enhanced"), nullptr);
    EXPECT_EQ(find(menu.get(), "audio.enhanced"), nullptr);
    // These options ask for neither gyro nor assist tools, so their rows are left out altogether
    // instead of being shown as disabled.
    EXPECT_EQ(find(menu.get(), "input.gyro_sensitivity"), nullptr);
    EXPECT_EQ(find(menu.get(), "assist.enabled"), nullptr);
}

TEST(RuntimeMenuDescription, AssistGyroSlotsAndExtraItems) {
    RunOptions o;
    o.max_view_width = 240;
    o.assist_tools_supported = 1;
    o.offers_gyro = 1;
    o.rewind_seconds = 10;
    o.state_slot_count = 12;
    o.menu_option_flag = 3;
    // Zero-initialized, so the fields not set below are null or 0. The options keep only a pointer
    // to this local, which therefore has to outlive their use.
    RuntimeMenuItemDesc extra{};
    extra.key = "game.option";
    extra.section = "Game";
    extra.label = "Option";
    extra.kind = kRuntimeMenuToggleItem;
    extra.max = 1;
    o.extra_menu_items = &extra;
    o.extra_menu_item_count = 1;
    RuntimeSettingsContext context;
    const MenuDescription d = describe_runtime_menu(o, &context, false);
    EXPECT_EQ(d.desc.catalog, 0x1C23u);  // only the native view mode: no view bits
    EXPECT_EQ(d.desc.layout_flags, 1u);
    MenuPtr menu(runtime_menu_create(&d.desc));
    ASSERT_TRUE(menu);
    const std::vector<std::string> keys = keys_of(menu.get());
    // Just the last ten rows are compared, which needs a list of at least ten. With assist tools
    // the slot, save and load rows stand together among the assist rows, and the game's own row
    // comes last.
    const std::vector<std::string> tail(keys.end() - 10, keys.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"input.gyro_sensitivity", "assist.enabled",
                                              "system.state_slot", "system.save_state",
                                              "system.load_state", "assist.fast_forward",
                                              "assist.fast_forward_speed", "assist.rewind",
                                              "display.fps_readout", "game.option"}));
    EXPECT_EQ(find(menu.get(), "system.state_slot")->max, 10);  // 12 slots give 1..10
    // The same row is in the "System" section when the game has no assist tools.
    EXPECT_STREQ(find(menu.get(), "system.state_slot")->section, "Assist Tools");
}

// Game callbacks that record what reached them.
std::vector<std::string> g_game_calls;
// Returning true tells the runtime that the game took the setting. The callback gets no context
// pointer, so the calls are recorded in a global.
bool game_set(const char* key, int value) {
    g_game_calls.push_back(std::string("set ") + key + "=" + std::to_string(value));
    return true;
}
// Compared as a std::string, because == on two char pointers would compare addresses.
bool game_visible(const char* key) { return std::string(key) != "game.hidden"; }
int64_t g_now = 0;
// Lets the quit test move time by whole seconds without waiting.
int64_t fake_now() { return g_now; }

class SettingsCallbacks : public ::testing::Test {
protected:
    // The globals outlive the fixture, so the call list is emptied here. The context only points
    // at the fixture's members: a test can change options_ later and the callbacks see it at once.
    void SetUp() override {
        g_game_calls.clear();
        context_.window = &window_;  // closed: the null form, but not null
        context_.gyro_sensitivity = &gyro_;
        context_.resolution_scale = &resolution_;
        context_.options = &options_;
        context_.now_ns = fake_now;
    }
    // Only the key is filled in; the item's minimum and maximum are 0. The limits seen in the
    // tests therefore come from the callback itself and not from the menu row.
    int set(const char* key, int value) {
        const RuntimeMenuItem item{key, nullptr, nullptr, nullptr, 0, 0, 0, 0, nullptr, 0, nullptr};
        return settings_set(&context_, &item, value);
    }
    int get(const char* key) {
        const RuntimeMenuItem item{key, nullptr, nullptr, nullptr, 0, 0, 0, 0, nullptr, 0, nullptr};
        // A value no setting here can have: if the callback reports success without writing a
        // result, the comparison that follows fails.
        int value = -12345;
        EXPECT_EQ(settings_get(&context_, &item, &value), 1) << key;
        return value;
    }
    int act(const char* key) {
        const RuntimeMenuItem item{key, nullptr, nullptr, nullptr, 0, 0, 0, 0, nullptr, 0, nullptr};
        return settings_action(&context_, &item);
    }
    int visible(const char* key) {
        const RuntimeMenuItem item{key, nullptr, nullptr, nullptr, 0, 0, 0, 0, nullptr, 0, nullptr};
        return settings_visible(&context_, &item);
    }

    HostWindow window_;
    float gyro_ = 1.0f;
    int32_t resolution_ = 1;
    RunOptions options_;
    RuntimeSettingsContext context_;
};

TEST_F(SettingsCallbacks, ClampsTable) {
    struct Case {
        const char* key;
        int value;
        int read_back;
    };
    // An out-of-range value is still accepted and reported as handled, but what is stored is the
    // nearest limit: slot 12 becomes 9 and slot -4 becomes 1.
    const Case cases[] = {
        {"system.state_slot", 0, 1},           {"system.state_slot", -4, 1},
        {"system.state_slot", 12, 9},          {"system.state_slot", 5, 5},
        {"assist.fast_forward_speed", 1, 2},   {"assist.fast_forward_speed", 50, 10},
        {"input.gyro_sensitivity", 10, 25},    {"input.gyro_sensitivity", 1000, 400},
        {"input.gyro_sensitivity", 150, 150},  {"graphics.resolution_scale", 0, 1},
        {"graphics.resolution_scale", 40, 16}, {"display.view_mode", 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + std::to_string(c.value));
        EXPECT_EQ(set(c.key, c.value), 1);
        EXPECT_EQ(get(c.key), c.read_back);
    }
    // The menu works in percent and the target holds a factor, so 150 is stored as 1.5. This
    // relies on 150 being the last gyro row of the table.
    EXPECT_FLOAT_EQ(gyro_, 1.5f);
    // Set by the table's display.view_mode row.
    EXPECT_TRUE(context_.view_mode_changed);

    // Targets that are not there hand the key to the game.
    context_.resolution_scale = nullptr;
    // Neither the runtime's target nor a game callback is there yet, so nobody takes the key and
    // the result is 0.
    EXPECT_EQ(set("graphics.resolution_scale", 3), 0);
    options_.game_setting_set = game_set;
    EXPECT_EQ(set("graphics.resolution_scale", 3), 1);
    EXPECT_EQ(set("game.own", 7), 1);
    // The first attempt is not in the list because it came before the callback was installed. A
    // key unknown to the runtime, such as game.own, takes the same way to the game.
    EXPECT_EQ(g_game_calls,
              (std::vector<std::string>{"set graphics.resolution_scale=3", "set game.own=7"}));

    // No window disables set and get.
    context_.window = nullptr;
    EXPECT_EQ(set("system.state_slot", 2), 0);
    int value = 0;
    const RuntimeMenuItem item{
        "system.state_slot", nullptr, nullptr, nullptr, 0, 0, 0, 0, nullptr, 0, nullptr};
    EXPECT_EQ(settings_get(&context_, &item, &value), 0);
    // A null context is allowed and gives the same answer as a missing window.
    EXPECT_EQ(settings_get(nullptr, &item, &value), 0);
}

TEST_F(SettingsCallbacks, AssistSwitchAndVisibility) {
    context_.fast_forward = true;
    set("assist.enabled", 0);
    // Turning the assist tools off ends a running fast-forward, and turning them on again does not
    // bring it back.
    EXPECT_FALSE(context_.fast_forward);
    set("assist.enabled", 1);
    EXPECT_FALSE(context_.fast_forward);

    context_.assist_supported = true;
    context_.assist_enabled = false;
    EXPECT_EQ(visible("system.save_state"), 0);
    EXPECT_EQ(visible("assist.rewind"), 0);
    // The switch itself must stay visible while the tools are off, or the player could not turn
    // them on again.
    EXPECT_EQ(visible("assist.enabled"), 1);
    context_.assist_enabled = true;
    EXPECT_EQ(visible("system.save_state"), 1);
    // For a game without assist tools the enabled flag does not matter: save states stay visible
    // although it is false.
    context_.assist_supported = false;
    context_.assist_enabled = false;
    EXPECT_EQ(visible("system.save_state"), 1);
    // The game can hide a row through its callback; rows it allows are still shown.
    options_.game_setting_visible = game_visible;
    EXPECT_EQ(visible("game.hidden"), 0);
    EXPECT_EQ(visible("system.save_state"), 1);
    EXPECT_EQ(visible("display.window_scale"), 1);  // the closed window is windowed
    EXPECT_EQ(settings_visible(nullptr, nullptr), 1);
}

TEST_F(SettingsCallbacks, ActionsRecordRequests) {
    // The actions only leave requests in the context. Save and load note the slot selected at that
    // moment, so changing the slot afterwards would not redirect them.
    context_.state_slot = 3;
    EXPECT_EQ(act("system.save_state"), 1);
    EXPECT_EQ(act("system.load_state"), 1);
    EXPECT_EQ(act("assist.rewind"), 1);
    EXPECT_EQ(context_.pending_save_slot, 3);
    EXPECT_EQ(context_.pending_load_slot, 3);
    EXPECT_TRUE(context_.rewind_requested);
    EXPECT_EQ(act("game.unknown"), 0);

    // Quit: a second action within 3 s quits; 4 s later only restarts.
    g_now = 10'000'000'000;
    EXPECT_EQ(act("system.quit"), 1);
    EXPECT_FALSE(context_.quit_requested);
    // The first action at 10 s set a deadline of 13 s. It is now 14 s, so this one counts as a
    // first action again and moves the deadline to 17 s.
    g_now += 4'000'000'000;
    act("system.quit");
    EXPECT_FALSE(context_.quit_requested);
    // 15 s is before 17 s, so the action is confirmed. The deadline goes back to 0, leaving no
    // confirmation open.
    g_now += 1'000'000'000;
    act("system.quit");
    EXPECT_TRUE(context_.quit_requested);
    EXPECT_EQ(context_.quit_confirm_deadline, 0);
}

TEST(RewindHistoryTest, CapturesLoadsAndForgets) {
    RewindHistory history;
    history.configure(10, 15);
    // 10 s at 60 frames per second with a capture each 15 frames gives 40 intervals, and 41
    // captures to bound them.
    EXPECT_EQ(history.capacity(), 41u);
    uint64_t machine_frame = 0;
    // Holds machine_frame by reference, so each call stores the loop's current frame. One byte is
    // enough because the frame restored later is below 256.
    const RewindHistory::Capture capture = [&machine_frame](std::vector<uint8_t>* bytes,
                                                            std::string*) {
        bytes->assign(1, static_cast<uint8_t>(machine_frame));
        return true;
    };
    // No byte can have this value, so a restore that never ran is noticed.
    uint64_t restored = UINT64_MAX;
    const RewindHistory::Restore restore = [&restored](const std::vector<uint8_t>& bytes,
                                                       std::string*) {
        restored = bytes[0];
        return true;
    };
    std::string error;
    for (machine_frame = 0; machine_frame <= 100; ++machine_frame) {
        history.capture_if_due(machine_frame, capture, &error);
    }
    EXPECT_EQ(history.size(), 7u);  // frames 0, 15, ..., 90
    uint64_t loaded = 0;
    // A rewind goes back at least 60 frames: from 100 the target is 40, and the newest capture at
    // or before it is frame 30. Captures 0, 15 and 30 remain, and the next is due at 30 + 15 = 45.
    EXPECT_EQ(history.rewind(100, restore, &loaded, &error), RewindHistory::Result::Loaded);
    EXPECT_EQ(loaded, 30u);
    EXPECT_EQ(restored, 30u);
    EXPECT_EQ(history.size(), 3u);  // the newer captures are gone
    EXPECT_EQ(history.next_capture_frame(), 45u);

    // A slot load empties the history: nothing at or before frame 4,970.
    history.clear(5000);
    for (machine_frame = 5000; machine_frame <= 5030; ++machine_frame) {
        history.capture_if_due(machine_frame, capture, &error);
    }
    EXPECT_EQ(history.rewind(5030, restore, &loaded, &error), RewindHistory::Result::NotReady);

    // Capacity bounds the history; a failing capture still moves on.
    RewindHistory small;
    small.configure(1, 30);
    EXPECT_EQ(small.capacity(), 3u);
    // Ten captures fall due here, at frames 0, 30 and so on up to 270, but no more than three are
    // held.
    for (machine_frame = 0; machine_frame < 300; ++machine_frame) {
        small.capture_if_due(machine_frame, capture, &error);
    }
    EXPECT_EQ(small.size(), 3u);
    const RewindHistory::Capture failing = [](std::vector<uint8_t>*, std::string* why) {
        *why = "no memory";
        return false;
    };
    EXPECT_FALSE(small.capture_if_due(300, failing, &error));
    EXPECT_EQ(error, "no memory");
    // The schedule advances although the capture failed, so a lasting failure is met once per
    // interval and not on each frame.
    EXPECT_EQ(small.next_capture_frame(), 330u);
    RewindHistory none;
    none.configure(0, 15);
    // Zero seconds turns the history off. The failing callback is not reached, and true here means
    // that nothing went wrong, not that something was captured.
    EXPECT_TRUE(none.capture_if_due(0, failing, &error));
    EXPECT_EQ(none.size(), 0u);
}

}  // namespace
}  // namespace gbaostrel
