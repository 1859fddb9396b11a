// The console's 16 KiB BIOS, loaded from the user's file and checked
// against an expected SHA-1.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

namespace gba {

// SHA-1 of the retail BIOS, the default expected digest.
inline constexpr const char* kRetailBiosSha1 = "300c20df6731a33952ded8c436f7f186d25d3492";

class GbaBiosImage {
public:
    static constexpr uint32_t kSize = 16384;

    uint8_t loaded = 0;
    uint8_t bytes[kSize] = {};
    // Lowercase hex SHA-1 of what the last load read, once it got that far.
    std::string digest_hex;

    GbaBiosImage() = default;
    ~GbaBiosImage() = default;

    // Loads exactly 16,384 bytes; an expected digest, when not empty, must
    // equal the computed lowercase one exactly. On failure *error (when
    // given) says why and every read returns 0.
    bool load(const std::string& path, const std::string& expected_sha1, std::string* error);

    uint8_t read8(uint32_t offset) const { return (loaded && offset < kSize) ? bytes[offset] : 0; }
    // Little-endian, as the host is.
    uint16_t read16(uint32_t offset) const {
        if (!loaded || offset > kSize - 2) return 0;
        uint16_t v;
        std::memcpy(&v, bytes + offset, sizeof v);
        return v;
    }
    uint32_t read32(uint32_t offset) const {
        if (!loaded || offset > kSize - 4) return 0;
        uint32_t v;
        std::memcpy(&v, bytes + offset, sizeof v);
        return v;
    }
};

}  // namespace gba
