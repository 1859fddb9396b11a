// The game's trusted plugins, registered before the entry point runs so that
// mod features can claim them by id. Each reads its feature's options only
// through mods_option_value and sets the runtime values the session driver
// reads after activation; each reset returns those values to neutral.
#include <cstdlib>
#include <cstring>

#include "runtime/main/game_hooks.h"
#include "runtime/mods/mods_runtime.h"

namespace gbaostrel {

namespace {

void adaptive_view_apply() {
    const char* view =
        mods_option_value("tarvolo.enhancement.adaptive-view", "adaptive-view", "view");
    const bool widescreen = view != nullptr && std::strcmp(view, "16:9") == 0;
    mods_set_adaptive_view(widescreen ? 0 : 1);
    mods_set_view_width(widescreen ? 284 : 0);
}

void adaptive_view_reset() {
    mods_set_adaptive_view(0);
    mods_set_view_width(0);
}

void internal_resolution_apply() {
    const char* scale = mods_option_value("tarvolo.enhancement.internal-resolution",
                                          "internal-resolution", "scale");
    if (scale == nullptr) return;
    for (const char* text : {"2", "3", "4", "8", "16"})
        if (std::strcmp(scale, text) == 0)
            mods_set_internal_resolution(static_cast<uint32_t>(std::atoi(text)));
}

void internal_resolution_reset() { mods_set_internal_resolution(0); }

struct Registration {
    Registration() {
        mods_register_plugin_reset(adaptive_view_reset);
        mods_register_trusted_plugin("tarvolo.adaptive-view", adaptive_view_apply);
        mods_register_plugin_reset(track_60fps_reset);
        mods_register_trusted_plugin("tarvolo.track-60fps", track_60fps_apply);
        mods_register_plugin_reset(internal_resolution_reset);
        mods_register_trusted_plugin("tarvolo.internal-resolution", internal_resolution_apply);
    }
};

const Registration registration;

}  // namespace

}  // namespace gbaostrel
