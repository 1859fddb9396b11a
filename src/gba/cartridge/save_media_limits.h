// Sizes and limits shared by the save media's parts and their state reader.
#pragma once

#include <cstdint>

namespace gba {

// Longest request kept: 2 command bits, 14 address bits, 64 data bits and the
// stop bit of an 8 KiB write.
constexpr uint32_t kEepromMaxRequestBits = 2 + 14 + 64 + 1;
// Answer bits of a read: 4 dummy bits and 64 data bits.
constexpr uint32_t kEepromAnswerBits = 68;

// An import is refused when the part is off, when bytes are missing for a
// nonzero length, or when they do not fit.
inline bool import_allowed(bool enabled, uint64_t part_size, const uint8_t* bytes,
                           uint64_t length) {
    return enabled && (bytes != nullptr || length == 0) && length <= part_size;
}

}  // namespace gba
