// What the runtime asks of the in-game menu: its title, catalog flags,
// offered view modes, the runtime's own extra items and the callbacks.
#pragma once

#include <cstdint>
#include <vector>

#include "runtime/host/runtime_menu.h"
#include "runtime/session/run_options.h"
#include "runtime/session/runtime_settings.h"

namespace gbaostrel {

// The description and the extra items it points at; runtime_menu_create
// copies the items, so this only has to live until the menu is made.
struct MenuDescription {
    RuntimeMenuDesc desc{};
    std::vector<RuntimeMenuItem> extra;
};

// Bit 0 native (always), bit 1 fixed widescreen, bit 2 adaptive.
uint32_t offered_view_modes(const RunOptions& options);

// `shadow_armed`: the sound unit's shadow mixer is armed (offers
// "audio.enhanced").
MenuDescription describe_runtime_menu(const RunOptions& options, RuntimeSettingsContext* context,
                                      bool shadow_armed);

}  // namespace gbaostrel
