// Installing a package from a .gbamod archive, removing one installed
// version, choosing the version in use and switching a whole package.
#include <chrono>
#include <system_error>

#include "runtime/mods/mod_provider.h"
#include "runtime/mods/mods_state.h"
#include "runtime/mods/zip_reader.h"

namespace gbaostrel {

namespace {

namespace fs = std::filesystem;

// Every refusal returns through here, so a 0 comes with its reason in last_error. The
// null-argument returns and the missing-manifest return in gba_mods_set_package_enabled bypass it
// and leave last_error as it was.
int32_t refuse(ModsState& s, std::string message) {
    s.last_error = std::move(message);
    return 0;
}

// Call this only once the catalog and states hold their new values, because the refresh runs
// first. last_error is cleared after it, so a text the refresh might leave there does not outlive
// a successful call.
int32_t succeed(ModsState& s) {
    mods_refresh_pending();
    s.last_error.clear();
    return 1;
}

// Two installs of one process never share a name: the clock only moves on.
fs::path staging_directory(const fs::path& root) {
    static uint64_t last = 0;
    uint64_t now = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                             std::chrono::system_clock::now().time_since_epoch())
                                             .count());
    // A clock that stands still or steps back still gives a fresh number: with last at 1000 and a
    // reading of 1000 or 990, the name uses 1001.
    if (now <= last) now = last + 1;
    last = now;
    return root / (".staging-" + std::to_string(now));
}

// True when `path` lies strictly below `parent`, comparing resolved paths.
bool lies_below(const fs::path& path, const fs::path& parent) {
    // Both paths are resolved first, so a link inside the tree is judged by where it leads.
    // weakly_canonical accepts a path whose tail does not exist, and a resolution error counts as
    // not below.
    std::error_code ec;
    const fs::path p = fs::weakly_canonical(path, ec);
    if (ec) return false;
    const fs::path base = fs::weakly_canonical(parent, ec);
    if (ec) return false;
    // For /r/packages/a/1 against /r/packages this gives a/1, which passes. The parent itself
    // gives "." and /r/other gives ../other, and both are refused.
    const fs::path rel = p.lexically_relative(base);
    if (rel.empty() || rel == ".") return false;
    for (const fs::path& part : rel)
        if (part == "..") return false;
    return true;
}

}  // namespace

// Unpacks into a staging directory and renames the finished tree to packages/id/version, so a
// half-extracted package never stands under its final name. The installed version becomes the
// selected one.
int32_t gba_mods_install_archive(void* /*ctx*/, const char* path) {
    if (path == nullptr) return 0;
    ModsState& s = mods_state();
    const fs::path archive_path(path);
    if (archive_path.extension() != ".gbamod")
        return refuse(s, "GBA mod archives must use the .gbamod extension");
    std::vector<uint8_t> archive;
    std::vector<ZipEntry> entries;
    std::string message;
    if (!mods_read_file(archive_path, &archive, &message) ||
        !zip_read_central_directory(archive.data(), archive.size(), &entries, &message))
        return refuse(s, message);
    // The manifest must sit at the archive's root: "mod/manifest.toml" does not count. Looking
    // through the entry list settles this before anything is written to disk.
    bool has_manifest = false;
    for (const ZipEntry& e : entries)
        has_manifest = has_manifest || (!e.is_directory && e.name == "manifest.toml");
    if (!has_manifest) return refuse(s, "archive has no root manifest.toml");

    // Staging shares the root with packages because a rename cannot move a tree across file
    // systems.
    const fs::path staging = staging_directory(s.root);
    std::error_code ec;
    fs::create_directories(staging, ec);
    if (ec) return refuse(s, "cannot create staging directory: " + ec.message());
    // For failures between creating staging and the rename. The cleanup's own error is dropped so
    // that the caller sees the first cause.
    const auto abandon = [&](std::string why) {
        std::error_code ignored;
        fs::remove_all(staging, ignored);
        return refuse(s, std::move(why));
    };
    for (const ZipEntry& e : entries)
        if (!zip_extract_entry(archive.data(), archive.size(), e, staging, &message))
            return abandon(message);
    PackageManifest manifest;
    if (!mods_parse_manifest(staging / "manifest.toml", &manifest, &message))
        return abandon(message);
    const fs::path destination = s.root / "packages" / manifest.id / manifest.version;
    // symlink_status looks at the link itself, so even a dangling link at the destination counts
    // as installed and is not replaced.
    if (fs::exists(fs::symlink_status(destination, ec)))
        return abandon(manifest.id + " " + manifest.version + " is already installed");
    fs::create_directories(destination.parent_path(), ec);
    if (ec) return abandon("cannot publish installed package: " + ec.message());
    fs::rename(staging, destination, ec);
    if (ec) return abandon("cannot publish installed package: " + ec.message());
    // Staging now carries its final name, so a failed scan goes to refuse, as abandon would have
    // nothing to delete.
    if (!s.scan_packages(&message)) return refuse(s, message);
    s.states[manifest.id].version = manifest.version;
    return succeed(s);
}

int32_t gba_mods_remove_package_version(void* /*ctx*/, const char* package_id,
                                        const char* version) {
    if (package_id == nullptr || version == nullptr) return 0;
    ModsState& s = mods_state();
    const PackageManifest* selected = s.selected_manifest(package_id);
    if (selected != nullptr && selected->version == version) {
        // Only the selected version is guarded by its features; another installed version can be
        // removed while features are enabled.
        for (const ManifestFeature& f : selected->features)
            if (s.feature_enabled(*selected, f))
                return refuse(s, "Disable this package's features before removing it.");
    }
    // Only an installed version is removed, and only inside root/packages:
    // ids such as "../x" or "/x" never name one.
    const auto package = s.catalog.find(package_id);
    if (package == s.catalog.end() || !package->second.count(version))
        return refuse(s, "Cannot remove package version.");
    const fs::path packages = s.root / "packages";
    const fs::path directory = packages / package_id / version;
    // The path built from the arguments must also equal the directory the catalog recorded for
    // this version, so what gets deleted is what the scan found.
    if (!lies_below(directory, packages) || directory != package->second.at(version).directory)
        return refuse(s, "Cannot remove package version.");
    std::error_code ec;
    const std::uintmax_t removed = fs::remove_all(directory, ec);
    // remove_all returns 0 when nothing was there and the largest uintmax_t on error; neither
    // counts as a removal.
    if (ec || removed == 0 || removed == static_cast<std::uintmax_t>(-1))
        return refuse(s, "Cannot remove package version.");
    std::string message;
    if (!s.scan_packages(&message)) return refuse(s, message);
    return succeed(s);
}

int32_t gba_mods_select_package_version(void* /*ctx*/, const char* package_id,
                                        const char* version) {
    if (package_id == nullptr || version == nullptr) return 0;
    ModsState& s = mods_state();
    const auto package = s.catalog.find(package_id);
    if (package == s.catalog.end() || !package->second.count(version))
        return refuse(s, "Unknown package version.");
    // The lookup above comes first because operator[] would otherwise create a state entry for an
    // unknown package.
    s.states[package_id].version = version;
    return succeed(s);
}

int32_t gba_mods_set_package_enabled(void* /*ctx*/, const char* package_id, int32_t enabled) {
    if (package_id == nullptr) return 0;
    ModsState& s = mods_state();
    const PackageManifest* m = s.selected_manifest(package_id);
    if (m == nullptr) return 0;
    for (const ManifestFeature& f : m->features) {
        FeatureState& st = s.package_state(*m).features[f.id];
        // Set for disabling too: the state file stores "enabled = false" only for an explicit
        // choice, and without the mark the choice would be lost on the next read.
        st.explicit_choice = true;
        st.enabled = enabled != 0;
    }
    return succeed(s);
}

}  // namespace gbaostrel
