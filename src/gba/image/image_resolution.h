// Finding the BIOS and cartridge images and checking them against the
// identity the caller expects (size, SHA-1, CRC-32). A given path comes
// first; otherwise the path remembered from the last successful start, kept
// in a small file in the program's own directory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ImageIdentity {
    const char* label = "";          // at the start of every message
    const char* picker_filter = "";  // for callers that offer a file chooser
    const char* picker_title = "";   // for callers that offer a file chooser
    const char* remember_file = "";  // remembered-path file name ("bios.cfg")
    uint64_t expected_size = 0;      // 0 = any size
    const char* expected_sha1 = "";  // 40 hex characters; null or empty = none
    uint32_t expected_crc32 = 0;     // 0 = none
    uint8_t refuse_mismatch = 0;     // 1 = a digest mismatch is an error
    uint8_t remember_path = 0;       // 1 = read and write the remembered path
};

struct LoadedImage {
    uint8_t ok = 0;
    std::string path;
    std::vector<uint8_t> bytes;
    std::string sha1;  // 40 lowercase hex characters, empty when not computed
    uint32_t crc32 = 0;
    std::string warning;  // a tolerated digest mismatch
    std::string error;    // why ok is 0
};

// Largest image these functions read.
constexpr uint64_t kMaxImageBytes = uint64_t{64} << 20;

// Reads the file whole and checks it against the identity.
LoadedImage load_checked_image(const std::string& path, const ImageIdentity& identity);
// As load_checked_image, for a path the user picked: refuses an empty path
// and anything that is not a regular file.
LoadedImage resolve_image_file(const std::string& path, const ImageIdentity& identity);

// The directory of the running executable (from /proc/self/exe), "." when
// it cannot be found. The remembered-path files live there.
std::string program_directory();

// Loads the given path when it exists, else the remembered path, with the
// remembered-path file in program_directory().
LoadedImage resolve_required_image(const std::string& given_path, const ImageIdentity& identity);
// The same with the remembered-path file in remember_directory.
LoadedImage resolve_required_image_in(const std::string& given_path, const ImageIdentity& identity,
                                      const std::string& remember_directory);
