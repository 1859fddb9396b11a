// SHA-1, CRC-32 and FNV-1a of byte spans: the identities of BIOS and
// cartridge images and savestates, and the checks of linked-session states
// and netplay datagrams. Below both the console model and the netplay stack.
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
// FNV-1a, 32 bits: offset basis 0x811C9DC5, prime 16777619 (0x01000193);
// 0x811C9DC5 for an empty span.
uint32_t fnv1a32(const void* bytes, uint64_t length);
