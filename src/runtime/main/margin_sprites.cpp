// The game's projection repeated natively, sprite records, OAM matching, x
// overrides and the margin sprite rasteriser (see margin_sprites.h). Reads
// the active machine's memories in place; writes nothing to the guest.
#include "runtime/main/margin_sprites.h"

#include <algorithm>
#include <cstring>

#include "gba/bus/gba_bus.h"
#include "runtime/core/memory_entry.h"
#include "runtime/core/runtime_clock.h"
#include "runtime/core/state_generation.h"

namespace gbaostrel {

namespace {

// The lowest 32-bit value marks an OAM entry without an override, since 0 and negative numbers are
// real x positions.
constexpr int32_t kNoOverride = static_cast<int32_t>(0x80000000u);
// A ROM offset, not a bus address. The table holds 1024 words, one full turn, with 0x8000 standing
// for 1.0.
constexpr uint32_t kSineTable = 0xE645C;
constexpr uint32_t kListHeads[3] = {0x03003538, 0x03003548, 0x03003558};
// Bounds the walk of one list and sizes the array of visited addresses on the stack.
constexpr uint32_t kMaxObjectsPerList = 512;

// Identifies the inputs of the last build. The all-ones counters of a default key keep it from
// matching a normal machine state, so assigning one forces a rebuild.
struct BuildKey {
    const gba::GbaBus* bus = nullptr;
    uint64_t vblank = ~uint64_t{0};
    uint64_t generation = ~uint64_t{0};
    uint32_t left = 0, right = 0;
    bool operator==(const BuildKey&) const = default;
};

SpriteRecord g_records[kMaxSpriteRecords];
uint32_t g_record_count = 0;
int32_t g_overrides[128];
BuildKey g_key;
// Shared by all calls of the rasteriser, so a returned line lasts only until the next call.
gba::MarginSpritePixel g_line[1280];
// Static storage starts as zero, which would read as an override to x = 0 for all 128 entries.
struct OverridesInit {
    OverridesInit() {
        for (int32_t& o : g_overrides) o = kNoOverride;
    }
} g_overrides_init;

// The bytes of EWRAM, IWRAM or ROM from `address`, and how many follow.
const uint8_t* region(const gba::GbaBus& bus, uint32_t address, uint64_t* left) {
    if (address >= 0x02000000 && address < 0x02040000) {
        *left = 0x02040000 - address;
        return bus.ewram + (address - 0x02000000);
    }
    if (address >= 0x03000000 && address < 0x03008000) {
        *left = 0x03008000 - address;
        return bus.iwram + (address - 0x03000000);
    }
    if (address >= 0x08000000 && bus.rom != nullptr && address - 0x08000000u < bus.rom_size) {
        *left = bus.rom_size - (address - 0x08000000u);
        return bus.rom + (address - 0x08000000u);
    }
    *left = 0;
    return nullptr;
}

// A readable block of `bytes` bytes at `address`, or null.
const uint8_t* block(const gba::GbaBus& bus, uint32_t address, uint64_t bytes) {
    // The whole block must fit in one region; a read never runs on from one memory into the next.
    uint64_t left = 0;
    const uint8_t* p = region(bus, address, &left);
    return p != nullptr && left >= bytes ? p : nullptr;
}

// memcpy because a guest address need not be aligned for the host.
uint32_t u32(const uint8_t* p, uint32_t off) {
    uint32_t v;
    std::memcpy(&v, p + off, 4);
    return v;
}
int32_t s32(const uint8_t* p, uint32_t off) { return static_cast<int32_t>(u32(p, off)); }
uint16_t u16(const uint8_t* p, uint32_t off) {
    return static_cast<uint16_t>(p[off] | p[off + 1] << 8);
}
// There is no range check, so callers must pass an IWRAM address with four bytes left.
int32_t iw(const gba::GbaBus& bus, uint32_t address) {
    return s32(bus.iwram, address - 0x03000000);
}

// Indexed by OAM shape, then size, then width and height. Shape 3 has no row and must be rejected
// before the lookup.
constexpr int32_t kSizes[3][4][2] = {{{8, 8}, {16, 16}, {32, 32}, {64, 64}},
                                     {{16, 8}, {32, 8}, {32, 16}, {64, 32}},
                                     {{8, 16}, {8, 32}, {16, 32}, {32, 64}}};

struct Camera {
    int32_t x, y, z, base, centre_x, centre_y, bias;
    int32_t m_dx[3], m_dy[3], m_dz[3];  // columns 1..3 (m_dz[0] unused)
    uint8_t first, last;
    bool no_filter;
};

Camera read_camera(const gba::GbaBus& bus) {
    Camera c{};
    c.x = iw(bus, 0x030036A0);
    c.y = iw(bus, 0x030036A4);
    c.z = iw(bus, 0x030036A8);
    c.base = iw(bus, 0x03003678);
    c.centre_x = iw(bus, 0x0300368C);
    c.centre_y = iw(bus, 0x03003690);
    c.bias = iw(bus, 0x030039E8);
    for (int k = 0; k < 3; ++k) {
        c.m_dx[k] = iw(bus, 0x030036C4 + 4 * k);
        c.m_dy[k] = iw(bus, 0x030036D0 + 4 * k);
    }
    c.m_dz[1] = iw(bus, 0x030036E0);
    c.m_dz[2] = iw(bus, 0x030036E4);
    c.first = bus.iwram[0x3A30];
    c.last = bus.iwram[0x3A31];
    c.no_filter = (bus.iwram[0x361F] & 8) != 0;
    return c;
}

// M / 16 * v / 32.
int64_t term(int32_t m, int64_t v) { return (int64_t{m} / 16) * v / 32; }

// The visible range may wrap: first = 10 and last = 3 accepts 10 and up as well as 0 to 3.
bool in_segment(const Camera& c, uint8_t segment) {
    if (c.first <= c.last) return segment >= c.first && segment <= c.last;
    return segment >= c.first || segment <= c.last;
}

// Sign-extends a 9-bit OAM x: 0x1FF gives -1 and 0x100 gives -256.
int32_t signed9(uint32_t v) {
    return (v & 0x100) != 0 ? static_cast<int32_t>(v) - 512 : static_cast<int32_t>(v);
}
int32_t signed8(uint32_t v) { return static_cast<int8_t>(static_cast<uint8_t>(v)); }

// Looks for the OAM entry that already shows this piece. The first entry equal in tile, position,
// shape and transform wins; its index becomes the record's order. Without a match the record keeps
// matched = 0 and is left to the margin rasteriser.
void match_piece(const gba::GbaBus& bus, SpriteRecord& r, bool double_size) {
    const uint8_t* oam = bus.oam;
    for (uint32_t i = 0; i < 128; ++i) {
        const uint16_t a0 = u16(oam, i * 8), a1 = u16(oam, i * 8 + 2), a2 = u16(oam, i * 8 + 4);
        if (a2 != r.attr2) continue;
        // OAM keeps only 8 bits of y. Bits 8 and 9 are cleared as well, since the affine case sets
        // them itself.
        const uint16_t want0 = static_cast<uint16_t>((r.attr0 & ~0x3FFu) | (r.y & 0xFF));
        if (r.affine == 0) {
            const uint16_t want1 = static_cast<uint16_t>((r.attr1 & ~0x1FFu) | (r.x & 0x1FF));
            if (a0 != want0 || a1 != want1) continue;
        } else {
            const uint16_t want_affine =
                static_cast<uint16_t>(want0 | 0x100 | (double_size ? 0x200 : 0));
            if (a0 != want_affine || (a1 & 0xC000) != (r.attr1 & 0xC000) ||
                (a1 & 0x1FF) != (static_cast<uint32_t>(r.x) & 0x1FF))
                continue;
            // In an affine entry, bits 9 to 13 of attr1 select a matrix rather than flips, so the
            // matrix values are compared instead. Each matrix is spread over the fourth halfwords
            // of four consecutive entries.
            const uint32_t g = (a1 >> 9) & 31;
            if (static_cast<int16_t>(u16(oam, g * 32 + 6)) != r.pa ||
                static_cast<int16_t>(u16(oam, g * 32 + 14)) != r.pb ||
                static_cast<int16_t>(u16(oam, g * 32 + 22)) != r.pc ||
                static_cast<int16_t>(u16(oam, g * 32 + 30)) != r.pd)
                continue;
        }
        r.order = i;
        r.matched = 1;
        // Nine bits cannot hold each x of a wide view: 300 is stored as 0x12C and reads back as
        // -212, so the true 300 is kept as an override.
        if (signed9(a1 & 0x1FF) != r.x) g_overrides[i] = r.x;
        return;
    }
}

// Projects one object and appends the records of its sprite pieces.
void project_object(const gba::GbaBus& bus, const Camera& cam, uint32_t list, const uint8_t* o) {
    if ((u16(o, 0x34) & 1) == 0) return;
    // Objects of list 0 skip the segment filter, and the camera flag lifts it for the other lists
    // too.
    if (list != 0 && !cam.no_filter && !in_segment(cam, o[0x36])) return;
    // Widened before subtracting, as the difference of two 32-bit positions may not fit in 32
    // bits.
    const int64_t dx = int64_t{s32(o, 0)} - cam.x, dy = int64_t{s32(o, 4)} - cam.y;
    const int64_t dz = -int64_t{cam.z};
    constexpr int64_t kLimit = 0x3FFFFFF;
    if (dx < -kLimit || dx > kLimit || dy < -kLimit || dy > kLimit || dz < -kLimit || dz > kLimit)
        return;
    const int64_t a = dx / 128, b = dy / 128, c = dz / 128;
    const int64_t base = cam.base;
    const int64_t d = base - term(cam.m_dz[2], c) - (term(cam.m_dx[2], a) + term(cam.m_dy[2], b));
    if (base <= 0 || d <= 0) return;
    int64_t s;
    // s is the depth relative to base, with 256 meaning equal. For large depths the divisor is
    // reduced instead of the dividend being multiplied, and a base under 256 would then make that
    // divisor zero.
    if (d < 0x200000) {
        s = d * 256 / base;
    } else {
        if (base < 256) return;
        s = d / (base >> 8);
    }
    // This range also keeps s and s4 nonzero for the divisions below; s4 runs from 128 to 4096.
    if (s < 32 || s > 1024) return;
    const int64_t s4 = s * 4;
    const int64_t sx = ((term(cam.m_dx[0], a) + term(cam.m_dy[0], b)) / s) / 256 + cam.centre_x;
    int64_t sy = ((term(cam.m_dz[1], c) + term(cam.m_dy[1], b) + term(cam.m_dx[1], a)) / s) / 256 +
                 cam.centre_y + cam.bias - ((int64_t{s32(o, 8)} / 16384) * 256) / s4;
    const int64_t cached_x = static_cast<int16_t>(u16(o, 0x20));
    const int64_t cached_y = static_cast<int16_t>(u16(o, 0x22));
    const int64_t cached_depth = static_cast<int16_t>(u16(o, 0x24));
    // When depth and x agree with the values cached in the object, a y that is off by one line
    // takes the cached value. Otherwise the exact y comparison in match_piece would fail.
    if (s4 == cached_depth && sx == cached_x && sy - cached_y >= -1 && sy - cached_y <= 1) {
        sy = cached_y;
    }
    // As an unsigned value a negative sy becomes huge, so one test rejects both sides of 0 to 224.
    if (static_cast<uint64_t>(sy) > 224) return;

    // Scales, angle and frame.
    int64_t xs = 0, ys = 0;
    int32_t angle = 0;
    uint32_t frame_address = 0;
    if (list == 0) {
        const uint8_t* def = block(bus, u32(o, 0x4C), 0x20);
        if (def == nullptr) return;
        // The definition holds four pairs of frame address and shift, chosen by depth: s4 = 0x300
        // takes pair 1, at offset 8. The chosen shift then reduces both scales.
        const uint32_t pair = s4 < 0x200 ? 0 : s4 < 0x400 ? 1 : s4 < 0x800 ? 2 : 3;
        frame_address = u32(def, pair * 8);
        const uint32_t shift = u32(def, pair * 8 + 4);
        if (shift > 8) return;
        xs = (int64_t{static_cast<int16_t>(u16(o, 0x56))} * s4 / 256) >> shift;
        ys = (int64_t{static_cast<int16_t>(u16(o, 0x58))} * s4 / 256) >> shift;
        angle = static_cast<int16_t>(u16(o, 0x5A));
    } else if (list == 1) {
        frame_address = u32(o, 0x48);
        xs = ys = int64_t{s32(o, 0x80)} * s4 / 256;
    } else {
        frame_address = u32(o, 0x48);
        xs = ys = int64_t{static_cast<int16_t>(u16(o, 0x58))} * s4 / 256;
        angle = static_cast<int16_t>(u16(o, 0x5A));
    }
    const uint8_t* frame = block(bus, frame_address, 2);
    if (frame == nullptr) return;
    const uint32_t pieces = u16(frame, 0);
    // A frame is a 16-bit count followed by six bytes per piece, so three pieces need 20 bytes.
    // The count must be readable before the full length can be checked.
    if (pieces < 1 || pieces > 64 || block(bus, frame_address, 2 + 6 * uint64_t{pieces}) == nullptr)
        return;
    // A zero on either axis means unscaled on both. It also keeps zero away from the divisions by
    // xs and ys further down.
    if (xs == 0 || ys == 0) {
        xs = ys = 256;
    } else if (xs < 1 || xs > 0x7FFF || ys < 1 || ys > 0x7FFF) {
        return;
    }
    int64_t sine = 0, cosine = 0x8000;
    if (bus.rom != nullptr && bus.rom_size >= uint64_t{kSineTable} + 0x1000) {
        // A full turn of 65536 maps to 1024 entries, and the mask wraps negatives: angle -64 gives
        // index 1023. The cosine is the sine read at a quarter turn minus the angle, so i = 0
        // reads entry 256.
        const uint32_t i = static_cast<uint32_t>(angle / 64) & 0x3FF;
        sine = s32(bus.rom, kSineTable + 4 * i);
        cosine = s32(bus.rom, kSineTable + 4 * ((256 - i) & 0x3FF));
    } else if (angle != 0) {
        return;
    }
    // The matrix maps screen to texture in 8.8 fixed point, so a scale of 512 halves the picture
    // and 128 doubles it.
    int64_t pa = xs * cosine / 32768, pb = sine * xs / 32768;
    int64_t pc = -(sine * ys) / 32768, pd = cosine * ys / 32768;
    // The flips of the first piece go into the matrix for the whole frame, because an affine OAM
    // entry has no flip bits of its own.
    const uint16_t first_attr1 = u16(frame, 4);
    if ((first_attr1 & 0x1000) != 0) {
        pa = -pa;
        pb = -pb;
    }
    if ((first_attr1 & 0x2000) != 0) {
        pc = -pc;
        pd = -pd;
    }
    const bool affine = !(xs == 256 && ys == 256) || cosine != 0x8000 || sine != 0;
    // An enlarged piece would be cut off by its normal box, so it gets one of twice the size.
    const bool double_size = affine && (xs < 256 || ys < 256);

    for (uint32_t k = 0; k < pieces && g_record_count < kMaxSpriteRecords; ++k) {
        const uint16_t attr0 = u16(frame, 2 + 6 * k);
        const uint16_t attr1 = u16(frame, 4 + 6 * k);
        const uint16_t attr2 = u16(frame, 6 + 6 * k);
        const uint32_t shape = attr0 >> 14;
        // Shape 3 has no size, and pieces whose mode bits are not zero are left out.
        if (shape == 3 || ((attr0 >> 10) & 3) != 0) continue;
        SpriteRecord r{};
        r.width = kSizes[shape][attr1 >> 14][0];
        r.height = kSizes[shape][attr1 >> 14][1];
        int64_t x = signed9(attr1 & 0x1FF) + sx;
        int64_t y = signed8(attr0 & 0xFF) + sy;
        // Moves the piece so that its centre scales about the object's origin. A 16-wide piece at
        // offset 8 has cx = 16; with xs = 512 x changes by -8, which puts the centre at sx + 8. A
        // doubled box then starts half a piece earlier.
        if (affine) {
            const int64_t raw = attr1 & 0x1FF;
            const int64_t cx = ((raw & 0x100) != 0 ? raw - 511 : raw) + r.width / 2;
            const int64_t cy = signed8(attr0 & 0xFF) + r.height / 2;
            x += cx * 256 / xs - cx;
            y += cy * 256 / ys - cy;
            if (double_size) {
                x -= r.width / 2;
                y -= r.height / 2;
            }
        }
        r.box_width = double_size ? 2 * r.width : r.width;
        r.box_height = double_size ? 2 * r.height : r.height;
        if (y > 159 || y + r.box_height < 1) continue;
        r.x = static_cast<int32_t>(x);
        r.y = static_cast<int32_t>(y);
        r.depth = static_cast<int32_t>(s4);
        r.pa = static_cast<int16_t>(pa);
        r.pb = static_cast<int16_t>(pb);
        r.pc = static_cast<int16_t>(pc);
        r.pd = static_cast<int16_t>(pd);
        r.attr0 = attr0;
        r.attr1 = attr1;
        r.attr2 = attr2;
        r.affine = affine ? 1 : 0;
        // The last place in OAM order until match_piece or the closing pass of build sets a better
        // one.
        r.order = 127;
        // Only objects with sx from -64 to 304 are looked up in OAM. The unsigned compare covers
        // both ends, and objects farther out stay unmatched.
        if (static_cast<uint64_t>(sx + 64) <= 368) match_piece(bus, r, double_size);
        g_records[g_record_count++] = r;
    }
}

void build(const gba::GbaBus& bus) {
    const Camera cam = read_camera(bus);
    for (uint32_t list = 0; list < 3; ++list) {
        // The bytes project_object reads from an object: up to the word at 0x80 for list 1, up to
        // the halfword at 0x5A for the others.
        const uint64_t need = list == 1 ? 0x84 : 0x5C;
        uint32_t seen[kMaxObjectsPerList];
        uint32_t seen_count = 0;
        uint32_t address = u32(bus.iwram, kListHeads[list] - 0x03000000);
        while (address != 0 && seen_count < kMaxObjectsPerList) {
            // A list that loops back on itself ends here, as does one with an unreadable pointer
            // below. Records gathered so far are kept.
            if (std::find(seen, seen + seen_count, address) != seen + seen_count) break;
            const uint8_t* o = block(bus, address, need);
            if (o == nullptr) break;
            seen[seen_count++] = address;
            project_object(bus, cam, list, o);
            address = u32(o, 0x3C);
        }
    }
    // Nearest first, build order kept among equal depths (an insertion sort:
    // this runs inside line rendering, where nothing is allocated).
    for (uint32_t i = 1; i < g_record_count; ++i) {
        const SpriteRecord r = g_records[i];
        uint32_t j = i;
        // The strict comparison leaves equal depths in place, which keeps the sort stable.
        for (; j > 0 && g_records[j - 1].depth > r.depth; --j) g_records[j] = g_records[j - 1];
        g_records[j] = r;
    }
    // Gives unmatched records a place among the real sprites: one before the lowest OAM index of
    // the matched records behind them. With farther matches at 12 and 20 the order becomes 11; it
    // never goes below 0.
    for (uint32_t i = 0; i < g_record_count; ++i) {
        SpriteRecord& r = g_records[i];
        if (r.matched != 0) continue;
        for (uint32_t j = 0; j < g_record_count; ++j) {
            const SpriteRecord& q = g_records[j];
            if (q.matched == 0 || r.depth >= q.depth) continue;
            r.order = std::min(r.order, q.order == 0 ? 0 : q.order - 1);
        }
    }
}

}  // namespace

void game_build_margin_sprites() {
    const gba::PpuViewSettings& view = gba::ppu_view_settings();
    const gba::GbaBus* bus = runtime_active_bus();
    const BuildKey key{bus, g_runtime_vblank_count, g_runtime_state_generation, view.margin_left,
                       view.margin_right};
    // The sprite queries and the rasteriser call this each time, so an unchanged key must return
    // at once.
    if (key == g_key) return;
    // Stored before the early return below, so an empty result is cached as well.
    g_key = key;
    g_record_count = 0;
    for (int32_t& o : g_overrides) o = kNoOverride;
    if (bus == nullptr || view.margin_left + view.margin_right == 0) return;
    build(*bus);
}

// Returns what the last build left and does not build by itself. The next build overwrites the
// array.
const SpriteRecord* margin_sprite_records(uint32_t* count) {
    *count = g_record_count;
    return g_records;
}

int game_sprite_x_override(int oam_index, uint16_t attr0, uint16_t attr1, uint16_t attr2,
                           int* out_x) {
    if (oam_index < 0 || oam_index >= 128 || out_x == nullptr) return 0;
    game_build_margin_sprites();
    const gba::GbaBus* bus = runtime_active_bus();
    if (bus == nullptr || g_overrides[oam_index] == kNoOverride) return 0;
    const uint8_t* e = bus->oam + oam_index * 8;
    // The override holds only for the entry it was matched against. If the caller's attributes
    // differ from current OAM, the result is 0 and out_x is untouched.
    if (u16(e, 0) != attr0 || u16(e, 2) != attr1 || u16(e, 4) != attr2) return 0;
    *out_x = g_overrides[oam_index];
    return 1;
}

const gba::MarginSpritePixel* game_rasterise_margin_sprites(int line, int* out_x0, int* out_count) {
    const gba::GbaBus* bus = runtime_active_bus();
    if (line < 0 || line > 159 || out_x0 == nullptr || out_count == nullptr || bus == nullptr)
        return nullptr;
    game_build_margin_sprites();
    const gba::PpuViewSettings& view = gba::ppu_view_settings();
    // Position 0 of the line is the left edge of the margin: margins of 22 and 22 give x0 = -22
    // and 284 pixels. The count is capped at the size of g_line.
    const int32_t x0 = -static_cast<int32_t>(view.margin_left);
    const int32_t count =
        static_cast<int32_t>(std::min<uint32_t>(view.margin_left + view.margin_right + 240, 1280));
    *out_x0 = x0;
    *out_count = count;
    // Colour 0x8000 marks an empty pixel. Drawn colours are masked to 15 bits and cannot equal it.
    for (gba::MarginSpritePixel& p : g_line) p = {0x8000, 3, 127, 0};
    const bool one_dimensional = (u16(bus->io.regs, 0) & 0x40) != 0;
    for (uint32_t i = 0; i < g_record_count; ++i) {
        const SpriteRecord& r = g_records[i];
        // Matched records already have an OAM entry, so drawing them here would show them twice.
        if (r.matched != 0 || line < r.y || line >= r.y + r.box_height) continue;
        const int32_t from = std::max(r.x, x0);
        const int32_t to = std::min(r.x + r.box_width, x0 + count);
        const int32_t row = line - r.y;
        const bool colours256 = (r.attr0 & 0x2000) != 0;
        const uint32_t priority = (r.attr2 >> 10) & 3;
        for (int32_t x_rel = from; x_rel < to; ++x_rel) {
            // The native 240 columns stay empty in the result; only margin pixels are produced.
            if (static_cast<uint32_t>(x_rel) <= 239) continue;
            const int32_t f = x_rel - r.x;
            int32_t u, v;
            if (r.affine != 0) {
                // Offsets are taken from the box centre, put through the matrix and moved to the
                // texture centre. With pa = 128, pb = 0, width 16 and box 32, f = 0 gives u = 0
                // and f = 31 gives u = 15.
                u = ((r.pa * (f - r.box_width / 2) + r.pb * (row - r.box_height / 2)) >> 8) +
                    r.width / 2;
                v = ((r.pc * (f - r.box_width / 2) + r.pd * (row - r.box_height / 2)) >> 8) +
                    r.height / 2;
            } else {
                u = (r.attr1 & 0x1000) != 0 ? r.width - 1 - f : f;
                v = (r.attr1 & 0x2000) != 0 ? r.height - 1 - row : row;
            }
            if (u < 0 || u >= r.width || v < 0 || v >= r.height) continue;
            const uint32_t tile = r.attr2 & 0x3FF;
            // Tiles to skip for the rows above: the piece's own width in one-dimensional mapping,
            // a fixed 32 in two-dimensional mapping.
            const uint32_t cell =
                static_cast<uint32_t>((v / 8) * (one_dimensional ? r.width / 8 : 32));
            uint32_t t;
            if (colours256) {
                // A 256-colour tile fills two 32-byte units, so its number is made even and
                // columns count double. The two-dimensional row step is already in units and is
                // not doubled.
                t = (tile & ~1u) + (one_dimensional ? 2 * (cell + static_cast<uint32_t>(u / 8))
                                                    : cell + 2 * static_cast<uint32_t>(u / 8));
            } else {
                t = tile + cell + static_cast<uint32_t>(u / 8);
            }
            const uint32_t offset = colours256 ? static_cast<uint32_t>((v & 7) * 8 + (u & 7))
                                               : static_cast<uint32_t>((v & 7) * 4 + (u & 7) / 2);
            const uint64_t address = 0x10000 + uint64_t{t} * 32 + offset;
            // Tiles past the end of object VRAM are skipped, not wrapped.
            if (address > 0x17FFF) continue;
            const uint8_t byte = bus->vram[address];
            uint32_t index;
            if (colours256) {
                index = byte;
            } else {
                // The low nibble is the left pixel. Nibble 0 is transparent in each palette bank,
                // so it must not have the bank added.
                const uint32_t nibble = (u & 1) != 0 ? byte >> 4 : byte & 15;
                index = nibble == 0 ? 0 : ((r.attr2 >> 12) * 16 + nibble);
            }
            if (index == 0) continue;
            gba::MarginSpritePixel& out = g_line[x_rel - x0];
            // A lower number wins. At equal priority the earlier record stays, which is the nearer
            // one because the records are sorted by depth.
            if (out.colour != 0x8000 && out.priority <= priority) continue;
            out.colour = static_cast<uint16_t>(u16(bus->palette, 0x200 + 2 * index) & 0x7FFF);
            out.priority = static_cast<uint8_t>(priority);
            out.order = static_cast<uint8_t>(r.order);
        }
    }
    return g_line;
}

// Drops the cached build, so the next query rebuilds even if the machine and its counters look the
// same.
void reset_margin_sprites() {
    g_record_count = 0;
    g_key = BuildKey{};
    for (int32_t& o : g_overrides) o = kNoOverride;
}

}  // namespace gbaostrel
