/*
 * Builds a complete PNG in memory from packed RGB24 pixels and passes the bytes to
 * write_file_replacing in one call. Every pixel row is prefixed with a filter byte, the rows are
 * wrapped in a zlib stream of stored blocks, and that stream becomes the single IDAT chunk between
 * IHDR and IEND. PNG's own numbers are big-endian and go through put_be32, while the block lengths
 * inside the zlib stream are little-endian.
 */
#include "runtime/session/png_writer.h"

#include <algorithm>

#include "digest/digest.h"
#include "gba/state/file_replace.h"

namespace {

void put_be32(std::vector<uint8_t>& out, uint32_t value) {
    out.push_back(static_cast<uint8_t>(value >> 24));
    out.push_back(static_cast<uint8_t>(value >> 16));
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

uint32_t adler32(const std::vector<uint8_t>& bytes) {
    constexpr uint32_t kModulus = 65521;
    uint32_t a = 1;
    uint32_t b = 0;
    size_t i = 0;
    while (i < bytes.size()) {
        // 5,552 bytes keep the sums below 2^32 before the reduction.
        const size_t end = std::min(bytes.size(), i + 5552);
        for (; i < end; ++i) {
            a += bytes[i];
            b += a;
        }
        a %= kModulus;
        b %= kModulus;
    }
    return (b << 16) | a;
}

}  // namespace

void append_png_chunk(std::vector<uint8_t>& out, const char type[4],
                      const std::vector<uint8_t>& data) {
    put_be32(out, static_cast<uint32_t>(data.size()));
    // The chunk CRC covers type and data but not the length, so those two are joined first and the
    // length is written separately.
    std::vector<uint8_t> crc_input(type, type + 4);
    crc_input.insert(crc_input.end(), data.begin(), data.end());
    out.insert(out.end(), crc_input.begin(), crc_input.end());
    put_be32(out, crc32_update(crc_input.data(), crc_input.size()));
}

std::vector<uint8_t> encode_png_rgb24(const uint8_t* pixels, uint32_t width, uint32_t height) {
    std::vector<uint8_t> out{0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    std::vector<uint8_t> header;
    put_be32(header, width);
    put_be32(header, height);
    // Bit depth 8, colour type 2 (RGB), then compression, filter and interlace method 0.
    header.insert(header.end(), {8, 2, 0, 0, 0});
    append_png_chunk(out, "IHDR", header);

    const size_t row = size_t{width} * 3;
    std::vector<uint8_t> raw;
    raw.reserve((row + 1) * height);
    for (uint32_t y = 0; y < height; ++y) {
        // Filter type 0: the row's bytes follow unchanged.
        raw.push_back(0);
        raw.insert(raw.end(), pixels + y * row, pixels + (y + 1) * row);
    }

    std::vector<uint8_t> z{0x78, 0x01};
    size_t offset = 0;
    // A 240x160 frame gives 160 * 721 = 115360 raw bytes, hence blocks of 65535 and 49825. Testing
    // at the end still emits one final block when there are no rows.
    do {
        const size_t length = std::min<size_t>(65535, raw.size() - offset);
        const bool final_block = offset + length == raw.size();
        z.push_back(final_block ? 1 : 0);
        z.push_back(static_cast<uint8_t>(length));
        z.push_back(static_cast<uint8_t>(length >> 8));
        // Deflate requires the one's complement of the length after it.
        z.push_back(static_cast<uint8_t>(~length));
        z.push_back(static_cast<uint8_t>(~length >> 8));
        z.insert(z.end(), raw.begin() + static_cast<std::ptrdiff_t>(offset),
                 raw.begin() + static_cast<std::ptrdiff_t>(offset + length));
        offset += length;
    } while (offset < raw.size());
    put_be32(z, adler32(raw));
    append_png_chunk(out, "IDAT", z);
    append_png_chunk(out, "IEND", {});
    return out;
}

bool write_png_rgb24(const std::string& path, const uint8_t* pixels, uint32_t width,
                     uint32_t height, std::string* error) {
    const std::vector<uint8_t> bytes = encode_png_rgb24(pixels, width, height);
    return write_file_replacing(path, bytes.data(), bytes.size(), error);
}
