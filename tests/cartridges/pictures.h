// Reference pictures of the cartridge suite: the presented frame written as
// a compressed PNG and read back for comparison. The reader takes the files
// the writer makes (8-bit RGB, no interlace, any row filter).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cartridge_test {

struct Picture {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgb;  // rows of width * 3 bytes
};

// False with *error set when the file cannot be written.
bool write_picture(const std::string& path, const Picture& picture, std::string* error);
// False with *error set when the file is missing, damaged or not 8-bit RGB.
bool read_picture(const std::string& path, Picture* picture, std::string* error);

// Empty when the pictures are equal, else what differs (size, or how many
// pixels and the first of them).
std::string picture_difference(const Picture& expected, const Picture& got);

}  // namespace cartridge_test
