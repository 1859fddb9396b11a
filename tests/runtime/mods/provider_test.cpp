// A launcher played through the C provider table in a temporary mods root.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "mods_fixture.h"
#include "runtime/mods/mod_provider.h"
#include "runtime/mods/mods_runtime.h"
#include "zip_builder.h"

namespace gbaostrel {
namespace {

using testing::feature_text;
using testing::manifest_text;

class Launcher : public testing::ModsRootTest {
protected:
    void SetUp() override {
        // The base creates the empty root that open() needs. If an ASSERT fails here, the test
        // body is skipped and the null table_ is not used.
        ModsRootTest::SetUp();
        std::string error;
        ASSERT_TRUE(open(&error)) << error;
        table_ = gba_mods_provider();
    }
    std::filesystem::path archive(const std::string& name,
                                  const std::vector<testing::ZipSource>& files) {
        const std::vector<uint8_t> zip = testing::build_zip(files);
        // Archives lie beside the root, not in it, so they cannot be mistaken for something an
        // install left behind.
        const std::filesystem::path path = root_.parent_path() / name;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(zip.data()),
                   static_cast<std::streamsize>(zip.size()));
        return path;
    }
    std::string error() const { return table_->last_error(nullptr); }
    size_t entries_in_root() const {
        size_t n = 0;
        for (const auto& e : std::filesystem::directory_iterator(root_))
            n += e.path().filename().string().rfind(".staging-", 0) == 0;
        return n;
    }

    const OstrelLauncherCModProvider* table_ = nullptr;
};

// Two features that are off by default, with one option between them. The option names its
// feature, accepts at most 4 and starts at 2.
const std::string kDemo =
    manifest_text("demo", "1.0",
                  feature_text("hud", false,
                               "[[option]]\nfeature = \"hud\"\nid = \"size\"\nlabel = \"Size\"\n"
                               "type = \"integer\"\nmax = 4\ndefault = 2\n") +
                      feature_text("extra"));

TEST_F(Launcher, InstallListEnableValidateRemove) {
    EXPECT_STREQ(table_->package_extension, ".gbamod");
    EXPECT_STREQ(table_->package_description, "GBA mod package");
    EXPECT_EQ(table_->async_prepare, 0u);
    const auto path = archive(
        "demo.gbamod",
        {{"manifest.toml", kDemo}, {"data/", "", false}, {"data/x.bin", std::string(3000, 'x')}});
    ASSERT_EQ(table_->install_archive(nullptr, path.c_str()), 1) << error();
    EXPECT_TRUE(std::filesystem::is_regular_file(root_ / "packages/demo/1.0/data/x.bin"));
    EXPECT_EQ(entries_in_root(), 0u);

    ASSERT_EQ(table_->package_count(nullptr), 1);
    OstrelLauncherCModPackage pkg;
    // The fill pattern makes any write visible. Index 1 is past the single package, and that
    // failed call must leave the caller's struct as it was.
    std::memset(&pkg, 0x55, sizeof pkg);
    const OstrelLauncherCModPackage untouched = pkg;
    EXPECT_EQ(table_->package_info(nullptr, 1, &pkg), 0);
    EXPECT_EQ(std::memcmp(&pkg, &untouched, sizeof pkg), 0);
    ASSERT_EQ(table_->package_info(nullptr, 0, &pkg), 1);
    EXPECT_STREQ(pkg.id, "demo");
    EXPECT_STREQ(pkg.status, "Installed");
    EXPECT_EQ(pkg.option_count, 1u);
    // Removable at this point because no feature is enabled yet; once hud is on, the version below
    // reports 0.
    EXPECT_EQ(pkg.removable, 1u);
    ASSERT_EQ(table_->feature_count(nullptr), 2);

    ASSERT_EQ(table_->set_feature_enabled(nullptr, "demo", "hud", 1), 1);
    // 9 is above the maximum of 4 and is refused, while 3 fits and is the value read back.
    EXPECT_EQ(table_->set_option_value(nullptr, "demo", "hud", "size", "9"), 0);
    EXPECT_EQ(error(), "Size is outside its allowed range");
    EXPECT_EQ(table_->set_option_value(nullptr, "demo", "hud", "size", "3"), 1);
    OstrelLauncherCModOption option{};
    ASSERT_EQ(table_->option_info(nullptr, "demo", "hud", 0, &option), 1);
    EXPECT_STREQ(option.value, "3");
    EXPECT_EQ(option.kind, 2);
    EXPECT_EQ(table_->set_package_option(nullptr, nullptr, nullptr, "x"), 0);
    EXPECT_EQ(error(), "Package-level options are not used; edit the feature.");

    ASSERT_EQ(table_->validate_play(nullptr, nullptr), 1) << error();
    const std::string state = read(root_ / "state.toml");
    // The value is saved as quoted text although the option is an integer.
    EXPECT_NE(state.find("size = \"3\""), std::string::npos) << state;

    // Installing the same version again is refused, and that path must clear its staging directory
    // too.
    ASSERT_EQ(table_->install_archive(nullptr, path.c_str()), 0);
    EXPECT_EQ(error(), "demo 1.0 is already installed");
    EXPECT_EQ(entries_in_root(), 0u);

    OstrelLauncherCModVersion version{};
    ASSERT_EQ(table_->package_version_info(nullptr, "demo", 0, &version), 1);
    EXPECT_EQ(version.selected, 1u);
    EXPECT_EQ(version.removable, 0u);
    EXPECT_EQ(table_->remove_package_version(nullptr, "demo", "1.0"), 0);
    EXPECT_EQ(error(), "Disable this package's features before removing it.");
    // Turns off hud along with the package, which lifts the refusal just seen.
    ASSERT_EQ(table_->set_package_enabled(nullptr, "demo", 0), 1);
    ASSERT_EQ(table_->remove_package_version(nullptr, "demo", "1.0"), 1) << error();
    EXPECT_FALSE(std::filesystem::exists(root_ / "packages/demo/1.0"));
    EXPECT_EQ(table_->package_count(nullptr), 0);
}

TEST_F(Launcher, RemovalNeverReachesOutside) {
    // A directory that "../x" or "/x" could name from the packages folder.
    write(root_ / "x" / "keep", "keep");
    write(root_ / "packages" / "demo" / "keep", "keep");
    const std::filesystem::path outside = root_.parent_path() / "outside";
    write(outside / "v" / "keep", "keep");
    // "../x" with "." and ".." with "x" both lead to root_/x. An absolute id replaces the whole
    // path when joined by std::filesystem. "demo" with ".." names the packages folder and with ""
    // the whole package. "demo" with "1.0" is well formed but has no such version.
    const std::pair<std::string, std::string> attempts[] = {
        {"../x", "."},  {"..", "x"},     {"/x", "v"},  {outside.string(), "v"},
        {"demo", ".."}, {"demo", "1.0"}, {"demo", ""},
    };
    for (const auto& [id, version] : attempts) {
        EXPECT_EQ(table_->remove_package_version(nullptr, id.c_str(), version.c_str()), 0)
            << id << " " << version;
        EXPECT_EQ(error(), "Cannot remove package version.");
    }
    // The files themselves are checked as well, since a refusal returned after deleting something
    // would satisfy the loop.
    EXPECT_TRUE(std::filesystem::exists(root_ / "x" / "keep"));
    EXPECT_TRUE(std::filesystem::exists(root_ / "packages" / "demo" / "keep"));
    EXPECT_TRUE(std::filesystem::exists(outside / "v" / "keep"));
    EXPECT_EQ(table_->remove_package_version(nullptr, nullptr, "1.0"), 0);
}

TEST_F(Launcher, InstallRefusals) {
    const struct {
        const char* what;
        std::filesystem::path path;
        std::string expected;
    } cases[] = {
        {"zip extension", archive("demo.zip", {{"manifest.toml", kDemo}}),
         "GBA mod archives must use the .gbamod extension"},
        {"upper-case extension", archive("demo.GBAMOD", {{"manifest.toml", kDemo}}),
         "GBA mod archives must use the .gbamod extension"},
        {"manifest in a folder", archive("f.gbamod", {{"folder/manifest.toml", kDemo}}),
         "archive has no root manifest.toml"},
        {"traversal", archive("t.gbamod", {{"manifest.toml", kDemo}, {"../evil", "x"}}),
         "unsafe ZIP path: ../evil"},
        {"bad manifest", archive("m.gbamod", {{"manifest.toml", "id = 1\n"}}),
         "invalid or unsupported manifest field 'id' on line 1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(table_->install_archive(nullptr, c.path.c_str()), 0) << c.what;
        EXPECT_EQ(error(), c.expected) << c.what;
    }
    // A bad checksum leaves neither a staging directory nor a package.
    std::vector<uint8_t> zip = testing::build_zip({{"manifest.toml", kDemo, false}});
    // The data starts after the 30-byte local header and the 13 letters of "manifest.toml". Offset
    // 2 turns the "r" of "format_version" into "s". Storing the entry uncompressed means the
    // checksum catches the change, not the decompressor.
    zip[30 + 13 + 2] ^= 1;  // a byte of the stored manifest
    const auto path = root_.parent_path() / "crc.gbamod";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(zip.data()), static_cast<std::streamsize>(zip.size()));
    EXPECT_EQ(table_->install_archive(nullptr, path.c_str()), 0);
    EXPECT_EQ(error(), "ZIP entry checksum failed: manifest.toml");
    EXPECT_EQ(entries_in_root(), 0u);
    EXPECT_FALSE(std::filesystem::exists(root_ / "packages" / "demo"));
}

TEST_F(Launcher, RequiredAssetIsPickedAtPlayAndRecorded) {
    const std::string sha(40, 'a');
    write(root_ / "packages" / "demo" / "1.0" / "manifest.toml",
          manifest_text("demo", "1.0",
                        feature_text("hud", false,
                                     "[[asset]]\nfeature = \"hud\"\nid = \"pack\"\n"
                                     "name = \"Track pack\"\nsha1 = \"" +
                                         sha +
                                         "\"\nsize = 4\nextensions = [\"bin\"]\n"
                                         "purpose = \"It holds the music.\"\n")));
    // The manifest was written after SetUp opened the catalog, so it has to be opened again.
    ASSERT_TRUE(open());
    ASSERT_EQ(table_->set_feature_enabled(nullptr, "demo", "hud", 1), 1);
    OstrelLauncherCModValidationItem item{};
    ASSERT_EQ(table_->resource_info(nullptr, "demo", "hud", 0, &item), 1);
    EXPECT_STREQ(item.label, "asset:pack");
    EXPECT_STREQ(item.description,
                 "Required asset 'Track pack' has not been selected. It holds the music.");
    std::string why;
    // Activation does not ask for a file; with nothing recorded it fails. The same call succeeds
    // at the end of this test.
    EXPECT_FALSE(mods_activate_for_rom("", &why));
    EXPECT_EQ(why, "Required asset 'Track pack' was not accepted: Track pack: no file selected.");

    // A fake desktop dialog answers with a file of another digest: accepted.
    const std::filesystem::path bin = root_.parent_path() / "bin";
    const std::filesystem::path chosen = root_.parent_path() / "music.bin";
    write(chosen, "abcd");
    // Stands in for zenity, which prints the chosen path on its standard output. It first saves
    // its arguments one per line so that they can be compared below.
    write(bin / "zenity", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + (bin / "args").string() +
                              "'\necho '" + chosen.string() + "'\n");
    // A file written through ofstream is not executable, and the picker must be able to run it.
    std::filesystem::permissions(bin / "zenity", std::filesystem::perms::owner_all);
    const std::string saved = std::getenv("PATH");
    setenv("PATH", "/nonexistent", 1);
    EXPECT_EQ(table_->validate_play(nullptr, ""), 0);
    EXPECT_EQ(error(),
              "Required asset 'Track pack' was not accepted: Track pack: no file picker is "
              "available.");
    // With this as the entire PATH no real dialog can open. The script still works, because it
    // names /bin/sh in full and uses commands built into the shell.
    setenv("PATH", bin.c_str(), 1);
    const int played = table_->validate_play(nullptr, "");
    // Restored before the result is asserted: a failing ASSERT leaves the test at once, and later
    // tests in this process would inherit the changed PATH.
    setenv("PATH", saved.c_str(), 1);
    ASSERT_EQ(played, 1) << error();
    EXPECT_EQ(read(bin / "args"),
              "--file-selection\n--title=Select Track pack\n--file-filter=Track pack | *.bin "
              "*.BIN\n");
    EXPECT_NE(read(root_ / "state.toml").find("path = \"" + chosen.string() + "\""),
              std::string::npos);
    // The next start takes the recorded file without asking.
    ASSERT_TRUE(open());
    EXPECT_TRUE(mods_activate_for_rom("", &why)) << why;
    EXPECT_EQ(*mods_state().asset_path("demo", "pack"), chosen.string());
}

// The plugin callbacks take no arguments, so a global is how the test counts the calls.
int g_width_plugin_applied = 0;
void width_plugin_apply() {
    ++g_width_plugin_applied;
    mods_set_view_width(284);
}
void width_plugin_reset() { mods_set_view_width(0); }

TEST_F(Launcher, DoublyClaimedPluginAndTheBoundPluginSetsTheView) {
    ASSERT_EQ(mods_register_plugin_reset(width_plugin_reset), 1);
    ASSERT_EQ(mods_register_trusted_plugin("test.width", width_plugin_apply), 1);
    // Both packages claim the same plugin id, and their features are both called "f", so the
    // package id is what tells the two claims apart.
    const std::string claim = "[[plugin]]\nfeature = \"f\"\nid = \"test.width\"\n";
    for (const char* id : {"one", "two"})
        write(root_ / "packages" / id / "1.0" / "manifest.toml",
              manifest_text(id, "1.0", feature_text("f", false, claim)));
    ASSERT_TRUE(open());
    table_->set_feature_enabled(nullptr, "one", "f", 1);
    table_->set_feature_enabled(nullptr, "two", "f", 1);
    ASSERT_EQ(table_->resource_count(nullptr, "one", "f"), 1);
    ASSERT_EQ(table_->resource_count(nullptr, "two", "f"), 1);
    OstrelLauncherCModValidationItem item{};
    ASSERT_EQ(table_->resource_info(nullptr, "two", "f", 0, &item), 1);
    EXPECT_EQ(item.kind, 2);
    EXPECT_STREQ(item.label, "plugin:test.width");
    // Seen from "two", id and extensions name the other claimant: package "one" and its feature
    // "f".
    EXPECT_STREQ(item.id, "one");
    EXPECT_STREQ(item.extensions, "f");
    EXPECT_EQ(table_->validate_play(nullptr, ""), 0);
    EXPECT_EQ(error(), "Resolve the highlighted mod conflicts before Play.");
    OstrelLauncherCModFeature feature{};
    ASSERT_EQ(table_->feature_info(nullptr, 0, &feature), 1);
    EXPECT_STREQ(feature.status, "Needs attention");

    // Leaves "one" as the sole claimant, which resolves the conflict without touching its own
    // setting.
    table_->set_feature_enabled(nullptr, "two", "f", 0);
    ASSERT_EQ(table_->validate_play(nullptr, ""), 1) << error();
    mods_reset_runtime();
    // Exactly one call in total, so the refused play above did not apply the plugin. The width
    // ends at 284 and not at the 0 that the reset hook sets, so apply has to come after any run of
    // that hook.
    EXPECT_EQ(g_width_plugin_applied, 1);
    EXPECT_EQ(mods_view_width(), 284u);
}

}  // namespace
}  // namespace gbaostrel
