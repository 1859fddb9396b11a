#include "runtime/session/save_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "gba/state/file_replace.h"
#include "runtime/session/save_flush.h"
#include "temp_dir.h"

namespace {

RunConfig config_in(const TempDir& dir) {
    RunConfig config;
    config.rom_path = dir.file("game.gba");
    config.quiet = true;
    return config;
}

TEST(SaveFile, PathRuleAndBlankMemoryWithoutAFile) {
    TempDir dir;
    RunConfig config = config_in(dir);
    gba::GbaSaveMedia media;
    ASSERT_TRUE(load_save_file(media, {SaveType::Sram, 0, SaveConfigSource::GameConfig}, config));
    EXPECT_EQ(config.save_path, dir.file("game.sav"));
    EXPECT_EQ(media.sram_bytes().size(), 32768u);
    EXPECT_EQ(default_save_path_for("roms/noext"), "roms/noext.sav");
    EXPECT_EQ(default_save_path_for("a.b/game.gba"), "a.b/game.sav");
}

TEST(SaveFile, ShortFileLoadsIntoTheStartLongFileIsRefused) {
    TempDir dir;
    RunConfig config = config_in(dir);
    dir.write_bytes("game.sav", std::vector<uint8_t>(1000, 0x11));
    gba::GbaSaveMedia media;
    ASSERT_TRUE(load_save_file(media, {SaveType::Sram, 0, SaveConfigSource::GameConfig}, config));
    const auto bytes = media.sram_bytes();
    EXPECT_EQ(bytes[999], 0x11);
    EXPECT_EQ(bytes[1000], 0xFF);

    dir.write_bytes("game.sav", std::vector<uint8_t>(40000, 0x22));
    gba::GbaSaveMedia again;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(load_save_file(again, {SaveType::Sram, 0, SaveConfigSource::GameConfig}, config));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[gbaostrel:runtime] save file too large: " + dir.file("game.sav") +
                  " (40000 bytes, SRAM is 32768 bytes)\n");
}

TEST(SaveFile, PaddedSmallEepromSaveKeepsTheSmallPart) {
    TempDir dir;
    RunConfig config = config_in(dir);
    std::vector<uint8_t> file(8192, 0xFF);
    for (int i = 0; i < 512; ++i) file[i] = static_cast<uint8_t>(i);
    dir.write_bytes("game.sav", file);
    gba::GbaSaveMedia media;
    ASSERT_TRUE(
        load_save_file(media, {SaveType::Eeprom, 512, SaveConfigSource::GameConfig}, config));
    EXPECT_EQ(media.eeprom_size, 512u);
    EXPECT_EQ(media.eeprom_address_bits, 6u);
    const auto bytes = media.eeprom_bytes();
    ASSERT_EQ(bytes.size(), 512u);
    EXPECT_EQ(bytes[511], static_cast<uint8_t>(511));

    // The first write-back shrinks the file and keeps the long one aside.
    media.dirty = true;
    EXPECT_EQ(write_save_file({&media, &config, nullptr}), 1);
    EXPECT_EQ(dir.read_bytes("game.sav").size(), 512u);
    EXPECT_EQ(dir.read_bytes("game.sav.prev-size.bak"), file);
}

TEST(SaveFile, WriteOnlyWhenDirtyAndKeepTheFirstShrinkBackup) {
    TempDir dir;
    RunConfig config = config_in(dir);
    config.save_path = dir.file("saves/deep/game.sav");
    gba::GbaSaveMedia media;
    media.init_sram(65536);
    EXPECT_EQ(write_save_file({&media, &config, nullptr}), 0);  // not dirty
    media.dirty = true;
    EXPECT_EQ(write_save_file({&media, &config, nullptr}), 1);  // creates the directory
    EXPECT_FALSE(media.dirty);
    EXPECT_EQ(dir.read_bytes("saves/deep/game.sav").size(), 65536u);

    media.init_sram(32768);
    media.dirty = true;
    EXPECT_EQ(write_save_file({&media, &config, nullptr}), 1);
    EXPECT_EQ(dir.read_bytes("saves/deep/game.sav.prev-size.bak").size(), 65536u);
    // A second shrink leaves the first backup alone.
    dir.write_bytes("saves/deep/game.sav", std::vector<uint8_t>(40000, 1));
    media.dirty = true;
    EXPECT_EQ(write_save_file({&media, &config, nullptr}), 1);
    EXPECT_EQ(dir.read_bytes("saves/deep/game.sav.prev-size.bak").size(), 65536u);
    EXPECT_FALSE(std::filesystem::exists(dir.file("saves/deep/game.sav.tmp")));
}

// Only a regular file with exactly the bytes asked for holds them: any other
// content or size, no file, a directory or a link in its place does not.
TEST(SaveFile, FileHoldsBytesOnlyForTheSameBytesInARegularFile) {
    TempDir dir;
    const std::vector<uint8_t> bytes = {1, 2, 3, 4};
    dir.write_bytes("a.bin", bytes);
    struct Case {
        const char* what;
        std::vector<uint8_t> asked;
        const char* name;
        bool holds;
    };
    const Case cases[] = {
        {"the same bytes", bytes, "a.bin", true},
        {"one byte differs", {1, 2, 3, 5}, "a.bin", false},
        {"shorter", {1, 2, 3}, "a.bin", false},
        {"longer", {1, 2, 3, 4, 5}, "a.bin", false},
        {"no file", bytes, "none.bin", false},
        {"a directory", {}, "dir", false},
        {"a link to the same bytes", bytes, "link.bin", false},
    };
    std::filesystem::create_directory(dir.file("dir"));
    std::filesystem::create_symlink(dir.file("a.bin"), dir.file("link.bin"));
    for (const Case& c : cases) {
        EXPECT_EQ(file_holds_bytes(dir.file(c.name), c.asked.data(), c.asked.size()), c.holds)
            << c.what;
    }
}

TEST(SaveFile, ReadOnlyDirectoryKeepsTheMediaDirty) {
    if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only directories";
    TempDir dir;
    RunConfig config = config_in(dir);
    std::filesystem::create_directory(dir.file("ro"));
    config.save_path = dir.file("ro/game.sav");
    chmod(dir.file("ro").c_str(), 0555);
    gba::GbaSaveMedia media;
    media.init_sram(0);
    media.dirty = true;
    std::string error;
    testing::internal::CaptureStderr();
    EXPECT_EQ(write_save_file({&media, &config, &error}), 2);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(error, "could not open save file for write " +
                         temp_path_for(dir.file("ro/game.sav")) + ": Permission denied");
    EXPECT_NE(err.find(error), std::string::npos);
    EXPECT_TRUE(media.dirty);
    chmod(dir.file("ro").c_str(), 0755);
}

// Drives the flush policy with a script of per-frame game writes and returns
// the frames at which the file was written.
std::vector<uint64_t> flush_frames(const std::function<bool(uint64_t)>& game_writes,
                                   uint64_t frames) {
    gba::GbaSaveMedia media;
    media.init_sram(0);
    SaveFlushState state;
    std::vector<uint64_t> written;
    uint64_t frame = 0;
    SaveFlushContext context{&state, &media, [&] {
                                 written.push_back(frame);
                                 media.dirty = false;
                                 return 1;
                             }};
    for (frame = 0; frame < frames; ++frame) {
        if (game_writes(frame)) {
            media.dirty = true;
            ++media.write_count;
        }
        save_flush(context, frame);
    }
    return written;
}

TEST(SaveFlush, StableSixtyFramesOrDirtySixHundred) {
    struct Case {
        const char* what;
        std::function<bool(uint64_t)> writes;
        uint64_t frames;
        std::vector<uint64_t> expected;
    };
    const Case cases[] = {
        {"one write", [](uint64_t f) { return f == 10; }, 200, {70}},
        {"never", [](uint64_t) { return false; }, 2000, {}},
        {"every frame for a minute",
         [](uint64_t f) { return f >= 100 && f < 3600; },
         4000,
         {700, 1300, 1900, 2500, 3100, 3659}},
        {"bursts closer than a second",
         [](uint64_t f) { return f % 50 == 0 && f < 300; },
         600,
         {310}},
    };
    for (const Case& c : cases) EXPECT_EQ(flush_frames(c.writes, c.frames), c.expected) << c.what;
}

TEST(SaveFlush, FailedWriteRetriesAfterAnotherStableStretch) {
    gba::GbaSaveMedia media;
    media.init_sram(0);
    media.dirty = true;
    media.write_count = 1;
    SaveFlushState state;
    std::vector<uint64_t> attempts;
    uint64_t frame = 0;
    SaveFlushContext context{&state, &media, [&] {
                                 attempts.push_back(frame);
                                 return 2;  // stays dirty
                             }};
    for (frame = 0; frame < 130; ++frame) save_flush(context, frame);
    EXPECT_EQ(attempts, (std::vector<uint64_t>{60, 120}));
}

}  // namespace
