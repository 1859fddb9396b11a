// Pattern scan and fingerprint fallback over a cartridge image.
//
// Pattern: at each word-aligned offset with 20 bytes left, words w0-w4 must be
// 0x03007FF0, "Smsh", a RAM routine address, 0x04000006, 848. The routine
// address is in EWRAM or IWRAM and is either word-aligned (ARM) or has bit 0
// set (Thumb); bit 1 set with bit 0 clear is neither.
//
// Fingerprint: at each even offset i the register over the 48 bytes at i is
// compared with the driver's; the routine address is the word at i + 116, so a
// window counts only when i + 120 fits in the image.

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
    for (size_t i = 0; size >= kNeeded && i <= size - kNeeded; i += 2) {
        if (stats) ++stats->crc_windows;
        if (mp2k_fingerprint_register(bytes + i) != kMp2kFingerprint) continue;
        const uint32_t routine = load_u32le(bytes + i + kRoutineWordAt);
        if (in_work_ram(routine)) matches.push_back(Mp2kDriverMatch{i, routine});
        break;
    }
    return matches;
}

}  // namespace gba
