// OAM decoded once per change (sprite_oam.h).
#include "gba/ppu/sprite_oam.h"

#include <emmintrin.h>

#include <cstring>
#include <type_traits>

#include "gba/ppu/compose_line.h"
#include "gba/ppu/sprite_fetch.h"

namespace gba {
namespace {

// The sprite sizes are the sprite unit's own (sprite_fetch.h).
using sprite_fetch::kHeight;
using sprite_fetch::kWidth;

// False for entries that are never drawn: hidden, object mode 3, shape 3.
bool decode_sprite(const uint8_t* oam, uint32_t i, Sprite* s) {
    s->index = i;
    s->attr0 = read16(oam, i * 8);
    s->attr1 = read16(oam, i * 8 + 2);
    s->attr2 = read16(oam, i * 8 + 4);
    s->affine = ((s->attr0 >> 8) & 1) != 0;
    if (!s->affine && ((s->attr0 >> 9) & 1) != 0) return false;
    s->mode = (s->attr0 >> 10) & 3;
    const uint32_t shape = s->attr0 >> 14;
    if (s->mode == 3 || shape == 3) return false;
    const uint32_t size = s->attr1 >> 14;
    s->w = kWidth[shape][size];
    s->h = kHeight[shape][size];
    s->tile = s->attr2 & 0x3FF;
    s->bank = (s->attr2 >> 12) & 15;
    s->eight_bit = ((s->attr0 >> 13) & 1) != 0;
    return true;
}

constinit thread_local DecodedOam t_decoded;

// Sets the bits of lines [first, end) (within 0..160) in the line words
// `bits`.
void set_line_bits(uint64_t (&bits)[3], int32_t first, int32_t end) {
    for (int32_t w = 0; w < 3; ++w) {
        const int32_t lo = first > 64 * w ? first - 64 * w : 0;
        const int32_t hi = end < 64 * w + 64 ? end - 64 * w : 64;
        if (lo >= hi) continue;
        const uint64_t upto = hi == 64 ? ~uint64_t{0} : (uint64_t{1} << hi) - 1;
        bits[w] |= upto & ~((uint64_t{1} << lo) - 1);
    }
}

void index_lines(DecodedOam& d) {
    d.any_semi_transparent = false;
    // The line sets cleared as bytes: an empty set is all zeros (its two
    // words, nothing else).
    static_assert(sizeof(EntrySet) == 16 && std::is_trivially_copyable_v<EntrySet>);
    std::memset(d.semi_transparent_on, 0, sizeof d.semi_transparent_on);
    std::memset(static_cast<void*>(d.covering), 0, sizeof d.covering);
    std::memset(static_cast<void*>(d.window_covering), 0, sizeof d.window_covering);
    for (EntrySet& e : d.of_priority) e = EntrySet{};
    d.low_tiles = EntrySet{};
    for (uint64_t& w : d.boxed) w = 0;
    for (uint32_t i = 0; i < 128; ++i) {
        if (!d.drawn[i]) continue;
        const Sprite& s = d.sprites[i];
        d.of_priority[(s.attr2 >> 10) & 3].add(i);
        if (s.tile < 512) d.low_tiles.add(i);
        if (s.mode == 1) d.any_semi_transparent = true;
        const int32_t top = raw_y(s);
        const int32_t first = top < 0 ? 0 : top;
        const int32_t end = top + box_height(s) < 160 ? top + box_height(s) : 160;
        EntrySet* sets = s.mode == 2 ? d.window_covering : d.covering;
        for (int32_t line = first; line < end; ++line) sets[line].add(i);
        if (s.mode != 2) set_line_bits(d.boxed, first, end);
        if (s.mode != 1) continue;
        for (int32_t line = first; line < end; ++line) d.semi_transparent_on[line] = true;
    }
}

// The entries of `now` whose first six bytes (attributes 0 to 2) differ
// from those of `before`.
EntrySet changed_entries(const uint8_t* before, const uint8_t* now) {
    EntrySet set;
    for (uint32_t pair = 0; pair < 64; ++pair) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(before + pair * 16));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(now + pair * 16));
        // Bits 0-5 and 8-13: the two entries' attribute bytes that differ.
        const uint32_t differ =
            ~static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, b))) & 0x3F3Fu;
        if (differ == 0) continue;
        if ((differ & 0x3Fu) != 0) set.add(pair * 2);
        if ((differ & 0x3F00u) != 0) set.add(pair * 2 + 1);
    }
    return set;
}

// Calls visit(i) for every entry of `set` from 0 up to 127.
template <class Visit>
void for_each_entry_up(const EntrySet& set, Visit visit) {
    for (uint64_t bits = set.low; bits != 0; bits &= bits - 1) visit(__builtin_ctzll(bits));
    for (uint64_t bits = set.high; bits != 0; bits &= bits - 1) visit(64 + __builtin_ctzll(bits));
}

// decoded_oam once the write generation does not vouch for the copy: kept
// out of line so the common check saves no registers.
[[gnu::noinline]] const DecodedOam& redecode_oam(DecodedOam& d, const uint8_t* oam,
                                                 uint64_t video_writes) {
    d.source = oam;
    d.video_writes = video_writes;
    if (!d.filled) {
        for (uint32_t i = 0; i < 128; ++i) d.drawn[i] = decode_sprite(oam, i, &d.sprites[i]);
        std::memcpy(d.copy, oam, sizeof d.copy);
        d.filled = true;
        index_lines(d);
        return d;
    }
    // OAM as it was (the common answer where no write generation vouches
    // for the copy: a line renderer given none asks at every line).
    if (std::memcmp(d.copy, oam, sizeof d.copy) == 0) return d;
    // Only the entries whose first six bytes changed are decoded again.
    const EntrySet changed = changed_entries(d.copy, oam);
    if ((changed.low | changed.high) == 0) {
        // Only affine parameters (the entries' last two bytes) may differ.
        std::memcpy(d.copy, oam, sizeof d.copy);
        return d;
    }
    for_each_entry_up(changed,
                      [&](uint32_t i) { d.drawn[i] = decode_sprite(oam, i, &d.sprites[i]); });
    std::memcpy(d.copy, oam, sizeof d.copy);
    index_lines(d);
    return d;
}

}  // namespace

const DecodedOam& decoded_oam(const uint8_t* oam, uint64_t video_writes) {
    DecodedOam& d = t_decoded;
    if (video_writes != 0 && d.filled && d.source == oam && d.video_writes == video_writes)
        return d;
    return redecode_oam(d, oam, video_writes);
}

const DecodedOam& last_decoded_oam() { return t_decoded; }

bool oam_has_semi_transparent(const uint8_t* oam, uint64_t video_writes) {
    return decoded_oam(oam, video_writes).any_semi_transparent;
}

bool line_has_semi_transparent(const uint8_t* oam, int32_t line, uint64_t video_writes) {
    return decoded_oam(oam, video_writes).semi_transparent_on[line];
}

}  // namespace gba
