// Reference pictures: what the writer makes reads back equal, a changed
// pixel or size is reported, and damaged files are refused.
#include "pictures.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

using cartridge_test::Picture;

// Gives each test a temporary directory of its own, removed with its contents afterwards.
class PicturesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so this has to be a writable array.
        char pattern[] = "/tmp/gbaostrel_pictures_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

    static Picture gradient(uint32_t width, uint32_t height) {
        Picture picture;
        picture.width = width;
        picture.height = height;
        // The bytes step by 7 modulo 256, so neighbouring bytes differ and a shifted row or
        // swapped channel would show.
        for (uint32_t i = 0; i < width * height * 3; ++i)
            picture.rgb.push_back(static_cast<uint8_t>(i * 7));
        return picture;
    }
    std::string dir_;
};

TEST_F(PicturesTest, WrittenPictureReadsBackEqual) {
    const Picture original = gradient(240, 160);
    std::string error;
    ASSERT_TRUE(cartridge_test::write_picture(dir_ + "/a.png", original, &error)) << error;
    Picture back;
    ASSERT_TRUE(cartridge_test::read_picture(dir_ + "/a.png", &back, &error)) << error;
    EXPECT_EQ(back.width, 240u);
    EXPECT_EQ(back.height, 160u);
    EXPECT_EQ(cartridge_test::picture_difference(original, back), "");
}

TEST_F(PicturesTest, DifferencesNameTheFirstPixelOrTheSizes) {
    const Picture a = gradient(4, 3);
    Picture b = a;
    // Changes the lowest bit of one channel in pixels (1, 2) and (3, 2), the smallest difference
    // possible. Both lie in the last row, so the expected text proves the count and the row
    // arithmetic.
    b.rgb[(2 * 4 + 1) * 3 + 2] ^= 1;
    b.rgb[(2 * 4 + 3) * 3] ^= 1;
    EXPECT_EQ(cartridge_test::picture_difference(a, b),
              "2 pixels differ from the reference, the first at (1, 2)");
    // Both pictures hold 12 pixels, so only the comparison of width and height can tell them
    // apart.
    EXPECT_EQ(cartridge_test::picture_difference(a, gradient(3, 4)),
              "picture is 3x4, the reference 4x3");
}

TEST_F(PicturesTest, DamagedOrMissingFilesAreRefused) {
    std::string error;
    ASSERT_TRUE(cartridge_test::write_picture(dir_ + "/a.png", gradient(8, 8), &error));
    std::ifstream in(dir_ + "/a.png", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The cases fail at different stages. Cutting 20 bytes removes IEND and the tail of IDAT, so
    // the chunk walk stops early; "hello" fails the signature check. Image data starts at byte 41,
    // after the signature, the 25-byte IHDR chunk and the IDAT length and type, so overwriting
    // bytes 45 to 52 leaves the chunks intact and fails in decompression.
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"truncated", bytes.substr(0, bytes.size() - 20)},
        {"not a PNG", "hello"},
        {"data damaged", bytes.substr(0, 45) + std::string(8, '\x55') + bytes.substr(53)},
    };
    for (const auto& c : cases) {
        // The temporary stream closes at the end of the statement, so the file is complete before
        // it is read.
        std::ofstream(dir_ + "/b.png", std::ios::binary | std::ios::trunc) << c.bytes;
        Picture picture;
        // Cleared so that a message from the previous case cannot satisfy the check below.
        error.clear();
        EXPECT_FALSE(cartridge_test::read_picture(dir_ + "/b.png", &picture, &error)) << c.name;
        EXPECT_FALSE(error.empty()) << c.name;
    }
    Picture picture;
    EXPECT_FALSE(cartridge_test::read_picture(dir_ + "/missing.png", &picture, &error));
}

}  // namespace
