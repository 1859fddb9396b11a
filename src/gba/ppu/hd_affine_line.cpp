// High-resolution affine lines: the indexed surface caches, the per-line
// motion of the reference point and the sub-pixel composition of a taken
// line's surface rows.
#include <cstring>

#include "gba/ppu/compose_line.h"
#include "gba/ppu/hd_renderer.h"

namespace gba {
namespace {

// One byte per 8x8 cell of the largest map. The biggest size update can pick is 1024, which needs
// 128 * 128 = 16384 bytes.
constexpr uint32_t kMapBytes =
    (AffineSurfaceCache::kMaxSize / 8) * (AffineSurfaceCache::kMaxSize / 8);

// Keeps the low 28 bits and copies bit 27 upwards. Differences of reference points go through it
// so that a wrap reads as a small step: from 0x7FFFFFF to -0x8000000 the raw difference is
// -268435455, which comes back as 1.
int64_t sign_extend28_64(int64_t v) {
    return static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(v) << 4) >> 4);
}

// Red in bits 0-4, green in 21-25, blue in 42-46: four weighted colours sum
// in one multiply-add each without the channels meeting.
uint64_t spread(uint16_t c) {
    return uint64_t{c & 31u} | uint64_t{(c >> 5) & 31u} << 21 | uint64_t{(c >> 10) & 31u} << 42;
}
// Half of 65536, the total of the four bilinear weights, placed in each channel so that unspread
// rounds to nearest. A channel peaks at 31 * 65536 + 32768 = 2064384, below 2^21, so nothing
// carries into its neighbour.
constexpr uint64_t kSpreadHalf = uint64_t{0x8000} | uint64_t{0x8000} << 21 | uint64_t{0x8000} << 42;

// Drops the 16 fraction bits left by the weights, hence shifts of 0 + 16, 21 + 16 and 42 + 16.
uint16_t unspread(uint64_t v) {
    return static_cast<uint16_t>(((v >> 16) & 31) | ((v >> 37) & 31) << 5 | ((v >> 58) & 31) << 10);
}

}  // namespace

AffineSurfaceCache::AffineSurfaceCache()
    : tiles(new uint8_t[kTileBytes]()),
      map(new uint8_t[kMapBytes]()),
      surface(new uint8_t[size_t{kMaxSize} * kMaxSize]()) {}

// Keeps private copies of the tile and map bytes last expanded and compares them with VRAM, so an
// unchanged line costs two compares and a changed one redraws just the affected cells.
void AffineSurfaceCache::update(uint16_t bgcnt, const uint8_t* vram) {
    // Keeps tile base, map base and size. Priority and the wrap bit 13 are left out because they
    // do not alter the expanded texels; draw_sub_row takes them from the line record.
    const uint32_t new_key = bgcnt & 0xDF0Cu;
    const uint32_t new_size = 128u << ((bgcnt >> 14) & 3);
    const uint8_t* tile_data = vram + ((bgcnt >> 2) & 3) * 0x4000u;
    const uint8_t* map_data = vram + ((bgcnt >> 8) & 31) * 0x800u;
    const uint32_t cells_per_row = new_size / 8;
    const uint32_t map_bytes = cells_per_row * cells_per_row;
    const bool same_key = key == new_key;
    if (same_key && std::memcmp(tiles.get(), tile_data, kTileBytes) == 0 &&
        std::memcmp(map.get(), map_data, map_bytes) == 0) {
        return;
    }
    // Tiles are 64 bytes, one per pixel. A new key marks all of them, since the bases or the
    // surface layout may have moved.
    bool changed[256];
    for (uint32_t t = 0; t < 256; ++t) {
        changed[t] = !same_key || std::memcmp(tiles.get() + t * 64, tile_data + t * 64, 64) != 0;
    }
    for (uint32_t k = 0; k < map_bytes; ++k) {
        const uint8_t tile = map_data[k];
        if (same_key && map[k] == tile && !changed[tile]) continue;
        const uint8_t* src = tile_data + uint32_t{tile} * 64;
        // The row stride is the current size, not the maximum. With size 256 there are 32 cells
        // per row, so cell 33 starts at 1 * 8 * 256 + 8 = 2056.
        uint8_t* dst =
            surface.get() + size_t{k / cells_per_row} * 8 * new_size + (k % cells_per_row) * 8;
        for (uint32_t r = 0; r < 8; ++r) std::memcpy(dst + size_t{r} * new_size, src + r * 8, 8);
        ++blocks_expanded;
    }
    // The copies are refreshed after the loop because its tests compare against the old contents.
    std::memcpy(tiles.get(), tile_data, kTileBytes);
    std::memcpy(map.get(), map_data, map_bytes);
    key = new_key;
    size = new_size;
}

// Expects bg to be 2 or 3, as bg - 2 indexes the records. Positions and matrix entries are in
// 1/256 texel.
void GbaHdRenderer::make_line_record(uint32_t bg, int32_t line, const uint8_t* regs) {
    const uint32_t base = bg == 2 ? kRegBg2Pa : kRegBg3Pa;
    HdAffineLine& cur = current_[bg - 2];
    cur.valid = 1;
    cur.line = line;
    cur.index = static_cast<uint8_t>(bg - 2);
    cur.bgcnt = read16(regs, kRegBg0Cnt + 2 * bg);
    const int64_t pa = static_cast<int16_t>(read16(regs, base));
    const int64_t pb = static_cast<int16_t>(read16(regs, base + 2));
    const int64_t pc = static_cast<int16_t>(read16(regs, base + 4));
    const int64_t pd = static_cast<int16_t>(read16(regs, base + 6));
    cur.pa = pa;
    cur.pc = pc;
    cur.x = line * pb + sign_extend28(read32(regs, base + 8));
    cur.y = line * pd + sign_extend28(read32(regs, base + 12));
    // Without a usable previous line, the step per line is the matrix's own pb and pd and the
    // matrix is held constant.
    cur.dx = pb;
    cur.dy = pd;
    cur.dpa = 0;
    cur.dpc = 0;
    const HdAffineLine& prev = previous_[bg - 2];
    // Motion is measured only between adjacent lines with equal BGCNT; otherwise the difference
    // would span a gap or two different maps. The step from the previous line is then carried
    // forward across this line's sub-rows.
    if (prev.valid != 0 && prev.line == line - 1 && prev.bgcnt == cur.bgcnt) {
        cur.dx = sign_extend28_64(cur.x - prev.x);
        cur.dy = sign_extend28_64(cur.y - prev.y);
        cur.dpa = cur.pa - prev.pa;
        cur.dpc = cur.pc - prev.pc;
    }
    previous_[bg - 2] = cur;
}

namespace {

// One high-resolution background's sampling on one sub-row.
struct SubRowBackground {
    bool on = false;
    uint32_t bg = 0;
    const uint8_t* surface = nullptr;
    uint32_t size = 0;
    bool wrap = false;
    LayerSample head = 0;  // without the first-target flag
    bool first = false;    // BLDCNT first-target bit of the background
    // Already adjusted for the sub-row; x and y belong to view column 0, not to native screen
    // column 0.
    int64_t pa = 0, pc = 0, x = 0, y = 0;
    int64_t off_x[GbaHdRenderer::kMaxScale] = {};
    int64_t off_y[GbaHdRenderer::kMaxScale] = {};
};

}  // namespace

// Needs the state begin_line stored and the samples added since. Caches and palette are read here
// once, so all sub-rows of the line share them.
void GbaHdRenderer::end_line() {
    if (affine_mask_ == 0 || view_width_ == 0) return;
    for (uint32_t i = 0; i < 2; ++i) {
        if (((affine_mask_ >> (2 + i)) & 1) == 0) continue;
        caches_[i].update(current_[i].bgcnt, vram_);
    }
    for (uint32_t k = 0; k < 256; ++k) {
        palette_colours_[k] = read16(palette_, k * 2);
        palette_spread_[k] = spread(palette_colours_[k]);
    }

    // Classify the columns once: fine where a high-resolution background
    // can show or the front pixel blends, coarse elsewhere.
    const uint32_t mode = (bldcnt_ >> 6) & 3;
    const EffectParams effects = effect_params(bldcnt_, bldalpha_, static_cast<uint16_t>(evy_));
    int32_t bg_key[2] = {0, 0};
    for (uint32_t i = 0; i < 2; ++i) {
        // Same key as in draw_sub_row, where a smaller key lies in front: BG2 at priority 1 gives
        // 256 + 130 = 386.
        bg_key[i] = static_cast<int32_t>((current_[i].bgcnt & 3) * 256 + 130 + i);
    }
    for (uint32_t c = 0; c < view_width_; ++c) {
        const LayerSample f = front_row_[c];
        const int32_t fkey = static_cast<int32_t>(f >> 32);
        // With alpha blending, or a sprite as first target, the pixel behind matters too, so a
        // covered high-resolution background can still show through.
        bool fine = sample_first(f) && (mode == 1 || sample_layer(f) == 4);
        for (uint32_t i = 0; i < 2; ++i) {
            if (((affine_mask_ >> (2 + i)) & 1) != 0 && ((mask_row_[c] >> (2 + i)) & 1) != 0 &&
                bg_key[i] < fkey) {
                fine = true;
            }
        }
        fine_row_[c] = fine ? 1 : 0;
        coarse_rgb_[c] = fine ? 0 : colour_rgb24(resolve_pair(f, behind_row_[c], effects));
    }

    const size_t row_bytes = size_t{surface_width()} * 3;
    // Each native row owns scale_ surface rows: at scale 4, row 10 starts at surface row 40.
    uint8_t* out = work_surface_.get() + size_t{row_} * scale_ * row_bytes;
    for (uint32_t i = 0; i < scale_; ++i) draw_sub_row(i, out + i * row_bytes);
    mark_row_done(row_);
}

void GbaHdRenderer::draw_sub_row(uint32_t i, uint8_t* out) {
    const int64_t s = scale_;
    const int64_t left = left_;
    const EffectParams effects = effect_params(bldcnt_, bldalpha_, static_cast<uint16_t>(evy_));
    SubRowBackground bgs[2];
    for (uint32_t n = 0; n < 2; ++n) {
        SubRowBackground& b = bgs[n];
        if (((affine_mask_ >> (2 + n)) & 1) == 0) continue;
        const HdAffineLine& r = current_[n];
        b.on = true;
        b.bg = 2 + n;
        b.surface = caches_[n].surface.get();
        b.size = caches_[n].size;
        b.wrap = ((r.bgcnt >> 13) & 1) != 0;
        const int32_t key = static_cast<int32_t>((r.bgcnt & 3) * 256 + 128 + b.bg);
        b.head = sample_head(key, b.bg, 0, (bldcnt_ >> (8 + b.bg)) & 1, 0);
        b.first = ((bldcnt_ >> b.bg) & 1) != 0;
        // Multiplying before dividing keeps the fraction: at scale 4, sub-row 2 of a 256 step adds
        // 256 * 2 / 4 = 128, half a texel.
        b.pa = r.pa + r.dpa * i / s;
        b.pc = r.pc + r.dpc * i / s;
        // Column 0 lies left_ pixels before the native screen edge, so that many horizontal steps
        // are taken back.
        b.x = r.x + r.dx * i / s - b.pa * left;
        b.y = r.y + r.dy * i / s - b.pc * left;
        // Offsets within one native pixel, computed once per sub-row: pa = 256 at scale 4 gives 0,
        // 64, 128, 192.
        for (int64_t j = 0; j < s; ++j) {
            b.off_x[j] = b.pa * j / s;
            b.off_y[j] = b.pc * j / s;
        }
    }
    const bool smooth = smoothing_ != 0;

    auto texel = [](const SubRowBackground& b, int64_t u, int64_t v, bool* inside) -> uint8_t {
        // Sizes are powers of two, so masking wraps negatives as well: -1 in a 128 surface becomes
        // 127. Without wrap, the unsigned cast turns negatives into huge values and one compare
        // rejects both sides.
        if (b.wrap) {
            u &= b.size - 1;
            v &= b.size - 1;
        } else if (static_cast<uint64_t>(u) >= b.size || static_cast<uint64_t>(v) >= b.size) {
            *inside = false;
            return 0;
        }
        *inside = true;
        return b.surface[static_cast<size_t>(v) * b.size + static_cast<size_t>(u)];
    };

    uint8_t* p = out;
    for (uint32_t c = 0; c < view_width_; ++c) {
        if (blank_row_[c] != 0) {
            std::memset(p, 0, size_t{scale_} * 3);
            p += size_t{scale_} * 3;
            continue;
        }
        if (fine_row_[c] == 0) {
            const uint32_t rgb = coarse_rgb_[c];
            for (uint32_t k = 0; k < scale_; ++k, p += 3) {
                p[0] = static_cast<uint8_t>(rgb);
                p[1] = static_cast<uint8_t>(rgb >> 8);
                p[2] = static_cast<uint8_t>(rgb >> 16);
            }
            continue;
        }
        const LayerSample f0 = front_row_[c];
        const LayerSample b0 = behind_row_[c];
        const uint8_t mask = mask_row_[c];
        for (uint32_t j = 0; j < scale_; ++j, p += 3) {
            // Fresh copies per sub-pixel, because insert_sample modifies them and the stored rows
            // are needed again for the next sub-row.
            LayerSample f = f0, bk = b0;
            for (const SubRowBackground& b : bgs) {
                if (!b.on || ((mask >> b.bg) & 1) == 0) continue;
                ++samples;
                const int64_t X = b.x + int64_t{c} * b.pa + b.off_x[j];
                const int64_t Y = b.y + int64_t{c} * b.pc + b.off_y[j];
                // The shift rounds down, matching the & 0xFF fractions below: X = -64 gives texel
                // -1 with fraction 192.
                const int64_t u = X >> 8, v = Y >> 8;
                bool inside = false;
                const uint8_t t00 = texel(b, u, v, &inside);
                // Index 0 is transparent, also returned outside the surface. This texel alone
                // decides coverage, so smoothing does not change the outline.
                if (t00 == 0) continue;
                uint16_t colour = palette_colours_[t00];
                if (smooth) {
                    bool in10 = false, in01 = false, in11 = false;
                    const uint8_t t10 = texel(b, u + 1, v, &in10);
                    const uint8_t t01 = texel(b, u, v + 1, &in01);
                    const uint8_t t11 = texel(b, u + 1, v + 1, &in11);
                    // Blending needs four opaque texels; at an edge the nearest colour stands,
                    // which keeps palette entry 0 from bleeding in.
                    if (t10 != 0 && t01 != 0 && t11 != 0) {
                        const uint64_t fx = static_cast<uint64_t>(X & 0xFF);
                        const uint64_t fy = static_cast<uint64_t>(Y & 0xFF);
                        const uint64_t sum = palette_spread_[t00] * ((256 - fx) * (256 - fy)) +
                                             palette_spread_[t10] * (fx * (256 - fy)) +
                                             palette_spread_[t01] * ((256 - fx) * fy) +
                                             palette_spread_[t11] * (fx * fy) + kSpreadHalf;
                        colour = unspread(sum);
                    }
                }
                // Bit 5 of the window mask enables colour effects and varies by column, so this
                // flag cannot be part of the shared head.
                const bool first = b.first && ((mask >> 5) & 1) != 0;
                insert_sample(f, bk, b.head | (first ? kSampleFirst : 0) | colour);
            }
            const uint32_t rgb = colour_rgb24(resolve_pair(f, bk, effects));
            p[0] = static_cast<uint8_t>(rgb);
            p[1] = static_cast<uint8_t>(rgb >> 8);
            p[2] = static_cast<uint8_t>(rgb >> 16);
        }
    }
}

}  // namespace gba
