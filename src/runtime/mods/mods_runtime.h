// The runtime feature interface: trusted plugins registered by the game
// binding before the entry point, the values they set for the session
// driver, the option lookup they read, the runtime reset that applies the
// bound plugins, and the per-frame cheat entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "gba/ppu/affine_descriptors.h"
#include "runtime/mods/codebreaker.h"
#include "runtime/mods/mods_state.h"

namespace gbaostrel {

int mods_register_trusted_plugin(const char* plugin_id, TrustedPluginApply apply);
int mods_register_plugin_reset(TrustedPluginReset reset);
// The registered apply function of an id, or null.
TrustedPluginApply mods_trusted_plugin(const std::string& plugin_id);

int mods_set_adaptive_view(int32_t flag);
int mods_adaptive_view();
int mods_set_replay_capture(uint32_t flag);
int32_t mods_replay_capture();
int mods_set_view_width(uint32_t width);
uint32_t mods_view_width();
int mods_set_internal_resolution(uint32_t scale);
uint32_t mods_internal_resolution();

// The value recorded at the last activation, or null.
const char* mods_option_value(const char* package_id, const char* feature_id,
                              const char* option_id);

// HLE affine descriptors, installed only for a plugin bound at the last
// activation and only after their checks; 1 installed, 0 refused.
int mods_set_affine_surface(const char* plugin_id, const uint16_t* surface);
int mods_set_affine_view(const char* plugin_id, const gba::HleAffineView* view);
int mods_set_affine_tile_source(const char* plugin_id, const gba::HleTileSource* source);
void mods_clear_affine_surface();
void mods_clear_affine_view();
void mods_clear_affine_tile_source();

// Neutral values, every reset callback, then every bound plugin's apply.
void mods_reset_runtime();
void mods_reset_runtime_entry();
size_t mods_active_cheat_count();
std::vector<std::string> mods_active_cheat_names();
void mods_apply_cheats(const CheatMemoryAccess& access);

}  // namespace gbaostrel
