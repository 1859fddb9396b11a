/*
 * Holds the PNG and BMP encoders to byte layouts worked out by hand. Small images pin headers,
 * checksums and row order, while larger ones pin total sizes and the split into stored blocks. The
 * file-writing functions are then checked by reading back what they put into a temporary directory
 * and comparing it with the encoders' bytes.
 */
#include <gtest/gtest.h>

#include "runtime/session/bmp_writer.h"
#include "runtime/session/png_writer.h"
#include "temp_dir.h"

namespace {

// PNG stores lengths and checksums big-endian. The casts keep the shifts out of signed int, and
// the caller must keep at + 3 inside b.
uint32_t be32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | b[at + 3];
}

TEST(PngWriter, OneRedPixel) {
    const uint8_t red[3] = {255, 0, 0};
    const std::vector<uint8_t> png = encode_png_rgb24(red, 1, 1);
    const std::vector<uint8_t> expected = {
        0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A,  // signature
        0,    0,    0,    13,   'I',  'H',  'D',  'R',  0,    0,    0,    1,    0,
        0,    0,    1,    8,    2,    0,    0,    0,    0x90, 0x77, 0x53, 0xDE,  // IHDR CRC
        0,    0,    0,    15,   'I',  'D',  'A',  'T',  0x78, 0x01,              // zlib header
        1,    4,    0,    0xFB, 0xFF, 0x00, 0xFF, 0x00, 0x00,  // one final stored block
        0x03, 0x01, 0x01, 0x00};                               // Adler-32
    // The extra 4 bytes are the IDAT checksum, which is not compared, and the 12 are the IEND
    // chunk. Without this check first, the slices below could run outside png.
    ASSERT_GE(png.size(), expected.size() + 4 + 12);
    EXPECT_EQ(std::vector<uint8_t>(png.begin(), png.begin() + static_cast<long>(expected.size())),
              expected);
    const std::vector<uint8_t> iend = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    EXPECT_EQ(std::vector<uint8_t>(png.end() - 12, png.end()), iend);
}

TEST(PngWriter, StoredBlocksSplitAt65535Bytes) {
    // Raw length = height x (width x 3 + 1): 15 x 4369 = 65535; 1 x 65536.
    const std::vector<uint8_t> pixels(21845 * 3, 7);
    const std::vector<uint8_t> one_block = encode_png_rgb24(pixels.data(), 1456, 15);
    const std::vector<uint8_t> two_blocks = encode_png_rgb24(pixels.data(), 21845, 1);
    // The 8 signature bytes and the 25-byte IHDR chunk (4 length, 4 type, 13 data, 4 CRC) come
    // before IDAT. From there idat + 10 skips length, type and zlib header to reach the first
    // block header.
    const size_t idat = 8 + 25;
    EXPECT_EQ(be32(one_block, idat), 2u + 5 + 65535 + 4);
    EXPECT_EQ(one_block[idat + 10], 1);  // final
    EXPECT_EQ(be32(two_blocks, idat), 2u + 5 + 65535 + 5 + 1 + 4);
    EXPECT_EQ(two_blocks[idat + 10], 0);  // first block is not final
    EXPECT_EQ(two_blocks[idat + 11], 0xFF);
    EXPECT_EQ(two_blocks[idat + 12], 0xFF);
    EXPECT_EQ(two_blocks[idat + 10 + 5 + 65535], 1);

    const std::vector<uint8_t> frame(240 * 160 * 3, 1);
    // The rows take 160 x 721 = 115360 bytes and need two stored blocks, so IDAT holds 2 + 2 x 5 +
    // 115360 + 4 = 115376 bytes, with 8 + 25 + 12 + 12 around them.
    EXPECT_EQ(encode_png_rgb24(frame.data(), 240, 160).size(), 115433u);

    const std::vector<uint8_t> empty = encode_png_rgb24(nullptr, 4, 0);
    EXPECT_EQ(be32(empty, idat), 2u + 5 + 4);
    EXPECT_EQ(be32(empty, idat + 8 + 2 + 5), 1u);  // Adler-32 of nothing
}

TEST(PngWriter, WritesTheFileOrFailsWithoutCreatingOne) {
    TempDir dir;
    const uint8_t px[3] = {1, 2, 3};
    EXPECT_TRUE(write_png_rgb24(dir.file("a.png"), px, 1, 1));
    EXPECT_EQ(dir.read_bytes("a.png"), encode_png_rgb24(px, 1, 1));
    EXPECT_FALSE(write_png_rgb24(dir.file("missing/a.png"), px, 1, 1));
}

TEST(BmpWriter, StrideAndBottomUpRows) {
    const std::vector<uint8_t> frame(240 * 160 * 3, 0);
    EXPECT_EQ(encode_bmp_rgb24(frame.data(), 240, 160).size(), 115254u);
    const std::vector<uint8_t> wide(284 * 160 * 3, 0);
    EXPECT_EQ(encode_bmp_rgb24(wide.data(), 284, 160).size(), 54u + 852 * 160);

    const uint8_t column[6] = {10, 20, 30, 40, 50, 60};  // 1 x 2: top row first
    const std::vector<uint8_t> bmp = encode_bmp_rgb24(column, 1, 2);
    ASSERT_EQ(bmp.size(), 54u + 8);
    const std::vector<uint8_t> rows(bmp.begin() + 54, bmp.end());
    // Each 3-byte row is padded to 4, the bottom row comes first, and RGB turns into BGR: 40, 50,
    // 60 is stored as 60, 50, 40, 0.
    EXPECT_EQ(rows, (std::vector<uint8_t>{60, 50, 40, 0, 30, 20, 10, 0}));
    EXPECT_EQ(bmp[18], 1);
    EXPECT_EQ(bmp[22], 2);
    EXPECT_EQ(bmp[28], 24);
    EXPECT_EQ(bmp[38] | bmp[39] << 8, 2835);

    TempDir dir;
    EXPECT_TRUE(write_bmp_file(dir.file("f.bmp"), column, 1, 2));
    EXPECT_EQ(dir.read_bytes("f.bmp"), bmp);
}

}  // namespace
