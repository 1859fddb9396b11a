/*
 * Exercises putting new file contents in place of old ones without losing either. The two-step
 * route writes a temporary file with write_file_synced and then moves it over the final name with
 * replace_file_with_backup; write_file_replacing does the whole job in one call. Each test works
 * in its own fresh directory, sets up the files found there, and checks the result, the error text
 * and what is left on disk. On failure the previous file must survive, and so must new data
 * already in the temporary file.
 */
#include "gba/state/file_replace.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace {

class FileReplace : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the six X characters in place, so the pattern has to be a writable
        // array and not a pointer to a literal.
        char pattern[] = "/tmp/gba_state_test_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        final_ = (dir_ / "game.sav").string();
        temp_ = final_ + ".tmp";
        backup_ = final_ + ".bak";
    }
    void TearDown() override { fs::remove_all(dir_); }

    static void write_text(const std::string& path, const std::string& text) {
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before the caller goes on.
        std::ofstream(path, std::ios::binary) << text;
    }
    static std::string read_text(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        // A missing file reads as an empty string, so comparing with non-empty text also proves
        // that the file exists.
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    fs::path dir_;
    std::string final_, temp_, backup_;
};

TEST_F(FileReplace, DirectRenameLeavesAnOldBackupAlone) {
    write_text(final_, "old");
    write_text(temp_, "new");
    write_text(backup_, "stale");
    // A marker value: it must survive the call, because success does not write to the error
    // string.
    std::string error = "untouched";
    EXPECT_TRUE(replace_file_with_backup(temp_, final_, &error));
    EXPECT_EQ(read_text(final_), "new");
    EXPECT_FALSE(fs::exists(temp_));
    EXPECT_EQ(read_text(backup_), "stale");
    EXPECT_EQ(error, "untouched");
}

// What is in the final place when it is not a regular file; each is left
// exactly as it was, and the new bytes stay in the temporary file.
struct Obstacle {
    const char* name;
    void (*make)(const std::string& path);
    fs::file_type type;
};

// Makers run in the order listed, each on a cleared path. An ASSERT inside one returns from that
// lambda alone, so the loop goes on to the checks even if the obstacle could not be made.
const Obstacle kObstacles[] = {
    {"empty directory", [](const std::string& p) { fs::create_directory(p); },
     fs::file_type::directory},
    {"directory with a file",
     [](const std::string& p) {
         fs::create_directory(p);
         std::ofstream(p + "/keep") << "x";
     },
     fs::file_type::directory},
    {"FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); },
     fs::file_type::fifo},
    {"socket",
     [](const std::string& p) {
         const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         // sun_path is a small fixed array, and snprintf would cut a longer path short; the short
         // directory name under /tmp keeps the path within it.
         std::snprintf(address.sun_path, sizeof address.sun_path, "%s", p.c_str());
         // bind creates the name in the file system, and closing the descriptor does not remove
         // it, so the socket entry is still there for the test.
         ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
         ::close(fd);
     },
     fs::file_type::socket},
    {"link to a device node", [](const std::string& p) { fs::create_symlink("/dev/null", p); },
     fs::file_type::symlink},
};

TEST_F(FileReplace, AnythingButARegularFileInTheFinalPlaceIsRefusedAndLeftAlone) {
    for (const Obstacle& obstacle : kObstacles) {
        SCOPED_TRACE(obstacle.name);
        // Clears the previous round's obstacle. For a symbolic link this removes the link and not
        // what it points to.
        fs::remove_all(final_);
        obstacle.make(final_);
        write_text(temp_, "new");
        std::string error;
        EXPECT_FALSE(replace_file_with_backup(temp_, final_, &error));
        EXPECT_EQ(error,
                  "cannot replace " + final_ + " (not a regular file); new data kept in " + temp_);
        // symlink_status looks at the entry itself; following the link would report /dev/null as a
        // character device.
        EXPECT_EQ(fs::symlink_status(final_).type(), obstacle.type);
        EXPECT_EQ(read_text(temp_), "new");
        EXPECT_FALSE(fs::exists(backup_));
        if (obstacle.type == fs::file_type::directory) {
            EXPECT_EQ(fs::exists(final_ + "/keep"),
                      std::string(obstacle.name) != "empty directory");
        }

        // The whole-file writer refuses before it writes anything.
        fs::remove(temp_);
        EXPECT_FALSE(write_file_replacing(final_, "new", 3, &error));
        // The text names the resolved target, which for the link case is not final_. The string
        // still held the previous refusal, so equality also shows that it was replaced and not
        // appended to.
        EXPECT_EQ(error,
                  output_target_of(final_) + " is not a regular file (refusing to replace it)");
        EXPECT_FALSE(fs::exists(temp_path_for(output_target_of(final_))));
        EXPECT_EQ(fs::symlink_status(final_).type(), obstacle.type);
    }
}

TEST_F(FileReplace, WholeFileWriterGoesThroughASymbolicLinkAndKeepsIt) {
    const std::string target = (dir_ / "real.sav").string();
    write_text(target, "old");
    // A relative link target is resolved from the link's own directory, so this points to real.sav
    // in dir_ whatever the working directory is.
    fs::create_symlink("real.sav", final_);
    std::string error;
    ASSERT_TRUE(write_file_replacing(final_, "new", 3, &error)) << error;
    EXPECT_EQ(fs::symlink_status(final_).type(), fs::file_type::symlink);
    EXPECT_EQ(read_text(target), "new");
    // The two entries are the link and its target; a leftover temporary file would make three.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 2)
        << "no temporary file is left";
}

TEST_F(FileReplace, TemporaryNamesBelongToThisProcess) {
    EXPECT_EQ(temp_path_for(final_), final_ + ".tmp." + std::to_string(::getpid()));
    // Another process's temporary file of the plain name is never touched.
    write_text(final_ + ".tmp", "theirs");
    // A null error pointer is accepted here, and the final file need not exist beforehand.
    ASSERT_TRUE(write_file_replacing(final_, "new", 3, nullptr));
    EXPECT_EQ(read_text(final_ + ".tmp"), "theirs");
    EXPECT_EQ(read_text(final_), "new");
}

TEST_F(FileReplace, MissingTemporaryWithNoPreviousFileNamesNoPreviousCopy) {
    std::string error;
    // Neither file exists, so the rename fails with the missing-file reason, and there is no old
    // copy for the message to mention.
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
    // No temporary file was written, so the first rename fails because its source is missing.
    // Moving the old file aside then fails for another reason, but the message must keep the
    // first.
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
    // The old content is longer than the new, so bytes left from it would show after "ab".
    ASSERT_TRUE(write_file_synced(temp_, "ab", 2, &error)) << error;
    EXPECT_EQ(read_text(temp_), "ab");

    const std::string victim = (dir_ / "victim").string();
    write_text(victim, "keep");
    fs::remove(temp_);
    fs::create_symlink(victim, temp_);
    // The link at the temporary name is replaced by a regular file. Writing through it would have
    // overwritten the victim.
    ASSERT_TRUE(write_file_synced(temp_, "zz", 2, &error)) << error;
    EXPECT_EQ(read_text(victim), "keep");
    EXPECT_FALSE(fs::is_symlink(temp_));
}

TEST_F(FileReplace, SyncedWriteIntoAMissingDirectoryFails) {
    const std::string path = (dir_ / "absent" / "x.tmp").string();
    std::string error;
    // The parent directory is not created on demand; the error names the full path that could not
    // be created.
    EXPECT_FALSE(write_file_synced(path, "a", 1, &error));
    EXPECT_NE(error.find("cannot create " + path), std::string::npos);
}

}  // namespace
