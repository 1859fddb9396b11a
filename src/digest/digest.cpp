#include "digest/digest.h"

#include <cstring>

#include "digest/sha1_blocks.h"

namespace {

uint32_t rotate_left(uint32_t v, unsigned n) { return (v << n) | (v >> (32 - n)); }

uint32_t load_be32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

void sha1_block(uint32_t state[5], const uint8_t* block) {
    uint32_t w[80];
    for (int i = 0; i < 16; ++i) w[i] = load_be32(block + 4 * i);
    for (int i = 16; i < 80; ++i)
        w[i] = rotate_left(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);

    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    for (int i = 0; i < 80; ++i) {
        uint32_t f, k;
        if (i < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999;
        } else if (i < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1;
        } else if (i < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDC;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6;
        }
        const uint32_t t = rotate_left(a, 5) + f + e + k + w[i];
        e = d;
        d = c;
        c = rotate_left(b, 30);
        b = a;
        a = t;
    }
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
