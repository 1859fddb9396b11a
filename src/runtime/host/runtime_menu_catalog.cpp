// runtime_menu_create: the standard catalog of settings items, built from the
// description's catalog bits in one fixed order, then the extra items.
#include <bit>
#include <cstdlib>

#include "runtime/host/runtime_menu.h"

namespace {

// The order gives the stored values: these items have no choice_values, so a label's position plus
// the item's min is its value, and value 1 shows "Borderless". Adding a label means raising both
// max and choice_count in the matching kCatalog row, since nothing here derives one from the
// other.
constexpr const char* kFullscreenChoices[] = {"Windowed", "Borderless", "Exclusive"};
constexpr const char* kTextureChoices[] = {"Nearest", "Linear"};
constexpr const char* kFmvChoices[] = {"Nearest", "Bilinear", "Sharp", "Bicubic"};

// Fixed keeps the maximum written in the table. The others replace it with a limit from the
// description, which is why their rows carry 0 as max.
enum class Max { Fixed, WindowScale, ResolutionScale, StateSlot };

// One standard item; `max_from` picks a description limit for ranges.
struct CatalogEntry {
    // Two rows may share one bit, as the two kCatalogMenuLook rows do. Such a pair has to be
    // counted separately in runtime_menu_create.
    uint64_t bit;
    const char* key;
    const char* section;
    const char* label;
    int32_t kind;
    int32_t min;
    int32_t max;
    int32_t step;
    Max max_from;
    // Stays null for the view-mode row, whose labels are built per menu.
    const char* const* choices;
    uint64_t choice_count;
    const char* help;
    const char* confirm;  // non-null: the action needs two presses
};

constexpr int32_t kToggle = kRuntimeMenuToggleItem;
constexpr int32_t kRange = kRuntimeMenuRangeItem;
constexpr int32_t kChoice = kRuntimeMenuChoiceItem;
constexpr int32_t kAction = kRuntimeMenuActionItem;

// The catalog, in build order. The view-mode item's labels and values come
// from the description's offered modes.
constexpr CatalogEntry kCatalog[] = {
    {kCatalogFullscreen, "display.fullscreen", "Display", "Fullscreen", kChoice, 0, 2, 1,
     Max::Fixed, kFullscreenChoices, 3, "Choose windowed or fullscreen output.", nullptr},
    {kCatalogWindowScale, "display.window_scale", "Display", "Window scale", kRange, 1, 0, 1,
     Max::WindowScale, nullptr, 0, "Resize the window in native-size steps.", nullptr},
    {kCatalogViewMode, "display.view_mode", "Display", "View mode", kChoice, 0, 2, 1, Max::Fixed,
     nullptr, 0, "Native, fixed widescreen, or live window aspect.", nullptr},
    {kCatalogWidescreenHud, "display.widescreen_hud", "Display", "Edge HUD", kToggle, 0, 1, 1,
     Max::Fixed, nullptr, 0, "Anchor status groups to widescreen edges.", nullptr},
    {kCatalogMenuLook, "display.menu_dim", "Display", "Game dimming", kRange, 0, 100, 10,
     Max::Fixed, nullptr, 0, "How dark the game gets behind a menu.", nullptr},
    {kCatalogMenuLook, "display.menu_opacity", "Display", "Menu opacity", kRange, 0, 100, 10,
     Max::Fixed, nullptr, 0, "How solid the menus' backgrounds are.", nullptr},
    {kCatalogIntegerScale, "graphics.integer_scale", "Graphics", "Integer scaling", kToggle, 0, 1,
     1, Max::Fixed, nullptr, 0, "Snap output to whole native-pixel multiples.", nullptr},
    {kCatalogLinearFilter, "graphics.linear_filter", "Graphics", "Linear filter", kToggle, 0, 1, 1,
     Max::Fixed, nullptr, 0, "Smooth the final game image.", nullptr},
    {kCatalogTextureFilter, "graphics.texture_filter", "Graphics", "Texture filtering", kChoice, 0,
     1, 1, Max::Fixed, kTextureChoices, 2, "Choose nearest or linear sampling.", nullptr},
    {kCatalogFmvFilter, "graphics.fmv_filter", "Graphics", "FMV filtering", kChoice, 0, 3, 1,
     Max::Fixed, kFmvChoices, 4, "Choose how full-motion video is scaled up.", nullptr},
    {kCatalogResolutionScale, "graphics.resolution_scale", "Graphics", "Resolution scale", kRange,
     1, 0, 1, Max::ResolutionScale, nullptr, 0, "Set the internal rendering resolution.", nullptr},
    {kCatalogColorCorrection, "graphics.color_correction", "Graphics", "Color correction", kToggle,
     0, 1, 1, Max::Fixed, nullptr, 0, "Use display-aware handheld color correction.", nullptr},
    {kCatalogLcdGhosting, "graphics.lcd_ghosting", "Graphics", "LCD ghosting", kToggle, 0, 1, 1,
     Max::Fixed, nullptr, 0, "Simulate the original LCD response.", nullptr},
    {kCatalogAudioEnabled, "audio.enabled", "Audio", "Audio", kToggle, 0, 1, 1, Max::Fixed, nullptr,
     0, "Enable or mute game audio output.", nullptr},
    {kCatalogAudioVolume, "audio.volume", "Audio", "Volume", kRange, 0, 100, 5, Max::Fixed, nullptr,
     0, "Set the in-game mixer volume.", nullptr},
    {kCatalogResume, "system.resume", "System", "Resume game", kAction, 0, 0, 0, Max::Fixed,
     nullptr, 0, "Close settings and return to the game.", nullptr},
    {kCatalogStateSlot, "system.state_slot", "System", "State slot", kRange, 1, 0, 1,
     Max::StateSlot, nullptr, 0, "The slot Save state and Load state use.", nullptr},
    {kCatalogSaveState, "system.save_state", "System", "Save state", kAction, 0, 0, 0, Max::Fixed,
     nullptr, 0, "Save the current state.", nullptr},
    {kCatalogLoadState, "system.load_state", "System", "Load state", kAction, 0, 0, 0, Max::Fixed,
     nullptr, 0, "Load the current state slot.", nullptr},
    {kCatalogPauseInMenu, "system.pause_in_menu", "System", "Pause in menu", kToggle, 0, 1, 1,
     Max::Fixed, nullptr, 0, "Hold the game while a menu is open.", nullptr},
    {kCatalogReset, "system.reset", "System", "Reset game", kAction, 0, 0, 0, Max::Fixed, nullptr,
     0, "Reset the emulated machine.", nullptr},
    {kCatalogReturnToLauncher, "system.return_to_launcher", "System", "Return to launcher", kAction,
     0, 0, 0, Max::Fixed, nullptr, 0, "Close the game, open the launcher. Press twice.",
     "Press again for the launcher"},
    {kCatalogQuit, "system.quit", "System", "Quit game", kAction, 0, 0, 0, Max::Fixed, nullptr, 0,
     "Close the game. Press twice.", "Press again to quit"},
};

// Zero and negative limits both count as unset, so a zeroed description gets the fallback: 0 gives
// 8 for window scale, while 3 stays 3.
int32_t limit_or_default(int32_t value, int32_t fallback) { return value > 0 ? value : fallback; }

// Resolves a row's upper bound at build time. With state_slot_max at 0, the state slot item runs
// from 1 to 10; with 4 it runs from 1 to 4.
int32_t entry_max(const CatalogEntry& e, const RuntimeMenuDesc& desc) {
    switch (e.max_from) {
        case Max::WindowScale:
            return limit_or_default(desc.window_scale_max, 8);
        case Max::ResolutionScale:
            return limit_or_default(desc.resolution_scale_max, 8);
        case Max::StateSlot:
            return limit_or_default(desc.state_slot_max, 10);
        case Max::Fixed:
            break;
    }
    return e.max;
}

// Groups the arrays of one menu under construction. There is no destructor, so each failure path
// must call free_all itself, and the success path must not, because the menu then holds the
// pointers. Freeing null does nothing, so free_all also works when just some of the allocations
// succeeded.
struct Built {
    RuntimeMenuItem* items = nullptr;
    const char** labels = nullptr;
    int32_t* values = nullptr;
    const char** confirms = nullptr;

    void free_all() {
        std::free(items);
        std::free(labels);
        std::free(values);
        std::free(confirms);
    }
};

}  // namespace

// Builds the item array, hands it to runtime_menu_new inside a copied description, then stores the
// array pointers in the new menu. Returns null for a null description, for an empty catalog
// without extras, when memory runs out, or when runtime_menu_new returns null.
RuntimeMenu* runtime_menu_create(const RuntimeMenuDesc* desc) {
    if (!desc) return nullptr;
    // Only the bits of the catalog count: an unknown bit builds nothing.
    const uint64_t catalog = desc->catalog & kRuntimeMenuKnownCatalog;
    // The loops below write without a bounds check, so this must cover each row they produce. A
    // bit stands for one row, except kCatalogMenuLook with two: fullscreen, menu look and 3 extras
    // give 2 + 1 + 3 = 6. extra_count is ignored when extra_items is null.
    const uint64_t count = static_cast<uint64_t>(std::popcount(catalog)) +
                           ((catalog & kCatalogMenuLook) ? 1 : 0) +
                           (desc->extra_items ? desc->extra_count : 0);
    if (count == 0) return nullptr;

    Built built;
    built.items = static_cast<RuntimeMenuItem*>(std::calloc(count, sizeof(RuntimeMenuItem)));
    // Three slots are enough for native, fixed and adaptive.
    built.labels = static_cast<const char**>(std::calloc(3, sizeof(const char*)));
    built.values = static_cast<int32_t*>(std::calloc(3, sizeof(int32_t)));
    // Runs parallel to items, so it has count slots too. Zeroed slots mean that no second press is
    // needed, which also covers the extra items.
    if (catalog & (kCatalogReturnToLauncher | kCatalogQuit)) {
        built.confirms = static_cast<const char**>(std::calloc(count, sizeof(const char*)));
    }
    // A null confirms is a failure only if one of the two confirming actions asked for the array.
    if (!built.items || !built.labels || !built.values ||
        (!built.confirms && (catalog & (kCatalogReturnToLauncher | kCatalogQuit)))) {
        built.free_all();
        return nullptr;
    }

    // The offered view modes; native is always there.
    uint64_t modes = 0;
    // Labels and values are packed without holes, so position and value can differ. With only bit
    // 4 of view_modes set, the labels are Native and Adaptive, the values 0 and 2, and modes ends
    // at 2.
    built.labels[modes] = desc->native_label ? desc->native_label : "Native";
    built.values[modes++] = 0;
    if (desc->view_modes & 2u) {
        built.labels[modes] = desc->fixed_label ? desc->fixed_label : "16:9 fixed";
        built.values[modes++] = 1;
    }
    if (desc->view_modes & 4u) {
        built.labels[modes] = desc->adaptive_label ? desc->adaptive_label : "Adaptive";
        built.values[modes++] = 2;
    }

    uint64_t n = 0;
    for (const CatalogEntry& e : kCatalog) {
        // Walking the table rather than the bits makes table order the menu order.
        if (!(catalog & e.bit)) continue;
        // calloc zeroed the item, so fields not set below, such as choice_values on ordinary rows,
        // stay null.
        RuntimeMenuItem& item = built.items[n];
        item.key = e.key;
        item.section = e.section;
        item.label = e.label;
        item.help = e.help;
        item.kind = e.kind;
        item.min = e.min;
        item.max = entry_max(e, *desc);
        item.step = e.step;
        item.choices = e.choices;
        item.choice_count = e.choice_count;
        // The packed values must go along with the labels, otherwise position 1 would be read as
        // value 1 even when it holds Adaptive.
        if (e.bit == kCatalogViewMode) {
            item.choices = built.labels;
            item.choice_count = modes;
            item.choice_values = built.values;
        }
        // Uses the same n as the item, so it has to come before the increment.
        if (built.confirms) built.confirms[n] = e.confirm;
        ++n;
    }
    if (desc->extra_items) {
        // Copies the structs only; the strings and tables they point to remain the caller's.
        for (uint64_t i = 0; i < desc->extra_count; ++i) built.items[n++] = desc->extra_items[i];
    }

    // Works on a copy so that the caller's description keeps its own items and item_count.
    RuntimeMenuDesc own = *desc;
    own.items = built.items;
    own.item_count = n;
    RuntimeMenu* menu = runtime_menu_new(&own);
    if (!menu) {
        built.free_all();
        return nullptr;
    }
    // From here the arrays belong to the menu, so free_all must not be called any more.
    // built_items is the same block that was passed as own.items.
    menu->built_items = built.items;
    menu->view_mode_labels = built.labels;
    menu->view_mode_values = built.values;
    menu->confirm_texts = built.confirms;
    return menu;
}
