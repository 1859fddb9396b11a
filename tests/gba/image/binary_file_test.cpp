/*
 * Checks that read_binary_file hands back a regular file's bytes within an optional size limit and
 * otherwise gives an empty vector plus an error text. An empty vector is also the right answer for
 * an empty file, so the error string is what tells success from failure.
 */
#include "gba/image/binary_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "temp_dir.h"

namespace {

TEST(BinaryFile, ReadsRegularFilesUnderTheLimit) {
    TempDir dir;
    const std::vector<uint8_t> bytes = {1, 2, 3, 4, 5};
    const std::string path = dir.write("data.bin", bytes);
    std::string error;
    EXPECT_EQ(read_binary_file(path, &error), bytes);
    // The limit is inclusive: five bytes pass a limit of 5, while a limit of 4 refuses them below.
    EXPECT_EQ(read_binary_file(path, &error, 5), bytes);
    EXPECT_EQ(error, "");

    const std::string empty = dir.write("empty.bin", {});
    EXPECT_TRUE(read_binary_file(empty, &error).empty());
    EXPECT_EQ(error, "") << "an empty file is not an error";
}

TEST(BinaryFile, Refusals) {
    TempDir dir;
    const std::string path = dir.write("data.bin", {1, 2, 3, 4, 5});
    const std::string fifo = dir.file("fifo");
    // Opening a FIFO that has no writer can block, so this case also shows that the call returns.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string path;
        uint64_t limit;
        std::string error;
    };
    for (const Case& c : {Case{dir.file("missing"), 100, "open failed: " + dir.file("missing")},
                          Case{dir.path(), 100, "not a regular file: " + dir.path()},
                          Case{fifo, 100, "not a regular file: " + fifo},
                          Case{path, 4, "file too large: " + path + " (5 bytes, limit 4 bytes)"}}) {
        std::string error;
        EXPECT_TRUE(read_binary_file(c.path, &error, c.limit).empty()) << c.path;
        EXPECT_EQ(error, c.error);
    }
    // With a null error pointer the failure shows just as an empty result.
    EXPECT_TRUE(read_binary_file(dir.file("missing"), nullptr).empty());
}

}  // namespace
