// Decoded OAM brought up to date with changed OAM against the same OAM
// decoded afresh: whichever entries change, in whichever attribute byte,
// or only in the affine parameter halfword an entry carries, the drawn
// entries and the line sets must be those a first decoding gives.
#include "gba/ppu/sprite_oam.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <thread>
#include <vector>

namespace gba::test {
namespace {

using Oam = std::array<uint8_t, 1024>;

struct Decoding {
    std::array<bool, 128> drawn{};
    std::array<Sprite, 128> sprites{};
    std::array<EntrySet, 160> covering{}, window_covering{};
    std::array<EntrySet, 4> of_priority{};
    EntrySet low_tiles;
    std::array<bool, 160> semi_transparent_on{};
    bool any_semi_transparent = false;
};

Decoding copy_of(const DecodedOam& d) {
    Decoding c;
    for (uint32_t i = 0; i < 128; ++i) {
        c.drawn[i] = d.drawn[i];
        c.sprites[i] = d.sprites[i];
    }
    for (uint32_t line = 0; line < 160; ++line) {
        c.covering[line] = d.covering[line];
        c.window_covering[line] = d.window_covering[line];
        c.semi_transparent_on[line] = d.semi_transparent_on[line];
    }
    for (uint32_t p = 0; p < 4; ++p) c.of_priority[p] = d.of_priority[p];
    c.low_tiles = d.low_tiles;
    c.any_semi_transparent = d.any_semi_transparent;
    return c;
}

// The decoding of a thread that never decoded OAM: its copy starts empty.
Decoding fresh_decoding(const Oam& oam) {
    Decoding c;
    std::thread([&] { c = copy_of(decoded_oam(oam.data())); }).join();
    return c;
}

bool same_set(const EntrySet& a, const EntrySet& b) { return a.low == b.low && a.high == b.high; }

void expect_same(const Decoding& got, const Decoding& want, const char* what) {
    for (uint32_t i = 0; i < 128; ++i) {
        ASSERT_EQ(got.drawn[i], want.drawn[i]) << what << ", entry " << i;
        if (!want.drawn[i]) continue;
        const Sprite& g = got.sprites[i];
        const Sprite& w = want.sprites[i];
        EXPECT_TRUE(g.index == w.index && g.attr0 == w.attr0 && g.attr1 == w.attr1 &&
                    g.attr2 == w.attr2 && g.affine == w.affine && g.mode == w.mode && g.w == w.w &&
                    g.h == w.h && g.tile == w.tile && g.bank == w.bank &&
                    g.eight_bit == w.eight_bit)
            << what << ", entry " << i;
    }
    for (uint32_t line = 0; line < 160; ++line) {
        EXPECT_TRUE(same_set(got.covering[line], want.covering[line])) << what << ", line " << line;
        EXPECT_TRUE(same_set(got.window_covering[line], want.window_covering[line]))
            << what << ", line " << line;
        EXPECT_EQ(got.semi_transparent_on[line], want.semi_transparent_on[line])
            << what << ", line " << line;
    }
    for (uint32_t p = 0; p < 4; ++p) {
        EXPECT_TRUE(same_set(got.of_priority[p], want.of_priority[p]))
            << what << ", priority " << p;
    }
    EXPECT_TRUE(same_set(got.low_tiles, want.low_tiles)) << what;
    EXPECT_EQ(got.any_semi_transparent, want.any_semi_transparent) << what;
}

// Entries of every kind, all drawn: regular, affine (some double size),
// semi-transparent and OBJ window ones, 4- and 8-bit, on all lines, of
// every size, priority, bank and tile range.
Oam varied_oam() {
    Oam oam{};
    uint32_t state = 0x2468ACE1u;
    auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    for (uint32_t i = 0; i < 128; ++i) {
        const uint32_t affine = next() & 1;
        const uint32_t a0 = (next() & 0xFF) | affine << 8 | (affine & next()) << 9 |
                            (next() % 3) << 10 | (next() & 1) << 13 | (next() % 3) << 14;
        const uint32_t a1 = next() & 0xFFFF, a2 = next() & 0xFFFF, a3 = next() & 0xFFFF;
        const uint32_t words[4] = {a0, a1, a2, a3};
        for (uint32_t k = 0; k < 4; ++k) {
            oam[i * 8 + k * 2] = static_cast<uint8_t>(words[k]);
            oam[i * 8 + k * 2 + 1] = static_cast<uint8_t>(words[k] >> 8);
        }
    }
    return oam;
}

TEST(DecodedOam, ChangedEntriesDecodeAsAFirstDecodingDoes) {
    struct Change {
        uint32_t entry, byte;
        uint8_t flip;
    };
    struct Case {
        const char* what;
        std::vector<Change> changes;
    };
    // Each change leaves the entry drawn but changes what is decoded.
    const Case cases[] = {
        {"entry 0 line", {{0, 0, 0x5A}}},
        {"entry 1 colours (odd entry of a pair)", {{1, 1, 0x20}}},
        {"entry 62 size and x", {{62, 3, 0xC1}}},
        {"entry 63 tile (last of the low half)", {{63, 4, 0xFF}}},
        {"entry 64 priority and bank (first of the high half)", {{64, 5, 0xFC}}},
        {"entry 65 priority and bank (odd, high half)", {{65, 5, 0xFC}}},
        {"entry 127 x", {{127, 2, 0x81}}},
        {"entry 5 affine parameter only", {{5, 6, 0xFF}, {5, 7, 0x7F}}},
        {"entry 127 affine parameter only", {{127, 7, 0x80}}},
        {"entries 0, 64 and 127", {{0, 0, 0x03}, {64, 0, 0x40}, {127, 5, 0x0C}}},
        {"both entries of a pair", {{40, 0, 0x11}, {41, 4, 0x22}}},
    };
    const Oam base = varied_oam();
    for (const Case& c : cases) {
        decoded_oam(base.data());
        Oam changed = base;
        for (const Change& ch : c.changes) changed[ch.entry * 8 + ch.byte] ^= ch.flip;
        expect_same(copy_of(decoded_oam(changed.data())), fresh_decoding(changed), c.what);
        // And back to the entries as they were.
        expect_same(copy_of(decoded_oam(base.data())), fresh_decoding(base), c.what);
    }
}

// The boxed line words are the lines whose covering set is not empty, for
// boxes that cross the words' boundaries (lines 63/64 and 127/128), run past
// the last line or start above the first, and OBJ-window boxes (not counted).
TEST(DecodedOam, BoxedLinesAreTheLinesSomeRegularBoxCovers) {
    struct Box {
        uint16_t attr0, attr1;
    };
    struct Case {
        const char* what;
        std::vector<Box> boxes;
    };
    // attr0: y | mode << 10 | shape << 14; attr1: size << 14 (square 8, 16,
    // 32, 64).
    const Case cases[] = {
        {"8 tall at line 0", {{0, 0}}},
        {"8 tall across lines 63/64", {{60, 0}}},
        {"16 tall across lines 127/128", {{120, 1u << 14}}},
        {"64 tall from line 60 (three words)", {{60, 3u << 14}}},
        {"32 tall past the last line", {{150, 2u << 14}}},
        {"16 tall from above the first line", {{248, 1u << 14}}},
        {"8 tall at line 159", {{159, 0}}},
        {"OBJ window box alone", {{40 | 2u << 10, 1u << 14}}},
        {"semi-transparent box and a window box", {{10 | 1u << 10, 0}, {100 | 2u << 10, 0}}},
        {"two boxes meeting at line 64", {{56, 0}, {64, 0}}},
    };
    auto expect_boxed = [](const DecodedOam& d, const char* what) {
        for (uint32_t line = 0; line < 160; ++line) {
            const bool covered = (d.covering[line].low | d.covering[line].high) != 0;
            const bool boxed = ((d.boxed[line / 64] >> (line % 64)) & 1) != 0;
            EXPECT_EQ(boxed, covered) << what << ", line " << line;
        }
    };
    for (const Case& c : cases) {
        Oam oam{};
        // Entries left out are hidden (attr0 bit 9 without bit 8).
        for (uint32_t i = 0; i < 128; ++i) oam[i * 8 + 1] = 0x02;
        for (size_t i = 0; i < c.boxes.size(); ++i) {
            oam[i * 8] = static_cast<uint8_t>(c.boxes[i].attr0);
            oam[i * 8 + 1] = static_cast<uint8_t>(c.boxes[i].attr0 >> 8);
            oam[i * 8 + 2] = static_cast<uint8_t>(c.boxes[i].attr1);
            oam[i * 8 + 3] = static_cast<uint8_t>(c.boxes[i].attr1 >> 8);
        }
        expect_boxed(decoded_oam(oam.data()), c.what);
    }
    expect_boxed(decoded_oam(varied_oam().data()), "varied entries");
}

}  // namespace
}  // namespace gba::test
