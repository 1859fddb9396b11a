// Cartridge header fixing: the fixed byte, the unit code and the complement
// check byte that a console checks before it starts a cartridge.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace gbaostrel::gbafix {

inline constexpr std::size_t kHeaderSize = 0xC0;
inline constexpr std::size_t kMaxImageSize = 32u * 1024u * 1024u;
inline constexpr std::size_t kFixedByteOffset = 0xB2;
inline constexpr std::uint8_t kFixedByteValue = 0x96;
inline constexpr std::size_t kUnitCodeOffset = 0xB3;
inline constexpr std::size_t kComplementOffset = 0xBD;

// -(sum of bytes 0xA0..0xBC + 0x19) mod 256. `header` holds at least kHeaderSize bytes.
std::uint8_t header_complement(const std::uint8_t* header);

// True when the first word is an ARM B or BL with the condition "always".
bool entry_is_branch(const std::uint8_t* header);

// True when the logo area 0x04-0x9F holds neither more than 140 zero bytes
// nor more than 140 0xFF bytes.
bool logo_area_plausible(const std::uint8_t* header);

struct FixOutcome {
    bool ok = false;
    bool changed = false;
    std::string error;               // set when !ok
    std::vector<std::string> notes;  // things worth telling the user; never fatal
};

// Fixes the header of an image held in memory. Fails, changing nothing, for an
// image smaller than the header, larger than 32 MiB, or whose entry word is no branch.
FixOutcome fix_header(std::vector<std::uint8_t>& image);

// Reads the image at `path`, fixes its header and, when anything changed,
// replaces the file atomically (temporary file in the same directory, synced,
// renamed over the original, which keeps its permission bits).
FixOutcome fix_file(const std::string& path);

}  // namespace gbaostrel::gbafix
