// How a required asset file of a mod feature is described to the image
// check: display name, picker filter and title, expected size and SHA-1.
#pragma once

#include <string>

#include "gba/image/image_resolution.h"
#include "runtime/mods/manifest.h"

namespace gbaostrel {

struct AssetImageRequest {
    std::string display_name;
    std::string picker_filter;  // "Name (*.png;*.PNG)", a NUL, "*.png;*.PNG"
    std::string picker_title;   // "Select " + name
    std::string expected_sha1;
    int64_t expected_size = 0;

    // The identity points into this request, which must outlive its use.
    ImageIdentity identity() const;
};

AssetImageRequest mods_asset_request(const ManifestAsset& asset);

// The recorded path when the image check accepts it, else the file the user
// picks in the desktop's file dialog, checked the same way. A cancel or a
// desktop without a dialog program refuses with a message.
LoadedImage mods_choose_asset(const ManifestAsset& asset, const std::string& recorded_path);

}  // namespace gbaostrel
