/*
 * Writes made-up 16384-byte images to a temporary directory, loads them through GbaBiosImage and
 * checks the outcome. A refused load must leave the object unloaded and reading zero, with the
 * reason in the error text. A successful one must serve little-endian reads that stop at the end
 * of the image.
 */
#include "gba/image/bios_image.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "digest/digest.h"
#include "temp_dir.h"

namespace {

using gba::GbaBiosImage;

// i * 7 alone repeats after 256 bytes; adding i >> 8 makes the blocks differ. Index 0 gives 0,
// while index 256 gives 1793, stored as 1.
std::vector<uint8_t> bios_bytes(size_t size = 16384) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
    return bytes;
}

std::string digest_of(const std::vector<uint8_t>& bytes) {
    return sha1_hex(sha1_digest(bytes.data(), bytes.size()));
}

TEST(BiosImage, LoadErrors) {
    TempDir dir;
    const std::vector<uint8_t> good = bios_bytes();
    const std::string good_path = dir.write("bios.bin", good);
    std::string upper = digest_of(good);
    // The comparison is case-sensitive, so the right digest in capitals counts as a mismatch. The
    // cast is needed because toupper is undefined for negative char values.
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));

    struct Case {
        std::string path;
        std::string expected;
        std::string error;
    };
    // The directory row gets past the open and fails when its size is sought, hence the odd "got"
    // text.
    const std::vector<Case> cases = {
        {dir.file("missing.bin"), "", "open failed: " + dir.file("missing.bin")},
        {dir.write("short.bin", bios_bytes(16383)), "",
         "BIOS size mismatch: expected 16384 bytes, got 16383"},
        {dir.write("long.bin", bios_bytes(16385)), "",
         "BIOS size mismatch: expected 16384 bytes, got 16385"},
        {dir.path(), "", "BIOS size mismatch: expected 16384 bytes, got <seek failed>"},
        {good_path, upper, "BIOS SHA-1 mismatch: got " + digest_of(good) + " expected " + upper},
    };
    for (const Case& c : cases) {
        GbaBiosImage bios;
        // Old text in the string shows that a failing load replaces it rather than appending.
        std::string error = "previous text";
        EXPECT_FALSE(bios.load(c.path, c.expected, &error)) << c.path;
        EXPECT_EQ(error, c.error);
        EXPECT_FALSE(bios.loaded);
        EXPECT_EQ(bios.read8(0), 0);
        // Had the good image been kept after its digest mismatch, its first bytes 0, 7, 14, 21
        // would read as 0x150E0700.
        EXPECT_EQ(bios.read32(0), 0u);
    }
    GbaBiosImage mismatched;
    ASSERT_FALSE(mismatched.load(good_path, upper, nullptr));
    EXPECT_EQ(mismatched.digest_hex, digest_of(good)) << "the digest of what was read stays";
}

TEST(BiosImage, LoadAndReads) {
    TempDir dir;
    const std::vector<uint8_t> good = bios_bytes();
    const std::string path = dir.write("bios.bin", good);
    for (const std::string& expected : {std::string(), digest_of(good)}) {
        GbaBiosImage bios;
        std::string error;
        ASSERT_TRUE(bios.load(path, expected, &error)) << error;
        EXPECT_EQ(error, "");
        EXPECT_EQ(bios.digest_hex, digest_of(good));
        EXPECT_EQ(bios.read8(0x3FFF), good[0x3FFF]);
        EXPECT_EQ(bios.read8(0x4000), 0);
        EXPECT_EQ(bios.read16(0x3FFE), good[0x3FFE] | good[0x3FFF] << 8);
        // An access that runs past 0x3FFF gives zero as a whole, not the bytes that exist: 0x3FFF
        // has one byte left for a halfword, 0x3FFD three for a word.
        EXPECT_EQ(bios.read16(0x3FFF), 0);
        EXPECT_EQ(bios.read32(0x3FFD), 0u);
        EXPECT_EQ(bios.read32(0x3FFC), uint32_t{good[0x3FFC]} | uint32_t{good[0x3FFD]} << 8 |
                                           uint32_t{good[0x3FFE]} << 16 |
                                           uint32_t{good[0x3FFF]} << 24);
        // Adding 3 to this address wraps to 2 in 32 bits, so a bounds check on the plain sum would
        // let it through.
        EXPECT_EQ(bios.read32(0xFFFFFFFF), 0u);
        EXPECT_EQ(bios.read16(1), good[1] | good[2] << 8) << "reads do not align";
    }
}

}  // namespace
