/*
 * Writes RGB pictures as PNG files, reads them back and describes how two pictures differ. Writing
 * puts a filter byte before each row, compresses the rows with zlib and wraps them in chunks.
 * Reading walks the chunks, joins the compressed data, inflates it to the exact size the header
 * implies and then undoes the row filters. Failures are returned as false with a message in
 * *error, and the comparison returns its finding as text.
 */
#include "pictures.h"

#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "runtime/session/png_writer.h"

namespace cartridge_test {

namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// PNG stores integers with the high byte first, so 240 is appended as 00 00 00 F0.
void put_be32(std::vector<uint8_t>& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(value >> shift));
}

uint32_t be32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// Picks whichever of left (a), above (b) and upper left (c) is nearest to a + b - c, with ties
// going to a, then b. For a = 10, b = 20, c = 12 the estimate is 18 and the distances are 8, 2 and
// 6, so b wins. The estimate can be negative or exceed 255, hence int.
uint8_t paeth(uint8_t a, uint8_t b, uint8_t c) {
    const int p = int{a} + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return a;
    return pb <= pc ? b : c;
}

// Undoes the row filters in place; false for an unknown filter type.
bool unfilter(const std::vector<uint8_t>& raw, uint32_t width, uint32_t height,
              std::vector<uint8_t>& rgb) {
    const size_t stride = size_t{width} * 3;
    rgb.assign(stride * height, 0);
    for (uint32_t y = 0; y < height; ++y) {
        // Each raw row is one filter byte plus the pixels, so raw must hold (stride + 1) * height
        // bytes. At width 4 the stride is 12 and row 2 starts at byte 26.
        const uint8_t type = raw[y * (stride + 1)];
        const uint8_t* in = &raw[y * (stride + 1) + 1];
        uint8_t* row = &rgb[y * stride];
        const uint8_t* up = y > 0 ? &rgb[(y - 1) * stride] : nullptr;
        for (size_t x = 0; x < stride; ++x) {
            // Neighbours come from the already decoded output, one pixel (3 bytes) back or one row
            // up, so rows and bytes must be handled in ascending order. Outside the picture they
            // count as 0.
            const uint8_t a = x >= 3 ? row[x - 3] : 0;
            const uint8_t b = up ? up[x] : 0;
            const uint8_t c = (up && x >= 3) ? up[x - 3] : 0;
            switch (type) {
                case 0:
                    row[x] = in[x];
                    break;
                case 1:
                    // The sum wraps modulo 256 as the filter requires: 200 + 100 gives 44.
                    row[x] = static_cast<uint8_t>(in[x] + a);
                    break;
                case 2:
                    row[x] = static_cast<uint8_t>(in[x] + b);
                    break;
                case 3:
                    // The neighbours are added as int, so the average of 200 and 100 is 150 rather
                    // than a wrapped value.
                    row[x] = static_cast<uint8_t>(in[x] + (a + b) / 2);
                    break;
                case 4:
                    row[x] = static_cast<uint8_t>(in[x] + paeth(a, b, c));
                    break;
                default:
                    return false;
            }
        }
    }
    return true;
}

}  // namespace

bool write_picture(const std::string& path, const Picture& picture, std::string* error) {
    const size_t stride = size_t{picture.width} * 3;
    std::vector<uint8_t> raw;
    raw.reserve((stride + 1) * picture.height);
    for (uint32_t y = 0; y < picture.height; ++y) {
        // Filter type 0 marks the row as stored unchanged.
        raw.push_back(0);
        raw.insert(raw.end(), picture.rgb.begin() + static_cast<long>(y * stride),
                   picture.rgb.begin() + static_cast<long>((y + 1) * stride));
    }
    // Goes in as the room available and comes back from compress2 as the bytes used, which is why
    // the buffer is cut down afterwards.
    uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
    std::vector<uint8_t> packed(packed_size);
    if (compress2(packed.data(), &packed_size, raw.data(), static_cast<uLong>(raw.size()), 9) !=
        Z_OK) {
        *error = "cannot compress the picture";
        return false;
    }
    packed.resize(packed_size);
    std::vector<uint8_t> header;
    put_be32(header, picture.width);
    put_be32(header, picture.height);
    header.insert(header.end(), {8, 2, 0, 0, 0});  // 8-bit RGB, deflate, filters, no interlace
    std::vector<uint8_t> file(kSignature, kSignature + 8);
    append_png_chunk(file, "IHDR", header);
    append_png_chunk(file, "IDAT", packed);
    append_png_chunk(file, "IEND", {});
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(file.data()),
              static_cast<std::streamsize>(file.size()));
    // Closing flushes the buffered bytes, so the stream is tested only after it; otherwise a late
    // write failure would go unnoticed.
    out.close();
    if (!out) {
        *error = "cannot write " + path;
        return false;
    }
    return true;
}

bool read_picture(const std::string& path, Picture* picture, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = "cannot open " + path;
        return false;
    }
    // The extra parentheses keep this from being parsed as a function declaration.
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    if (in.bad() || file.size() < 8 || std::memcmp(file.data(), kSignature, 8) != 0) {
        *error = path + ": not a PNG file";
        return false;
    }
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> packed;
    size_t p = 8;
    bool ended = false;
    // A chunk has 12 bytes besides its data: length, type and CRC, four each.
    while (!ended && p + 12 <= file.size()) {
        const uint32_t length = be32(&file[p]);
        // The loop condition guarantees that this subtraction cannot wrap. A chunk reaching past
        // the end leaves ended false, which is refused below.
        if (length > file.size() - p - 12) break;
        const uint8_t* type = &file[p + 4];
        const uint8_t* data = &file[p + 8];
        if (std::memcmp(type, "IHDR", 4) == 0) {
            // The length is tested first, so the header bytes read after it lie inside the chunk.
            if (length != 13 || data[8] != 8 || data[9] != 2 || data[10] != 0 || data[11] != 0 ||
                data[12] != 0) {
                *error = path + ": only 8-bit RGB pictures without interlace are read";
                return false;
            }
            width = be32(data);
            height = be32(data + 4);
        } else if (std::memcmp(type, "IDAT", 4) == 0) {
            // Image data may be split over several IDAT chunks that form one zlib stream, so they
            // are joined before inflating.
            packed.insert(packed.end(), data, data + length);
        } else if (std::memcmp(type, "IEND", 4) == 0) {
            ended = true;
        }
        p += size_t{length} + 12;
    }
    // The size cap also bounds the buffer allocated next, to 50,335,744 bytes for 4096x4096.
    if (!ended || width == 0 || height == 0 || width > 4096 || height > 4096) {
        *error = path + ": damaged PNG file";
        return false;
    }
    std::vector<uint8_t> raw((size_t{width} * 3 + 1) * height);
    uLongf raw_size = static_cast<uLongf>(raw.size());
    // Too much data makes uncompress fail, and too little shows in raw_size. The filters run last
    // because they index raw at its full size.
    if (uncompress(raw.data(), &raw_size, packed.data(), static_cast<uLong>(packed.size())) !=
            Z_OK ||
        raw_size != raw.size() || !unfilter(raw, width, height, picture->rgb)) {
        *error = path + ": damaged PNG image data";
        return false;
    }
    // Set only on success; after a failed unfilter the caller's rgb may already be overwritten
    // while the size is still the old one.
    picture->width = width;
    picture->height = height;
    return true;
}

std::string picture_difference(const Picture& expected, const Picture& got) {
    char text[160];
    // The loop below indexes both buffers with one size, so unequal sizes must return here.
    if (expected.width != got.width || expected.height != got.height) {
        std::snprintf(text, sizeof text, "picture is %ux%u, the reference %ux%u", got.width,
                      got.height, expected.width, expected.height);
        return text;
    }
    size_t differing = 0, first = 0;
    for (size_t i = 0; i < size_t{got.width} * got.height; ++i) {
        if (std::memcmp(&expected.rgb[i * 3], &got.rgb[i * 3], 3) != 0) {
            if (differing++ == 0) first = i;
        }
    }
    if (differing == 0) return {};
    // The pixel index becomes column and row: index 9 in a picture 4 wide is (1, 2).
    std::snprintf(text, sizeof text,
                  "%zu pixels differ from the reference, the first at (%zu, %zu)", differing,
                  first % got.width, first / got.width);
    return text;
}

}  // namespace cartridge_test
