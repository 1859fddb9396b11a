// A mod package version's manifest.toml: the record it reads into, the
// reader (over bytes, so a fuzz target can drive it) and the option value
// check shared with the state file and the launcher's option setter.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/mods/codebreaker.h"

namespace gbaostrel {

enum class OptionKind : int32_t { Boolean = 0, Choice = 1, Integer = 2 };

struct ManifestTarget {
    std::string game_id;
    std::string rom_sha1;
};

struct ManifestFeature {
    std::string id;
    std::string name;
    std::string description;
    std::string group = "General";
    bool default_enabled = false;
    std::vector<std::string> plugins;
};

struct ManifestChoice {
    std::string value;
    std::string label;
};

struct ManifestOption {
    std::string feature;
    std::string id;
    std::string label;
    std::string description;
    std::string group;
    OptionKind kind = OptionKind::Boolean;
    std::string default_value = "false";
    int64_t min = 0;
    int64_t max = 1;
    int64_t step = 1;
    std::vector<ManifestChoice> choices;

    // Whether `value` is allowed; on refusal `error` gets the label and why.
    bool validate_value(const std::string& value, std::string* error) const;
};

struct ManifestAsset {
    std::string feature;
    std::string id;
    std::string name;
    std::string sha1;
    int64_t size = 0;
    std::vector<std::string> extensions;
    std::string purpose;
};

struct ManifestCheat {
    std::string feature;
    std::string format;
    std::vector<std::string> codes;
    CodeBreakerProgram program;
};

struct PackageManifest {
    int32_t format_version = 0;
    std::string id;
    std::string version;
    std::string name;
    std::string author;
    std::string description;
    std::string license;
    std::filesystem::path directory;
    std::vector<ManifestTarget> targets;
    std::vector<ManifestFeature> features;
    std::vector<ManifestOption> options;
    std::vector<ManifestAsset> assets;
    std::vector<ManifestCheat> cheats;

    const ManifestFeature* find_feature(std::string_view feature_id) const;
};

// Longest version a package may carry: the launcher's version field holds
// 32 bytes with its terminator, and a longer text would reach another version.
constexpr size_t kMaxVersionLength = 31;

// Reads and validates manifest text; the first fault gives one message.
bool mods_parse_manifest_text(std::string_view text, PackageManifest* manifest, std::string* error);
// The same for a file ("cannot open manifest: " + path when unreadable).
bool mods_parse_manifest(const std::filesystem::path& path, PackageManifest* manifest,
                         std::string* error);

}  // namespace gbaostrel
