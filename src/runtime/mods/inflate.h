// A DEFLATE (RFC 1951) decoder bounded by the size its caller expects: it
// never writes past that size and succeeds only when it reaches it exactly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace gbaostrel {

struct InflateBitReader {
    const uint8_t* next = nullptr;
    const uint8_t* end = nullptr;
    uint64_t buffer = 0;
    uint32_t count = 0;  // valid bits in buffer
};

// Canonical Huffman table: counts per length 0-15 and the symbols by code.
struct InflateTable {
    uint16_t counts[16] = {};
    // 288 literal/length symbols at most; the 320 a dynamic header can
    // announce never land in one table, but the lengths array holds them.
    uint16_t symbols[320] = {};
    uint32_t symbol_count = 0;
};

bool inflate_bits(InflateBitReader& reader, uint32_t count, uint32_t* out);
bool inflate_decode(InflateBitReader& reader, const InflateTable& table, uint32_t* symbol);
// Builds the table; all-zero lengths fail unless `allow_empty`.
bool inflate_build_table(const uint8_t* lengths, size_t count, InflateTable* table,
                         bool allow_empty = false);
// Decompresses `size` bytes of DEFLATE data into exactly `expected` bytes.
bool inflate_entry(const uint8_t* data, size_t size, uint32_t expected, std::vector<uint8_t>* out);

}  // namespace gbaostrel
