// Savestate files: atomic write, whole-file read and their failure messages.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "gba/state/file_replace.h"
#include "savestate_machine.h"

namespace savestate_test {
namespace {

namespace fs = std::filesystem;

// Gives each test a directory of its own, named by process id and test name so that concurrent
// runs do not share files, and a machine one frame past boot.
class SavestateFile : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("gbaostrel_savestate_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A leftover directory of the same name would bring old files into the tests that check
        // what exists, so it goes first.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        m.run_frames(1);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::vector<uint8_t> file_bytes(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    fs::path dir_;
    Machine m;
};

TEST_F(SavestateFile, WritesTheContainerAndLoadsItBack) {
    const std::string path = (dir_ / "slot1.gbas").string();
    // The target already exists, so the write has to replace it, not merely create it.
    std::ofstream(path) << "previous";
    std::string error;
    ASSERT_TRUE(write_snapshot_file(path.c_str(), m.context(), &error)) << error;
    // The machine has not run since the write, so a second save must equal the file byte for byte.
    const std::vector<uint8_t> saved = m.save();
    EXPECT_EQ(saved, file_bytes(path));
    EXPECT_FALSE(fs::exists(path + ".tmp"));
    EXPECT_FALSE(fs::exists(path + ".bak"));

    // Moves the machine off the saved state; otherwise the last comparison would pass even if the
    // load did nothing.
    m.run_frames(1);
    ASSERT_TRUE(read_snapshot_file(path.c_str(), m.context(), &error)) << error;
    EXPECT_EQ(saved, m.save());
}

TEST_F(SavestateFile, StaleTemporaryOrLinkIsNotWrittenThrough) {
    const std::string path = (dir_ / "slot2.gbas").string();
    const fs::path victim = dir_ / "victim";
    std::ofstream(victim) << "keep";
    // The link occupies the temporary name, so opening it for writing as it stands would overwrite
    // the victim's four bytes.
    fs::create_symlink(victim, path + ".tmp");
    std::string error;
    ASSERT_TRUE(write_snapshot_file(path.c_str(), m.context(), &error)) << error;
    EXPECT_EQ(m.save(), file_bytes(path));
    EXPECT_EQ((std::vector<uint8_t>{'k', 'e', 'e', 'p'}), file_bytes(victim));
}

TEST_F(SavestateFile, FailuresNameTheFile) {
    std::string error;
    const std::string missing_dir = (dir_ / "no" / "such.gbas").string();
    EXPECT_FALSE(write_snapshot_file(missing_dir.c_str(), m.context(), &error));
    // The message carries the temporary path, not the requested one, and the missing parent
    // directory is not created.
    EXPECT_EQ("snapshot: cannot open for write: " + temp_path_for(missing_dir), error);
    EXPECT_FALSE(fs::exists(dir_ / "no"));

    const std::string absent = (dir_ / "absent.gbas").string();
    EXPECT_FALSE(read_snapshot_file(absent.c_str(), m.context(), &error));
    EXPECT_EQ("snapshot: cannot open for read: " + absent, error);

    const std::string empty = (dir_ / "empty.gbas").string();
    std::ofstream(empty).close();
    EXPECT_FALSE(read_snapshot_file(empty.c_str(), m.context(), &error));
    EXPECT_EQ("snapshot: empty/unreadable: " + empty, error);

    // A directory is expected to fail as empty or unreadable, not as a failed open.
    EXPECT_FALSE(read_snapshot_file(dir_.string().c_str(), m.context(), &error));
    EXPECT_EQ("snapshot: empty/unreadable: " + dir_.string(), error);
}

TEST_F(SavestateFile, DamagedFileLeavesTheMachineAlone) {
    const std::string path = (dir_ / "bad.gbas").string();
    std::string error;
    ASSERT_TRUE(write_snapshot_file(path.c_str(), m.context(), &error)) << error;
    // The header and its section count stay as written, but the records now claim ten bytes more
    // than the file holds.
    fs::resize_file(path, fs::file_size(path) - 10);
    m.run_frames(1);
    const std::vector<uint8_t> before = m.save();
    EXPECT_FALSE(read_snapshot_file(path.c_str(), m.context(), &error));
    EXPECT_EQ("snapshot: section overruns file", error);
    EXPECT_EQ(before, m.save());
}

}  // namespace
}  // namespace savestate_test
