// Test helper: a little-endian code image assembled from instruction words
// written in the tests (encodings spelled out next to their use).
#pragma once

#include <cstdint>
#include <vector>

struct ImageBuilder {
    uint32_t base;
    std::vector<uint8_t> bytes;

    explicit ImageBuilder(uint32_t base_address = 0x08000000) : base(base_address) {}

    uint32_t here() const { return base + static_cast<uint32_t>(bytes.size()); }
    uint32_t arm(uint32_t word) {
        const uint32_t at = here();
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(word >> (8 * i)));
        return at;
    }
    uint32_t thumb(uint16_t half) {
        const uint32_t at = here();
        bytes.push_back(static_cast<uint8_t>(half));
        bytes.push_back(static_cast<uint8_t>(half >> 8));
        return at;
    }
    uint32_t word(uint32_t value) { return arm(value); }
    void pad_to(uint32_t address, uint8_t fill = 0) {
        while (here() < address) bytes.push_back(fill);
    }
    void patch_word(uint32_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i) bytes[at - base + i] = static_cast<uint8_t>(value >> (8 * i));
    }
};

// ARM B/BL (cond always) from `at` to `target`.
inline uint32_t arm_b(uint32_t at, uint32_t target, bool link = false, uint32_t cond = 0xE) {
    return cond << 28 | (link ? 0x0B000000u : 0x0A000000u) |
           (((target - (at + 8)) >> 2) & 0xFFFFFFu);
}
// Thumb unconditional B.
inline uint16_t thumb_b(uint32_t at, uint32_t target) {
    return static_cast<uint16_t>(0xE000u | (((target - (at + 4)) >> 1) & 0x7FFu));
}
// Thumb conditional B.
inline uint16_t thumb_bcond(uint32_t at, uint32_t target, uint32_t cond) {
    return static_cast<uint16_t>(0xD000u | cond << 8 | (((target - (at + 4)) >> 1) & 0xFFu));
}
// The two halves of a Thumb BL.
inline uint16_t thumb_bl_hi(uint32_t at, uint32_t target) {
    return static_cast<uint16_t>(0xF000u | (((target - (at + 4)) >> 12) & 0x7FFu));
}
inline uint16_t thumb_bl_lo(uint32_t at, uint32_t target) {
    return static_cast<uint16_t>(0xF800u | (((target - (at + 4)) >> 1) & 0x7FFu));
}

constexpr uint32_t kArmBxLr = 0xE12FFF1E;
constexpr uint32_t kArmUndefined = 0xE7F000F0;
constexpr uint32_t kArmNop = 0xE1A00000;       // mov r0, r0
constexpr uint32_t kArmPushR4Lr = 0xE92D4010;  // stmdb sp!, {r4, lr}
constexpr uint32_t kArmPopR4Pc = 0xE8BD8010;   // ldmia sp!, {r4, pc}
constexpr uint16_t kThumbBxLr = 0x4770;
constexpr uint16_t kThumbUndefined = 0xE800;
constexpr uint16_t kThumbNop = 0x46C0;  // mov r8, r8
constexpr uint16_t kThumbPushLr = 0xB500;
constexpr uint16_t kThumbPopPc = 0xBD00;
