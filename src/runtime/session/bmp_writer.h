// 24-bit bottom-up BMP files of RGB24 frames (rows padded to 4 bytes).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

std::vector<uint8_t> encode_bmp_rgb24(const uint8_t* pixels, uint32_t width, uint32_t height);
// Writes the file as a whole (write_file_replacing: never over anything but
// a regular file). False with the reason, errno text included, in *error.
bool write_bmp_file(const std::string& path, const uint8_t* pixels, uint32_t width, uint32_t height,
                    std::string* error = nullptr);
