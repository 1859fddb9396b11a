/*
 * Builds the menu description from the run options: callbacks, view modes, catalog flags and a
 * list of extra items whose entries depend on what the game offers. Small helpers fill the common
 * item shapes, and describe_runtime_menu appends them in a fixed order. The finished description
 * points into its own item vector, so the two have to travel together.
 */
#include "runtime/session/menu_description.h"

namespace gbaostrel {

namespace {

constexpr uint64_t kCatalogWithAssist = 0x1C23;
constexpr uint64_t kCatalogWithoutAssist = 0x7C23;
// Both base catalogs already hold bits 0 and 1, so merging this in adds just bit 2: 0x1C23 becomes
// 0x1C27.
constexpr uint64_t kViewCatalogBits = 0x7;

// Entry i labels scale i + 1, so the table must keep one label for each value of the 1 to 16 range
// given to the scale item. It has static storage, which keeps the choices pointer valid after the
// builder returns.
constexpr const char* kResolutionLabels[] = {
    "1x",
    "2x",
    "3x",
    "4x",
    "5x (experimental)",
    "6x (experimental)",
    "7x (experimental)",
    "8x (experimental)",
    "9x (experimental)",
    "10x (experimental)",
    "11x (experimental)",
    "12x (experimental)",
    "13x (experimental)",
    "14x (experimental)",
    "15x (experimental)",
    "16x (experimental)",
};

// Leaves the choice list null with count 0; a choice item has to get both assigned afterwards, as
// the resolution scale does.
RuntimeMenuItem item(const char* key, const char* section, const char* label, const char* help,
                     int32_t kind, int32_t min = 0, int32_t max = 0, int32_t step = 0) {
    return {key, section, label, help, kind, min, max, step, nullptr, 0, nullptr};
}

RuntimeMenuItem toggle(const char* key, const char* section, const char* label, const char* help) {
    return item(key, section, label, help, kRuntimeMenuToggleItem, 0, 1, 1);
}

RuntimeMenuItem action(const char* key, const char* section, const char* label, const char* help) {
    return item(key, section, label, help, kRuntimeMenuActionItem);
}

}  // namespace

// A wider mode is offered only if its own maximum exceeds the native 240, and the adaptive one
// also needs the opt-in. With a fixed maximum of 480 and no opt-in the result is 1 | 2 = 3.
uint32_t offered_view_modes(const RunOptions& o) {
    uint32_t modes = 1;
    if (o.offers_fixed_widescreen && o.max_view_width > 240) modes |= 2;
    if (o.offers_adaptive_view && o.extended_view_opt_in && o.max_adaptive_view_width > 240) {
        modes |= 4;
    }
    return modes;
}

// The order of the push_back calls is the order of the items in the list. The context pointer is
// stored as it is for the callbacks, so it must stay valid as long as they can be called with it.
MenuDescription describe_runtime_menu(const RunOptions& o, RuntimeSettingsContext* context,
                                      bool shadow_armed) {
    MenuDescription d;
    RuntimeMenuDesc& desc = d.desc;
    desc.title = "Game Boy Advance runtime settings";
    desc.system = "gba";
    desc.layout_flags = o.menu_option_flag ? 1u : 0u;
    desc.user = context;
    desc.get = settings_get;
    desc.set = settings_set;
    desc.action = settings_action;
    desc.enabled = settings_visible;
    desc.text = settings_text;
    desc.set_text = settings_apply;
    desc.view_modes = offered_view_modes(o);
    desc.catalog = o.assist_tools_supported ? kCatalogWithAssist : kCatalogWithoutAssist;
    // A value of 1 means native view alone, which leaves nothing to choose between.
    if (desc.view_modes != 1) desc.catalog |= kViewCatalogBits;

    const bool assist = o.assist_tools_supported != 0;
    // One count feeds both the description's slot maximum and the range of the state slot item, so
    // the two can't disagree.
    const int32_t slots = menu_state_slot_count(o);
    desc.state_slot_max = slots;
    std::vector<RuntimeMenuItem>& extra = d.extra;
    if (o.hd_line_predicate) {
        RuntimeMenuItem scale =
            item("graphics.resolution_scale", "Display", "Resolution scale",
                 "Up to 4x is recommended. Higher scales are experimental and may run very slowly.",
                 kRuntimeMenuChoiceItem, 1, 16, 1);
        scale.choices = kResolutionLabels;
        scale.choice_count = std::size(kResolutionLabels);
        extra.push_back(scale);
    }
    if (o.offers_gyro) {
        extra.push_back(item("input.gyro_sensitivity", "Motion", "Gyro sensitivity",
                             "Adjust phone or controller motion steering.", kRuntimeMenuRangeItem,
                             25, 400, 25));
    }
    if (assist) {
        extra.push_back(toggle("assist.enabled", "Assist Tools", "Assist Tools",
                               "Enable save states, fast-forward, and rewind."));
    }
    // Added with or without the assist tools; their support only decides the section it appears
    // in.
    extra.push_back(
        item("system.state_slot", assist ? "Assist Tools" : "System", "State slot",
             "Slot used by Save state and Load state (slots 1-9 also have function-key shortcuts).",
             kRuntimeMenuRangeItem, 1, slots, 1));
    if (assist) {
        extra.push_back(action("system.save_state", "Assist Tools", "Save state",
                               "Save the current position to this slot."));
        extra.push_back(action("system.load_state", "Assist Tools", "Load state",
                               "Restore the selected state slot."));
        extra.push_back(toggle("assist.fast_forward", "Assist Tools", "Fast-forward",
                               "Run without the normal frame limiter until switched off."));
        extra.push_back(item("assist.fast_forward_speed", "Assist Tools", "Fast-forward speed",
                             "Target emulation multiplier while Fast-forward is active.",
                             kRuntimeMenuRangeItem, 2, 10, 1));
        // Sits inside the assist block, so the rewind action needs both assist support and a
        // nonzero rewind length.
        if (o.rewind_seconds != 0) {
            extra.push_back(action("assist.rewind", "Assist Tools", "Rewind 1 second",
                                   "Return to an earlier point kept in temporary memory."));
        }
    }
    if (shadow_armed) {
        extra.push_back(toggle("audio.enhanced", "Audio", "Enhanced audio",
                               "High-precision mix, without the 8-bit hiss."));
    }
    extra.push_back(toggle("display.fps_readout", "Display", "Show FPS",
                           "Presents-per-second in the window title bar."));
    // The game's own items are copied in after the runtime's; a null array or a zero count adds
    // none.
    if (o.extra_menu_items && o.extra_menu_item_count != 0) {
        for (uint32_t i = 0; i < o.extra_menu_item_count; ++i) {
            extra.push_back(o.extra_menu_items[i]);
        }
    }
    // Taken after the last push_back, because growth can move the vector's storage and leave an
    // earlier pointer dangling. Returning d keeps the pointer good, since a moved vector hands
    // over its buffer; a copied MenuDescription would still point at the source's items.
    desc.extra_items = extra.data();
    desc.extra_count = extra.size();
    return d;
}

}  // namespace gbaostrel
