/*
 * Holds the shared mods state and turns installed packages and user choices into a resolution. A
 * scan fills the catalog from disk; resolving then picks one manifest per package, takes its
 * enabled features, binds their plugins and collects attention items for whatever stands in the
 * way. Asking for an enabled flag or an option value creates state entries on the way, so
 * resolving changes `states` while it only reads the catalog. A refresh stores the result in
 * `pending` and leaves `active` alone.
 */
#include "runtime/mods/mods_state.h"

#include <system_error>

#include "runtime/mods/mod_assets.h"
#include "runtime/mods/mods_runtime.h"

namespace gbaostrel {

ModsState& mods_state() {
    static ModsState state;
    return state;
}

const PackageManifest* ModsState::selected_manifest(const std::string& package_id) const {
    const auto it = catalog.find(package_id);
    if (it == catalog.end() || it->second.empty()) return nullptr;
    const auto st = states.find(package_id);
    // A saved version that is no longer installed falls through to the last key instead of
    // failing. Keys compare as text, so with 1.10.0 and 1.9.0 installed the fallback is 1.9.0.
    if (st != states.end() && !st->second.version.empty()) {
        const auto v = it->second.find(st->second.version);
        if (v != it->second.end()) return &v->second;
    }
    return &it->second.rbegin()->second;
}

// The pointers lead into `catalog`, so they hold only until the next scan clears it.
std::vector<const PackageManifest*> ModsState::selected_manifests() const {
    std::vector<const PackageManifest*> list;
    for (const auto& [id, versions] : catalog)
        if (const PackageManifest* m = selected_manifest(id)) list.push_back(m);
    return list;
}

std::vector<std::pair<const PackageManifest*, const ManifestFeature*>>
ModsState::selected_features() const {
    std::vector<std::pair<const PackageManifest*, const ManifestFeature*>> list;
    for (const PackageManifest* m : selected_manifests())
        for (const ManifestFeature& f : m->features) list.emplace_back(m, &f);
    return list;
}

PackageState& ModsState::package_state(const PackageManifest& manifest) {
    PackageState& st = states[manifest.id];
    // Only an empty version is filled in; a saved choice stays even while selected_manifest falls
    // back to another version.
    if (st.version.empty()) st.version = manifest.version;
    return st;
}

bool ModsState::feature_enabled(const PackageManifest& manifest, const ManifestFeature& feature) {
    const FeatureState& f = package_state(manifest).features[feature.id];
    // Until an explicit choice exists, the default of the manifest in use decides; after that the
    // stored flag wins, even when it is false.
    return f.explicit_choice ? f.enabled : feature.default_enabled;
}

bool ModsState::targets_match(const PackageManifest& manifest) const {
    // Both values must match within one target; the game id of one and the hash of another do not
    // add up to a match.
    for (const ManifestTarget& t : manifest.targets)
        if (t.game_id == game_id && t.rom_sha1 == rom_sha1) return true;
    return false;
}

const std::string* ModsState::asset_path(const std::string& package_id,
                                         const std::string& asset_id) const {
    const auto p = asset_paths.find(package_id);
    if (p == asset_paths.end()) return nullptr;
    const auto a = p->second.find(asset_id);
    return a == p->second.end() ? nullptr : &a->second;
}

bool ModsState::scan_packages(std::string* error) {
    namespace fs = std::filesystem;
    // Cleared up front, so after a failed scan the catalog holds only what was read before the
    // failure.
    catalog.clear();
    const fs::path packages = root / "packages";
    std::error_code ec;
    fs::create_directories(packages, ec);
    if (ec) {
        if (error) *error = "cannot create mods directory: " + ec.message();
        return false;
    }
    const auto listing_failed = [&](const std::error_code& why) {
        if (error) *error = "cannot scan mods directory: " + why.message();
        return false;
    };
    fs::directory_iterator packages_it(packages, ec);
    if (ec) return listing_failed(ec);
    for (const fs::directory_entry& package : packages_it) {
        if (!package.is_directory(ec)) continue;
        fs::directory_iterator versions_it(package.path(), ec);
        if (ec) return listing_failed(ec);
        for (const fs::directory_entry& version : versions_it) {
            if (!version.is_directory(ec)) continue;
            const fs::path manifest_path = version.path() / "manifest.toml";
            if (!fs::is_regular_file(manifest_path, ec)) continue;
            PackageManifest manifest;
            if (!mods_parse_manifest(manifest_path, &manifest, error)) return false;
            // The directory names must equal the manifest's id and version, so packages/a/1.0 must
            // declare id a and version 1.0. One mismatch ends the whole scan.
            if (package.path().filename() != manifest.id ||
                version.path().filename() != manifest.version) {
                if (error)
                    *error = "package directory does not match manifest: " + manifest_path.string();
                return false;
            }
            manifest.directory = version.path();
            const std::string id = manifest.id;
            const std::string v = manifest.version;
            catalog[id][v] = std::move(manifest);
        }
        if (ec) return listing_failed(ec);
    }
    if (ec) return listing_failed(ec);
    return true;
}

void ModsState::check_required_assets(const PackageManifest& manifest, ModsResolution& resolution) {
    // mods_resolve has already reported the enabled features of a package with the wrong target,
    // so no asset items are added for it.
    if (!targets_match(manifest)) return;
    package_state(manifest);
    for (const ManifestAsset& asset : manifest.assets) {
        const ManifestFeature* feature = manifest.find_feature(asset.feature);
        if (feature == nullptr || !feature_enabled(manifest, *feature)) continue;
        const PackageState& st = states[manifest.id];
        const auto chosen = st.assets.find(asset.id);
        FeatureResource item{manifest.id, asset.feature, "", "", "asset:" + asset.id, ""};
        if (chosen != st.assets.end() && !chosen->second.empty()) {
            const AssetImageRequest request = mods_asset_request(asset);
            // A chosen path alone does not count; the file must also resolve against the requested
            // identity, and the error text of a failure goes into the item.
            const LoadedImage image = resolve_image_file(chosen->second, request.identity());
            if (image.ok) continue;
            item.description =
                "Required asset '" + asset.name + "' is unavailable or invalid: " + image.error;
        } else {
            item.description =
                "Required asset '" + asset.name + "' has not been selected. " + asset.purpose;
        }
        resolution.ok = false;
        resolution.resources.push_back(std::move(item));
    }
}

std::string mods_effective_option_value(ModsState& state, const PackageManifest& manifest,
                                        const ManifestFeature& feature,
                                        const ManifestOption& option) {
    const FeatureState& f = state.package_state(manifest).features[feature.id];
    // Only an absent entry yields the default; a stored empty text counts as the user's value.
    const auto v = f.values.find(option.id);
    return v != f.values.end() ? v->second : option.default_value;
}

ModsResolution mods_resolve(ModsState& state) {
    ModsResolution result;
    // Keyed by plugin id, which exposes a second claim and also puts the bindings, and so the
    // apply calls of a reset, in ascending order of plugin id.
    std::map<std::string, PluginBinding> claims;
    for (const auto& [package_id, versions] : state.catalog) {
        const PackageManifest* m = state.selected_manifest(package_id);
        if (m == nullptr) continue;
        for (const ManifestFeature& f : m->features) {
            if (!state.feature_enabled(*m, f)) continue;
            if (!state.targets_match(*m)) {
                result.resources.push_back(
                    {m->id, f.id, "", "", "target:" + state.game_id,
                     "This feature does not support the selected stock ROM."});
                continue;
            }
            for (const std::string& plugin : f.plugins) {
                const TrustedPluginApply apply = mods_trusted_plugin(plugin);
                const std::string label = "plugin:" + plugin;
                if (apply == nullptr) {
                    result.resources.push_back(
                        {m->id, f.id, "", "", label,
                         "The executable does not provide this trusted plugin."});
                    continue;
                }
                const auto it = claims.find(plugin);
                // The first claimer keeps its binding, and both sides get an item naming the
                // other. A third claimer is again compared with the first, so three claims give
                // four items.
                if (it != claims.end()) {
                    const char* const twice = "Two enabled features claim the same trusted plugin.";
                    const PluginBinding& first = it->second;
                    result.resources.push_back(
                        {m->id, f.id, first.package_id, first.feature_id, label, twice});
                    result.resources.push_back(
                        {first.package_id, first.feature_id, m->id, f.id, label, twice});
                    continue;
                }
                claims.emplace(plugin, PluginBinding{plugin, m->id, f.id, apply});
            }
        }
    }
    for (auto& [id, binding] : claims) result.bindings.push_back(std::move(binding));
    // A second pass, so asset items follow the target and plugin items of all packages.
    for (const auto& [package_id, versions] : state.catalog)
        if (const PackageManifest* m = state.selected_manifest(package_id))
            state.check_required_assets(*m, result);
    // Sets the final verdict from the list alone, so a new kind of obstacle must add an item to
    // count; clearing `ok` earlier has no effect past this point.
    result.ok = result.resources.empty();
    return result;
}

void mods_refresh_pending() {
    ModsState& s = mods_state();
    s.pending = mods_resolve(s);
}

}  // namespace gbaostrel
