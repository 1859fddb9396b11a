// The widened-view sidecar: a world-indexed cache of 64 x 32 tiles for three
// tile-map planes, filled passively from the game's buffers for every slot
// the game drew, or actively by calling the game's block-draw routine from
// the host for the blocks beside the visible area with its output sent to
// scratch video memory; the picture unit asks it for margin tiles.
#include <cstdio>
#include <cstring>

#include "gba/bus/gba_bus.h"
#include "gba/ppu/view_settings.h"
#include "runtime/core/dispatch.h"
#include "runtime/core/guest_cpu.h"
#include "runtime/core/idle_switches.h"
#include "runtime/core/memory_entry.h"
#include "runtime/core/runtime_clock.h"
#include "runtime/core/translated_code.h"
#include "runtime/debug_server/ws_probes.h"
#include "runtime/debug_server/ws_state.h"

namespace {

// Stores one cache cell of a world tile; the tag is written only by the
// active fill, so the provider never serves passively copied cells.
void store_cell(WsSidecarState& s, int32_t wx, int32_t wy, const uint16_t entries[3], bool tag) {
    // Masking with the power-of-two sizes wraps negative tiles too: (-1,-1) lands in row 31,
    // column 63. Tiles 64 apart in x or 32 apart in y share one cell, and only the tag tells them
    // apart.
    const int row = wy & (kWsCacheRows - 1);
    const int col = wx & (kWsCacheCols - 1);
    for (int k = 0; k < 3; ++k) s.cache[k][row][col] = entries[k];
    // Counts distinct cells ever written, so overwriting a cell does not raise it.
    if (!s.filled[row][col]) ++s.filled_count;
    s.filled[row][col] = true;
    if (tag) s.tag[row][col] = ws_tile_tag(wx, wy);
}

bool cell_holds(const WsSidecarState& s, int32_t wx, int32_t wy) {
    // Both tests are needed: the tag of tile (-1,-1) is 0xFFFFFFFF, the same value as kWsNoTag, so
    // the filled flag is what tells that tile from an empty cell.
    const int row = wy & (kWsCacheRows - 1);
    const int col = wx & (kWsCacheCols - 1);
    return s.filled[row][col] && s.tag[row][col] == ws_tile_tag(wx, wy);
}

void ws_sidecar_entry_hook(uint32_t pc) {
    WsSidecarState& s = ws_sidecar_state();
    // Calls made by fill_blocks are ignored, because they all draw at ring offset 0 and would
    // overwrite the owners of the game's real map slots.
    if (pc != s.draw_pc || s.in_fill) return;
    // The draw routine's second argument is a map entry index, row * 32 + column; 37 means row 1,
    // column 5.
    const uint32_t off = g_cpu.R[1] & 1023u;
    const int32_t bx = static_cast<int32_t>(g_cpu.R[2]);
    const int32_t by = static_cast<int32_t>(g_cpu.R[3]);
    if (s.log_draws) {
        std::fprintf(stderr, "[ws-dm] off=%u col=%u row=%u mtx=%d mty=%d wtileTL=(%d,%d)\n", off,
                     off & 31u, off >> 5, bx, by, 2 * bx, 2 * by);
        std::fflush(stderr);
    }
    ++s.draws;
    // Entry offsets of the block's four tiles, with 32 entries to a row: bit 0 of i picks the
    // right column, bit 1 the lower row. At offset 992, in the last row, the lower pair wraps to
    // entries 0 and 1.
    const uint32_t d[4] = {0, 1, 32, 33};
    for (int i = 0; i < 4; ++i) {
        WsOwnerSlot& slot = s.owners.slots[(off + d[i]) & 1023u];
        slot.wx = static_cast<int16_t>(2 * bx + (i & 1));
        slot.wy = static_cast<int16_t>(2 * by + (i >> 1));
        slot.valid = true;
    }
}

// Answers 1 with the entry written, or 0 with out_entry untouched. It turns screen position into a
// world tile using the reference tile that ws_sidecar_fill_margins last set, so it gives nothing
// until that has run.
int ws_sidecar_provider(int bg, int x, int line, uint16_t* out_entry) {
    WsSidecarState& s = ws_sidecar_state();
    ++s.provider_calls;
    if (!s.armed || bg < 1 || bg > 3 || out_entry == nullptr || s.io == nullptr || !s.origin_valid)
        return 0;
    // The scroll registers of this background; 8 bits are enough because the 32-tile ring repeats
    // every 256 pixels.
    const int h = s.io->load16(0x10 + 4 * bg) & 0xFF;
    const int v = s.io->load16(0x12 + 4 * bg) & 0xFF;
    // The scroll gives the leftmost column only modulo 32, so whole rings are added or removed
    // until it lies within 16 tiles of ref_x. With h = 40, ring_x = 12 and ref_x = 100 it starts
    // at 17 and goes 49, 81, 113.
    int cx = h / 8 + s.ring_x;
    while (cx - s.ref_x > 16) cx -= 32;
    while (s.ref_x - cx > 16) cx += 32;
    int cy = v / 8 + s.ring_y;
    while (cy - s.ref_y > 16) cy -= 32;
    while (s.ref_y - cy > 16) cy += 32;
    // The shift rounds down, which keeps margin pixels left of the screen right: x = -8 with h = 5
    // gives -3 >> 3 = -1, one tile left of cx.
    const int wx = ((x + h) >> 3) - (h >> 3) + cx;
    const int wy = ((line + v) >> 3) - (v >> 3) + cy;
    // The tag check refuses a cell that currently holds another tile sharing its place in the
    // cache.
    if (!cell_holds(s, wx, wy)) return 0;
    *out_entry = s.cache[bg - 1][wy & (kWsCacheRows - 1)][wx & (kWsCacheCols - 1)];
    ++s.provider_hits;
    return 1;
}

// One host-made call of the draw routine for block (bx, by) at ring offset 0.
void call_draw_routine(const WsSidecarState& s, uint32_t header, int32_t bx, int32_t by) {
    // The registers carry the arguments that ws_sidecar_entry_hook also reads; R1 = 0 makes the
    // block land at the very start of each map.
    g_cpu.R[0] = header;
    g_cpu.R[1] = 0;
    g_cpu.R[2] = static_cast<uint32_t>(bx);
    g_cpu.R[3] = static_cast<uint32_t>(by);
    g_cpu.R[14] = kWsHostReturn;
    // The routine is entered in Thumb state: the flag is set here and bit 0, cleared when arming,
    // is put back on the address below.
    g_cpu.cpsr |= CPSR_T_BIT;
    // The pushed return must be paired with the cancel after the dispatch, with the same address.
    runtime_call_push_return(kWsHostReturn);
    runtime_dispatch(s.draw_pc | 1u);
    runtime_call_cancel_return(kWsHostReturn);
}

// The blocks left and right of the visible 30 tiles, with the guest's
// registers, pointer cells, scratch video memory and clock kept aside.
void fill_blocks(WsSidecarState& s, gba::GbaBus& bus, int32_t bx0, int32_t by0) {
    // One snapshot covers the whole batch; each call overwrites registers and flags, and the guest
    // must resume as if none had run.
    const GuestCpuState saved_cpu = g_cpu;
    uint32_t saved_ptr[3];
    bool redirected[3];
    for (uint32_t k = 0; k < 3; ++k) {
        const uint32_t cell = s.tilemap_ptrs + 4 * k;
        saved_ptr[k] = ws_peek32(bus, cell);
        // The pointer is changed directly in the IWRAM array, so a cell outside IWRAM must not be
        // used as an index into it.
        redirected[k] = ws_in_iwram(cell, 4);
        if (redirected[k]) std::memcpy(&bus.iwram[cell - 0x03000000u], &kWsScratch[k], 4);
    }
    const uint32_t saved_detached = g_runtime_detached_clock;
    const uint64_t saved_detached_cycles = g_runtime_detached_cycles;
    // The inline tick tests one attention byte; the setter rebinds it to take
    // the whole tick, which counts on the side while the clock is detached,
    // and turns idle elision off for the fill.
    runtime_set_detached_clock(1);
    // Drawing at offset 0 touches two map rows of 32 two-byte entries, hence 128 bytes for each
    // plane.
    uint8_t saved_scratch[3][kWsScratchBytes];
    for (int k = 0; k < 3; ++k)
        std::memcpy(saved_scratch[k], &bus.vram[kWsScratch[k] - 0x06000000u], kWsScratchBytes);
    // Must be set before the first dispatch, or the entry hook would log these calls as the game's
    // own draws.
    s.in_fill = true;

    const uint32_t header = ws_peek32(bus, s.brelloc_addr);
    for (int32_t by = by0 - 1; by <= by0 + 11; ++by) {
        for (int32_t bx = bx0 - 4; bx <= bx0 + 19; ++bx) {
            // Blocks bx0 to bx0 + 14 are the 30 visible tiles, which leaves four blocks on the
            // left and five on the right, at most 9 * 13 = 117 calls a frame.
            if (bx >= bx0 && bx <= bx0 + 14) continue;
            // The four tiles of a block are always stored together, so the top-left one stands for
            // all. A held block is not drawn again, which keeps the cost to blocks newly come into
            // range.
            if (cell_holds(s, 2 * bx, 2 * by)) continue;
            call_draw_routine(s, header, bx, by);
            ++s.active_calls;
            // Byte offsets of the four tiles in a scratch map: two neighbouring entries, then the
            // same two one row (64 bytes) further on.
            const uint32_t at[4] = {0, 2, 64, 66};
            for (int i = 0; i < 4; ++i) {
                uint16_t entries[3];
                for (int k = 0; k < 3; ++k) entries[k] = ws_peek16(bus, kWsScratch[k] + at[i]);
                store_cell(s, 2 * bx + (i & 1), 2 * by + (i >> 1), entries, true);
            }
        }
    }

    s.in_fill = false;
    g_runtime_detached_cycles = saved_detached_cycles;
    runtime_set_detached_clock(saved_detached);
    for (uint32_t k = 0; k < 3; ++k) {
        // Only the cells that were redirected are written back.
        if (redirected[k])
            std::memcpy(&bus.iwram[s.tilemap_ptrs + 4 * k - 0x03000000u], &saved_ptr[k], 4);
    }
    for (int k = 0; k < 3; ++k)
        std::memcpy(&bus.vram[kWsScratch[k] - 0x06000000u], saved_scratch[k], kWsScratchBytes);
    // The scratch was restored straight into the array, so the bus has to be told that video
    // memory changed.
    bus.note_vram_rewritten();
    g_cpu = saved_cpu;
}

// A tile offset knob: only a nonzero value replaces the default.
void read_offset(const char* name, int32_t& value) {
    // The cast lets 0xFFFFFFFF stand for -1.
    const auto v = static_cast<int32_t>(ws_env_number(name));
    if (v != 0) value = v;
}

}  // namespace

void ws_sidecar_arm() {
    WsSidecarState& s = ws_sidecar_state();
    // A second call after a successful one changes nothing, so the cache and owners survive; after
    // a refused one it reads the knobs again.
    if (s.armed || ws_env_number("GBAOSTREL_WS_SIDECAR") == 0) return;
    s.draw_pc = ws_env_number("GBAOSTREL_WS_SC_QUILLROW") & ~1u;
    s.tilemap_ptrs = ws_env_number("GBAOSTREL_WS_SC_TILEMAP_PTRS");
    s.brelloc_addr = ws_env_number("GBAOSTREL_WS_SC_BRELLOC");
    s.dorvane_addr = ws_env_number("GBAOSTREL_WS_SC_DORVANE");
    s.halvise_pc = ws_env_number("GBAOSTREL_WS_SC_HALVISE") & ~1u;
    if (ws_env_set("GBAOSTREL_WS_SC_ACTIVE")) s.active = ws_env_switch("GBAOSTREL_WS_SC_ACTIVE");
    if (ws_env_set("GBAOSTREL_WS_SC_LOGDM")) s.log_draws = ws_env_switch("GBAOSTREL_WS_SC_LOGDM");
    s.zorvet_addr = ws_env_number("GBAOSTREL_WS_SC_ZORVET");
    read_offset("GBAOSTREL_WS_SC_CENTERX", s.center_x);
    read_offset("GBAOSTREL_WS_SC_CENTERY", s.center_y);
    read_offset("GBAOSTREL_WS_SC_C2X", s.ring_x);
    read_offset("GBAOSTREL_WS_SC_C2Y", s.ring_y);
    // Only these two are required. Without the brelloc address the active fill does nothing, and
    // without the zorvet address it never gets an origin.
    if (s.draw_pc == 0 || s.tilemap_ptrs == 0) {
        std::fprintf(stderr,
                     "[ws-sidecar] NOT armed: need GBAOSTREL_WS_SC_QUILLROW and _TILEMAP_PTRS\n");
        return;
    }
    s.owners = WsOwnerGrid{};
    std::memset(s.cache, 0, sizeof s.cache);
    std::memset(s.filled, 0, sizeof s.filled);
    // Zero would not do as the empty value, since it is the tag of tile (0,0).
    for (auto& row : s.tag)
        for (uint32_t& t : row) t = kWsNoTag;
    if (g_runtime_fn_entry_hook != nullptr && g_runtime_fn_entry_hook != &ws_sidecar_entry_hook) {
        std::fprintf(stderr,
                     "[ws-sidecar] WARNING: fn-entry hook already installed by another probe; "
                     "sidecar overriding\n");
    }
    // A hook installed earlier is replaced, not chained, so it gets no more calls.
    g_runtime_fn_entry_hook = &ws_sidecar_entry_hook;
    s.armed = true;
    gba::ppu_view_settings().layer_policy_hook = &ws_sidecar_provider;
    std::fprintf(stderr, "[ws-sidecar] armed: Quillrow=0x%08X tilemap_ptrs=0x%08X cache=%dx%d\n",
                 s.draw_pc, s.tilemap_ptrs, kWsCacheCols, kWsCacheRows);
}

bool ws_sidecar_is_armed() { return ws_sidecar_state().armed; }
bool ws_sidecar_is_active() { return ws_sidecar_state().active; }

void ws_sidecar_observe_frame() {
    WsSidecarState& s = ws_sidecar_state();
    const gba::GbaBus* bus = runtime_active_bus();
    if (!s.armed || bus == nullptr) return;
    const uint32_t p[3] = {ws_peek32(*bus, s.tilemap_ptrs), ws_peek32(*bus, s.tilemap_ptrs + 4),
                           ws_peek32(*bus, s.tilemap_ptrs + 8)};
    // Only the first pointer decides whether the maps exist yet.
    if (p[0] == 0) return;
    for (uint32_t i = 0; i < 1024; ++i) {
        const WsOwnerSlot& slot = s.owners.slots[i];
        // A slot the game has not drawn has no known world tile, so its entry cannot be placed in
        // the cache.
        if (!slot.valid) continue;
        uint16_t entries[3];
        for (int k = 0; k < 3; ++k) entries[k] = ws_peek16(*bus, p[k] + 2 * i);
        store_cell(s, slot.wx, slot.wy, entries, false);
    }
    ++s.syncs;
}

void ws_sidecar_fill_margins() {
    WsSidecarState& s = ws_sidecar_state();
    gba::GbaBus* bus = runtime_active_bus();
    if (!s.armed || s.brelloc_addr == 0 || bus == nullptr) return;
    gba::PpuViewSettings& view = gba::ppu_view_settings();
    // This check runs only when both knobs are given. On a mismatch it returns before touching the
    // origin or the cache, so both stay as the last fill left them.
    if (s.dorvane_addr != 0 && s.halvise_pc != 0 &&
        (ws_peek32(*bus, s.dorvane_addr + 4) & ~1u) != s.halvise_pc) {
        view.pillarbox = 1;
        return;
    }
    view.pillarbox = 0;
    if (s.zorvet_addr == 0 || ws_peek32(*bus, s.brelloc_addr) == 0) {
        // Makes the provider refuse every request until an origin is known again.
        s.origin_valid = false;
        return;
    }
    // Signed 16-bit block coordinates, doubled into tiles: a value of 57 gives 114, and less the
    // default center_x of 14 the reference column is 100.
    const int32_t px = 2 * static_cast<int16_t>(ws_peek16(*bus, s.zorvet_addr));
    const int32_t py = 2 * static_cast<int16_t>(ws_peek16(*bus, s.zorvet_addr + 2));
    s.ref_x = px - s.center_x;
    s.ref_y = py - s.center_y;
    s.io = &bus->io;
    s.origin_valid = true;
    // The shift rounds down to the block holding the tile, also below zero: tile -3 is in block
    // -2.
    fill_blocks(s, *bus, s.ref_x >> 1, s.ref_y >> 1);
}
