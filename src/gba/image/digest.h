// SHA-1 and CRC-32 of byte spans, used to identify BIOS and cartridge
// images and savestates.
#pragma once

#include <array>
#include <cstdint>
#include <string>

using Sha1Digest = std::array<uint8_t, 20>;

// SHA-1 (FIPS 180-4) of the span, in one pass without copying it.
Sha1Digest sha1_digest(const void* bytes, uint64_t length);
// The 20 bytes as 40 lowercase hexadecimal characters.
std::string sha1_hex(const Sha1Digest& digest);
// CRC-32 as zlib computes it (reflected 0xEDB88320, initial and final
// complement), of the whole span; 0 for an empty span.
uint32_t crc32_update(const void* bytes, uint64_t length);
