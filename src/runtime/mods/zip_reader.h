// The subset of ZIP that mod archives use: the central directory with its
// safety checks (names kept relative and inside their destination, sizes
// bounded) and extraction of one entry, stored or deflated.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace gbaostrel {

struct ZipEntry {
    std::string name;  // '\\' replaced by '/'; a directory keeps its trailing '/'
    uint16_t method = 0;
    uint32_t crc32 = 0;
    uint32_t compressed_size = 0;
    uint32_t uncompressed_size = 0;
    uint32_t local_offset = 0;
    bool is_directory = false;
};

// Largest archive, and largest sum of the entries' expanded sizes.
constexpr uint64_t kMaxArchiveBytes = 268435456;
constexpr uint32_t kMaxArchiveEntries = 4096;

// Reads a whole file of at most kMaxArchiveBytes.
bool mods_read_file(const std::filesystem::path& path, std::vector<uint8_t>* bytes,
                    std::string* error);
bool zip_read_central_directory(const uint8_t* archive, size_t size, std::vector<ZipEntry>* entries,
                                std::string* error);
// The entry's checked data (CRC included), without touching the disk.
bool zip_entry_data(const uint8_t* archive, size_t size, const ZipEntry& entry,
                    std::vector<uint8_t>* data, std::string* error);
// Creates the entry below `destination`: every path component is created
// inside it and files are new (O_CREAT|O_EXCL|O_NOFOLLOW), never followed links.
bool zip_extract_entry(const uint8_t* archive, size_t size, const ZipEntry& entry,
                       const std::filesystem::path& destination, std::string* error);

}  // namespace gbaostrel
