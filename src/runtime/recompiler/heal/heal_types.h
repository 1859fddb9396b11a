// The records of one missed function on its way to native code: the request
// the controller hands to the build, and the overlay the build hands back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Self-heal key: ((pc with bit 0 clear) << 1) | thumb. Keys every table.
inline uint64_t self_heal_key(uint32_t pc, bool thumb) {
    return (static_cast<uint64_t>(pc & ~1u) << 1) | (thumb ? 1u : 0u);
}

struct SelfHealRequest {
    uint32_t pc = 0;  // bit 0 clear
    uint8_t thumb = 0;
    const uint8_t* image = nullptr;  // code that stays in memory (ROM, BIOS copy)
    uint64_t image_size = 0;
    uint32_t image_base = 0;
    std::vector<uint8_t> image_copy;  // RAM code: the request's own copy; wins when not empty
};

using SelfHealFunction = void (*)(void);

struct SelfHealOverlay {
    uint32_t pc = 0;
    uint8_t thumb = 0;
    uint32_t crc = 0;  // CRC-32 of the bytes [pc, end)
    uint32_t end = 0;
    void* library = nullptr;
    SelfHealFunction function = nullptr;
};

// 0: the C++ compiler backend ("gcc"), 1: tcc ("tcc").
enum SelfHealBackend : int { kSelfHealBackendCxx = 0, kSelfHealBackendTcc = 1 };

// 0 Normal, 1 Stage, 2 Replay.
enum SelfHealInstallMode : int {
    kSelfHealInstallNormal = 0,
    kSelfHealInstallStage = 1,
    kSelfHealInstallReplay = 2,
};
