// Bit-field extraction shared by the two decoders (internal to the library).
#pragma once

#include <cstdint>

namespace armv4t::detail {

// `count` bits of `word` starting at bit `low`.
constexpr uint32_t bits(uint32_t word, unsigned low, unsigned count) {
    return (word >> low) & ((1u << count) - 1u);
}

constexpr uint8_t bit(uint32_t word, unsigned n) { return static_cast<uint8_t>((word >> n) & 1u); }

}  // namespace armv4t::detail
