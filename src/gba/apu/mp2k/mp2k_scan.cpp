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
// the image rather than being computed afresh for every window.

#include "gba/apu/mp2k/mp2k_scan.h"

#include <algorithm>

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

// The window's register slides one byte at a time instead of being computed
// afresh: the register is affine in the bytes, so taking in byte i + 48 and
// dropping byte i is a table step, a table look-up for the dropped byte and a
// constant. Both tables come from the CRC itself, once per process.
//   reg(i + 1) = step(reg(i), b[i + 48]) ^ drop[b[i]]
// step(r, b) = (r >> 8) ^ shift[(r ^ b) & 0xFF] is the CRC's own byte step;
// drop[b] is the part byte b adds to the register of 49 bytes when it leads
// them, with the constant that turns the 49-byte start value into the
// 48-byte one folded in.
struct SlidingTables {
    uint32_t shift[256];
    uint32_t drop[256];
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

    for (size_t off = 0; size >= kPatternBytes && off <= size - kPatternBytes; off += 4) {
        uint32_t routine = 0;
        if (!pattern_at(bytes + off, &routine)) continue;
        const bool listed = std::any_of(matches.begin(), matches.end(),
                                        [&](const auto& m) { return m.sound_main_ram == routine; });
        if (listed) continue;
        matches.push_back(Mp2kDriverMatch{off, routine});
        if (matches.size() == kMp2kMaxMatches) break;
    }
    if (!matches.empty()) return matches;

    constexpr size_t kNeeded = kRoutineWordAt + 4;
    if (size < kNeeded) return matches;
    const SlidingTables& t = sliding_tables();
    const size_t last = size - kNeeded;  // the last window whose routine word fits
    uint32_t reg = mp2k_fingerprint_register(bytes);
    size_t i = 0;
    while (reg != kMp2kFingerprint && i + 2 <= last) {
        // Slide two bytes on to window i + 2 (the bytes taken in stay inside
        // the image: i + 49 < i + 120 <= size).
        reg = (reg >> 8) ^ t.shift[(reg ^ bytes[i + kWindowBytes]) & 0xFF] ^ t.drop[bytes[i]];
        reg =
            (reg >> 8) ^ t.shift[(reg ^ bytes[i + kWindowBytes + 1]) & 0xFF] ^ t.drop[bytes[i + 1]];
        i += 2;
    }
    if (stats) stats->crc_windows += i / 2 + 1;  // windows 0, 2, ..., i
    if (reg == kMp2kFingerprint) {
        const uint32_t routine = load_u32le(bytes + i + kRoutineWordAt);
        if (in_work_ram(routine)) matches.push_back(Mp2kDriverMatch{i, routine});
    }
    return matches;
}

}  // namespace gba
