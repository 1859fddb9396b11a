// OAM decoded once per change: the drawn sprites' fields and, per native
// line, the sets of sprites whose unmoved box covers it.
#pragma once

#include <cstdint>

namespace gba {

struct Sprite {
    uint32_t index = 0;
    uint16_t attr0 = 0, attr1 = 0, attr2 = 0;
    bool affine = false;
    uint32_t mode = 0;  // 0 normal, 1 semi-transparent, 2 OBJ window
    int32_t w = 0, h = 0;
    uint32_t tile = 0;
    uint32_t bank = 0;
    bool eight_bit = false;
};

inline int32_t raw_y(const Sprite& s) {
    const int32_t y = s.attr0 & 0xFF;
    return y > 159 ? y - 256 : y;
}

// Whether the sprite's box is twice its picture's size: a double-size
// affine sprite.
inline bool double_size_box(const Sprite& s) { return s.affine && ((s.attr0 >> 9) & 1) != 0; }

// Width and height of the sprite's box.
inline int32_t box_width(const Sprite& s) { return double_size_box(s) ? 2 * s.w : s.w; }
inline int32_t box_height(const Sprite& s) { return double_size_box(s) ? 2 * s.h : s.h; }

// A set of OAM entries, bit i for entry i.
struct EntrySet {
    uint64_t low = 0, high = 0;
    void add(uint32_t i) { (i < 64 ? low : high) |= uint64_t{1} << (i & 63); }
    EntrySet operator&(const EntrySet& o) const { return {low & o.low, high & o.high}; }
    EntrySet without(const EntrySet& o) const { return {low & ~o.low, high & ~o.high}; }
};

// OAM decoded once: each line compares OAM with the copy the entries were
// decoded from (unless the write generation says it is the same OAM
// unchanged) and decodes again only the entries that changed. With the
// entries the sets of drawn sprites whose unmoved box covers each native
// line are kept (OBJ-window sprites apart), so a line looks only at those.
// Every member has a constant initializer, so a thread's copy needs no
// initialization on first use (nor a test of it on every use).
struct DecodedOam {
    uint8_t copy[1024] = {};
    bool filled = false;
    // Where the copy was taken and the owner's write generation then (0
    // unknown).
    const uint8_t* source = nullptr;
    uint64_t video_writes = 0;
    bool drawn[128] = {};
    bool any_semi_transparent = false;
    bool semi_transparent_on[160] = {};  // some semi-transparent sprite's box covers the line
    Sprite sprites[128];
    EntrySet covering[160];         // regular and semi-transparent sprites
    uint64_t boxed[3] = {};         // bit l % 64 of word l / 64: covering[l] is not empty
    EntrySet window_covering[160];  // OBJ-window sprites
    EntrySet of_priority[4];        // drawn sprites by priority (attribute 2 bits 10-11)
    EntrySet low_tiles;             // drawn sprites whose tile is below 512
};

// The calling thread's decoded OAM brought up to date with `oam`: entries
// whose first six bytes changed are decoded again, and the line sets are
// rebuilt when any entry changed. Nothing is compared when `video_writes`
// is not 0 and equals the generation the copy of this same `oam` was
// taken at.
const DecodedOam& decoded_oam(const uint8_t* oam, uint64_t video_writes = 0);

// The calling thread's decoded OAM as the last decoded_oam call left it.
const DecodedOam& last_decoded_oam();

// Calls visit(i) for every entry of `set` from 127 down to 0.
template <class Visit>
void for_each_entry_down(const EntrySet& set, Visit visit) {
    for (uint64_t bits = set.high; bits != 0;
         bits &= ~(uint64_t{1} << (63 - __builtin_clzll(bits)))) {
        visit(64 + 63 - __builtin_clzll(bits));
    }
    for (uint64_t bits = set.low; bits != 0;
         bits &= ~(uint64_t{1} << (63 - __builtin_clzll(bits)))) {
        visit(63 - __builtin_clzll(bits));
    }
}

inline int32_t sign_extended_x(uint32_t x9) {
    return (x9 & 0x100) != 0 ? static_cast<int32_t>(x9) - 512 : static_cast<int32_t>(x9);
}

}  // namespace gba
