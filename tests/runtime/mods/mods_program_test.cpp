// The program with a mods root beside it, on a tiny cartridge of ours that
// copies the EWRAM halfword at 0x02000000 into the backdrop colour forever:
// a mod cheat that writes that halfword shows in every frame.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "digest/digest.h"
#include "program_runner.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> backdrop_cartridge() {
    std::vector<uint8_t> rom(0x100, 0);
    auto word = [&rom](size_t at, uint32_t v) {
        // Stores the low byte first, as the ARM7 reads it: 0xEA00002E becomes 2E 00 00 EA.
        for (int i = 0; i < 4; ++i) rom[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    // An ARM branch counts words from its own address plus 8: 0x08000000 + 8 + 0x2E * 4 =
    // 0x080000C0, just past the header.
    word(0, 0xEA00002E);  // b 0x080000C0
    const char title[] = "MODSTEST";
    // Copies eight letters without the terminating zero; the rest of the 12-byte title field stays
    // zero from the initial fill.
    std::copy(title, title + 8, rom.begin() + 0xA0);
    std::copy("TEST", "TEST" + 4, rom.begin() + 0xAC);
    rom[0xB2] = 0x96;
    uint8_t sum = 0;
    // The header checksum covers 0xA0 to 0xBC, so the title, the game code and the fixed 0x96 must
    // be in place before this loop.
    for (size_t i = 0xA0; i < 0xBD; ++i) sum = static_cast<uint8_t>(sum + rom[i]);
    rom[0xBD] = static_cast<uint8_t>(-(0x19 + sum));
    word(0xC0, 0xE3A00402);  // mov r0, #0x02000000
    word(0xC4, 0xE3A02405);  // mov r2, #0x05000000
    word(0xC8, 0xE1D010B0);  // loop: ldrh r1, [r0]
    word(0xCC, 0xE1C210B0);  // strh r1, [r2]   (palette entry 0: the backdrop)
    // Goes back to the load at 0xC8, since 0xD0 + 8 - 4 * 4 = 0xC8. The two addresses are set up
    // once, while the halfword is read afresh on each pass, so a later write to it still reaches
    // the screen.
    word(0xD0, 0xEAFFFFFC);  // b loop
    return rom;
}

std::string sha1_of(const std::vector<uint8_t>& bytes) {
    return sha1_hex(sha1_digest(bytes.data(), bytes.size()));
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class ModsProgram : public testing::Test {
protected:
    void SetUp() override {
        exe_ = dir_.file("gbaostrel");
        place_program(GBAOSTREL_UNTRANSLATED_PROGRAM, exe_);
        const std::vector<uint8_t> rom = backdrop_cartridge();
        const std::vector<uint8_t> bios(16384, 0);
        // This digest links the cartridge, game.toml and the manifest that install_feature writes.
        // A test that changes it has to do so before installing and must rewrite game.toml itself.
        rom_sha1_ = sha1_of(rom);
        dir_.write_bytes("game.gba", rom);
        dir_.write_bytes("bios.bin", bios);
        dir_.write("game.toml", "[bios]\npath = \"bios.bin\"\nsha1 = \"" + sha1_of(bios) +
                                    "\"\nskip_intro = true\n[rom]\npath = \"game.gba\"\nsha1 = \"" +
                                    rom_sha1_ + "\"\n");
    }

    // Installs package "demo" with one feature and enables it in state.toml.
    void install_feature(const std::string& feature_body) {
        dir_.write("mods/packages/demo/1.0/manifest.toml",
                   "format_version = 1\nid = \"demo\"\nversion = \"1.0\"\nname = \"Demo\"\n"
                   "[[target]]\ngame_id = \"tarvolo-us\"\nrom_sha1 = \"" +
                       rom_sha1_ + "\"\n[[feature]]\nid = \"red\"\nname = \"Red\"\n" +
                       feature_body);
        // The manifest gives no default_enabled, so it is this file that switches the feature on.
        dir_.write("mods/state.toml",
                   "format_version = 1\n[[feature]]\npackage_id = \"demo\"\nid = \"red\"\n"
                   "enabled = true\n");
    }

    ProgramOutcome run() const {
        // Does not create or empty the dump directory; the tests that read frames do that first.
        // Four of the six frames are dumped.
        return run_program(exe_, {"--frames", "6"},
                           {"GBAOSTREL_FRAMEDUMP_DIR=" + dir_.file("dumps"),
                            "GBAOSTREL_FRAMEDUMP_START=1", "GBAOSTREL_FRAMEDUMP_COUNT=4"},
                           dir_.path());
    }

    // The first pixel of every dumped frame (stored-deflate PNGs, filter 0).
    std::vector<std::vector<uint8_t>> first_pixels() const {
        std::vector<fs::path> files;
        for (const auto& e : fs::directory_iterator(dir_.file("dumps"))) files.push_back(e.path());
        // Directory iteration has no defined order, so sorting by name makes the result
        // repeatable.
        std::sort(files.begin(), files.end());
        std::vector<std::vector<uint8_t>> pixels;
        for (const fs::path& f : files) {
            const std::string png = read_text_file(f.string());
            // Signature 8, whole IHDR chunk 25, IDAT length and type 8, zlib header 2,
            // stored-block header 5 and the row's filter byte 1, which puts the first pixel at
            // byte 49. This holds only while IDAT follows IHDR directly and the data is stored
            // uncompressed.
            constexpr size_t kFirstPixel = 8 + 25 + 8 + 2 + 5 + 1;
            pixels.emplace_back(png.begin() + kFirstPixel, png.begin() + kFirstPixel + 3);
        }
        return pixels;
    }

    TempDir dir_;
    std::string exe_;
    std::string rom_sha1_;
};

TEST_F(ModsProgram, ACheatFeatureWritesEveryFrame) {
    // The code writes 0x001F to 0x02000000. In the GBA's 15-bit colour that is red at its full 31
    // with green and blue at zero, which is what the pixel checks below look for.
    install_feature(
        "[[cheat]]\nfeature = \"red\"\nformat = \"codebreaker\"\ncodes = [\"82000000 001F\"]\n");
    fs::create_directories(dir_.file("dumps"));
    const ProgramOutcome o = run();
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(contains(o.err, "[gbaostrel:runtime] mod cheats ENABLED count=1: demo/red\n"))
        << o.err;
    // Replay capture is on by default, and a run with mod cheats says why it
    // records nothing.
    EXPECT_TRUE(contains(
        o.err, "[gbaostrel:diagnostics] replay capture disabled while mod cheats are enabled\n"))
        << o.err;
    const auto pixels = first_pixels();
    // Fatal on purpose: with no frames the loop below would check nothing and pass.
    ASSERT_EQ(pixels.size(), 4u);
    for (const auto& p : pixels) {
        EXPECT_GT(p[0], 0x80);
        EXPECT_EQ(p[1], 0);
        EXPECT_EQ(p[2], 0);
    }
}

// The PNG width of the first dumped frame.
uint32_t dumped_width(const std::string& dir) {
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string png = read_text_file(e.path().string());
        uint32_t w = 0;
        // The width is big-endian at bytes 16 to 19, after the signature and the IHDR length and
        // type: 00 00 01 1C is 284. Without the cast a byte such as 0xF0 in 240 would be
        // sign-extended where char is signed, and spoil the upper bits.
        for (int i = 0; i < 4; ++i) w = (w << 8) | static_cast<uint8_t>(png[16 + i]);
        return w;
    }
    // An empty directory gives 0, which equals neither width expected below.
    return 0;
}

TEST_F(ModsProgram, TheGamesAdaptiveViewPluginWidensTheView) {
    const std::string package = "tarvolo.enhancement.adaptive-view";
    dir_.write("mods/packages/" + package + "/1.0/manifest.toml",
               "format_version = 1\nid = \"" + package +
                   "\"\nversion = \"1.0\"\nname = \"View\"\n"
                   "[[target]]\ngame_id = \"tarvolo-us\"\nrom_sha1 = \"" +
                   rom_sha1_ +
                   "\"\n[[feature]]\nid = \"adaptive-view\"\nname = \"View\"\n"
                   "default_enabled = true\n"
                   "[[option]]\nfeature = \"adaptive-view\"\nid = \"view\"\nlabel = \"View\"\n"
                   "type = \"choice\"\ndefault = \"16:9\"\n"
                   "[[option.choice]]\nvalue = \"16:9\"\nlabel = \"Wide\"\n"
                   "[[option.choice]]\nvalue = \"native\"\nlabel = \"Native\"\n"
                   "[[plugin]]\nfeature = \"adaptive-view\"\nid = \"tarvolo.adaptive-view\"\n");
    fs::create_directories(dir_.file("dumps"));
    ProgramOutcome o = run();
    ASSERT_EQ(o.status, 0) << o.err;
    // The screen's 160 lines at 16:9 give 284.4, cut to 284. No state file exists yet, so
    // default_enabled alone turns the plugin on.
    EXPECT_EQ(dumped_width(dir_.file("dumps")), 284u) << o.err;
    // dumped_width takes whichever frame it meets first, so one left from the wide run could hide
    // the result of the second.
    fs::remove_all(dir_.file("dumps"));
    fs::create_directories(dir_.file("dumps"));
    // The saved choice overrides default_enabled, and the frame returns to the native 240 pixels.
    dir_.write("mods/state.toml", "[[feature]]\npackage_id = \"" + package +
                                      "\"\nid = \"adaptive-view\"\nenabled = false\n");
    o = run();
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(dumped_width(dir_.file("dumps")), 240u) << o.err;
}

TEST_F(ModsProgram, WithoutTheCheatTheBackdropStaysBlack) {
    // The feature is enabled but has no cheat, so the log line must depend on cheats and not on
    // enabled features.
    install_feature("");
    fs::create_directories(dir_.file("dumps"));
    const ProgramOutcome o = run();
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_FALSE(contains(o.err, "mod cheats ENABLED")) << o.err;
    for (const auto& p : first_pixels()) EXPECT_EQ(p, (std::vector<uint8_t>{0, 0, 0}));
}

TEST_F(ModsProgram, AMissingPluginRefusesTheStart) {
    install_feature("[[plugin]]\nfeature = \"red\"\nid = \"nobody.provides-this\"\n");
    const ProgramOutcome o = run();
    EXPECT_EQ(o.status, 1);
    EXPECT_TRUE(contains(o.err,
                         "[gbaostrel:runtime] cannot launch with selected mods: Resolve the "
                         "highlighted mod conflicts before Play.\n"))
        << o.err;
    // Runs that do play print "final_pc=", so its absence shows the refusal came before the game
    // started.
    EXPECT_FALSE(contains(o.out, "final_pc=")) << "the game did not run";
}

// The catalog is bound to the digest the configuration names; start-up
// compares the cartridge it resolved with it, so a catalog bound to another
// image refuses the start and the bound one plays with its cheat.
TEST_F(ModsProgram, TheCatalogLoadsOnlyForTheImageItIsBoundTo) {
    struct Case {
        const char* name;
        bool bound_to_this_image;
    };
    // The matching case has to come first: the other one replaces rom_sha1_ and game.toml, and
    // nothing puts them back.
    for (const Case c : {Case{"bound to this image", true}, Case{"bound to another", false}}) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> other = backdrop_cartridge();
        // Changes the unused last byte at 0xFF, enough for a different digest. This image is never
        // written to disk; game.gba stays as SetUp made it.
        other.back() ^= 1;
        if (!c.bound_to_this_image) {
            // Configuration and manifest both name the other digest and so agree with each other,
            // which leaves the cartridge itself as the one thing that differs.
            rom_sha1_ = sha1_of(other);
            dir_.write("game.toml", "[bios]\npath = \"bios.bin\"\nsha1 = \"" +
                                        sha1_of(std::vector<uint8_t>(16384, 0)) +
                                        "\"\nskip_intro = true\n[rom]\npath = \"game.gba\"\n"
                                        "sha1 = \"" +
                                        rom_sha1_ + "\"\n");
        }
        install_feature(
            "[[cheat]]\nfeature = \"red\"\nformat = \"codebreaker\"\n"
            "codes = [\"82000000 001F\"]\n");
        fs::remove_all(dir_.file("dumps"));
        fs::create_directories(dir_.file("dumps"));
        const ProgramOutcome o = run();
        if (c.bound_to_this_image) {
            EXPECT_EQ(o.status, 0) << o.err;
            EXPECT_TRUE(contains(o.err, "mod cheats ENABLED count=1: demo/red\n")) << o.err;
            EXPECT_TRUE(contains(o.out, "final_pc=")) << o.out;
        } else {
            EXPECT_EQ(o.status, 1);
            EXPECT_TRUE(contains(o.err,
                                 "[gbaostrel:runtime] cannot launch with selected mods: The "
                                 "selected ROM does not match this mod catalog target.\n"))
                << o.err;
            EXPECT_FALSE(contains(o.out, "final_pc=")) << "the game did not run";
        }
    }
}

TEST_F(ModsProgram, AStateFileThatIsADirectoryLeavesTheGameWithoutMods) {
    // Opening a directory as a file fails even for root, whom file permissions would not stop.
    // Unlike a missing plugin, an unreadable state lets the game start.
    fs::create_directories(dir_.file("mods/state.toml"));
    const ProgramOutcome o = run();
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(contains(o.err, "[gbaostrel:runtime] mods unavailable: cannot read mod state\n"))
        << o.err;
    EXPECT_TRUE(contains(o.out, "final_pc=")) << o.out;
}

}  // namespace
