// Builds ZIP archives for the tests with zlib's raw deflate, and lets a
// test damage them field by field.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace gbaostrel::testing {

struct ZipSource {
    std::string name;
    std::string data;
    bool deflate = true;
    int level = 6;
    uint16_t flags = 0;
};

// Raw DEFLATE of `data` at `level` (zlib, no header).
std::vector<uint8_t> zlib_deflate(const std::string& data, int level);

std::vector<uint8_t> build_zip(const std::vector<ZipSource>& files,
                               const std::string& comment = "");

// Offset of the central-directory entry `index` in an archive built above.
size_t central_entry_offset(const std::vector<uint8_t>& zip, size_t index);

void put16(std::vector<uint8_t>& bytes, size_t at, uint16_t value);
void put32(std::vector<uint8_t>& bytes, size_t at, uint32_t value);

}  // namespace gbaostrel::testing
