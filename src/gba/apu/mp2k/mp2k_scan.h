#pragma once
// Finding a cartridge's MP2K sound driver: the driver's set-up code keeps a
// five-word literal pool (SoundInfo slot, "Smsh", main routine in RAM, the
// sound FIFO control address, the PCM buffer offset) that a pattern scan finds;
// when none is there a CRC fingerprint of the routine's first 48 bytes is the
// fallback. The image is outside input: every read stays inside the span.

#include <cstdint>
#include <span>
#include <vector>

#include "gba/apu/mp2k/mp2k_driver_match.h"

namespace gba {

inline constexpr size_t kMp2kMaxMatches = 4;
inline constexpr uint32_t kMp2kSoundInfoSlot = 0x03007FF0u;
inline constexpr uint32_t kMp2kIdentIdle = 0x68736D53u;     // "Smsh"
inline constexpr uint32_t kMp2kIdentRunning = 0x68736D54u;  // "Tmsh"
// The CRC-32 register (no final complement) of the 48-byte window.
inline constexpr uint32_t kMp2kFingerprint = 0xD8158030u;

// The fingerprint scan's first windows (at offsets below twice this) slide
// by byte tables; past them it makes tables by the pair of bytes, which pay
// only over a long scan.
inline constexpr size_t kMp2kByteStepWindows = 32768;

struct Mp2kScanStats {
    uint64_t crc_windows = 0;  // fingerprint windows whose CRC was computed
};

// The matches (at most four) in the order found.
std::vector<Mp2kDriverMatch> find_mp2k_drivers(std::span<const uint8_t> image,
                                               Mp2kScanStats* stats = nullptr);

// The CRC-32 register over a 48-byte window: initial 0xFFFFFFFF, no final
// complement.
uint32_t mp2k_fingerprint_register(const uint8_t* window);

}  // namespace gba
