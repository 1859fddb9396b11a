// Kept native rows: the inputs a line was drawn from, compared before it is
// drawn again, and the rows the presented frame already holds.
#include "gba/ppu/kept_rows.h"

#include <emmintrin.h>

#include <cstddef>
#include <cstring>

namespace gba {
namespace {

// Whether `bytes` (a multiple of 16) bytes at a and b are equal, sixteen at
// a time with one test at the end: the kept inputs nearly always match.
bool same_bytes(const uint8_t* a, const uint8_t* b, uint32_t bytes) {
    __m128i differ = _mm_setzero_si128();
    for (uint32_t at = 0; at < bytes; at += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + at));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + at));
        differ = _mm_or_si128(differ, _mm_xor_si128(x, y));
    }
    return _mm_movemask_epi8(_mm_cmpeq_epi8(differ, _mm_setzero_si128())) == 0xFFFF;
}

static_assert(kComposeRegisterBytes % 16 == 0 && sizeof(KeptLine::indices) % 16 == 0);

}  // namespace

void KeptRows::forget_all() {
    for (KeptLine& l : line) l.held = false;
    std::memset(presented_same, 0, sizeof presented_same);
}

bool kept_line_current(const KeptLine& kept, uint16_t dispcnt, const uint8_t* regs,
                       const uint8_t* vram, const uint8_t* oam, const uint8_t* palette,
                       uint64_t video_writes) {
    // Equal generations of one owner mean equal OAM and palette RAM; equal
    // registers mean the same bitmap row, transform, windows and effects.
    return kept.held && kept.video_writes == video_writes && kept.dispcnt == dispcnt &&
           kept.vram == vram && kept.oam == oam && kept.palette == palette &&
           same_bytes(kept.regs, regs, kComposeRegisterBytes) &&
           same_bytes(kept.indices, vram + kept.source_at, sizeof kept.indices);
}

void keep_line(KeptLine& kept, uint16_t dispcnt, const uint8_t* regs, const uint8_t* vram,
               const uint8_t* oam, const uint8_t* palette, uint64_t video_writes,
               uint32_t source_at) {
    kept.held = video_writes != 0 && (dispcnt & 0x8000) == 0;
    if (!kept.held) return;
    kept.dispcnt = dispcnt;
    kept.video_writes = video_writes;
    kept.vram = vram;
    kept.oam = oam;
    kept.palette = palette;
    kept.source_at = source_at;
    std::memcpy(kept.regs, regs, kComposeRegisterBytes);
    std::memcpy(kept.indices, vram + source_at, sizeof kept.indices);
}

void present_rows(KeptRows& rows, const uint8_t* frame, uint8_t* presented) {
    // Runs of rows drawn since go in one copy each.
    uint32_t r = 0;
    while (r < KeptRows::kLines) {
        if (rows.presented_same[r] != 0) {
            ++r;
            continue;
        }
        uint32_t end = r + 1;
        while (end < KeptRows::kLines && rows.presented_same[end] == 0) ++end;
        const size_t at = size_t{r} * KeptRows::kRowBytes;
        std::memcpy(presented + at, frame + at, size_t{end - r} * KeptRows::kRowBytes);
        r = end;
    }
    std::memset(rows.presented_same, 1, sizeof rows.presented_same);
}

}  // namespace gba
