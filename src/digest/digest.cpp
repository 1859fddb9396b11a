#include "digest/digest.h"

#include <cstring>

#include "digest/sha1_blocks.h"

namespace {

uint32_t rotate_left(uint32_t v, unsigned n) { return (v << n) | (v >> (32 - n)); }

uint32_t load_be32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// One round: e takes in a, the round's function of b, c, d, its constant
// and the message word; b turns by 30. The callers pass the five words
// turned one place on per round, so nothing moves between rounds.
template <int Function>
inline void sha1_round(uint32_t a, uint32_t& b, uint32_t c, uint32_t d, uint32_t& e, uint32_t w) {
    uint32_t f, k;
    if constexpr (Function == 0) {
        f = d ^ (b & (c ^ d));  // choose c or d by b
        k = 0x5A827999;
    } else if constexpr (Function == 2) {
        f = (b & c) | (d & (b | c));  // majority
        k = 0x8F1BBCDC;
    } else {
        f = b ^ c ^ d;
        k = Function == 1 ? 0x6ED9EBA1 : 0xCA62C1D6;
    }
    e += rotate_left(a, 5) + f + k + w;
    b = rotate_left(b, 30);
}

// Message word i. The words live in a ring of 16: word i (i >= 16) is made
// from words i - 3, i - 8, i - 14 and i - 16 and takes the place of the last.
inline uint32_t sha1_word(uint32_t w[16], int i) {
    if (i >= 16) {
        w[i & 15] =
            rotate_left(w[(i - 3) & 15] ^ w[(i - 8) & 15] ^ w[(i - 14) & 15] ^ w[i & 15], 1);
    }
    return w[i & 15];
}

// The twenty rounds with one function, five at a time.
template <int Function>
inline void sha1_twenty_rounds(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d, uint32_t& e,
                               uint32_t w[16]) {
    // Unrolled, every index into the ring is a constant.
#pragma GCC unroll 4
    for (int i = 20 * Function; i < 20 * Function + 20; i += 5) {
        sha1_round<Function>(a, b, c, d, e, sha1_word(w, i));
        sha1_round<Function>(e, a, b, c, d, sha1_word(w, i + 1));
        sha1_round<Function>(d, e, a, b, c, sha1_word(w, i + 2));
        sha1_round<Function>(c, d, e, a, b, sha1_word(w, i + 3));
        sha1_round<Function>(b, c, d, e, a, sha1_word(w, i + 4));
    }
}

void sha1_block(uint32_t state[5], const uint8_t* block) {
    uint32_t w[16];
#pragma GCC unroll 16
    for (int i = 0; i < 16; ++i) w[i] = load_be32(block + 4 * i);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    sha1_twenty_rounds<0>(a, b, c, d, e, w);
    sha1_twenty_rounds<1>(a, b, c, d, e, w);
    sha1_twenty_rounds<2>(a, b, c, d, e, w);
    sha1_twenty_rounds<3>(a, b, c, d, e, w);
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
}

using Sha1Blocks = void (*)(uint32_t*, const uint8_t*, size_t);

Sha1Blocks chosen_sha1_blocks() {
    static const Sha1Blocks chosen =
        sha1_extensions_available() ? sha1_blocks_extensions : sha1_blocks_portable;
    return chosen;
}

// Eight tables: entries[k][b] is the CRC of byte b followed by k zero bytes,
// so eight bytes fold into the register with eight lookups and no carry
// from one byte to the next.
struct Crc32Table {
    uint32_t entries[8][256];
    constexpr Crc32Table() : entries() {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            entries[0][i] = c;
        }
        for (int k = 1; k < 8; ++k) {
            for (uint32_t i = 0; i < 256; ++i) {
                const uint32_t prev = entries[k - 1][i];
                entries[k][i] = entries[0][prev & 0xFF] ^ (prev >> 8);
            }
        }
    }
};

constexpr Crc32Table kCrc32Table;

}  // namespace

void sha1_blocks_portable(uint32_t state[5], const uint8_t* blocks, size_t count) {
    for (size_t i = 0; i < count; ++i) sha1_block(state, blocks + 64 * i);
}

Sha1Digest sha1_digest(const void* bytes, uint64_t length) {
    uint32_t state[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    uint64_t left = p != nullptr ? length : 0;
    const uint64_t bit_length = left * 8;
    const Sha1Blocks blocks = chosen_sha1_blocks();
    const uint64_t whole = left / 64;
    blocks(state, p, static_cast<size_t>(whole));
    p += whole * 64;
    left -= whole * 64;

    // The tail, the 0x80 marker and the big-endian bit length fill one or
    // two final blocks.
    uint8_t tail[128] = {};
    if (left != 0) std::memcpy(tail, p, left);
    tail[left] = 0x80;
    const size_t tail_blocks = left < 56 ? 1 : 2;
    for (int i = 0; i < 8; ++i) {
        tail[tail_blocks * 64 - 1 - i] = static_cast<uint8_t>(bit_length >> (8 * i));
    }
    blocks(state, tail, tail_blocks);

    Sha1Digest digest{};
    for (int i = 0; i < 5; ++i) {
        for (int j = 0; j < 4; ++j) {
            digest[4 * i + j] = static_cast<uint8_t>(state[i] >> (24 - 8 * j));
        }
    }
    return digest;
}

std::string sha1_hex(const Sha1Digest& digest) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text(40, '0');
    for (size_t i = 0; i < digest.size(); ++i) {
        text[2 * i] = kHex[digest[i] >> 4];
        text[2 * i + 1] = kHex[digest[i] & 0xF];
    }
    return text;
}

uint32_t crc32_update(const void* bytes, uint64_t length) {
    if (bytes == nullptr || length == 0) return 0;
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    const auto& t = kCrc32Table.entries;
    uint32_t crc = 0xFFFFFFFFu;
    for (; length >= 8; length -= 8, p += 8) {
        const uint32_t low = crc ^ (uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 |
                                    uint32_t{p[3]} << 24);
        crc = t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^
              t[4][low >> 24] ^ t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
    }
    for (; length != 0; --length, ++p) crc = t[0][(crc ^ *p) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

uint32_t fnv1a32(const void* bytes, uint64_t length) {
    const auto* p = static_cast<const uint8_t*>(bytes);
    uint32_t hash = 0x811C9DC5u;
    for (uint64_t i = 0; i < length; ++i) {
        hash ^= p[i];
        hash *= 0x01000193u;
    }
    return hash;
}
