/*
 * Tests the way from a path to a verified image at three levels. load_checked_image reads one file
 * and compares its size and digests with an ImageIdentity; resolve_image_file first turns away
 * paths that are no regular file; resolve_required_image_in also falls back to a path remembered
 * in a config directory. The outcome comes back as a LoadedImage, whose ok flag decides whether
 * the bytes may be used and whose error or warning says why. Files live in a TempDir, so a test
 * starts with nothing remembered.
 */
#include "gba/image/image_resolution.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "digest/digest.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

namespace {

// The seed shifts the whole pattern, so images of equal size still differ: byte 0 is 1 for seed 1
// and 2 for seed 2.
std::vector<uint8_t> image_bytes(size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 13);
    return bytes;
}

std::string sha1_of(const std::vector<uint8_t>& b) {
    return sha1_hex(sha1_digest(b.data(), b.size()));
}

std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The baseline that tests copy and adjust. It leaves expected_crc32 and refuse_mismatch at their
// defaults, so a test that depends on either has to set it.
ImageIdentity bios_identity(const char* sha1 = "") {
    ImageIdentity id;
    id.label = "GBA BIOS";
    id.remember_file = "bios.cfg";
    id.expected_size = 16384;
    id.expected_sha1 = sha1;
    id.remember_path = 1;
    return id;
}

// Follows the mismatch text when the image is tolerated; a refusal carries the mismatch text
// alone.
constexpr const char* kNote =
    "\n\nThis is not the recompiled-against image. Behavior is undefined; proceeding anyway.";

TEST(LoadCheckedImage, ReadAndSizeErrorsComputeNoDigests) {
    TempDir dir;
    struct Case {
        std::string path;
        std::string error;
    };
    // The empty file is reported as a failed read, ahead of the size check, so its text names no
    // sizes. The short one is a single byte under 16384.
    const std::vector<Case> cases = {
        {dir.file("missing.bin"), "open failed: " + dir.file("missing.bin")},
        {dir.write("empty.bin", {}), "read failed: " + dir.file("empty.bin")},
        {dir.write("short.bin", image_bytes(16383, 1)),
         "GBA BIOS size mismatch: got 16383 bytes, expected 16384 bytes."},
    };
    for (const Case& c : cases) {
        const LoadedImage image = load_checked_image(c.path, bios_identity());
        EXPECT_FALSE(image.ok) << c.path;
        EXPECT_EQ(image.error, c.error);
        EXPECT_EQ(image.path, c.path);
        EXPECT_EQ(image.sha1, "");
        EXPECT_EQ(image.crc32, 0u);
    }
}

TEST(LoadCheckedImage, DigestComparison) {
    TempDir dir;
    const std::vector<uint8_t> bytes = image_bytes(16384, 3);
    const std::string path = dir.write("bios.bin", bytes);
    const std::string sha1 = sha1_of(bytes);
    const uint32_t crc = crc32_update(bytes.data(), bytes.size());
    // Eight digits and the terminator; %08X keeps leading zeros, which the expected text needs to
    // match character by character.
    char crc_text[9];
    std::snprintf(crc_text, sizeof crc_text, "%08X", crc);
    const std::string wrong_sha1(40, '0');

    struct Case {
        const char* name;
        std::string sha1;
        uint32_t crc;
        uint8_t refuse;
        bool ok;
        std::string text;  // the mismatch text, empty when both match
    };
    const std::string got_lines = "GBA BIOS hash mismatch:\n  SHA-1 got " + sha1;
    // Once either digest is wrong, both "got" lines appear, but an "expected" line follows just
    // for a digest that had an expectation. An expected CRC-32 of 0 counts as none, which is why
    // the 39-character row has no such line for it. That row also shows that a matching prefix is
    // not enough.
    const std::vector<Case> cases = {
        {"no expectation", "", 0, 0, true, ""},
        {"upper-case SHA-1 matches", upper(sha1), crc, 1, true, ""},
        {"39 characters never match", sha1.substr(0, 39), 0, 1, false,
         got_lines + "\n        expected " + sha1.substr(0, 39) + "\n  CRC32 got " + crc_text},
        {"both wrong, tolerated", wrong_sha1, 0x12345678, 0, true,
         got_lines + "\n        expected " + wrong_sha1 + "\n  CRC32 got " + crc_text +
             "\n        expected 12345678"},
        {"only CRC-32 expected and wrong", "", crc ^ 1, 1, false,
         got_lines + "\n  CRC32 got " + crc_text + "\n        expected " +
             [&] {
                 // crc ^ 1 differs from the real value in its lowest bit, so this row cannot match
                 // by chance.
                 char t[9];
                 std::snprintf(t, sizeof t, "%08X", crc ^ 1);
                 return std::string(t);
             }()},
    };
    for (const Case& c : cases) {
        ImageIdentity id = bios_identity(c.sha1.c_str());
        id.expected_crc32 = c.crc;
        id.refuse_mismatch = c.refuse;
        const LoadedImage image = load_checked_image(path, id);
        EXPECT_EQ(bool(image.ok), c.ok) << c.name;
        // Digests and bytes are filled in even for a refused image, so a caller has to test ok and
        // not whether bytes is empty.
        EXPECT_EQ(image.sha1, sha1) << c.name;
        EXPECT_EQ(image.crc32, crc) << c.name;
        EXPECT_EQ(image.bytes.size(), bytes.size()) << c.name;
        // Three outcomes: a match leaves both texts empty, a refused mismatch fills error, and a
        // tolerated one fills warning. The two are never set together.
        if (c.text.empty()) {
            EXPECT_EQ(image.warning, "") << c.name;
            EXPECT_EQ(image.error, "") << c.name;
        } else if (c.refuse) {
            EXPECT_EQ(image.error, c.text) << c.name;
            EXPECT_EQ(image.warning, "") << c.name;
        } else {
            EXPECT_EQ(image.warning, c.text + kNote) << c.name;
            EXPECT_EQ(image.error, "") << c.name;
        }
    }
}

TEST(ResolveImageFile, RefusesEmptyAndNonRegularPaths) {
    TempDir dir;
    EXPECT_EQ(resolve_image_file("", bios_identity()).error, "GBA BIOS: no file selected.");
    // A directory and a missing file share one text here, while load_checked_image reports the
    // missing one as "open failed".
    for (const std::string& path : {dir.path(), dir.file("missing")}) {
        const LoadedImage image = resolve_image_file(path, bios_identity());
        EXPECT_FALSE(image.ok);
        EXPECT_EQ(image.path, path);
        EXPECT_EQ(image.error, "GBA BIOS: file is missing or is not a regular file.");
    }
    const std::string good = dir.write("bios.bin", image_bytes(16384, 0));
    EXPECT_TRUE(resolve_image_file(good, bios_identity()).ok);
}

// Sets up two valid images and a config directory of their own. Members initialise in declaration
// order, so dir has to stay ahead of the members that write into it, and config_dir ahead of
// remember_file. Google Test builds a new fixture for each test, so bios.cfg does not exist at the
// start.
class ResolveRequiredImage : public ::testing::Test {
protected:
    TempDir dir;
    std::vector<uint8_t> first = image_bytes(16384, 1);
    std::vector<uint8_t> second = image_bytes(16384, 2);
    std::string first_path = dir.write("first.bin", first);
    std::string second_path = dir.write("second.bin", second);
    // The directory has to be made here, because opening an output stream on bios.cfg does not
    // create its parent.
    std::string config_dir = [this] {
        fs::create_directory(dir.file("program"));
        return dir.file("program");
    }();
    std::string remember_file = config_dir + "/bios.cfg";

    LoadedImage resolve(const std::string& given, ImageIdentity id = bios_identity()) {
        return resolve_required_image_in(given, id, config_dir);
    }
    // Gives an empty string when the file is missing, since the unopened stream yields no
    // characters.
    std::string remembered() const {
        std::ifstream in(remember_file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

TEST_F(ResolveRequiredImage, GivenPathIsLoadedAndRemembered) {
    const LoadedImage image = resolve(first_path);
    ASSERT_TRUE(image.ok) << image.error;
    EXPECT_EQ(image.path, first_path);
    EXPECT_EQ(image.bytes, first);
    EXPECT_EQ(remembered(), first_path + "\n");
    // Saving must leave no helper files beside bios.cfg.
    EXPECT_FALSE(fs::exists(remember_file + ".tmp"));
    EXPECT_FALSE(fs::exists(remember_file + ".bak"));

    // A missing given path falls back to the remembered one, which stays.
    const LoadedImage again = resolve(dir.file("gone.bin"));
    ASSERT_TRUE(again.ok);
    EXPECT_EQ(again.path, first_path);
    EXPECT_EQ(remembered(), first_path + "\n");
}

TEST_F(ResolveRequiredImage, RememberedPathWithCrlfAndNoGivenPath) {
    // The carriage return has to be stripped along with the newline, or the path would name a file
    // that does not exist. The temporary stream closes at the end of this statement, so the text
    // is on disk before resolve runs.
    std::ofstream(remember_file, std::ios::binary) << second_path << "\r\n";
    const LoadedImage image = resolve("");
    ASSERT_TRUE(image.ok) << image.error;
    EXPECT_EQ(image.bytes, second);
}

TEST_F(ResolveRequiredImage, ExistingButBadGivenPathKeepsItsOwnError) {
    std::ofstream(remember_file, std::ios::binary) << second_path << "\n";
    const std::string bad = dir.write("bad.bin", image_bytes(100, 0));
    const LoadedImage image = resolve(bad);
    EXPECT_FALSE(image.ok);
    // The remembered second.bin is valid, yet it is not used: falling back would hide that the
    // file the user chose is bad. Fallback is for a given path that is missing.
    EXPECT_EQ(image.error, "GBA BIOS size mismatch: got 100 bytes, expected 16384 bytes.");
    EXPECT_EQ(remembered(), second_path + "\n");
}

TEST_F(ResolveRequiredImage, NothingFound) {
    // One text serves the four ways to find nothing: no bios.cfg, a blank line in it, a remembered
    // path that is gone, and a remembered file that fails its check.
    const std::string expected =
        "GBA BIOS: no path provided (use --bios / --rom on this platform).";
    EXPECT_EQ(resolve("").error, expected);
    std::ofstream(remember_file, std::ios::binary) << "\n";
    EXPECT_EQ(resolve("").error, expected);
    std::ofstream(remember_file, std::ios::binary) << dir.file("gone.bin") << "\n";
    EXPECT_EQ(resolve(dir.file("also-gone.bin")).error, expected);
    // A remembered image that fails its check is not used; its text is dropped.
    const std::string bad = dir.write("bad.bin", image_bytes(100, 0));
    std::ofstream(remember_file, std::ios::binary) << bad << "\n";
    const LoadedImage image = resolve("");
    EXPECT_FALSE(image.ok);
    EXPECT_EQ(image.error, expected);
    // The rejected path is cleared too, so a caller cannot take it for the image in use.
    EXPECT_EQ(image.path, "");
}

TEST_F(ResolveRequiredImage, WithoutRememberingNothingIsReadOrWritten) {
    ImageIdentity id = bios_identity();
    id.remember_path = 0;
    std::ofstream(remember_file, std::ios::binary) << second_path << "\n";
    // bios.cfg names a valid image here, so this failure proves that the file was not consulted.
    // The success below then proves that it was not rewritten.
    EXPECT_FALSE(resolve("", id).ok);
    ASSERT_TRUE(resolve(first_path, id).ok);
    EXPECT_EQ(remembered(), second_path + "\n");
}

TEST_F(ResolveRequiredImage, RememberedFileIsReplacedNotWrittenThrough) {
    const std::string victim = dir.write_text("victim.txt", "keep me\n");
    // Opening bios.cfg for writing would follow the link and truncate victim.txt. The save
    // therefore has to put a new file in place of the link itself.
    fs::create_symlink(victim, remember_file);
    ASSERT_TRUE(resolve(first_path).ok);
    EXPECT_EQ(dir.read_text("victim.txt"), "keep me\n");
    EXPECT_FALSE(fs::is_symlink(remember_file));
    EXPECT_EQ(remembered(), first_path + "\n");
}

TEST(ProgramDirectory, IsTheDirectoryOfTheRunningExecutable) {
    const fs::path directory = program_directory();
    EXPECT_TRUE(directory.is_absolute()) << directory;
    // A file of this name must sit in the executable's directory, so renaming the test target
    // means changing this string too.
    EXPECT_TRUE(fs::exists(directory / "unit_gba_image_files")) << directory;
}

}  // namespace
