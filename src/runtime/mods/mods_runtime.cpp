/*
 * Keeps the registered plugins and reset callbacks and carries session settings into the shared
 * mods state. Registration fills function-local containers; resolving later looks up an apply
 * function by id, and a runtime reset calls the functions of the active bindings. Setters with a
 * limited range answer bad input with 0 and leave the old value in place. The affine setters also
 * require an active binding, so a plugin must be activated before it can install a descriptor.
 */
#include "runtime/mods/mods_runtime.h"

#include <algorithm>
#include <map>

#include "gba/ppu/affine_descriptors.h"
#include "runtime/core/runtime_support.h"
#include "runtime/mods/mod_audio.h"
#include "runtime/mods/mods_text.h"

namespace gbaostrel {

namespace {

// Created on first use, so static initialisers may register.
std::map<std::string, TrustedPluginApply>& plugin_registry() {
    static std::map<std::string, TrustedPluginApply> registry;
    return registry;
}

std::vector<TrustedPluginReset>& reset_list() {
    static std::vector<TrustedPluginReset> list;
    return list;
}

// Leaves the mixer's plugin scope even when an apply function throws.
struct PluginScope {
    PluginScope() { mod_audio_enter_plugin_scope(); }
    ~PluginScope() { mod_audio_leave_plugin_scope(); }
    PluginScope(const PluginScope&) = delete;
    PluginScope& operator=(const PluginScope&) = delete;
};

}  // namespace

// Registering the same pair again succeeds; the same id with another function returns 0 and the
// first registration stays.
int mods_register_trusted_plugin(const char* plugin_id, TrustedPluginApply apply) {
    if (plugin_id == nullptr || apply == nullptr || !mods_valid_id(plugin_id)) return 0;
    const auto [it, added] = plugin_registry().emplace(plugin_id, apply);
    return added || it->second == apply ? 1 : 0;
}

int mods_register_plugin_reset(TrustedPluginReset reset) {
    if (reset == nullptr) return 0;
    std::vector<TrustedPluginReset>& list = reset_list();
    if (std::find(list.begin(), list.end(), reset) == list.end()) list.push_back(reset);
    return 1;
}

TrustedPluginApply mods_trusted_plugin(const std::string& plugin_id) {
    const auto it = plugin_registry().find(plugin_id);
    return it == plugin_registry().end() ? nullptr : it->second;
}

int mods_set_adaptive_view(int32_t flag) {
    mods_state().adaptive_view = flag != 0;
    return 1;
}
int mods_adaptive_view() { return mods_state().adaptive_view ? 1 : 0; }

// After a reset the field holds -1, which this setter cannot produce, so a reader can tell "not
// set" from an explicit 0.
int mods_set_replay_capture(uint32_t flag) {
    if (flag > 1) return 0;
    mods_state().replay_capture = static_cast<int32_t>(flag);
    return 1;
}
int32_t mods_replay_capture() { return mods_state().replay_capture; }

// Zero is the neutral value that a reset restores; otherwise 240 to 65535 is accepted, so 239
// returns 0 and 240 returns 1.
int mods_set_view_width(uint32_t width) {
    if ((width != 0 && width < 240) || width > 65535) return 0;
    mods_state().view_width = width;
    return 1;
}
uint32_t mods_view_width() { return mods_state().view_width; }

int mods_set_internal_resolution(uint32_t scale) {
    if (scale > 16) return 0;
    mods_state().internal_resolution = scale;
    return 1;
}
uint32_t mods_internal_resolution() { return mods_state().internal_resolution; }

// Each level is searched with find, so a lookup adds no entries. The returned pointer leads into
// the stored string and lasts only until that entry changes or is removed.
const char* mods_option_value(const char* package_id, const char* feature_id,
                              const char* option_id) {
    if (!package_id || !feature_id || !option_id) return nullptr;
    const auto& values = mods_state().option_values;
    const auto p = values.find(package_id);
    if (p == values.end()) return nullptr;
    const auto f = p->second.find(feature_id);
    if (f == p->second.end()) return nullptr;
    const auto o = f->second.find(option_id);
    return o == f->second.end() ? nullptr : o->second.c_str();
}

namespace {

// Looks in the active resolution, not the pending one, so a plugin that is merely enabled for the
// next activation is refused.
bool bound_plugin(const char* plugin_id) {
    if (plugin_id == nullptr || !mods_valid_id(plugin_id)) return false;
    for (const PluginBinding& b : mods_state().active.bindings)
        if (b.plugin_id == plugin_id) return true;
    return false;
}

}  // namespace

int mods_set_affine_surface(const char* plugin_id, const uint16_t* surface) {
    if (surface == nullptr || !bound_plugin(plugin_id)) return 0;
    gba::set_hle_affine_surface(surface);
    return 1;
}

int mods_set_affine_view(const char* plugin_id, const gba::HleAffineView* view) {
    if (view == nullptr || !bound_plugin(plugin_id) || !gba::hle_affine_view_valid(view)) return 0;
    gba::set_hle_affine_view(view);
    return 1;
}

int mods_set_affine_tile_source(const char* plugin_id, const gba::HleTileSource* source) {
    if (source == nullptr || !bound_plugin(plugin_id) || !gba::hle_tile_source_valid(source))
        return 0;
    gba::set_hle_affine_tile_source(source);
    return 1;
}

// Clearing asks for no plugin id, unlike installing, so it also works once the binding is gone.
void mods_clear_affine_surface() { gba::set_hle_affine_surface(nullptr); }
void mods_clear_affine_view() { gba::set_hle_affine_view(nullptr); }
void mods_clear_affine_tile_source() { gba::set_hle_affine_tile_source(nullptr); }

void mods_reset_runtime_entry() { mods_reset_runtime(); }

// Neutral values and reset callbacks must come first, so that what the apply functions set
// afterwards survives. Does nothing until the state is open.
void mods_reset_runtime() {
    ModsState& s = mods_state();
    if (!s.open) return;
    s.adaptive_view = false;
    s.view_width = 0;
    s.replay_capture = -1;
    s.internal_resolution = 0;
    gba::clear_hle_affine_descriptors();
    native_pc_hooks_disable_all();
    mod_audio_reset_runtime();
    for (const TrustedPluginReset reset : reset_list()) reset();
    // Works on a copy, so an apply function that changes the active bindings cannot invalidate
    // this loop.
    const std::vector<PluginBinding> bindings = s.active.bindings;
    for (const PluginBinding& b : bindings) {
        if (!b.apply) continue;
        PluginScope scope;
        b.apply();
    }
}

size_t mods_active_cheat_count() { return mods_state().active_cheats.size(); }

std::vector<std::string> mods_active_cheat_names() {
    std::vector<std::string> names;
    for (const ActiveCheat& c : mods_state().active_cheats)
        names.push_back(c.package_id + "/" + c.feature_id);
    return names;
}

// Each call runs every active program once, in list order; with no active cheats it does nothing.
void mods_apply_cheats(const CheatMemoryAccess& access) {
    for (const ActiveCheat& c : mods_state().active_cheats) codebreaker_apply(c.program, access);
}

}  // namespace gbaostrel
