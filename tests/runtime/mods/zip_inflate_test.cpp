// The archive reader and our inflate: zlib builds the archives and is the
// reference the decoder is checked against.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "runtime/mods/inflate.h"
#include "runtime/mods/zip_reader.h"
#include "zip_builder.h"

namespace gbaostrel {
namespace {

using testing::build_zip;
using testing::central_entry_offset;
using testing::put16;
using testing::put32;
using testing::ZipSource;

// Folds success into the string "ok", so accepted and refused archives can share one table and one
// equality check.
std::string read_dir_error(const std::vector<uint8_t>& zip) {
    std::vector<ZipEntry> entries;
    std::string error;
    if (zip_read_central_directory(zip.data(), zip.size(), &entries, &error)) return "ok";
    return error;
}

TEST(ZipDirectory, RefusesUnsafeAndMalformedArchives) {
    struct Case {
        const char* what;
        std::vector<uint8_t> zip;
        std::string expected;
    };
    std::vector<Case> cases;
    // The last name is split into two literals because a hex escape takes every hex digit that
    // follows: "\x01b" would be the single character 0x1B.
    for (const std::string name : {"a/../../b", "/etc/x", "C:x", "x/./", "..",
                                   "a\x01"
                                   "b"})
        cases.push_back({"unsafe name", build_zip({{name, "x"}}), "unsafe ZIP path: " + name});
    // With the next case this pins the name limit from both sides: 512 bytes pass, 513 do not.
    cases.push_back({"a 513-byte name", build_zip({{std::string(513, 'n'), "x"}}),
                     "unsafe ZIP path: " + std::string(513, 'n')});
    cases.push_back({"a 512-byte name is fine", build_zip({{std::string(512, 'n'), "x"}}), "ok"});
    cases.push_back({"a/../b normalises to b", build_zip({{"a/../b", "x"}}), "ok"});
    {
        // The explicit length 3 is needed, since a string made from the bare literal would end at
        // the NUL and hold only "a".
        std::vector<uint8_t> zip = build_zip({{std::string("a\0b", 3), "x"}});
        cases.push_back(
            {"a NUL byte in a name", zip, "unsafe ZIP path: " + std::string("a\0b", 3)});
    }
    // The fifth value is the flags word, and bit 0 marks an encrypted entry. The payload itself is
    // ordinary, so the flag alone must cause the refusal.
    cases.push_back({"encryption", build_zip({{"a", "x", true, 6, 1}}),
                     "encrypted ZIP entries are not supported"});
    // Bit 3 announces a data descriptor, but the builder still writes the real sizes and checksum
    // into both headers.
    cases.push_back(
        {"data descriptor flag is read normally", build_zip({{"a", "x", true, 6, 8}}), "ok"});
    {
        std::vector<uint8_t> zip = build_zip({{"a", "x"}});
        // Offset 10 is the method field of the directory entry. The local header still says 8, so
        // the refusal has to come from the directory's value.
        put16(zip, central_entry_offset(zip, 0) + 10, 12);
        cases.push_back({"bzip2", zip, "ZIP compression method is not supported"});
    }
    {
        std::vector<uint8_t> zip = build_zip({{"a", "x"}, {"b", "y"}});
        // 0x08000000 is 128 MiB. The two sizes add up to 256 MiB plus one byte while each alone is
        // well below the limit, so only a running total can catch them.
        put32(zip, central_entry_offset(zip, 0) + 24, 0x08000000u);
        put32(zip, central_entry_offset(zip, 1) + 24, 0x08000001u);
        cases.push_back(
            {"sizes adding past 256 MiB", zip, "expanded archive exceeds the size limit"});
    }
    {
        std::vector<uint8_t> zip = build_zip({{"a", "x"}});
        // A single size of 256 MiB plus one byte, with no second entry to add to it.
        put32(zip, central_entry_offset(zip, 0) + 24, 0x10000001u);
        cases.push_back({"one size past 256 MiB", zip, "expanded archive exceeds the size limit"});
    }
    // One byte less than the smallest possible archive, a lone 22-byte end record, which the next
    // case builds.
    cases.push_back({"21 bytes", std::vector<uint8_t>(21, 0), "not a ZIP archive"});
    cases.push_back({"22-byte empty archive", build_zip({}), "ok"});
    cases.push_back({"end record behind a 100-byte comment",
                     build_zip({{"a", "x"}}, std::string(100, 'c')), "ok"});
    {
        std::vector<uint8_t> zip = build_zip({{"a", "x"}});
        // An archive comment can be at most 65535 bytes long. With 65536 bytes appended, the end
        // record lies one byte beyond the furthest place it may legally start.
        zip.insert(zip.end(), 65536, 0);
        cases.push_back({"end record too far back", zip, "ZIP end record is missing"});
    }
    {
        std::vector<uint8_t> zip = build_zip({{"a", "x"}});
        // Without a comment the end record is the last 22 bytes, and its directory offset is at
        // 16. The value sits near the 32-bit limit on purpose: adding the 47-byte directory in 32
        // bits would wrap to 31 and look valid.
        put32(zip, zip.size() - 22 + 16, 0xFFFFFFF0u);
        cases.push_back({"directory offset past the end", zip, "ZIP central directory is invalid"});
    }
    {
        std::vector<uint8_t> zip = build_zip({{"a", "x"}});
        // Offset 32 is the length of the entry's comment. The name itself is intact, yet the same
        // message covers any variable part that runs past the end.
        put16(zip, central_entry_offset(zip, 0) + 32, 0xFFFF);
        cases.push_back({"comment past the end", zip, "ZIP entry name is truncated"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(read_dir_error(c.zip), c.expected);
    }
}

// Backslashes come back as forward slashes, and the trailing slash is what marks an entry as a
// directory.
TEST(ZipDirectory, NamesAndDirectories) {
    const std::vector<uint8_t> zip = build_zip({{"dir\\file", "x"}, {"dir/", "", false}});
    std::vector<ZipEntry> entries;
    std::string error;
    ASSERT_TRUE(zip_read_central_directory(zip.data(), zip.size(), &entries, &error)) << error;
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "dir/file");
    EXPECT_FALSE(entries[0].is_directory);
    EXPECT_EQ(entries[1].name, "dir/");
    EXPECT_TRUE(entries[1].is_directory);
}

// Runs the directory read and then the entry read, and returns the message of whichever fails
// first. A test that patches the directory must therefore leave it readable if it wants the later
// step's message. An index past the last entry throws from `at`.
std::string entry_error(std::vector<uint8_t> zip, size_t index = 0) {
    std::vector<ZipEntry> entries;
    std::string error;
    if (!zip_read_central_directory(zip.data(), zip.size(), &entries, &error)) return error;
    std::vector<uint8_t> data;
    if (!zip_entry_data(zip.data(), zip.size(), entries.at(index), &data, &error)) return error;
    return "ok";
}

TEST(ZipEntryData, ChecksEveryEntry) {
    const std::string text = "hello hello hello hello";
    EXPECT_EQ(entry_error(build_zip({{"f", text}})), "ok");
    EXPECT_EQ(entry_error(build_zip({{"f", text, false}})), "ok");
    {
        std::vector<uint8_t> zip = build_zip({{"f", text, false}});
        // Skips the 30-byte local header and the one-letter name, then three data bytes, so the
        // fourth changes from 'l' to 'm'. A stored entry is used because a damaged deflate stream
        // might already fail while inflating, before the checksum is compared.
        zip[30 + 1 + 3] ^= 0x01;  // a data byte of the stored entry
        EXPECT_EQ(entry_error(zip), "ZIP entry checksum failed: f");
    }
    {
        std::vector<uint8_t> zip = build_zip({{"f", text, false}});
        // Declares 22 bytes for a stored payload of 23. Stored data is not transformed, so its two
        // sizes must agree.
        put32(zip, central_entry_offset(zip, 0) + 24, static_cast<uint32_t>(text.size() - 1));
        EXPECT_EQ(entry_error(zip), "stored ZIP entry has inconsistent size");
    }
    // The text inflates to 23 bytes, so declaring 22 and 24 tries a stream that yields too much
    // and one that ends too early. Both fail as inflate errors, not as checksum errors.
    for (const int delta : {-1, 1}) {
        std::vector<uint8_t> zip = build_zip({{"f", text}});
        put32(zip, central_entry_offset(zip, 0) + 24, static_cast<uint32_t>(text.size() + delta));
        EXPECT_EQ(entry_error(zip), "cannot inflate ZIP entry: f") << delta;
    }
    {
        std::vector<uint8_t> zip = build_zip({{"f", text}});
        // Offset 42 holds the position of the local header, sent here far past the end of the
        // archive.
        put32(zip, central_entry_offset(zip, 0) + 42, 0x7FFFFFF0u);
        EXPECT_EQ(entry_error(zip), "ZIP local entry is invalid");
    }
    {
        std::vector<uint8_t> zip = build_zip({{"f", text}});
        // Offset 20 is the compressed size. The payload starts at byte 31, and adding this size to
        // that in 32 bits would wrap to 15, so the bounds check must not be done that way.
        put32(zip, central_entry_offset(zip, 0) + 20, 0xFFFFFFF0u);
        EXPECT_EQ(entry_error(zip), "ZIP entry payload is invalid");
    }
}

TEST(ZipExtract, StaysInsideItsDestinationAndNeverFollowsLinks) {
    namespace fs = std::filesystem;
    // The process id in the name keeps test processes running at the same time out of each other's
    // directories.
    const fs::path dir = fs::temp_directory_path() / ("gbaostrel-zip-" + std::to_string(getpid()));
    // Clears what an aborted run with the same id may have left; an existing link would make
    // `create_symlink` throw.
    fs::remove_all(dir);
    fs::create_directories(dir / "out");
    fs::create_directories(dir / "elsewhere");
    // The link sits inside the destination but points outside it, so writing to "link/d" would put
    // the file in "elsewhere".
    fs::create_symlink(dir / "elsewhere", dir / "out" / "link");
    const std::vector<uint8_t> zip =
        build_zip({{"a/../b", "B"}, {"sub/", "", false}, {"sub/c", "C"}, {"link/d", "D"}});
    std::vector<ZipEntry> entries;
    std::string error;
    ASSERT_TRUE(zip_read_central_directory(zip.data(), zip.size(), &entries, &error)) << error;
    // Extracts all but the last entry, which goes through the link and is expected to fail below.
    for (size_t i = 0; i < 3; ++i)
        ASSERT_TRUE(zip_extract_entry(zip.data(), zip.size(), entries[i], dir / "out", &error))
            << error;
    EXPECT_TRUE(fs::is_regular_file(dir / "out" / "b"));
    EXPECT_TRUE(fs::is_regular_file(dir / "out" / "sub" / "c"));
    EXPECT_FALSE(zip_extract_entry(zip.data(), zip.size(), entries[3], dir / "out", &error));
    // Searching backwards from position 0 can only match at the start, so this is a prefix test;
    // the rest of the message is left open.
    EXPECT_EQ(error.rfind("cannot create archive parent directory: ", 0), 0u) << error;
    EXPECT_FALSE(fs::exists(dir / "elsewhere" / "d"));
    // An existing file is never overwritten through a second entry of the same name.
    EXPECT_FALSE(zip_extract_entry(zip.data(), zip.size(), entries[0], dir / "out", &error));
    // The message shows the name as the archive spells it, although the file it collides with is
    // "b".
    EXPECT_EQ(error, "cannot extract archive entry: a/../b");
    fs::remove_all(dir);
}

TEST(Inflate, MatchesZlibOverRandomSizesAndLevels) {
    // The constant seed gives the same engine sequence on each run, so a failing round can be
    // repeated.
    std::mt19937 rng(20);
    for (int round = 0; round < 60; ++round) {
        const size_t size = std::uniform_int_distribution<size_t>(0, 70000)(rng);
        // Sixty rounds take each level from 0 to 9 six times; level 0 makes zlib emit stored
        // blocks.
        const int level = round % 10;
        std::string data(size, '\0');
        // Mixed text: runs, repeats and noise, so every block type shows up.
        const int alphabet = 1 + round % 200;
        // After the first 301 bytes, about one in three is copied from 1 to 300 positions back.
        // The `i > 300` guard keeps that index from going below zero: at i = 301 the furthest
        // source is byte 1.
        for (size_t i = 0; i < size; ++i)
            data[i] = (i > 300 && rng() % 3 == 0) ? data[i - 1 - rng() % 300]
                                                  : static_cast<char>(rng() % alphabet);
        const std::vector<uint8_t> packed = testing::zlib_deflate(data, level);
        std::vector<uint8_t> out;
        SCOPED_TRACE("size " + std::to_string(size) + " level " + std::to_string(level));
        ASSERT_TRUE(inflate_entry(packed.data(), packed.size(), static_cast<uint32_t>(size), &out));
        EXPECT_EQ(std::string(out.begin(), out.end()), data);
        // For empty data, `size - 1` would wrap to a huge value instead of describing a smaller
        // output.
        if (size > 0) {
            EXPECT_FALSE(
                inflate_entry(packed.data(), packed.size(), static_cast<uint32_t>(size - 1), &out));
            // Even a refused call may leave output behind, but never more than the declared size.
            EXPECT_LE(out.size(), size - 1);
        }
        // The declared size must match exactly: a stream that ends one byte short of it is refused
        // too.
        EXPECT_FALSE(
            inflate_entry(packed.data(), packed.size(), static_cast<uint32_t>(size + 1), &out));
    }
}

// Writes bits least significant first, as DEFLATE reads them.
struct BitWriter {
    std::vector<uint8_t> bytes;
    // Counts bits, not bytes, and so gives both the next bit position and the moment a new byte is
    // due.
    uint32_t used = 0;
    void put(uint32_t value, uint32_t count) {
        for (uint32_t i = 0; i < count; ++i) {
            // Each new byte starts at zero, so the OR below only has to set bits. Writing put(1,
            // 1) and then put(2, 2) leaves 0x05.
            if (used % 8 == 0) bytes.push_back(0);
            bytes.back() |= static_cast<uint8_t>(((value >> i) & 1u) << (used % 8));
            ++used;
        }
    }
    // Huffman codes go most significant bit first.
    void code(uint32_t value, uint32_t length) {
        // The same value comes out in opposite bit order from the two methods: code(2, 2) emits 1
        // then 0, while put(2, 2) emits 0 then 1. Extra bits after a Huffman code are plain
        // numbers and go through `put`.
        for (uint32_t i = length; i-- > 0;) put((value >> i) & 1u, 1);
    }
};

TEST(Inflate, HandBuiltDynamicBlocks) {
    // Code-length code: symbols 1 and 18 of length 1 (codes 0 and 1).
    // All 19 code-length lengths are sent.
    const auto header = [](BitWriter& w, uint32_t hlit, uint32_t hdist) {
        w.put(1, 1);  // final
        w.put(2, 2);  // dynamic
        // The header stores the counts less their minimums: 257 literal lengths, 1 distance length
        // and 4 code-length lengths.
        w.put(hlit - 257, 5);
        w.put(hdist - 1, 5);
        w.put(19 - 4, 4);
        // DEFLATE sends the code-length lengths in this order, not by symbol number, so a length
        // written at the wrong place would belong to another symbol.
        const uint32_t order[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                    11, 4,  12, 3, 13, 2, 14, 1, 15};
        for (const uint32_t sym : order) w.put(sym == 1 || sym == 18 ? 1 : 0, 3);
    };
    {
        // Literals 'A' (65) and end (256) of length 1; HDIST one zero length.
        BitWriter w;
        header(w, 257, 1);
        // lengths: 65 zeros, 1, 190 zeros, 1, then one distance zero.
        w.code(1, 1), w.put(65 - 11, 7);   // 18: 65 zeros
        w.code(0, 1);                      // length 1 for 'A'
        w.code(1, 1), w.put(138 - 11, 7);  // 18: 138 zeros
        w.code(1, 1), w.put(52 - 11, 7);   // 18: 52 zeros -> symbol 256
        w.code(0, 1);                      // length 1 for end of block
        // The header announced 257 + 1 = 258 lengths and 257 are already given, so a run of 11
        // reaches 268 and must be refused.
        w.code(1, 1), w.put(0, 7);         // 18: 11 zeros, one too many
        std::vector<uint8_t> out;
        EXPECT_FALSE(inflate_entry(w.bytes.data(), w.bytes.size(), 2, &out))
            << "more lengths than HLIT + HDIST";
    }
    {
        // Code-length code with symbols 0, 1 and 18 (lengths 2, 2, 1).
        BitWriter w;
        // Written out here because `header` gives codes only to symbols 1 and 18, and this block
        // also needs symbol 0 to send a single zero length.
        w.put(1, 1);
        w.put(2, 2);
        w.put(0, 5);  // HLIT 257
        w.put(0, 5);  // HDIST 1
        w.put(19 - 4, 4);
        const uint32_t order[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                    11, 4,  12, 3, 13, 2, 14, 1, 15};
        for (const uint32_t sym : order) w.put(sym == 18 ? 1 : (sym == 0 || sym == 1) ? 2 : 0, 3);
        // Canonical codes: 18 -> 0, 0 -> 10, 1 -> 11.
        w.code(0, 1), w.put(65 - 11, 7);
        w.code(3, 2);  // 'A' length 1
        w.code(0, 1), w.put(138 - 11, 7);
        w.code(0, 1), w.put(52 - 11, 7);
        w.code(3, 2);  // end of block length 1
        // The 258th and last length, which fills the announced count exactly. The distance code is
        // then empty, which is allowed since the block contains no matches.
        w.code(2, 2);  // the distance length: 0
        // Data: 'A' 'A' end, with codes 'A' -> 0, end -> 1.
        w.code(0, 1);
        w.code(0, 1);
        w.code(1, 1);
        std::vector<uint8_t> out;
        ASSERT_TRUE(inflate_entry(w.bytes.data(), w.bytes.size(), 2, &out))
            << "literals only, every distance length zero";
        EXPECT_EQ(std::string(out.begin(), out.end()), "AA");
    }
    {
        // HLIT 288 and HDIST 32 announced: 320 lengths, all read without overflow.
        BitWriter w;
        w.put(1, 1);
        w.put(2, 2);
        // The largest values five bits can hold: 31 + 257 = 288 and 31 + 1 = 32.
        w.put(31, 5);
        w.put(31, 5);
        w.put(19 - 4, 4);
        const uint32_t order[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                    11, 4,  12, 3, 13, 2, 14, 1, 15};
        for (const uint32_t sym : order) w.put(sym == 18 ? 1 : (sym == 0 || sym == 1) ? 2 : 0, 3);
        // 127 + 11 = 138 zeros in each run, so two runs give 276 and the last 44 complete the 320.
        for (int i = 0; i < 2; ++i) w.code(0, 1), w.put(127, 7);  // 2 x 138 zeros
        w.code(0, 1), w.put(44 - 11, 7);                          // 320 in all
        std::vector<uint8_t> out;
        // The lengths fit the count, but no symbol has a code, not even end of block, so nothing
        // can be decoded.
        EXPECT_FALSE(inflate_entry(w.bytes.data(), w.bytes.size(), 1, &out))
            << "all-zero literal lengths fail";
    }
}

TEST(Inflate, StoredAndFixedEdges) {
    std::vector<uint8_t> out;
    // The first byte sets the final bit and block type 0. Then come the length 3 and its
    // complement 0xFFFC, low byte first, and the raw bytes.
    const uint8_t stored[] = {0x01, 0x03, 0x00, 0xFC, 0xFF, 'a', 'b', 'c'};
    ASSERT_TRUE(inflate_entry(stored, sizeof stored, 3, &out));
    EXPECT_EQ(std::string(out.begin(), out.end()), "abc");
    // Differs from the block above in one byte, which makes the second word 0xFEFC and no longer
    // the complement of 3.
    const uint8_t bad_nlen[] = {0x01, 0x03, 0x00, 0xFC, 0xFE, 'a', 'b', 'c'};
    EXPECT_FALSE(inflate_entry(bad_nlen, sizeof bad_nlen, 3, &out));
    // Final bit plus block type 3, which DEFLATE reserves. The expected size is 0, so a lack of
    // output cannot be the reason for the refusal.
    const uint8_t type3[] = {0x07};
    EXPECT_FALSE(inflate_entry(type3, sizeof type3, 0, &out));
    // Input after the final block is ignored.
    const uint8_t trailing[] = {0x01, 0x01, 0x00, 0xFE, 0xFF, 'z', 0x55, 0x66};
    EXPECT_TRUE(inflate_entry(trailing, sizeof trailing, 1, &out));
}

}  // namespace
}  // namespace gbaostrel
