// Reading a whole regular file into memory, with a size limit chosen by the
// caller.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Limit used when the caller names none: larger than any cartridge image.
constexpr uint64_t kDefaultBinaryFileLimit = uint64_t{64} << 20;

// Returns the file's bytes (empty for an empty file). On failure returns an
// empty vector and, when error is given, sets it to one of "open failed: ",
// "ftell failed: ", "not a regular file: ", "file too large: " (with the
// size and the limit) or "short read: ", followed by the path.
std::vector<uint8_t> read_binary_file(const std::string& path, std::string* error,
                                      uint64_t max_bytes = kDefaultBinaryFileLimit);
