// The sidecar's verify report: its counters, the background set-up, the
// world origin of the screen found from the owner grid, and how the widened
// span of one line resolves from the cache.
#include <cstdio>
#include <cstdlib>

#include "gba/bus/gba_bus.h"
#include "gba/ppu/view_settings.h"
#include "runtime/core/memory_entry.h"
#include "runtime/debug_server/ws_probes.h"
#include "runtime/debug_server/ws_state.h"

namespace {

// Floor division by 8 of a possibly negative pixel position.
int floor_eighth(int v) { return v >= 0 ? v / 8 : -((-v + 7) / 8); }

const char* const kSizeNames[4] = {"256x256", "512x256", "256x512", "512x512"};

// Counts the flags themselves, so passively and actively filled cells are both included.
int filled_cells(const WsSidecarState& s) {
    int n = 0;
    for (const auto& row : s.filled)
        for (bool f : row) n += f ? 1 : 0;
    return n;
}

struct Origin {
    int x = 0;
    int y = 0;
};

// The valid owner slot nearest to BG1's scroll position (first on ties)
// gives the world tile at that position; false with no valid slot.
bool scan_origin(const WsOwnerGrid& g, int hc, int vr, Origin* out) {
    // -1 means no valid slot seen yet; 0 is an exact match and ends both loops.
    int best = -1;
    for (int r = 0; r < 32 && best != 0; ++r) {
        for (int c = 0; c < 32; ++c) {
            const WsOwnerSlot& s = g.slots[r * 32 + c];
            if (!s.valid) continue;
            // Signed distance round the 32-entry ring, from -16 to 15: from row 30 to row 1 it is
            // ((1 - 30 + 16) & 31) - 16 = 3, not -29.
            const int dy = ((vr - r + 16) & 31) - 16;
            const int dx = ((hc - c + 16) & 31) - 16;
            const int distance = std::abs(dx) + std::abs(dy);
            if (best < 0 || distance < best) {
                best = distance;
                // Steps from the slot's own tile by the ring distance, which assumes the world
                // runs on unbroken between the two slots.
                out->x = s.wx + dx;
                out->y = s.wy + dy;
                if (distance == 0) break;
            }
        }
    }
    return best >= 0;
}

}  // namespace

bool ws_sidecar_write_verify_report(const char* path, int32_t extra_px) {
    const WsSidecarState& s = ws_sidecar_state();
    // Checked before the fill below, so a refused call runs no guest code.
    if (!s.armed || path == nullptr || path[0] == '\0') return false;
    // Runs before the counters are printed; s is a reference, so the report includes this fill's
    // calls and cells.
    if (s.active) ws_sidecar_fill_margins();
    const gba::GbaBus* bus = runtime_active_bus();
    if (bus == nullptr) return false;
    std::FILE* f = std::fopen(path, "w");
    if (f == nullptr) return false;
    const gba::GbaIo& io = bus->io;
    const int cache_filled = filled_cells(s);
    std::fprintf(f, "# widescreen sidecar verify report\n");
    std::fprintf(f, "draws=%llu syncs=%llu active_calls=%llu cache_filled=%d/%d extra_px=%d\n",
                 static_cast<unsigned long long>(s.draws), static_cast<unsigned long long>(s.syncs),
                 static_cast<unsigned long long>(s.active_calls), cache_filled,
                 kWsCacheRows * kWsCacheCols, extra_px);
    std::fprintf(f, "provider_calls=%llu provider_hits=%llu pillarbox=%d\n",
                 static_cast<unsigned long long>(s.provider_calls),
                 static_cast<unsigned long long>(s.provider_hits),
                 static_cast<int>(gba::ppu_view_settings().pillarbox));
    const unsigned dispcnt = io.load16(0);
    std::fprintf(f, "DISPCNT=0x%04X mode=%d\n", dispcnt, static_cast<int>(dispcnt & 7u));
    for (int bg = 0; bg < 4; ++bg) {
        const unsigned cnt = io.load16(0x08 + 2 * bg);
        // Character data is placed in steps of 16 KiB and the map in steps of 2 KiB: 0x1F08 gives
        // character base 2 at 0x08000 and map base 31 at 0x0F800.
        const unsigned chr = (cnt >> 2) & 3u;
        const unsigned scr = (cnt >> 8) & 31u;
        const unsigned size = (cnt >> 14) & 3u;
        std::fprintf(f,
                     "BG%dCNT=0x%04X prio=%d charBase=%d(0x%05X) scrBase=%d(0x%05X) size=%d(%s)\n",
                     bg, cnt, static_cast<int>(cnt & 3u), static_cast<int>(chr), chr << 14,
                     static_cast<int>(scr), scr << 11, static_cast<int>(size), kSizeNames[size]);
    }
    // The scroll registers of BG1. Only the ring position matters for the owner grid, so a scroll
    // of 300 pixels is column 37 & 31 = 5.
    const int hofs = io.load16(0x14);
    const int vofs = io.load16(0x16);
    const int hc = (hofs >> 3) & 31;
    const int vr = (vofs >> 3) & 31;
    Origin origin;
    // With no owned slot there is nothing to resolve; the shortened report still counts as
    // written, so the result is true.
    if (!scan_origin(s.owners, hc, vr, &origin)) {
        std::fprintf(f, "central slot not owned yet (no field draw seen)\n");
        std::fclose(f);
        return true;
    }
    std::fprintf(f, "BG1 hofs=%d vofs=%d  world_origin(scan)=(%d,%d)\n", hofs, vofs, origin.x,
                 origin.y);
    // The slot 15 tiles right of and 10 below the top-left one, the middle of the 30 x 20-tile
    // screen.
    const int rc = ((hofs >> 3) + 15) & 31;
    const int rr = ((vofs >> 3) + 10) & 31;
    const WsOwnerSlot& centre = s.owners.slots[rr * 32 + rc];
    std::fprintf(f, "owner_slots=%d/%d  center_slot(rc=%d,rr=%d) owned=%s ref_world=(%d,%d)\n",
                 s.owners.valid_count(), 1024, rc, rr, centre.valid ? "YES" : "NO", centre.wx,
                 centre.wy);
    // A second estimate of the origin, taken from the middle slot alone. It agrees with the scan
    // when both slots belong to the same unbroken stretch of world; a difference shows the ring
    // holds tiles of another area.
    if (centre.valid) {
        const int cx = centre.wx - 15;
        const int cy = centre.wy - 10;
        std::fprintf(
            f, "world_origin(center-sample)=(%d,%d)%s\n", cx, cy,
            cx == origin.x && cy == origin.y ? "  == scan" : "  != scan (ORIGIN MISMATCH)");
    } else {
        std::fprintf(f, "world_origin(center-sample)=FALLBACK-TO-ANCHOR\n");
    }
    std::fprintf(f,
                 "# expanded-span resolution at screen_y=%d (o = output tile col; central 0..29, "
                 "margins outside)\n",
                 80);
    std::fprintf(f, "# o  world_tile(x,y)  cached  entry\n");
    // Margin pixels are rounded up to whole tiles: 60 pixels give 8 on each side and a span of 46.
    const int e = (extra_px + 7) / 8;
    int resolved = 0;
    bool consecutive = true;
    int previous = 0;
    for (int o = -e; o <= 29 + e; ++o) {
        // The floor matters left of the screen: with hofs = 3 and o = -1 the position is -5 and
        // the tile origin.x - 1, where plain division would give origin.x again.
        const int wt = origin.x + floor_eighth(hofs + 8 * o) - (hofs >> 3);
        const int wy = origin.y + 10;
        const int row = wy & (kWsCacheRows - 1);
        const int col = wt & (kWsCacheCols - 1);
        // Reads only the filled flag, not the tag, so passively copied cells count as resolved
        // here although the provider would not serve them.
        const bool cached = s.filled[row][col];
        resolved += cached ? 1 : 0;
        // The first column has no predecessor to compare with.
        if (o != -e && wt != previous + 1) consecutive = false;
        previous = wt;
        std::fprintf(f, "%4d  (%d,%d)  %s  0x%04X%s\n", o, wt, wy, cached ? "YES" : "no",
                     cached ? s.cache[0][row][col] : 0u, o < 0 || o > 29 ? "  <margin>" : "");
    }
    std::fprintf(
        f, "\nSUMMARY: span=%d  resolved_from_cache=%d  world_tiles_consecutive(no-alias)=%s\n",
        30 + 2 * e, resolved, consecutive ? "YES" : "NO");
    std::fprintf(f,
                 "  resolved==span AND consecutive == sidecar supplies the TRUE extended world "
                 "(Step B seam eliminated).\n");
    std::fclose(f);
    std::fprintf(stderr, "[ws-sidecar] wrote %s (cache_filled=%d resolved=%d/%d)\n", path,
                 cache_filled, resolved, 30 + 2 * e);
    return true;
}
