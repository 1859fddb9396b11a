/*
 * Runs the config loader on small files written into a temporary directory and compares the
 * resulting fields, error text and warnings. The cases separate values that are applied, values
 * that end the load with an error, and lines that only draw a warning while the rest still
 * applies. Region overlays chosen by the base file come next, and the last test drives the
 * separate reader that fetches one quoted path.
 */
#include "runtime/session/game_config.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "runtime/session/config_path_reader.h"
#include "temp_dir.h"

namespace {

struct Loaded {
    bool ok;
    std::string error;
    RunConfig config;
};

// Takes config by value, so a test can pass fields already set and see what the file does to them.
// The fields are returned even when ok is false.
Loaded load(const TempDir& dir, const std::string& text, RunConfig config = {}) {
    dir.write("game.toml", text);
    config.config_path = dir.file("game.toml");
    Loaded l{false, {}, config};
    l.ok = load_game_config(l.config, &l.error);
    return l;
}

TEST(GameConfig, KeysFillTheirFields) {
    TempDir dir;
    const Loaded l = load(
        dir,
        "ignored = 1\n"
        "[bios]\npath = \"bios/b.bin\"\nsha1 = \"ABC\"\ncrc32 = 0XFF\nhle = true\nskip_intro = 1\n"
        "[rom]\npath = \"/abs/./x/../game.gba\" # comment\nsha1 = TBD\ncrc32 = \"\"\n"
        "[save]\ntype = \"SRAM\"\nsize = 0x8000\n"
        "[video]\nview_width = 200\nwidescreen = 22\nresize_view = yes\naffine_filter = 1\n"
        "screen = \"a#b\"\n"
        "[audio]\nshadow = true\n"
        "[other]\nsha1 = x\n");
    ASSERT_TRUE(l.ok) << l.error;
    EXPECT_EQ(l.config.bios_path, dir.file("bios/b.bin"));
    EXPECT_EQ(l.config.bios_sha1, "abc");
    EXPECT_EQ(l.config.bios_crc32, 0xFFu);
    EXPECT_TRUE(l.config.bios_hle);
    EXPECT_EQ(l.config.bios_skip_intro, 1);
    // An absolute path is only normalized, so the . and x/.. drop out, while the relative BIOS
    // path above is joined to the config's directory.
    EXPECT_EQ(l.config.rom_path, "/abs/game.gba");
    EXPECT_EQ(l.config.rom_sha1, "");
    EXPECT_EQ(l.config.rom_crc32, 0u);
    EXPECT_TRUE(l.config.save_type_set);
    EXPECT_EQ(l.config.save_type, 1);
    EXPECT_EQ(l.config.save_size, 0x8000u);
    // 240 + 2 x 22 = 284: widescreen counts the columns added on each side, and here it replaces
    // the 200 set by view_width one line earlier.
    EXPECT_EQ(l.config.view_width, 284);
    EXPECT_FALSE(l.config.resize_view);
    EXPECT_TRUE(l.config.affine_filter);
    // A # inside quotes belongs to the value, unlike the one after the ROM path, which starts a
    // comment.
    EXPECT_EQ(l.config.screen, "a#b");
    EXPECT_TRUE(l.config.audio_shadow);
}

TEST(GameConfig, EmptyDigestClearsTheRunOptionsDigest) {
    TempDir dir;
    RunConfig start;
    start.rom_sha1 = "0123";
    EXPECT_EQ(load(dir, "[rom]\nsha1 = \"\"\n", start).config.rom_sha1, "");
}

TEST(GameConfig, RejectedValuesStopWithTheirMessage) {
    TempDir dir;
    const std::string path = dir.file("game.toml");
    // The sizes fail on a trailing letter and on a minus sign, the resolutions just outside 1 to
    // 16. The last checksum would fit 32 bits as decimal, but as hexadecimal its ten digits are
    // too many.
    const std::pair<const char*, std::string> cases[] = {
        {"[save]\ntype = sram128\n", "invalid [save].type value \"sram128\" in " + path +
                                         " (expected sram|eeprom|flash512|flash1m)"},
        {"[save]\nsize = 12k\n", "invalid [save].size value in " + path},
        {"[save]\nsize = -1\n", "invalid [save].size value in " + path},
        {"[video]\ninternal_resolution = 0\n",
         "video.internal_resolution must be from 1 through 16"},
        {"[video]\ninternal_resolution = 17\n",
         "video.internal_resolution must be from 1 through 16"},
        {"[video]\ninternal_resolution =\n", "video.internal_resolution must be from 1 through 16"},
        // A digest that does not parse would read as 0 and switch its check off.
        {"[rom]\ncrc32 = zz\n", "invalid [rom].crc32 value \"zz\" in " + path},
        {"[bios]\ncrc32 = \"0x\"\n", "invalid [bios].crc32 value \"0x\" in " + path},
        {"[rom]\ncrc32 = 1234567890\n", "invalid [rom].crc32 value \"1234567890\" in " + path},
    };
    for (const auto& [text, message] : cases) {
        const Loaded l = load(dir, text);
        EXPECT_FALSE(l.ok) << text;
        EXPECT_EQ(l.error, message);
    }
}

TEST(GameConfig, UnusableLinesWarnOnceEachAndTheRestApplies) {
    TempDir dir;
    const std::string path = dir.file("game.toml");
    testing::internal::CaptureStderr();
    const Loaded l = load(dir,
                          "early = 1\n"
                          "[bios]\n"
                          "hle = yes\n"
                          "colour = blue\n"
                          "just some words\n"
                          "[video]\n"
                          "view_width = wide\n"
                          "widescreen = 22\n"
                          "[mods]\n"
                          "anything = goes\n");
    // The captured text is fetched before the ASSERT, which could otherwise leave the test with
    // stderr still redirected.
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(l.ok) << l.error;
    const std::string p = "[gbaostrel:runtime] " + path + ":";
    // The whole text is compared, so the order, the line numbers counted from 1 and the absence of
    // further warnings all matter. The key under [mods] draws no warning.
    EXPECT_EQ(err, p + "1: key early outside a section (ignored)\n" + p +
                       "3: [bios].hle expects true or false, not \"yes\" (ignored)\n" + p +
                       "4: unknown key [bios].colour (ignored)\n" + p +
                       "5: not a section or a key = value line: just some words (ignored)\n" + p +
                       "7: [video].view_width expects a whole number, not \"wide\" (ignored)\n");
    EXPECT_FALSE(l.config.bios_hle);
    EXPECT_EQ(l.config.view_width, 284);
}

TEST(GameConfig, MissingFileIsNoErrorButADirectoryIs) {
    TempDir dir;
    RunConfig config;
    config.config_path = dir.file("nothing.toml");
    std::string error;
    EXPECT_TRUE(load_game_config(config, &error));
    // A directory exists under this name but cannot be read as a config, which sets it apart from
    // the missing file accepted above.
    std::filesystem::create_directory(dir.file("dir.toml"));
    config.config_path = dir.file("dir.toml");
    EXPECT_FALSE(load_game_config(config, &error));
    EXPECT_EQ(error, "could not open config " + dir.file("dir.toml"));
}

TEST(GameConfig, RegionOverlaysAreReadInOrderWithTheirOwnDirectory) {
    TempDir dir;
    dir.write("config/USA.toml", "[rom]\nsha1 = one\n[game]\ndefault_region = EUR\n");
    dir.write("config/my_game_USA.toml", "[rom]\nsha1 = two\n");
    dir.write("config/mygame_USA.toml", "[rom]\npath = \"roms/g.gba\"\n");
    dir.write("config/EUR.toml", "[rom]\nsha1 = never\n");
    const Loaded l =
        load(dir, "[game]\nshort_name = my_game\ndefault_region = USA\n[rom]\nsha1 = base\n");
    ASSERT_TRUE(l.ok) << l.error;
    // The digest goes from base to one to two, so the file with the full short name is read after
    // the plain region file. The EUR set inside an overlay starts no further round, or the digest
    // would end as never.
    EXPECT_EQ(l.config.rom_sha1, "two");
    // This path comes from the file whose name drops the underscore of short_name, and it is
    // resolved against config/, where that file lies.
    EXPECT_EQ(l.config.rom_path, dir.file("config/roms/g.gba"));
}

TEST(ConfigPathReader, QuotedPathsOfOneSection) {
    TempDir dir;
    dir.write("a.toml",
              "[bios]\npath = \"b.bin\"\n[ rom ]\npath = \"no.gba\"\n[rom]\n"
              "path = unquoted.gba\npath = \"roms/game.gba\"\r\n");
    // Neither the path under the spaced [ rom ] header nor the unquoted value is returned, and the
    // carriage return stays out of the result. weakly_canonical accepts that roms/game.gba does
    // not exist.
    EXPECT_EQ(read_config_path(dir.file("a.toml"), "rom", "path"),
              std::filesystem::weakly_canonical(dir.file("roms/game.gba")).string());
    dir.write("b.toml", "[rom]\npath = \"/abs/../game.gba\"\n[bios]\npath = \"\"\n");
    // Unlike load_game_config, this reader hands back an absolute path as written, with its ..
    // intact.
    EXPECT_EQ(read_config_path(dir.file("b.toml"), "rom", "path"), "/abs/../game.gba");
    EXPECT_EQ(read_config_path(dir.file("b.toml"), "bios", "path"), "");
    EXPECT_EQ(read_config_path(dir.file("none.toml"), "rom", "path"), "");
}

}  // namespace
