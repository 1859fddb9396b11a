/*
 * Turns a manifest's asset entry into an image request and tries to obtain a file that the image
 * check accepts for it. The request owns the strings and identity() only lends pointers to them,
 * so mods_choose_asset() keeps the request alive across each check it makes. A recorded path is
 * tried first; the native file picker opens only when that path is empty or is refused.
 */
#include "runtime/mods/mod_assets.h"

#include "launcher/picker/native_picker.h"

namespace gbaostrel {

AssetImageRequest mods_asset_request(const ManifestAsset& asset) {
    std::string patterns;
    for (const std::string& ext : asset.extensions) {
        std::string upper = ext;
        for (char& c : upper)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (!patterns.empty()) patterns += ';';
        patterns += "*." + ext + ";*." + upper;
    }
    AssetImageRequest r;
    r.display_name = asset.name;
    r.picker_filter = asset.name + " (" + patterns + ")";
    // push_back is needed because appending "\0" as a C string would add nothing; the NUL parts
    // the shown text from the bare pattern list.
    r.picker_filter.push_back('\0');
    r.picker_filter += patterns;
    r.picker_title = "Select " + asset.name;
    r.expected_sha1 = asset.sha1;
    r.expected_size = asset.size;
    return r;
}

ImageIdentity AssetImageRequest::identity() const {
    ImageIdentity id;
    id.label = display_name.c_str();
    id.picker_filter = picker_filter.c_str();
    id.picker_title = picker_title.c_str();
    id.remember_file = "";
    id.expected_size = static_cast<uint64_t>(expected_size);
    id.expected_sha1 = expected_sha1.c_str();
    id.expected_crc32 = 0;
    id.refuse_mismatch = 0;  // an asset whose digest differs is accepted with a warning
    id.remember_path = 0;
    return id;
}

LoadedImage mods_choose_asset(const ManifestAsset& asset, const std::string& recorded_path) {
    const AssetImageRequest request = mods_asset_request(asset);
    const ImageIdentity identity = request.identity();
    if (!recorded_path.empty()) {
        // The error of a refused recorded file is dropped, and the picker opens instead.
        LoadedImage recorded = resolve_image_file(recorded_path, identity);
        if (recorded.ok) return recorded;
    }
    std::vector<std::string> pattern_texts;
    for (const std::string& ext : asset.extensions) {
        std::string upper = ext;
        for (char& c : upper)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        pattern_texts.push_back("*." + ext);
        pattern_texts.push_back("*." + upper);
    }
    // The pointers are taken only once pattern_texts is complete, since a later push_back could
    // move its strings and leave them dangling.
    std::vector<const char*> patterns;
    for (const std::string& p : pattern_texts) patterns.push_back(p.c_str());
    char picked[4096];
    const int result = launcher_native_pick_file(
        request.picker_title.c_str(), patterns.data(), static_cast<int>(patterns.size()),
        request.display_name.c_str(), picked, sizeof picked);
    if (result == -1) {
        LoadedImage none;
        none.error = request.display_name + ": no file picker is available.";
        return none;
    }
    return resolve_image_file(result == 1 ? picked : "", identity);
}

}  // namespace gbaostrel
