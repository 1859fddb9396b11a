// Pattern scan and fingerprint fallback over a cartridge image.
//
// Pattern: at each word-aligned offset with 20 bytes left, words w0-w4 must be
// 0x03007FF0, "Smsh", a RAM routine address, 0x04000006, 848. The routine
// address is in EWRAM or IWRAM and is either word-aligned (ARM) or has bit 0
// set (Thumb); bit 1 set with bit 0 clear is neither.
//
// Fingerprint: at each even offset i the register over the 48 bytes at i is
// compared with the driver's; the routine address is the word at i + 116, so a
// window counts only when i + 120 fits in the image. The register slides along
// the image, two bytes at a step, rather than being computed afresh for every
// window.

#include "gba/apu/mp2k/mp2k_scan.h"

#include <emmintrin.h>

#include <algorithm>
#include <memory>

#include "digest/digest.h"
#include "gba/apu/mp2k/mp2k_guest_views.h"

namespace gba {

namespace {

constexpr uint32_t kFifoControl = 0x04000006u;
constexpr uint32_t kPcmBufferOffset = 848;
constexpr size_t kPatternBytes = 20;
constexpr size_t kWindowBytes = 48;
constexpr size_t kRoutineWordAt = 116;

bool pattern_at(const uint8_t* p, uint32_t* routine) {
    if (load_u32le(p) != kMp2kSoundInfoSlot || load_u32le(p + 4) != kMp2kIdentIdle ||
        load_u32le(p + 12) != kFifoControl || load_u32le(p + 16) != kPcmBufferOffset) {
        return false;
    }
    const uint32_t w2 = load_u32le(p + 8);
    if (!in_work_ram(w2) || (w2 & 3u) == 2u) return false;
    *routine = w2;
    return true;
}

}  // namespace

uint32_t mp2k_fingerprint_register(const uint8_t* window) {
    return ~crc32_update(window, kWindowBytes);
}

namespace {

// The window's register slides along instead of being computed afresh: the
// register is affine in the bytes, so taking in byte i + 48 and dropping
// byte i is the CRC's own byte step and a table look-up for the dropped byte
// (with the constant that turns the 49-byte start value into the 48-byte one
// folded in):
//   reg(i + 1) = step(reg(i), b[i + 48]) ^ drop[b[i]]
//   step(r, b) = (r >> 8) ^ shift[(r ^ b) & 0xFF]
// The scan looks at even windows only, two such steps apart. Past its first
// windows it takes the two at once: with x = reg(i) ^ b[i + 48] ^
// b[i + 49] << 8 the two byte steps are (x >> 16) ^ shift2[x & 0xFF] ^
// shift[(x >> 8) & 0xFF], where shift2 is the shift entry carried through
// one more byte step; and the first dropped byte's part, added before the
// second step, comes out of it as step's linear part applied to it:
//   reg(i + 2) = (x >> 16) ^ shift2[x & 0xFF] ^ shift[(x >> 8) & 0xFF]
//                ^ carried(drop[b[i]]) ^ drop[b[i + 1]]
//   carried(d) = (d >> 8) ^ shift[d & 0xFF]
// which tables by the byte pair (x's low half; b[i] | b[i + 1] << 8) turn
// into two look-ups. These four tables come from the CRC itself, once per
// process; the pair tables are made by the scan that needs them.
struct SlidingTables {
    uint32_t shift[256];
    uint32_t shift2[256];
    uint32_t drop[256];
    uint32_t drop_carried[256];
};

uint32_t crc_register(const uint8_t* bytes, size_t n) { return ~crc32_update(bytes, n); }

const SlidingTables& sliding_tables() {
    static const SlidingTables tables = [] {
        SlidingTables t{};
        for (uint32_t x = 0; x < 256; ++x) {
            // One byte from the start value 0xFFFFFFFF: (0xFFFFFFFF >> 8) ^ shift[0xFF ^ b].
            const uint8_t b = static_cast<uint8_t>(x ^ 0xFF);
            t.shift[x] = crc_register(&b, 1) ^ 0x00FFFFFFu;
        }
        uint8_t zeros[kWindowBytes + 1] = {};
        const uint32_t zero49 = crc_register(zeros, kWindowBytes + 1);
        const uint32_t k = zero49 ^ crc_register(zeros, kWindowBytes);
        for (uint32_t x = 0; x < 256; ++x) {
            zeros[0] = static_cast<uint8_t>(x);
            t.drop[x] = crc_register(zeros, kWindowBytes + 1) ^ zero49 ^ k;
        }
        const auto carried = [&t](uint32_t d) { return (d >> 8) ^ t.shift[d & 0xFF]; };
        for (uint32_t x = 0; x < 256; ++x) {
            t.shift2[x] = carried(t.shift[x]);
            t.drop_carried[x] = carried(t.drop[x]);
        }
        return t;
    }();
    return tables;
}

}  // namespace

std::vector<Mp2kDriverMatch> find_mp2k_drivers(std::span<const uint8_t> image,
                                               Mp2kScanStats* stats) {
    std::vector<Mp2kDriverMatch> matches;
    const uint8_t* bytes = image.data();
    const size_t size = image.size();
    if (bytes == nullptr) return matches;

    // The pattern at `off` (which fits) taken in; true once the list is full.
    const auto take = [&](size_t off) {
        uint32_t routine = 0;
        if (!pattern_at(bytes + off, &routine)) return false;
        const bool listed = std::any_of(matches.begin(), matches.end(),
                                        [&](const auto& m) { return m.sound_main_ram == routine; });
        if (listed) return false;
        matches.push_back(Mp2kDriverMatch{off, routine});
        return matches.size() == kMp2kMaxMatches;
    };
    // Four words at a time while 16 bytes are left: only an offset whose
    // word is the pattern's first is looked at further, in order. (A pattern
    // past the last whole block would need 20 of the fewer than 16 bytes
    // left.)
    bool full = false;
    const __m128i first = _mm_set1_epi32(static_cast<int>(kMp2kSoundInfoSlot));
    for (size_t off = 0; !full && size >= 16 && off <= size - 16; off += 16) {
        const __m128i words = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + off));
        unsigned lanes =
            static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(words, first))));
        for (; lanes != 0 && !full; lanes &= lanes - 1) {
            const size_t at = off + 4 * static_cast<size_t>(__builtin_ctz(lanes));
            if (at + kPatternBytes <= size) full = take(at);
        }
    }
    if (!matches.empty()) return matches;

    constexpr size_t kNeeded = kRoutineWordAt + 4;
    if (size < kNeeded) return matches;
    const SlidingTables& t = sliding_tables();
    const size_t last = size - kNeeded;  // the last window whose routine word fits
    uint32_t reg = mp2k_fingerprint_register(bytes);
    size_t i = 0;
    // The first windows slide by the byte tables (the bytes taken in stay
    // inside the image: i + 49 < i + 120 <= size).
    const size_t byte_steps_end = std::min(last, 2 * kMp2kByteStepWindows);
    while (reg != kMp2kFingerprint && i + 2 <= byte_steps_end) {
        reg = (reg >> 8) ^ t.shift[(reg ^ bytes[i + kWindowBytes]) & 0xFF] ^ t.drop[bytes[i]];
        reg =
            (reg >> 8) ^ t.shift[(reg ^ bytes[i + kWindowBytes + 1]) & 0xFF] ^ t.drop[bytes[i + 1]];
        i += 2;
    }
    if (reg != kMp2kFingerprint && i + 2 <= last) {
        // A scan that goes on past them takes the rest through tables by the
        // pair of bytes: the shift pair by x's low half, the dropped pair by
        // b[i] | b[i + 1] << 8, made row by row of the high byte, four
        // entries at a time.
        const auto pair_tables = std::make_unique_for_overwrite<uint32_t[]>(2 * 65536);
        uint32_t* const shift_pair = pair_tables.get();
        uint32_t* const drop_pair = shift_pair + 65536;
        for (uint32_t high = 0; high < 256; ++high) {
            const __m128i shift_high = _mm_set1_epi32(static_cast<int>(t.shift[high]));
            const __m128i drop_high = _mm_set1_epi32(static_cast<int>(t.drop[high]));
            for (uint32_t low = 0; low < 256; low += 4) {
                const auto row = [&](const uint32_t* table) {
                    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(table + low));
                };
                _mm_storeu_si128(reinterpret_cast<__m128i*>(shift_pair + high * 256 + low),
                                 _mm_xor_si128(row(t.shift2), shift_high));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(drop_pair + high * 256 + low),
                                 _mm_xor_si128(row(t.drop_carried), drop_high));
            }
        }
        const auto slide = [&](uint32_t r, size_t at) {
            const uint32_t x = r ^ load_u16le(bytes + at + kWindowBytes);
            return (x >> 16) ^ shift_pair[x & 0xFFFF] ^ drop_pair[load_u16le(bytes + at)];
        };
        // Windows two at a time while both are there, then the last one.
        while (reg != kMp2kFingerprint && i + 4 <= last) {
            reg = slide(reg, i);
            i += 2;
            if (reg == kMp2kFingerprint) break;
            reg = slide(reg, i);
            i += 2;
        }
        if (reg != kMp2kFingerprint && i + 2 <= last) {
            reg = slide(reg, i);
            i += 2;
        }
    }
    if (stats) stats->crc_windows += i / 2 + 1;  // windows 0, 2, ..., i
    if (reg == kMp2kFingerprint) {
        const uint32_t routine = load_u32le(bytes + i + kRoutineWordAt);
        if (in_work_ram(routine)) matches.push_back(Mp2kDriverMatch{i, routine});
    }
    return matches;
}

}  // namespace gba
