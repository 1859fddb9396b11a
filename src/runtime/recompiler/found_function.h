// The code finder's result record of one analysed guest function: its entry,
// its main code range, the addresses where it may also be entered and the
// code blocks it owns outside the main range. The function-level C emitter
// writes one such record as C.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct CodeRange {
    uint32_t start = 0;
    uint32_t end = 0;  // exclusive
};

struct FoundFunction {
    uint32_t address = 0;       // run address of the entry
    uint32_t load_address = 0;  // where the bytes lie in the image; 0 = `address`
    uint8_t thumb = 0;
    std::string name;
    uint32_t end = 0;  // one past the last byte of [address, end)
    std::vector<uint32_t> call_targets;
    uint8_t has_computed_jump = 0;
    std::vector<uint32_t> entry_points;  // ascending
    std::vector<CodeRange> extra_ranges;
    uint8_t absorbed = 0;
};

// Function key: address * 2, or-ed with 1 for Thumb.
inline uint64_t function_key(uint32_t address, bool thumb) {
    return (static_cast<uint64_t>(address) << 1) | (thumb ? 1u : 0u);
}
