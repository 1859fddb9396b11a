// OAM decoded once per change (sprite_oam.h).
#include "gba/ppu/sprite_oam.h"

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
        if (s.mode != 1) continue;
        for (int32_t line = first; line < end; ++line) d.semi_transparent_on[line] = true;
    }
}

// decoded_oam once the write generation does not vouch for the copy: kept
// out of line so the common check saves no registers.
[[gnu::noinline]] const DecodedOam& redecode_oam(DecodedOam& d, const uint8_t* oam,
                                                 uint64_t video_writes) {
    d.source = oam;
    d.video_writes = video_writes;
    if (d.filled && std::memcmp(d.copy, oam, sizeof d.copy) == 0) return d;
    bool changed = !d.filled;
    for (uint32_t i = 0; i < 128; ++i) {
        if (d.filled && std::memcmp(d.copy + i * 8, oam + i * 8, 6) == 0) continue;
        d.drawn[i] = decode_sprite(oam, i, &d.sprites[i]);
        changed = true;
    }
    std::memcpy(d.copy, oam, sizeof d.copy);
    d.filled = true;
    if (changed) index_lines(d);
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
