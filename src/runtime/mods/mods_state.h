// The one object all mod handling works on: installed packages, the user's
// choices, their resolution into plugin bindings and attention items, the
// values and cheats of the last activation, and the values trusted plugins
// set for the session driver. No lock: one thread uses it at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "runtime/mods/codebreaker.h"
#include "runtime/mods/manifest.h"

namespace gbaostrel {

using TrustedPluginApply = void (*)();
using TrustedPluginReset = void (*)();

struct FeatureState {
    bool enabled = false;
    bool explicit_choice = false;  // set by the user or read from state.toml
    std::map<std::string, std::string> values;
};

struct PackageState {
    std::string version;
    std::map<std::string, FeatureState> features;
    std::map<std::string, std::string> assets;  // empty path = none chosen
};

// One attention item of a feature.
struct FeatureResource {
    std::string package_id;
    std::string feature_id;
    std::string resource_id;  // the other claimer's package, for a plugin claimed twice
    std::string extensions;   // the other claimer's feature
    std::string label;
    std::string description;
};

struct PluginBinding {
    std::string plugin_id;
    std::string package_id;
    std::string feature_id;
    TrustedPluginApply apply = nullptr;
};

struct ModsResolution {
    bool ok = true;
    std::vector<FeatureResource> resources;
    std::vector<PluginBinding> bindings;
};

struct ActiveCheat {
    std::string package_id;
    std::string feature_id;
    CodeBreakerProgram program;
};

struct ModsState {
    std::filesystem::path root;
    std::string game_id;
    std::string rom_sha1;
    std::map<std::string, std::map<std::string, PackageManifest>> catalog;
    std::map<std::string, PackageState> states;
    ModsResolution pending;
    ModsResolution active;
    std::map<std::string, std::map<std::string, std::map<std::string, std::string>>> option_values;
    std::map<std::string, std::map<std::string, std::string>> asset_paths;
    std::vector<ActiveCheat> active_cheats;
    std::string last_error;
    bool open = false;
    bool adaptive_view = false;
    int32_t replay_capture = -1;
    uint32_t internal_resolution = 0;
    uint32_t view_width = 0;

    // The manifest in use: the chosen version when installed, else the
    // byte-wise greatest installed version. Null when none is installed.
    const PackageManifest* selected_manifest(const std::string& package_id) const;
    std::vector<const PackageManifest*> selected_manifests() const;
    std::vector<std::pair<const PackageManifest*, const ManifestFeature*>> selected_features()
        const;
    // The state entry of a package, created with the manifest's version.
    PackageState& package_state(const PackageManifest& manifest);
    // The effective enabled flag; creates the state entries it looks at.
    bool feature_enabled(const PackageManifest& manifest, const ManifestFeature& feature);
    // True when a target of the manifest names this catalog's game and cartridge.
    bool targets_match(const PackageManifest& manifest) const;
    const std::string* asset_path(const std::string& package_id, const std::string& asset_id) const;
    // Rebuilds `catalog` from root/packages.
    bool scan_packages(std::string* error);
    // Appends the asset attention items of one selected manifest.
    void check_required_assets(const PackageManifest& manifest, ModsResolution& resolution);
};

ModsState& mods_state();

// The user's value of an option, else its default; creates state entries.
std::string mods_effective_option_value(ModsState& state, const PackageManifest& manifest,
                                        const ManifestFeature& feature,
                                        const ManifestOption& option);
ModsResolution mods_resolve(ModsState& state);
void mods_refresh_pending();

// state.toml: the writer (synced, renamed over the old file) and the lenient
// reader over the file's bytes.
std::string mods_quote_string(const std::string& text);
std::string mods_state_text(const ModsState& state);
bool mods_write_state(const ModsState& state, std::string* error);
void mods_read_state_text(std::string_view text, std::map<std::string, PackageState>* states);

// "mods" inside the directory of the program path, "./mods" when it has none.
std::filesystem::path mods_root_for_program(const std::string& program_path);

// Opening the catalog: clean state, target identity, scan, saved choices,
// first resolution.
bool mods_open_catalog(const std::filesystem::path& root, const std::string& game_id,
                       const std::string& rom_sha1, std::string* error);
// Mode 0 activates for the start; mode 1 validates for play.
bool mods_activate(const std::string& rom_path, int mode, std::string* error);
bool mods_activate_for_rom(const std::string& rom_path, std::string* error);
// Activation for the start when the cartridge's SHA-1 (40 lowercase hex
// digits) is already known: the same as `mods_activate_for_rom` on that
// cartridge's path, without reading and hashing the image again.
bool mods_activate_for_rom_sha1(const std::string& rom_sha1, std::string* error);

// The same for NUL-terminated texts (null root: "mods"; null texts: empty).
bool mods_open_catalog_at(const char* root, const char* game_id, const char* rom_sha1);
bool mods_activate_for_rom_path(const char* rom_path);
const char* mods_asset_path(const char* package_id, const char* asset_id);
const char* mods_last_error();

}  // namespace gbaostrel
