/*
 * These tests check the fingerprint hash against fixed values and then drive a replay writer that
 * takes commands through a ring and does its file work later. Pushes report at once whether a
 * command was accepted, while file errors show up afterwards in status. Most tests therefore call
 * finish before reading what was written, and compare the files byte for byte inside a temporary
 * directory that belongs to one test.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "runtime/diagnostics/fingerprint_hash.h"
#include "runtime/diagnostics/replay_writer.h"

namespace gbaostrel::debug {
namespace {

// The hash must not depend on how the input is cut up. The nine letters fed as 2 + 5 + 2 bytes,
// with the last piece crossing the eight-byte mark, have to give the same digest as "abcdefghi"
// hashed in one call.
TEST(FingerprintHash, KnownVectorsAndPiecewiseFeeding) {
    struct Case {
        const char* text;
        uint64_t expected;
    } cases[] = {
        {"", 0xb8cb396de59eab6aull},
        {"abc", 0x4d406d7a5eb2181bull},
        {"abcdefgh", 0x51f0cce371ef0590ull},
        {"abcdefghi", 0x4dde0bafc5013908ull},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(fingerprint_hash(c.text, std::strlen(c.text)), c.expected);
    }
    FingerprintHasher pieces;
    pieces.update("ab", 2);
    pieces.update("cdefg", 5);
    pieces.update("hi", 2);
    EXPECT_EQ(pieces.digest(), 0x4dde0bafc5013908ull);
}

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened reads as an empty
// string, so comparing with non-empty text also catches a missing file.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class WriterFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the X characters in place, so this has to be a writable array and not
        // a pointer to a literal.
        char pattern[] = "/tmp/replay-writer-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    // The environment belongs to the whole process, so a delay left set would carry over into
    // later tests.
    void TearDown() override {
        ::unsetenv("GBAOSTREL_DIAGNOSTICS_TEST_WRITER_DELAY_US");
        std::filesystem::remove_all(dir_);
    }
    std::filesystem::path dir_;
};

TEST_F(WriterFixture, RingTakesOneByteLessThanItsSize) {
    // The command header shares the ring with its text, and one byte of the ring cannot be used,
    // so both are taken off to get the longest text that fits.
    const uint64_t fits = kReplayRingBytes - 1 - sizeof(WriterCommand);
    {
        auto writer = ReplayWriter::create();
        ASSERT_TRUE(writer);
        EXPECT_TRUE(writer->push_text(std::string(fits, 'x')));
        // The text is pushed without opening a segment, so the test rules out only this one status
        // and does not ask for ok.
        EXPECT_NE(writer->status(), ReplayWriter::invalid_write);
    }
    auto writer = ReplayWriter::create();
    ASSERT_TRUE(writer);
    EXPECT_FALSE(writer->push_text(std::string(fits + 1, 'x')));
    EXPECT_EQ(writer->status(), ReplayWriter::invalid_write);
    EXPECT_STREQ(writer->status_text(), "invalid or oversized replay write");
    // An invalid write is final: even a small command is refused afterwards, and finish gives the
    // same message however often it is called.
    EXPECT_FALSE(writer->push_close_segment());
    EXPECT_EQ(writer->finish(), std::optional<std::string>("invalid or oversized replay write"));
    EXPECT_EQ(writer->finish(), std::optional<std::string>("invalid or oversized replay write"));
}

// Thirteen entries are refused by the push itself, so the status can be checked at once without
// waiting for the writer.
TEST_F(WriterFixture, TooManyRegionsIsAnInvalidWrite) {
    auto writer = ReplayWriter::create();
    FingerprintEntry entries[13] = {};
    EXPECT_FALSE(writer->push_fingerprints(1, entries, 13));
    EXPECT_EQ(writer->status(), ReplayWriter::invalid_write);
}

// Unlike an invalid write, a full queue is temporary. The delay keeps the first 20 MiB blob in the
// ring, so the second finds no room; once the writer has caught up, the same push succeeds and the
// status returns to ok.
TEST_F(WriterFixture, QueueFullClearsAfterTheWriterCatchesUp) {
    ::setenv("GBAOSTREL_DIAGNOSTICS_TEST_WRITER_DELAY_US", "200000", 1);
    auto writer = ReplayWriter::create();
    const std::string path = (dir_ / "b-000001.replay").string();
    ASSERT_TRUE(writer->push_begin_segment(path, "header\n", {}, {}));
    const uint8_t region[4] = {1, 2, 3, 4};
    FingerprintEntry entry{region, sizeof region, false};
    ASSERT_TRUE(writer->push_fingerprints(7, &entry, 1));
    std::vector<uint8_t> blob(20 * 1024 * 1024, 0xAB);
    ASSERT_TRUE(writer->push_checkpoint(blob.data(), blob.size(), 'C'));
    ASSERT_FALSE(writer->push_checkpoint(blob.data(), blob.size(), 'R'));
    ASSERT_EQ(writer->status(), ReplayWriter::queue_full);
    bool pushed = false;
    // Retries for about five seconds of sleep at most, so a writer that never catches up fails the
    // test instead of hanging it.
    for (int i = 0; i < 500 && !pushed; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        pushed = writer->push_checkpoint(blob.data(), blob.size(), 'R');
    }
    EXPECT_TRUE(pushed);
    EXPECT_EQ(writer->status(), ReplayWriter::ok);
    EXPECT_EQ(writer->finish(), std::nullopt);
    const std::string records = read_file(path);
    // Refused pushes must leave nothing behind. The second record starts at 20971520, right where
    // the first blob ends, and the state file holds exactly two blobs.
    EXPECT_NE(records.find("S 0 20971520 "), std::string::npos) << records;
    EXPECT_NE(records.find("S 20971520 20971520 "), std::string::npos) << records;
    EXPECT_EQ(std::filesystem::file_size(path + ".state"), 2u * blob.size());
}

TEST_F(WriterFixture, SegmentFilesRecordsAndSidecars) {
    const std::string copy_source = (dir_ / "config.ini").string();
    // The unnamed stream closes at the end of the statement, so the text is on file before the
    // writer is asked to copy it.
    std::ofstream(copy_source) << "[Diagnostics]\n";
    auto writer = ReplayWriter::create();
    const std::string first = (dir_ / "c-000001.replay").string();
    const std::string second = (dir_ / "c-000002.replay").string();
    ASSERT_TRUE(writer->push_begin_segment(
        first, "H1\n",
        {{copy_source, first + ".config.ini"}, {(dir_ / "missing").string(), first + ".sav"}},
        {{"prog\n--window\n", first + ".args.txt"}}));
    const uint8_t a[3] = {'a', 'b', 'c'};
    const uint8_t save[1] = {9};
    ASSERT_TRUE(writer->push_checkpoint(a, 3, 'C'));
    ASSERT_TRUE(writer->push_checkpoint(a, 2, 'R'));
    FingerprintEntry entries[2] = {{a, 3, false}, {save, 1, false}};
    ASSERT_TRUE(writer->push_fingerprints(5, entries, 2));
    // An entry with no data and the flag set repeats the last hash of its slot: line H 6 must end
    // with the same save hash as line H 5.
    entries[1] = {nullptr, 0, true};
    ASSERT_TRUE(writer->push_fingerprints(6, entries, 2));
    ASSERT_TRUE(writer->push_text("E 6\n"));
    // Opening a segment without closing the previous one is allowed. Checkpoint offsets start
    // again at 0, because the new segment has its own state file.
    ASSERT_TRUE(writer->push_begin_segment(second, "H2\n", {}, {}));
    ASSERT_TRUE(writer->push_checkpoint(a, 3, 'C'));
    ASSERT_TRUE(writer->push_remove(first + ".config.ini"));
    // Removing a file that does not exist is no error, and neither is the missing copy source
    // above; finish still has to return nullopt.
    ASSERT_TRUE(writer->push_remove((dir_ / "never-there").string()));
    ASSERT_TRUE(writer->push_close_segment());
    EXPECT_EQ(writer->finish(), std::nullopt);

    char hash_abc[17], hash_ab[17], hash_save[17];
    std::snprintf(hash_abc, sizeof hash_abc, "%016llx",
                  static_cast<unsigned long long>(fingerprint_hash(a, 3)));
    std::snprintf(hash_ab, sizeof hash_ab, "%016llx",
                  static_cast<unsigned long long>(fingerprint_hash(a, 2)));
    std::snprintf(hash_save, sizeof hash_save, "%016llx",
                  static_cast<unsigned long long>(fingerprint_hash(save, 1)));
    // The S lines give offset, size, hash and kind. The three-byte checkpoint sits at 0 and the
    // two-byte one at 3, which makes the state file "abcab".
    const std::string expected = std::string("H1\nS 0 3 ") + hash_abc + " C\nS 3 2 " + hash_ab +
                                 " R\nH 5 " + hash_abc + " " + hash_save + "\nH 6 " + hash_abc +
                                 " " + hash_save + "\nE 6\n";
    EXPECT_EQ(read_file(first), expected);
    EXPECT_EQ(read_file(first + ".state"), "abcab");
    EXPECT_EQ(read_file(first + ".args.txt"), "prog\n--window\n");
    EXPECT_FALSE(std::filesystem::exists(first + ".config.ini"));
    EXPECT_FALSE(std::filesystem::exists(first + ".sav"));
    EXPECT_EQ(read_file(second), std::string("H2\nS 0 3 ") + hash_abc + " C\n");
}

TEST_F(WriterFixture, FileFailureStopsEveryLaterPush) {
    // A record file that already exists is never written through.
    const std::string path = (dir_ / "d-000001.replay").string();
    std::ofstream(path) << "someone else's file";
    auto writer = ReplayWriter::create();
    ASSERT_TRUE(writer->push_begin_segment(path, "H\n", {}, {}));
    // The begin command was accepted, and the failure appears only when the writer tries to open
    // the file, so the status is polled for about a second.
    for (int i = 0; i < 200 && writer->status() == ReplayWriter::ok; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(writer->status(), ReplayWriter::write_failed);
    EXPECT_STREQ(writer->status_text(), "replay file write failed");
    EXPECT_FALSE(writer->push_text("E 1\n"));
    EXPECT_EQ(writer->finish(), std::optional<std::string>("replay file write failed"));
    EXPECT_EQ(read_file(path), "someone else's file");
}

}  // namespace
}  // namespace gbaostrel::debug
