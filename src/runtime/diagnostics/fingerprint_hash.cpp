/*
 * Hashes a byte stream that may arrive in pieces. The update step folds whole 8-byte words into
 * the accumulator and holds back up to seven bytes for the next call, so how the data is split
 * does not change the result. The digest mixes the total length and the held bytes into a local
 * copy, so it can be taken midway and feeding can go on.
 */
#include "runtime/diagnostics/fingerprint_hash.h"

#include <cstring>

namespace gbaostrel::debug {

namespace {

constexpr uint64_t kPrime1 = 0x9E3779B185EBCA87ull;
constexpr uint64_t kPrime2 = 0xC2B2AE3D27D4EB4Full;
constexpr uint64_t kPrime3 = 0x165667B19E3779F9ull;

constexpr uint64_t rotl(uint64_t v, unsigned r) { return (v << r) | (v >> (64 - r)); }

uint64_t load_le64(const uint8_t* p) {
    uint64_t w = 0;
    // Building the word from the last byte down gives the same value on hosts of either byte
    // order.
    for (int i = 7; i >= 0; --i) w = (w << 8) | p[i];
    return w;
}

uint64_t mix_word(uint64_t acc, uint64_t w) { return rotl(acc + w * kPrime2, 31) * kPrime1; }

}  // namespace

void FingerprintHasher::update(const void* bytes, size_t length) {
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    total_ += length;
    if (tail_length_ > 0) {
        while (length > 0 && tail_length_ < 8) {
            tail_[tail_length_++] = *p++;
            --length;
        }
        // Still short of a full word, and all input is used up.
        if (tail_length_ < 8) return;
        acc_ = mix_word(acc_, load_le64(tail_));
        tail_length_ = 0;
    }
    for (; length >= 8; length -= 8, p += 8) acc_ = mix_word(acc_, load_le64(p));
    if (length > 0) std::memcpy(tail_, p, length);  // p may be null when nothing is left
    tail_length_ = static_cast<unsigned>(length);
}

uint64_t FingerprintHasher::digest() const {
    uint64_t h = (total_ * kPrime1) ^ acc_;
    for (unsigned i = 0; i < tail_length_; ++i) h = rotl(h ^ (tail_[i] * kPrime3), 11) * kPrime1;
    h ^= h >> 33;
    h *= kPrime2;
    h ^= h >> 29;
    h *= kPrime3;
    h ^= h >> 32;
    return h;
}

uint64_t fingerprint_hash(const void* bytes, size_t length) {
    FingerprintHasher hasher;
    hasher.update(bytes, length);
    return hasher.digest();
}

}  // namespace gbaostrel::debug
