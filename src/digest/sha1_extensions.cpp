#include <immintrin.h>

#include "digest/sha1_blocks.h"

#define SHA1_EXTENSIONS __attribute__((target("sha,sse4.1,ssse3")))

namespace {

// Four rounds per step. The message words of step g are w[4g..4g+3], kept
// in msg[g % 4] with the first word in the top lane, as the instructions
// expect; `prev` is the working state before the last step, whose A, turned
// by 30, is the E of the next.
struct Sha1Lanes {
    __m128i abcd;
    __m128i prev;
    __m128i msg[4];
};

template <int Function>
SHA1_EXTENSIONS inline void sha1_five_steps(Sha1Lanes& s, int first) {
    for (int g = first; g < first + 5; ++g) {
        __m128i& m = s.msg[g % 4];
        if (g >= 4) {
            // w[t] = rotl1(w[t-3] ^ w[t-8] ^ w[t-14] ^ w[t-16]): msg1 takes the
            // t-16 and t-14 part, the xor the t-8 part, msg2 the t-3 part.
            m = _mm_sha1msg2_epu32(
                _mm_xor_si128(_mm_sha1msg1_epu32(m, s.msg[(g + 1) % 4]), s.msg[(g + 2) % 4]),
                s.msg[(g + 3) % 4]);
        }
        const __m128i e = _mm_sha1nexte_epu32(s.prev, m);
        s.prev = s.abcd;
        s.abcd = _mm_sha1rnds4_epu32(s.abcd, e, Function);
    }
}

}  // namespace

bool sha1_extensions_available() {
    return __builtin_cpu_supports("sha") && __builtin_cpu_supports("sse4.1");
}

SHA1_EXTENSIONS void sha1_blocks_extensions(uint32_t state[5], const uint8_t* blocks,
                                            size_t count) {
    // Big-endian words with the block's first word in the top lane.
    const __m128i word_order = _mm_set_epi64x(0x0001020304050607LL, 0x08090A0B0C0D0E0FLL);
    __m128i abcd =
        _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1B);
    uint32_t e = state[4];
    for (size_t block = 0; block < count; ++block, blocks += 64) {
        Sha1Lanes s;
        for (int i = 0; i < 4; ++i) {
            s.msg[i] = _mm_shuffle_epi8(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 16 * i)), word_order);
        }
        const __m128i start = abcd;
        // The first step's E is the state's own; nexte of a zero A adds nothing
        // but the message, so the start's E rides in `prev` as A = rotr30(e).
        s.prev = _mm_set_epi32(static_cast<int>((e << 2) | (e >> 30)), 0, 0, 0);
        s.abcd = abcd;
        sha1_five_steps<0>(s, 0);
        sha1_five_steps<1>(s, 5);
        sha1_five_steps<2>(s, 10);
        sha1_five_steps<3>(s, 15);
        const __m128i last_e = _mm_sha1nexte_epu32(s.prev, _mm_setzero_si128());
        e += static_cast<uint32_t>(_mm_extract_epi32(last_e, 3));
        abcd = _mm_add_epi32(s.abcd, start);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(abcd, 0x1B));
    state[4] = e;
}
