// A temporary mods root with helpers to install packages on disk or as
// .gbamod archives, for the catalog and launcher tests.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "runtime/mods/mods_state.h"

namespace gbaostrel::testing {

// open() binds the catalog to these two values and manifest_text writes them into its target, so
// packages match by default. Passing another rom_sha1 makes one that does not.
inline const char* const kGameId = "tarvolo";
inline const char* const kRomSha1 = "0123456789abcdef0123456789abcdef01234567";

// A manifest for package `id` version `version` with the given feature sections.
inline std::string manifest_text(const std::string& id, const std::string& version,
                                 const std::string& features,
                                 const std::string& rom_sha1 = kRomSha1) {
    // The feature text goes last because TOML assigns plain keys to the table opened before them.
    // Values are inserted without escaping, so they must not contain quotes or backslashes.
    return "format_version = 1\nid = \"" + id + "\"\nversion = \"" + version + "\"\nname = \"Pkg " +
           id + "\"\n[[target]]\ngame_id = \"" + kGameId + "\"\nrom_sha1 = \"" + rom_sha1 + "\"\n" +
           features;
}

inline std::string feature_text(const std::string& id, bool default_enabled = false,
                                const std::string& extra = "") {
    // The extra text may continue this feature's keys or open tables of its own, such as
    // [[option]].
    return "[[feature]]\nid = \"" + id + "\"\nname = \"Feature " + id +
           "\"\ndefault_enabled = " + (default_enabled ? "true" : "false") + "\n" + extra;
}

class ModsRootTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The root sits one level below the directory made for the test, which leaves room beside
        // it for archives and other files that the single remove_all clears too.
        root_ = std::filesystem::temp_directory_path() /
                ("gbaostrel-mods-" + std::to_string(getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name()) /
                "mods";
        std::filesystem::remove_all(root_.parent_path());
        std::filesystem::create_directories(root_);
    }
    void TearDown() override { std::filesystem::remove_all(root_.parent_path()); }

    void write(const std::filesystem::path& path, const std::string& text) {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }
    void install_on_disk(const std::string& id, const std::string& version,
                         const std::string& features) {
        write(root_ / "packages" / id / version / "manifest.toml",
              manifest_text(id, version, features));
    }
    bool open(std::string* error = nullptr) {
        std::string e;
        const bool ok = mods_open_catalog(root_, kGameId, kRomSha1, &e);
        // Written on success as well, so a message from an earlier call does not linger.
        if (error) *error = e;
        return ok;
    }
    std::string read(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        // A file that cannot be opened reads as an empty string.
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    std::filesystem::path root_;
};

}  // namespace gbaostrel::testing
