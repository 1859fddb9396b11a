// Uncompressed PNG files of RGB24 frames: the image data goes into deflate's
// stored blocks, so the writer only frames bytes and computes CRC-32 and
// Adler-32.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Appends one chunk (length, type, data, CRC over type and data).
void append_png_chunk(std::vector<uint8_t>& out, const char type[4],
                      const std::vector<uint8_t>& data);
// The whole file as bytes.
std::vector<uint8_t> encode_png_rgb24(const uint8_t* pixels, uint32_t width, uint32_t height);
// Writes the file as a whole (write_file_replacing: never over anything but
// a regular file). False with the reason, errno text included, in *error.
bool write_png_rgb24(const std::string& path, const uint8_t* pixels, uint32_t width,
                     uint32_t height, std::string* error = nullptr);
