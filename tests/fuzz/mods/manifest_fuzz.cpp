// The manifest reader over arbitrary text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/mods/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    gbaostrel::PackageManifest manifest;
    std::string error;
    const bool ok = gbaostrel::mods_parse_manifest_text(
        std::string_view(reinterpret_cast<const char*>(data), size), &manifest, &error);
    // A refusal must come with a text to show the user.
    if (!ok && error.empty()) __builtin_trap();
    // An accepted version must respect the length limit, so code after the reader can rely on it.
    if (ok && manifest.version.size() > gbaostrel::kMaxVersionLength) __builtin_trap();
    return 0;
}
