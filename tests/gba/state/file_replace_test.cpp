#include "gba/state/file_replace.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace {

class FileReplace : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/gba_state_test_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        final_ = (dir_ / "game.sav").string();
        temp_ = final_ + ".tmp";
        backup_ = final_ + ".bak";
    }
    void TearDown() override { fs::remove_all(dir_); }

    static void write_text(const std::string& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    }
    static std::string read_text(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    fs::path dir_;
    std::string final_, temp_, backup_;
};

TEST_F(FileReplace, DirectRenameLeavesAnOldBackupAlone) {
    write_text(final_, "old");
    write_text(temp_, "new");
    write_text(backup_, "stale");
    std::string error = "untouched";
    EXPECT_TRUE(replace_file_with_backup(temp_, final_, &error));
    EXPECT_EQ(read_text(final_), "new");
    EXPECT_FALSE(fs::exists(temp_));
    EXPECT_EQ(read_text(backup_), "stale");
    EXPECT_EQ(error, "untouched");
}

TEST_F(FileReplace, FallbackMovesThePreviousEntryAsideAndRemovesTheBackup) {
    // A directory in the final place makes the direct rename fail.
    fs::create_directory(final_);
    write_text(temp_, "new");
    EXPECT_TRUE(replace_file_with_backup(temp_, final_, nullptr));
    EXPECT_EQ(read_text(final_), "new");
    EXPECT_FALSE(fs::exists(backup_));
}

TEST_F(FileReplace, MissingTemporaryWithNoPreviousFileNamesNoPreviousCopy) {
    std::string error;
    EXPECT_FALSE(replace_file_with_backup(temp_, final_, &error));
    EXPECT_EQ(error, "cannot replace " + final_ +
                         " (No such file or directory); new data kept in " + temp_);
    EXPECT_FALSE(fs::exists(final_));
}

TEST_F(FileReplace, PreviousCopyThatCannotMoveAsideStaysWithTheFirstReason) {
    write_text(final_, "old");
    // A non-empty directory under the backup name cannot be deleted or replaced.
    fs::create_directory(backup_);
    write_text(backup_ + "/keep", "x");
    std::string error;
    EXPECT_FALSE(replace_file_with_backup(temp_, final_, &error));
    EXPECT_EQ(error, "cannot replace " + final_ +
                         " (No such file or directory); new data kept in " + temp_);
    EXPECT_EQ(read_text(final_), "old");
}

TEST_F(FileReplace, SyncedWriteThenReplace) {
    write_text(final_, "old");
    const std::string bytes = "fresh bytes";
    std::string error;
    ASSERT_TRUE(write_file_synced(temp_, bytes.data(), bytes.size(), &error)) << error;
    ASSERT_TRUE(replace_file_with_backup(temp_, final_, &error)) << error;
    EXPECT_EQ(read_text(final_), bytes);
}

TEST_F(FileReplace, SyncedWriteReplacesAStaleTemporaryButNotThroughALink) {
    write_text(temp_, "stale and longer than the new content");
    std::string error;
    ASSERT_TRUE(write_file_synced(temp_, "ab", 2, &error)) << error;
    EXPECT_EQ(read_text(temp_), "ab");

    const std::string victim = (dir_ / "victim").string();
    write_text(victim, "keep");
    fs::remove(temp_);
    fs::create_symlink(victim, temp_);
    ASSERT_TRUE(write_file_synced(temp_, "zz", 2, &error)) << error;
    EXPECT_EQ(read_text(victim), "keep");
    EXPECT_FALSE(fs::is_symlink(temp_));
}

TEST_F(FileReplace, SyncedWriteIntoAMissingDirectoryFails) {
    const std::string path = (dir_ / "absent" / "x.tmp").string();
    std::string error;
    EXPECT_FALSE(write_file_synced(path, "a", 1, &error));
    EXPECT_NE(error.find("cannot create " + path), std::string::npos);
}

}  // namespace
