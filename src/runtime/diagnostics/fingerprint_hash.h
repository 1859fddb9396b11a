// The 64-bit fingerprint hash of replay recordings: H and S records, the
// verification side and the build id. One accumulator fed 8-byte
// little-endian words with xxHash64's primes and avalanche, but its own start,
// length mix and tail, so its values are its own; recorded files hold them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace gbaostrel::debug {

class FingerprintHasher {
public:
    void update(const void* bytes, size_t length);
    uint64_t digest() const;

private:
    uint64_t acc_ = 0x9E3779B185EBCA87ull;
    uint64_t total_ = 0;
    uint8_t tail_[8] = {};
    unsigned tail_length_ = 0;
};

// The digest of a fresh hasher fed once.
uint64_t fingerprint_hash(const void* bytes, size_t length);

}  // namespace gbaostrel::debug
