// Opening the catalog, and activation / validation for play.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "digest/digest.h"
#include "runtime/mods/mod_assets.h"
#include "runtime/mods/mod_audio.h"
#include "runtime/mods/mods_state.h"
#include "runtime/mods/mods_text.h"
#include "runtime/mods/zip_reader.h"

namespace gbaostrel {

namespace {

// Records the message for mods_last_error as well as for the caller, who may pass null. The
// constant false lets callers return the call directly.
bool fail_with(ModsState& s, std::string message, std::string* error) {
    s.last_error = std::move(message);
    if (error) *error = s.last_error;
    return false;
}

// Reads root/state.toml into `states`; a missing file is no error, one
// that cannot be read (a directory, say) is.
bool read_saved_choices(ModsState& s) {
    const std::filesystem::path path = s.root / "state.toml";
    std::error_code ec;
    // symlink_status does not follow the link, so a dangling state.toml counts as present and
    // fails at open instead of passing for a missing file.
    if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) return true;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::string text;
    char chunk[4096];
    bool ok = true;
    for (;;) {
        // A directory opens for reading without error and fails only here. Zero means end of file,
        // and an interrupted read is repeated.
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        text.append(chunk, static_cast<size_t>(n));
    }
    ::close(fd);
    // The text is parsed only after a complete read, so half a file never reaches the saved
    // states.
    if (!ok) return false;
    mods_read_state_text(text, &s.states);
    return true;
}

}  // namespace

// A bare program name has no parent path and yields "./mods"; "/opt/game/run" yields
// "/opt/game/mods".
std::filesystem::path mods_root_for_program(const std::string& program_path) {
    const std::filesystem::path dir = std::filesystem::path(program_path).parent_path();
    return (dir.empty() ? std::filesystem::path(".") : dir) / "mods";
}

bool mods_open_catalog(const std::filesystem::path& root, const std::string& game_id,
                       const std::string& rom_sha1, std::string* error) {
    mod_audio_reset_runtime();
    ModsState& s = mods_state();
    // Replacing the whole state also clears open. Until the last steps succeed the catalog stays
    // closed, and activation then does nothing.
    s = ModsState{};
    s.root = root;
    s.game_id = game_id;
    s.rom_sha1 = rom_sha1;
    if (game_id.empty() || !mods_valid_sha1(rom_sha1)) {
        if (error) *error = "invalid GBA mod target identity";
        return false;
    }
    std::string message;
    if (!s.scan_packages(&message)) return fail_with(s, message, error);
    s.states.clear();
    if (!read_saved_choices(s)) return fail_with(s, "cannot read mod state", error);
    // Resolution comes after both the scan and the saved choices, since it works on the state they
    // fill.
    s.pending = mods_resolve(s);
    s.open = true;
    s.last_error.clear();
    return true;
}

namespace {

// What an activation holds from the last one is dropped before anything can fail.
void drop_activated_values(ModsState& s) {
    s.option_values.clear();
    s.asset_paths.clear();
    s.active_cheats.clear();
}

bool cartridge_matches(ModsState& s, const std::string& rom_sha1, std::string* error) {
    // The digests are compared as text, so both sides must use the same letter case.
    if (rom_sha1 == s.rom_sha1) return true;
    return fail_with(s, "The selected ROM does not match this mod catalog target.", error);
}

// Everything after the cartridge check: required files, resolution, the
// saved choices and the values the running game reads.
bool activate_checked(ModsState& s, int mode, std::string* error) {
    std::string message;
    for (const auto& [package_id, versions] : s.catalog) {
        const PackageManifest* m = s.selected_manifest(package_id);
        if (m == nullptr || !s.targets_match(*m)) continue;
        s.package_state(*m);
        for (const ManifestAsset& asset : m->assets) {
            const ManifestFeature* f = m->find_feature(asset.feature);
            // Only assets of enabled features are demanded; a disabled feature cannot block Play.
            if (f == nullptr || !s.feature_enabled(*m, *f)) continue;
            PackageState& st = s.states[package_id];
            const auto chosen = st.assets.find(asset.id);
            const std::string path = chosen == st.assets.end() ? "" : chosen->second;
            const AssetImageRequest request = mods_asset_request(asset);
            // Mode 1 goes through mods_choose_asset, starting from the saved path; any other mode
            // only resolves that path. With no saved choice the path is empty.
            const LoadedImage image = mode == 1 ? mods_choose_asset(asset, path)
                                                : resolve_image_file(path, request.identity());
            if (!image.ok)
                return fail_with(
                    s, "Required asset '" + asset.name + "' was not accepted: " + image.error,
                    error);
            // Stores the path that was accepted, which may differ from the one asked for, so
            // mods_write_state below sees it.
            st.assets[asset.id] = image.path;
        }
    }
    // Resolved again because the states have changed since the catalog was opened.
    s.pending = mods_resolve(s);
    if (!s.pending.ok)
        return fail_with(s, "Resolve the highlighted mod conflicts before Play.", error);
    // Saving comes before the switch to active, so a failed write refuses the activation and
    // leaves s.active as it was.
    if (!mods_write_state(s, &message)) return fail_with(s, message, error);
    s.active = s.pending;
    for (const auto& [package_id, versions] : s.catalog) {
        const PackageManifest* m = s.selected_manifest(package_id);
        if (m == nullptr || !s.targets_match(*m)) continue;
        s.package_state(*m);
        for (const ManifestOption& o : m->options) {
            const ManifestFeature* f = m->find_feature(o.feature);
            if (f == nullptr || !s.feature_enabled(*m, *f)) continue;
            // Keyed by package, feature and option, so equal option ids in two features do not
            // collide.
            s.option_values[package_id][f->id][o.id] = mods_effective_option_value(s, *m, *f, o);
        }
        for (const ManifestAsset& a : m->assets) {
            const ManifestFeature* f = m->find_feature(a.feature);
            if (f == nullptr || !s.feature_enabled(*m, *f)) continue;
            const PackageState& st = s.states[package_id];
            const auto chosen = st.assets.find(a.id);
            if (chosen != st.assets.end()) s.asset_paths[package_id][a.id] = chosen->second;
        }
        for (const ManifestCheat& c : m->cheats) {
            const ManifestFeature* f = m->find_feature(c.feature);
            if (f == nullptr || !s.feature_enabled(*m, *f)) continue;
            // Cheats are appended in catalog order, then manifest order.
            s.active_cheats.push_back({package_id, f->id, c.program});
        }
    }
    s.last_error.clear();
    return true;
}

}  // namespace

// A closed catalog counts as success, so the game can run without mods. An empty path skips the
// cartridge check.
bool mods_activate(const std::string& rom_path, int mode, std::string* error) {
    ModsState& s = mods_state();
    if (!s.open) return true;
    // Dropped before the ROM is read, so even an unreadable file leaves no values from the last
    // activation.
    drop_activated_values(s);
    if (!rom_path.empty()) {
        std::vector<uint8_t> rom;
        std::string message;
        if (!mods_read_file(rom_path, &rom, &message)) return fail_with(s, message, error);
        if (!cartridge_matches(s, sha1_hex(sha1_digest(rom.data(), rom.size())), error))
            return false;
    }
    return activate_checked(s, mode, error);
}

bool mods_activate_for_rom(const std::string& rom_path, std::string* error) {
    return mods_activate(rom_path, 0, error);
}

// For callers that already hold the digest. Here the cartridge check always runs while the catalog
// is open, whereas mods_activate skips it for an empty path.
bool mods_activate_for_rom_sha1(const std::string& rom_sha1, std::string* error) {
    ModsState& s = mods_state();
    if (!s.open) return true;
    drop_activated_values(s);
    if (!cartridge_matches(s, rom_sha1, error)) return false;
    return activate_checked(s, 0, error);
}

bool mods_open_catalog_at(const char* root, const char* game_id, const char* rom_sha1) {
    // A null root becomes the relative "mods". A null game id becomes empty, which the identity
    // check rejects.
    return mods_open_catalog(root ? root : "mods", game_id ? game_id : "", rom_sha1 ? rom_sha1 : "",
                             nullptr);
}

bool mods_activate_for_rom_path(const char* rom_path) {
    return mods_activate_for_rom(rom_path ? rom_path : "", nullptr);
}

// Returns the string's own buffer, not a copy, so it lasts no longer than that string; each
// activation clears the asset paths. Null means a null id or no such asset.
const char* mods_asset_path(const char* package_id, const char* asset_id) {
    if (package_id == nullptr || asset_id == nullptr) return nullptr;
    const std::string* path = mods_state().asset_path(package_id, asset_id);
    return path ? path->c_str() : nullptr;
}

// Never null: with no error it is an empty string. The pointer holds only until last_error next
// changes.
const char* mods_last_error() { return mods_state().last_error.c_str(); }

}  // namespace gbaostrel
