// The game's trusted plugins, registered before the entry point runs so that
// mod features can claim them by id (their functions: plugins.cpp and
// enhancements.cpp).
#include "runtime/main/game_hooks.h"
#include "runtime/mods/mods_runtime.h"

namespace gbaostrel {

namespace {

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
