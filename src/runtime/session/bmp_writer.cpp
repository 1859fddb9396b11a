/*
 * Builds a complete BMP in memory from top-down RGB24 pixels, then passes the finished bytes to
 * write_file_replacing in one call.
 */
#include "runtime/session/bmp_writer.h"

#include "gba/state/file_replace.h"

namespace {

void put_le(std::vector<uint8_t>& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

}  // namespace

std::vector<uint8_t> encode_bmp_rgb24(const uint8_t* pixels, uint32_t width, uint32_t height) {
    // Rounds the row up to a multiple of four: width 5 has 15 pixel bytes, and (15 + 3) & ~3 gives
    // 16.
    const uint32_t stride = (width * 3 + 3) & ~3u;
    const uint32_t image_bytes = stride * height;
    std::vector<uint8_t> out{'B', 'M'};
    put_le(out, image_bytes + 54, 4);
    put_le(out, 0, 2);
    put_le(out, 0, 2);
    put_le(out, 54, 4);
    put_le(out, 40, 4);
    put_le(out, width, 4);
    put_le(out, height, 4);
    put_le(out, 1, 2);
    put_le(out, 24, 2);
    put_le(out, 0, 4);
    put_le(out, image_bytes, 4);
    put_le(out, 2835, 4);
    put_le(out, 2835, 4);
    put_le(out, 0, 4);
    put_le(out, 0, 4);
    // A zero width leaves only the 54 header bytes.
    if (stride == 0) return out;
    std::vector<uint8_t> row(stride, 0);
    // A positive BMP height means bottom row first. The test runs before the decrement, so y ends
    // after row 0 and height 0 does nothing.
    for (uint32_t y = height; y-- > 0;) {
        const uint8_t* source = pixels + size_t{y} * width * 3;
        for (uint32_t x = 0; x < width; ++x) {
            // BMP wants blue first; the padding bytes keep their initial zero.
            row[x * 3 + 0] = source[x * 3 + 2];
            row[x * 3 + 1] = source[x * 3 + 1];
            row[x * 3 + 2] = source[x * 3 + 0];
        }
        out.insert(out.end(), row.begin(), row.end());
    }
    return out;
}

bool write_bmp_file(const std::string& path, const uint8_t* pixels, uint32_t width, uint32_t height,
                    std::string* error) {
    const std::vector<uint8_t> bytes = encode_bmp_rgb24(pixels, width, height);
    return write_file_replacing(path, bytes.data(), bytes.size(), error);
}
