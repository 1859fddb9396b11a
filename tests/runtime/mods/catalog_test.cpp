// Opening the catalog, state.toml, resolution and activation.
#include <gtest/gtest.h>

#include <cctype>

#include "digest/digest.h"
#include "mods_fixture.h"
#include "runtime/mods/mods_runtime.h"

namespace gbaostrel {
namespace {

using testing::feature_text;
using testing::kGameId;
using testing::kRomSha1;
using testing::manifest_text;

// Follows the mod catalog from files on disk to an activated set of mods. Tests lay out packages
// under root_, open the catalog, and then read or edit the shared state behind mods_state() before
// activating it for a cartridge. The state file is checked by writing a ModsState and parsing the
// text back, and its reader also gets hand-written input. Catalog state and plugin registrations
// outlive a single test, so registering the same plugin again has to succeed and the call counter
// is reset before use.
class Catalog : public testing::ModsRootTest {};

TEST_F(Catalog, TargetIdentityIsCheckedBeforeAnythingIsCreated) {
    // Removes the root first, so its absence after the two refusals shows that neither created
    // anything.
    std::filesystem::remove_all(root_);
    std::string error;
    EXPECT_FALSE(mods_open_catalog(root_, "", kRomSha1, &error));
    EXPECT_EQ(error, "invalid GBA mod target identity");
    // The digest has the right 40 digits; its capital letters alone make it invalid.
    EXPECT_FALSE(
        mods_open_catalog(root_, kGameId, "0123456789ABCDEF0123456789abcdef01234567", &error));
    EXPECT_EQ(error, "invalid GBA mod target identity");
    EXPECT_TRUE(mods_state().last_error.empty());
    EXPECT_FALSE(std::filesystem::exists(root_));
    ASSERT_TRUE(open(&error)) << error;
    EXPECT_TRUE(std::filesystem::is_directory(root_ / "packages"));
    EXPECT_TRUE(mods_state().catalog.empty());
}

TEST_F(Catalog, VersionChoiceFallsBackToTheByteWiseGreatest) {
    install_on_disk("demo", "1.9", feature_text("hud"));
    install_on_disk("demo", "1.10", feature_text("hud"));
    ASSERT_TRUE(open());
    ModsState& s = mods_state();
    // Versions are compared as bytes and not as numbers: at the third character '9' is greater
    // than '1', so 1.9 beats 1.10.
    EXPECT_EQ(s.selected_manifest("demo")->version, "1.9");
    s.states["demo"].version = "1.10";
    EXPECT_EQ(s.selected_manifest("demo")->version, "1.10");
    // A recorded version that is not installed is passed over, and the greatest installed one is
    // used.
    s.states["demo"].version = "9.9";
    EXPECT_EQ(s.selected_manifest("demo")->version, "1.9");
}

TEST_F(Catalog, OneBadPackageFailsTheScan) {
    install_on_disk("demo", "1.0", feature_text("hud"));
    // The manifest names demo but lies under other. The correct demo package beside it does not
    // help: the whole open fails and the catalog stays closed.
    write(root_ / "packages" / "other" / "1.0" / "manifest.toml",
          manifest_text("demo", "1.0", feature_text("hud")));
    std::string error;
    EXPECT_FALSE(open(&error));
    EXPECT_EQ(error, "package directory does not match manifest: " +
                         (root_ / "packages" / "other" / "1.0" / "manifest.toml").string());
    EXPECT_FALSE(mods_state().open);
}

TEST_F(Catalog, StateFileThatIsADirectory) {
    // Unlike a missing state file, with which other tests open the catalog normally, one that
    // exists but cannot be read is an error.
    std::filesystem::create_directories(root_ / "state.toml");
    std::string error;
    EXPECT_FALSE(open(&error));
    EXPECT_EQ(error, "cannot read mod state");
}

TEST_F(Catalog, StateFileRoundTripsAwkwardValues) {
    ModsState s;
    s.root = root_;
    s.states["demo"].version = "1.0";
    FeatureState& hud = s.states["demo"].features["hud"];
    hud.enabled = true;
    hud.explicit_choice = true;
    // Holds the characters that would break a line-based format if written raw: quotes, a
    // backslash, a tab, a newline, and a # that would otherwise start a comment.
    hud.values["label"] = "a \"quoted\" \\ back\tslash\nnew # line";
    s.states["demo"].features["quiet"];  // queried only: no enabled line
    s.states["demo"].assets["pack"] = "/tmp/x y.bin";
    // An empty path is not kept, so only "pack" is expected after reading back.
    s.states["demo"].assets["none"] = "";
    std::string error;
    ASSERT_TRUE(mods_write_state(s, &error)) << error;
    const std::string text = read(root_ / "state.toml");
    // Searching from the id line of quiet onward leaves out the enabled line that belongs to hud.
    EXPECT_EQ(text.find("enabled", text.find("id = \"quiet\"")), std::string::npos);
    std::map<std::string, PackageState> back;
    mods_read_state_text(text, &back);
    ASSERT_EQ(back.count("demo"), 1u);
    EXPECT_EQ(back["demo"].version, "1.0");
    EXPECT_EQ(back["demo"].features["hud"].values, hud.values);
    EXPECT_TRUE(back["demo"].features["hud"].explicit_choice);
    EXPECT_TRUE(back["demo"].features["hud"].enabled);
    EXPECT_FALSE(back["demo"].features["quiet"].explicit_choice);
    EXPECT_EQ(back["demo"].assets, (std::map<std::string, std::string>{{"pack", "/tmp/x y.bin"}}));
    // Nothing but the final file is left behind.
    size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(root_)) files += e.is_regular_file();
    EXPECT_EQ(files, 1u);
    // Writing an empty state replaces the earlier file and leaves just the version line.
    ModsState empty;
    empty.root = root_;
    ASSERT_TRUE(mods_write_state(empty, &error));
    EXPECT_EQ(read(root_ / "state.toml"), "format_version = 1\n");
}

TEST_F(Catalog, StateFileWriteFailureKeepsThePreviousFile) {
    write(root_ / "state.toml", "format_version = 1\n# previous\n");
    // The temporary name is taken by a directory, so the write cannot start.
    std::filesystem::create_directories(root_ /
                                        ("state.toml." + std::to_string(getpid()) + ".tmp/x"));
    ModsState s;
    s.root = root_;
    s.states["demo"].version = "2.0";
    std::string error;
    // The blocked name contains this process's id, and the subdirectory x keeps it from being
    // removed as an empty directory.
    EXPECT_FALSE(mods_write_state(s, &error));
    EXPECT_EQ(error, "cannot write mod state");
    EXPECT_EQ(read(root_ / "state.toml"), "format_version = 1\n# previous\n");
}

TEST_F(Catalog, StateReaderLeniency) {
    struct Case {
        const char* what;
        std::string text;
        std::string expected;  // "package/feature=enabled,explicit values..." summary
    };
    // Flattens the parsed states into one string for comparison. After a feature, + and - mean
    // explicitly on and off, and ? means no explicit choice: package p at version 1 with f enabled
    // and k set to v reads "p@1:f+{k=v};".
    const auto summary = [](const std::map<std::string, PackageState>& states) {
        std::string out;
        for (const auto& [id, p] : states) {
            out += id + "@" + p.version + ":";
            for (const auto& [f, st] : p.features) {
                out += f + (st.explicit_choice ? (st.enabled ? "+" : "-") : "?");
                for (const auto& [k, v] : st.values) out += "{" + k + "=" + v + "}";
                out += ";";
            }
            for (const auto& [a, path] : p.assets) out += "asset " + a + "=" + path + ";";
        }
        return out;
    };
    // The reader applies lines as they come. In the first case enabled arrives before the package
    // is known and is lost, so f ends as "?"; in the second it comes after both ids and counts.
    // The last case shows that an unquoted id is ignored while spaces inside the [[ ]] header are
    // accepted.
    const Case cases[] = {
        {"enabled before package_id changes nothing",
         "[[feature]]\nenabled = true\npackage_id = \"p\"\nid = \"f\"\n", "p@:f?;"},
        {"a line without '=' is ignored and the block goes on",
         "[[feature]]\npackage_id = \"p\"\nnonsense\nid = \"f\"\nenabled = true\n", "p@:f+;"},
        {"comments and CRLF", "[[package]]\r\nid = \"p\" # c\r\nversion = \"1\" # d\r\n", "p@1:"},
        {"the later version wins",
         "[[package]]\nid = \"p\"\nversion = \"1\"\n[[package]]\nid = \"p\"\nversion = \"2\"\n",
         "p@2:"},
        {"values after an asset block land under the asset's id",
         "[[asset]]\npackage_id = \"p\"\nid = \"a\"\n[feature.values]\nk = \"v\"\n",
         "p@:a?{k=v};asset a=;"},
        {"keys before any block and bad values are ignored",
         "id = \"x\"\n[[package]]\nid = x\n[[ package ]]\nid = \"p\"\n", "p@:"},
    };
    for (const Case& c : cases) {
        std::map<std::string, PackageState> states;
        mods_read_state_text(c.text, &states);
        EXPECT_EQ(summary(states), c.expected) << c.what;
    }
}

// Plugins for the resolution cases.
int g_applied = 0;
void apply_p() { ++g_applied; }
// Exists to have a different address from apply_p, which makes a second registration under the
// same id a conflict.
void apply_other() {}

TEST_F(Catalog, PluginClaimedTwiceGivesTwoItemsAgainstTheFirst) {
    ASSERT_EQ(mods_register_trusted_plugin("test.p", apply_p), 1);
    // Repeating the same id and function is accepted. A different function under a taken id is
    // refused, and so are ids with a capital letter or a leading dot.
    EXPECT_EQ(mods_register_trusted_plugin("test.p", apply_p), 1);
    EXPECT_EQ(mods_register_trusted_plugin("test.p", apply_other), 0);
    EXPECT_EQ(mods_register_trusted_plugin("Test.p", apply_other), 0);
    EXPECT_EQ(mods_register_trusted_plugin(".p", apply_other), 0);
    const std::string claim = "[[plugin]]\nfeature = \"f\"\nid = \"test.p\"\n";
    for (const char* id : {"a", "b", "c"})
        install_on_disk(id, "1.0", feature_text("f", true) + claim);
    // Its feature is off, so the unregistered plugin it names must not show up as a conflict.
    install_on_disk("d", "1.0",
                    feature_text("f", false, "") + "[[plugin]]\nfeature = \"f\"\nid = \"none\"\n");
    ASSERT_TRUE(open());
    const ModsResolution& r = mods_state().pending;
    EXPECT_FALSE(r.ok);
    ASSERT_EQ(r.resources.size(), 4u) << "three claimers, a disabled missing plugin adds nothing";
    // Each later claimer is set against the first only, with one item from either side: b with a,
    // then c with a, but not b with c. Two claimers times two items make four.
    const std::pair<std::string, std::string> expected[] = {
        {"b", "a"}, {"a", "b"}, {"c", "a"}, {"a", "c"}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(r.resources[i].package_id, expected[i].first) << i;
        EXPECT_EQ(r.resources[i].resource_id, expected[i].second) << i;
        EXPECT_EQ(r.resources[i].label, "plugin:test.p");
    }
    // The first claimer keeps the binding even though the resolution as a whole is not ok.
    ASSERT_EQ(r.bindings.size(), 1u);
    EXPECT_EQ(r.bindings[0].package_id, "a");
    std::string error;
    EXPECT_FALSE(mods_activate_for_rom("", &error));
    EXPECT_EQ(error, "Resolve the highlighted mod conflicts before Play.");
    // A refused activation must not write the choices to disk.
    EXPECT_FALSE(std::filesystem::exists(root_ / "state.toml"));
}

TEST_F(Catalog, ActivationRecordsOptionsCheatsAndRunsTheBoundPlugin) {
    ASSERT_EQ(mods_register_trusted_plugin("test.p", apply_p), 1);
    install_on_disk("demo", "1.0",
                    feature_text("on", false,
                                 "[[plugin]]\nfeature = \"on\"\nid = \"test.p\"\n"
                                 "[[option]]\nfeature = \"on\"\nid = \"size\"\nlabel = \"Size\"\n"
                                 "type = \"integer\"\nmax = 4\ndefault = 2\n"
                                 "[[cheat]]\nfeature = \"on\"\nformat = \"codebreaker\"\n"
                                 "codes = [\"82000000 1234\"]\n") +
                        feature_text("off", false,
                                     "[[option]]\nfeature = \"off\"\nid = \"x\"\nlabel = \"X\"\n"));
    install_on_disk("elsewhere", "1.0", "");  // no feature: refused
    std::string error;
    EXPECT_FALSE(open(&error));
    std::filesystem::remove_all(root_ / "packages" / "elsewhere");
    ASSERT_TRUE(open(&error)) << error;
    ModsState& s = mods_state();
    // The feature is off by default, so it is switched on here as an explicit choice before
    // activation.
    s.states["demo"].features["on"].enabled = true;
    s.states["demo"].features["on"].explicit_choice = true;
    g_applied = 0;
    // With an empty path no cartridge is compared; a real file that does not match is refused
    // further down.
    ASSERT_TRUE(mods_activate_for_rom("", &error)) << error;
    EXPECT_TRUE(std::filesystem::is_regular_file(root_ / "state.toml"));
    // No value was chosen, so the manifest's default is returned as text. An option of a feature
    // that is off gives null instead.
    EXPECT_STREQ(mods_option_value("demo", "on", "size"), "2");
    EXPECT_EQ(mods_option_value("demo", "off", "x"), nullptr);
    EXPECT_EQ(mods_active_cheat_names(), std::vector<std::string>{"demo/on"});
    mods_reset_runtime();
    // Activation binds the plugin and the reset runs it: the count is 1 here and 2 after the
    // second reset.
    EXPECT_EQ(g_applied, 1);
    // Only a plugin bound at activation installs a descriptor; a reset removes it.
    static const uint16_t surface[240 * 160] = {};
    EXPECT_EQ(mods_set_affine_surface("other.plugin", surface), 0);
    EXPECT_EQ(mods_set_affine_surface("test.p", nullptr), 0);
    ASSERT_EQ(mods_set_affine_surface("test.p", surface), 1);
    EXPECT_EQ(gba::hle_affine_surface(), surface);
    gba::HleAffineView view{};
    EXPECT_EQ(mods_set_affine_view("test.p", &view), 0) << "version 0 is refused";
    mods_reset_runtime();
    EXPECT_EQ(gba::hle_affine_surface(), nullptr);
    EXPECT_EQ(g_applied, 2);
    // The cartridge is compared with the target.
    const std::filesystem::path rom = root_.parent_path() / "rom.gba";
    write(rom, "not the cartridge");
    EXPECT_FALSE(mods_activate_for_rom(rom.string(), &error));
    EXPECT_EQ(error, "The selected ROM does not match this mod catalog target.");
    // The refusal also drops the cheat that the earlier activation had loaded.
    EXPECT_EQ(mods_active_cheat_count(), 0u);
}

// Start-up hands activation the digest it already holds; that must answer
// exactly as the check that reads and hashes the cartridge file: refuse a
// catalog bound to another image before anything is activated, load the
// right one with its cheat.
TEST_F(Catalog, ActivationByDigestAnswersAsActivationByPath) {
    // The catalog is bound to the digest of these bytes, so a file with the same content matches
    // it.
    const std::string bound_image = "the cartridge the mods are for";
    const std::string bound_sha1 = sha1_hex(
        sha1_digest(reinterpret_cast<const uint8_t*>(bound_image.data()), bound_image.size()));
    write(root_ / "packages" / "demo" / "1.0" / "manifest.toml",
          manifest_text("demo", "1.0",
                        feature_text("on", false,
                                     "[[cheat]]\nfeature = \"on\"\nformat = \"codebreaker\"\n"
                                     "codes = [\"82000000 1234\"]\n"),
                        bound_sha1));
    constexpr const char* kRefused = "The selected ROM does not match this mod catalog target.";
    struct Case {
        const char* name;
        std::string image;  // the cartridge file's bytes
        bool loads;
    };
    const Case cases[] = {
        {"the bound image", bound_image, true},
        {"another image", "another cartridge entirely", false},
        {"the bound image one byte longer", bound_image + "!", false},
    };
    const std::filesystem::path rom = root_.parent_path() / "rom.gba";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write(rom, c.image);
        const std::string sha1 =
            sha1_hex(sha1_digest(reinterpret_cast<const uint8_t*>(c.image.data()), c.image.size()));
        // Runs each image through both routes with identical expectations, so a difference between
        // them fails.
        for (const bool by_digest : {false, true}) {
            SCOPED_TRACE(by_digest ? "by digest" : "by path");
            // Removed each time so that the file's presence at the end of the pass shows this
            // activation wrote it.
            std::filesystem::remove(root_ / "state.toml");
            std::string error;
            ASSERT_TRUE(mods_open_catalog(root_, kGameId, bound_sha1, &error)) << error;
            mods_state().states["demo"].features["on"].enabled = true;
            mods_state().states["demo"].features["on"].explicit_choice = true;
            // Planted so that an activation that left the cheat list alone would be noticed: a
            // refusal must empty the list, and a success must replace it.
            mods_state().active_cheats.push_back({"stale", "cheat", {}});
            const bool ok = by_digest ? mods_activate_for_rom_sha1(sha1, &error)
                                      : mods_activate_for_rom(rom.string(), &error);
            EXPECT_EQ(ok, c.loads);
            EXPECT_EQ(error, c.loads ? "" : kRefused);
            EXPECT_EQ(mods_state().last_error, c.loads ? "" : kRefused);
            EXPECT_EQ(mods_active_cheat_names(),
                      c.loads ? std::vector<std::string>{"demo/on"} : std::vector<std::string>{});
            EXPECT_EQ(std::filesystem::exists(root_ / "state.toml"), c.loads);
        }
    }
    // A digest in another form than 40 lowercase digits is not the cartridge's.
    std::string upper = bound_sha1;
    // toupper is undefined for negative values, which a plain char can hold, hence the cast to
    // unsigned char.
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // The upper-case text stands for the same digest but is still refused. The empty string is
    // refused as well, unlike an empty path given to mods_activate_for_rom.
    for (const std::string& digest : {upper, std::string()}) {
        std::string error;
        ASSERT_TRUE(mods_open_catalog(root_, kGameId, bound_sha1, &error)) << error;
        EXPECT_FALSE(mods_activate_for_rom_sha1(digest, &error)) << digest;
        EXPECT_EQ(error, kRefused);
    }
    // A closed catalog activates nothing and refuses nothing.
    mods_state().open = false;
    std::string error;
    // The same empty digest was refused a moment ago, while the catalog was open.
    EXPECT_TRUE(mods_activate_for_rom_sha1("", &error));
}

TEST_F(Catalog, RuntimeValueBounds) {
    // Accepted widths are 0 and 240 to 65535; the values just outside that range, 239 and 65536,
    // are refused.
    EXPECT_EQ(mods_set_view_width(0), 1);
    EXPECT_EQ(mods_set_view_width(240), 1);
    EXPECT_EQ(mods_set_view_width(65535), 1);
    EXPECT_EQ(mods_set_view_width(239), 0);
    EXPECT_EQ(mods_set_view_width(65536), 0);
    // The refused calls left the last accepted width in place.
    EXPECT_EQ(mods_view_width(), 65535u);
    EXPECT_EQ(mods_set_internal_resolution(16), 1);
    EXPECT_EQ(mods_set_internal_resolution(17), 0);
    EXPECT_EQ(mods_set_replay_capture(2), 0);
    // The refused value 2 was not stored, so the setting still reads -1.
    EXPECT_EQ(mods_replay_capture(), -1);
}

}  // namespace
}  // namespace gbaostrel
