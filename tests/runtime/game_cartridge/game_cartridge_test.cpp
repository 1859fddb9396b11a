// The game binding's hooks on a translated program: our game-hooks
// cartridge (testroms/game_hooks) run by a build of the program linked with
// its translation. The cartridge records, in IWRAM at 0x03006F00, the pc
// each of its four IWRAM routine copies answers and the r0 its value-hook
// site leaves; the program's IWRAM dump at exit carries the record out.
// Its race screen, widened to 284 columns, is compared with reference
// pictures.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "digest/digest.h"
#include "pictures.h"
#include "program_runner.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kRecord = 0x6F00;  // IWRAM offset of the cartridge's record
constexpr uint32_t kMagic = 0x4F4C5654;

std::string sha1_of(const std::string& path) {
    const std::string bytes = read_text_file(path);
    return sha1_hex(sha1_digest(bytes.data(), bytes.size()));
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class GameCartridge : public testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(GAME_HOOKS_ROM) || !fs::exists(GAME_HOOKS_BIOS))
            GTEST_SKIP() << "no game-hooks cartridge";
        rom_sha1_ = sha1_of(GAME_HOOKS_ROM);
        // The program's folder holds its mods root: a link to the program
        // in the test's own folder.
        fs::create_symlink(GAME_HOOKS_PROGRAM, dir_.file("gbaostrel"));
        dir_.write("game.toml", "[bios]\npath = \"" + std::string(GAME_HOOKS_BIOS) +
                                    "\"\nsha1 = \"" + sha1_of(GAME_HOOKS_BIOS) +
                                    "\"\n\n[rom]\npath = \"" + GAME_HOOKS_ROM + "\"\nsha1 = \"" +
                                    rom_sha1_ + "\"\n");
    }

    // A package for this cartridge whose one feature, on by default, claims
    // the 60 fps plugin.
    void install_track_60fps() {
        dir_.write("mods/packages/tvlo.track/1.0/manifest.toml",
                   "format_version = 1\nid = \"tvlo.track\"\nversion = \"1.0\"\n"
                   "name = \"60 fps\"\n[[target]]\ngame_id = \"tarvolo-us\"\nrom_sha1 = \"" +
                       rom_sha1_ +
                       "\"\n[[feature]]\nid = \"track\"\nname = \"Track at 60 fps\"\n"
                       "default_enabled = true\n[[plugin]]\nfeature = \"track\"\n"
                       "id = \"tarvolo.track-60fps\"\n");
    }

    ProgramOutcome run(std::vector<std::string> args, std::vector<std::string> env) {
        args.insert(args.end(),
                    {"--no-window", "--save", dir_.file("hooks.sav"), dir_.file("game.toml")});
        env.push_back("GBAOSTREL_BIOS_HLE=1");
        return run_program(dir_.file("gbaostrel"), args, env, dir_.path());
    }

    // The words of the cartridge's record in the IWRAM dump at `name`.
    std::vector<uint32_t> record(const std::string& name) {
        const std::vector<uint8_t> iwram = dir_.read_bytes(name);
        std::vector<uint32_t> words(9, 0);
        if (iwram.size() != 32768) return words;
        std::memcpy(words.data(), iwram.data() + kRecord, 4 * words.size());
        return words;
    }

    cartridge_test::Picture picture(const std::string& path) {
        cartridge_test::Picture p;
        std::string error;
        EXPECT_TRUE(cartridge_test::read_picture(path, &p, &error)) << error;
        return p;
    }

    TempDir dir_;
    std::string rom_sha1_;
};

// The copies at 0x03007000.. run as the translations of the cartridge
// routines they copy, which answer their cartridge pcs; interpreted, each
// copy answers its own IWRAM pc, and so does a copy changed after the
// first calls. The site answers 1 unless the 60 fps plugin is on, which
// gives it r1.
TEST_F(GameCartridge, IwramCopiesRunAsTranslationsAndThePluginAnswersR1) {
    struct Case {
        const char* name;
        bool interpret;
        bool plugin;
        uint32_t pcs[4];
        uint32_t r0;
    };
    const Case cases[] = {
        {"translated", false, false, {0x08061740, 0x080616A0, 0x08061AA8, 0x080615D8}, 1},
        {"translated-60fps", false, true, {0x08061740, 0x080616A0, 0x08061AA8, 0x080615D8}, 0x5A},
        {"interpreted", true, false, {0x03007004, 0x03007104, 0x03007184, 0x030071C4}, 1},
        {"interpreted-60fps", true, true, {0x03007004, 0x03007104, 0x03007184, 0x030071C4}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir_.file("mods"));
        if (c.plugin) install_track_60fps();
        const std::string dump = std::string(c.name) + ".iwram";
        std::vector<std::string> env = {"GBAOSTREL_IWRAM_DUMP=" + dir_.file(dump)};
        if (c.interpret) env.push_back("GBAOSTREL_FORCE_INTERP=1");
        const ProgramOutcome o = run({"--frames", "3"}, env);
        ASSERT_EQ(o.status, 0) << o.err;
        EXPECT_TRUE(contains(
            o.err, c.interpret ? "cpu_backend=interpreter" : "cpu_backend=static-recompiled\n"))
            << o.err;
        const std::vector<uint32_t> r = record(dump);
        ASSERT_EQ(r[0], kMagic);
        EXPECT_EQ(r[6], 1u);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(r[1 + i], c.pcs[i]) << "routine " << i;
        EXPECT_EQ(r[5], c.r0);
        EXPECT_EQ(r[7], 0x8000u);      // the sine table's quarter turn
        EXPECT_EQ(r[8], 0x03007104u);  // a copy with one changed halfword is not taken
    }
}

// The widened race screen: the HUD moved to the edges, background 0 clear
// in the margins, backgrounds 1 and 2 wrapping into them, the racers only
// the margin sprites show (the nearer one in front); with window 0 on the
// screen is not the race and is pillarboxed; a view wide enough shows the
// OAM racer stored as -212 at 300; the race screen's mode-0 form wraps its
// three text backgrounds into the margins. Each picture equals its reference, and
// the pixels that say so are checked on their own too. The game's view lies
// with its mods unless the run names a view mode the game offers: the fixed
// width of "--no-resize-view" (as the launcher's 16:9 mode asks).
TEST_F(GameCartridge, WidenedRaceScreenEqualsItsReferences) {
    struct Case {
        const char* name;
        const char* width;
        const char* frames;
        bool interpret;  // forced interpretation must agree with the translation
    };
    const Case cases[] = {
        {"race_284", "284", "10", false},    {"window_284", "284", "30", false},
        {"race_400", "400", "10", false},    {"race_text_284", "284", "70", false},
        {"race_284", "284", "10", true},     {"window_284", "284", "30", true},
        {"race_text_284", "284", "70", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.interpret ? " interpreted" : " translated"));
        const std::string png =
            dir_.file(std::string(c.name) + (c.interpret ? "_interpreted" : "") + ".png");
        std::vector<std::string> env;
        if (c.interpret) env.push_back("GBAOSTREL_FORCE_INTERP=1");
        const ProgramOutcome o = run(
            {"--no-resize-view", "--view-width", c.width, "--frames", c.frames, "--dump-png", png},
            env);
        ASSERT_EQ(o.status, 0) << o.err;
        const cartridge_test::Picture got = picture(png);
        const cartridge_test::Picture want =
            picture(std::string(GAME_HOOKS_REFERENCE_DIR) + "/" + c.name + ".png");
        EXPECT_EQ(cartridge_test::picture_difference(want, got), "");
    }

    // Race at 284: x_rel -22..261 are columns 0..283.
    const cartridge_test::Picture race = picture(dir_.file("race_284.png"));
    ASSERT_EQ(race.width, 284u);
    auto rgb = [&](const cartridge_test::Picture& p, int column, int line) {
        const uint8_t* q = &p.rgb[(static_cast<size_t>(line) * p.width + column) * 3];
        return uint32_t{q[0]} << 16 | uint32_t{q[1]} << 8 | q[2];
    };
    // The HUD's left tiles (native x 32..55) stay at columns 32..55, its
    // right ones (native x 144..167) go to 188..211: 22 columns towards
    // each edge; the left margin holds no HUD.
    const uint32_t white = rgb(race, 32, 2);
    EXPECT_EQ(white, 0xFFFFFFu);
    EXPECT_EQ(rgb(race, 55, 2), white);
    EXPECT_NE(rgb(race, 60, 2), white);
    EXPECT_EQ(rgb(race, 188, 2), rgb(race, 211, 2));
    EXPECT_NE(rgb(race, 188, 2), rgb(race, 187, 2));
    EXPECT_NE(rgb(race, 0, 2), white);
    // Background 1's stripes continue into both margins (8-pixel cells).
    EXPECT_NE(rgb(race, 0, 40), rgb(race, 8, 40));
    EXPECT_EQ(rgb(race, 0, 40), rgb(race, 32, 40));
    EXPECT_EQ(rgb(race, 283, 40), rgb(race, 283 - 32, 40));
    // Racers at line 80: green at x_rel -16..-9, red (nearer) over blue at
    // 250..257, blue at 258..261.
    EXPECT_EQ(rgb(race, 6, 82), rgb(race, 13, 82));
    EXPECT_NE(rgb(race, 6, 82), rgb(race, 5, 82));
    EXPECT_NE(rgb(race, 272, 82), rgb(race, 281, 82));
    EXPECT_EQ(rgb(race, 279, 82), rgb(race, 272, 82));
    EXPECT_EQ(rgb(race, 280, 82), rgb(race, 283, 82));

    // The mode-0 race screen: background 2's 512-pixel map wraps into the
    // left margin (map x 490.. in column 0; a new stripe at map x 504).
    const cartridge_test::Picture text = picture(dir_.file("race_text_284.png"));
    ASSERT_EQ(text.width, 284u);
    EXPECT_EQ(rgb(text, 0, 90), rgb(text, 22, 90));
    EXPECT_EQ(rgb(text, 13, 90), rgb(text, 0, 90));
    EXPECT_NE(rgb(text, 14, 90), rgb(text, 13, 90));

    // Window on: both margins black, the native picture between them.
    const cartridge_test::Picture window = picture(dir_.file("window_284.png"));
    ASSERT_EQ(window.width, 284u);
    for (int line = 0; line < 160; line += 8)
        for (int column : {0, 21, 262, 283}) EXPECT_EQ(rgb(window, column, line), 0u) << column;
    EXPECT_NE(rgb(window, 22, 80), 0u);

    // At 400 (x_rel -80..319): the OAM racer at 300..307, line 80.
    const cartridge_test::Picture wide = picture(dir_.file("race_400.png"));
    ASSERT_EQ(wide.width, 400u);
    EXPECT_EQ(rgb(wide, 380, 82), rgb(wide, 387, 82));
    EXPECT_NE(rgb(wide, 380, 82), rgb(wide, 388, 82));
}

}  // namespace
