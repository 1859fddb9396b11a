// The widened-view probe and sidecar on a translated program: our
// block-drawing cartridge (testroms/ws_blocks) run by a build of the program
// linked with its translation, at 284 columns (22 extra on each side), with
// the instruments pointed at the cartridge's fixed addresses.
//
// What the cartridge draws, and so what the reports must say: the camera
// ends at x 100, y 64 (BG1HOFS 4, BG1VOFS 464: ring column 0, row 26), the
// ring holding blocks 6..21 across (ring column c from block 6 + c / 2) and
// 4..19 down; the blocks 4, 5, 22 and 23 it drew on the way are gone from
// the ring. 288 draws in all. World tile (wx, wy) has the map entry
// 1 + ((wx + 5 * wy) & 63) % 15 in plane 0, a solid tile of that colour.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "digest/digest.h"
#include "pictures.h"
#include "program_runner.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kRecord = 0x6F00;  // IWRAM offset of the cartridge's record
constexpr uint32_t kMagic = 0x4B425357;
constexpr int kWidth = 284;
constexpr int kMargin = 22;
constexpr int kCameraX = 100;  // where the camera ends
constexpr int kCameraY = 64;

// The cartridge's record: magic, frames, pointer-cell faults, scratch VRAM
// faults, VCOUNT reads of its frame waits, block draws.
struct Record {
    uint32_t magic = 0, frames = 0, pointer_faults = 0, scratch_faults = 0, vcount_reads = 0,
             draws = 0;
};

// Plane 0's map entry (and tile number) of a world tile.
int world_tile(int wx, int wy) { return 1 + ((wx + 5 * wy) & 63) % 15; }

std::string sha1_of(const std::string& path) {
    const std::string bytes = read_text_file(path);
    return sha1_hex(sha1_digest(bytes.data(), bytes.size()));
}

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The instruments' knobs: the cartridge's draw routine, pointer cells,
// world header cell, centre-block position, main record and field callback.
const std::vector<std::string> kProbeKnobs = {
    "GBAOSTREL_WS_PROBE_QUILLROW=0x08010001", "GBAOSTREL_WS_PROBE_PEXLOR=0x03006E00",
    "GBAOSTREL_WS_PROBE_DORVANE=0x03006E20", "GBAOSTREL_WS_PROBE_HALVISE=0x08010401"};
const std::vector<std::string> kSidecarKnobs = {"GBAOSTREL_WS_WIP=1",
                                                "GBAOSTREL_WS_SIDECAR=1",
                                                "GBAOSTREL_WS_SC_QUILLROW=0x08010001",
                                                "GBAOSTREL_WS_SC_TILEMAP_PTRS=0x03006E00",
                                                "GBAOSTREL_WS_SC_BRELLOC=0x03006E10",
                                                "GBAOSTREL_WS_SC_ZORVET=0x03006E14",
                                                "GBAOSTREL_WS_SC_DORVANE=0x03006E20"};

class WsCartridge : public testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(WS_BLOCKS_ROM) || !fs::exists(WS_BLOCKS_BIOS))
            GTEST_SKIP() << "no block-drawing cartridge";
        fs::create_symlink(WS_BLOCKS_PROGRAM, dir_.file("gbaostrel"));
        dir_.write("game.toml", "[bios]\npath = \"" + std::string(WS_BLOCKS_BIOS) +
                                    "\"\nsha1 = \"" + sha1_of(WS_BLOCKS_BIOS) +
                                    "\"\n\n[rom]\npath = \"" + WS_BLOCKS_ROM + "\"\nsha1 = \"" +
                                    sha1_of(WS_BLOCKS_ROM) + "\"\n");
    }

    // 48 frames at 284 columns: the camera has stopped for the last twelve.
    // Writes <name>.png, <name>.iwram and the reports <name>.probe and
    // <name>.sidecar.
    ProgramOutcome run(const std::string& name, std::vector<std::string> env) {
        env.push_back("GBAOSTREL_BIOS_HLE=1");
        env.push_back("GBAOSTREL_IWRAM_DUMP=" + dir_.file(name + ".iwram"));
        env.push_back("GBAOSTREL_WS_PROBE_DUMP=" + dir_.file(name + ".probe"));
        env.push_back("GBAOSTREL_WS_SC_DUMP=" + dir_.file(name + ".sidecar"));
        return run_program(dir_.file("gbaostrel"),
                           {"--no-resize-view", "--view-width", std::to_string(kWidth), "--frames",
                            "48", "--dump-png", dir_.file(name + ".png"), "--no-window", "--save",
                            dir_.file(name + ".sav"), dir_.file("game.toml")},
                           env, dir_.path());
    }

    Record record(const std::string& name) {
        const std::vector<uint8_t> iwram = dir_.read_bytes(name + ".iwram");
        Record r;
        if (iwram.size() == 32768) std::memcpy(&r, iwram.data() + kRecord, sizeof r);
        return r;
    }

    cartridge_test::Picture picture(const std::string& name) {
        cartridge_test::Picture p;
        std::string error;
        EXPECT_TRUE(cartridge_test::read_picture(dir_.file(name + ".png"), &p, &error)) << error;
        return p;
    }

    std::string text(const std::string& file) { return read_text_file(dir_.file(file)); }

    TempDir dir_;
};

uint32_t rgb(const cartridge_test::Picture& p, int column, int line) {
    const uint8_t* q = &p.rgb[(static_cast<size_t>(line) * p.width + column) * 3];
    return uint32_t{q[0]} << 16 | uint32_t{q[1]} << 8 | q[2];
}

// The world tile a picture column and line show: column 0 is x -22.
int world_tile_at(int column, int line) {
    return world_tile((kCameraX + column - kMargin) >> 3, (kCameraY + line) >> 3);
}

// The probe watches the game's own draws: every slot of the ring owned,
// columns and rows coherent, the visible 30 tiles right but for the one
// whose ring column the left margin took first, every margin tile wrong or
// an alias. Its records: the pointer cells, and the main record's callback
// which is the field's.
TEST_F(WsCartridge, ProbeReportsTheRingTheCartridgeDrew) {
    const ProgramOutcome o = run("probe", kProbeKnobs);
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(has(o.err, "cpu_backend=static-recompiled\n")) << o.err;
    EXPECT_TRUE(has(o.err,
                    "[ws-probe] armed: Quillrow=0x08010000 pexlor=0x03006E00 dorvane=0x03006E20 "
                    "halvise=0x08010400\n"))
        << o.err;
    EXPECT_TRUE(
        has(o.err, "[ws-probe] wrote " + dir_.file("probe.probe") + " (draws=288 alias=4)"));
    EXPECT_FALSE(fs::exists(dir_.file("probe.sidecar"))) << "the sidecar needs the work mode";
    EXPECT_EQ(record("probe").draws, 288u);

    const std::string report = text("probe.probe");
    const char* const lines[] = {
        "# widescreen tilemap-provenance report\n"
        "Quillrow=0x08010000  draws_recorded=288  extra_px=22\n"
        "DISPCNT=0x0200  mode=0\n",
        "BG1 HOFS=4 VOFS=464 (tilecol=0 tilerow=26)\n",
        "Dorvane.callback2=0x08010401  halvise=YES\n",
        "Pexlor @0x03006E00: 8000 0600 8800 0600 9000 0600 0000 0000 ",
        "valid_slots=1024/1024  incoherent_cols=0  incoherent_rows=0\n",
        "# expanded-span alias map: BG1, base_col=0 base_row=26 ref_world_x=6 extra_tiles=3\n",
        // The left margin meets ring columns 29..31 first, holding blocks
        // 20 and 21 where 4 and 5 belong.
        "  -3       29   (20,4)  4  RED(wrong-owner)  <margin>\n"
        "  -2       30   (21,4)  5  RED(wrong-owner)  <margin>\n"
        "  -1       31   (21,4)  5  RED(wrong-owner)  <margin>\n"
        "   0        0   (6,4)  6  green(ok)\n"
        "   1        1   (6,4)  6  green(ok)\n"
        "   2        2   (7,4)  7  green(ok)\n",
        "  28       28   (20,4)  20  green(ok)\n"
        "  29       29   (20,4)  20  YELLOW(alias)\n"
        "  30       30   (21,4)  21  YELLOW(alias)  <margin>\n"
        "  31       31   (21,4)  21  YELLOW(alias)  <margin>\n"
        "  32        0   (6,4)  22  YELLOW(alias)  <margin>\n",
        "\nSUMMARY: span=36 tiles  green=29  alias=4  wrong=3  untracked=0\n"
        "  central(30 tiles): correct=29 incorrect=1   margins(6 tiles): "
        "seam(alias|wrong|untracked)=6\n",
        "ring cannot supply a 284-px span.",
    };
    for (const char* line : lines) EXPECT_TRUE(has(report, line)) << line << "\n---\n" << report;
}

// What a run's margins show.
enum class Margins {
    kRing,      // the tile map's wrapped ring: aliases on the left
    kWorld,     // the true world, from the sidecar's cache
    kBackdrop,  // nothing served: the backdrop (palette 0, 0x03E0)
    kBlack,     // pillarboxed
};

// The colour a margin pixel should have, `colour` mapping tile numbers.
uint32_t margin_colour(Margins m, const std::map<int, uint32_t>& colour, int column, int line) {
    const int x = column - kMargin;
    const int wy = (kCameraY + line) >> 3;
    switch (m) {
        case Margins::kRing:  // ring column c holds world tile 12 + c
            return colour.at(world_tile(12 + (((4 + x) >> 3) & 31), wy));
        case Margins::kWorld:
            return colour.at(world_tile_at(column, line));
        case Margins::kBackdrop:
            return 0x00FF00u;
        case Margins::kBlack:
            break;
    }
    return 0;
}

// The sidecar's runs against a run without it: the same frames, draws and
// VCOUNT reads (the host-made calls took no machine time), no fault the
// cartridge saw in its pointer cells or scratch VRAM, the same native
// picture. The margins hold the true world only when the active fill runs
// while the field's callback is current; the passive copy is never served;
// another callback pillarboxes them; without the sidecar they show the
// ring's aliases.
TEST_F(WsCartridge, SidecarFillsTheMarginsWithWorldTilesAndLeavesTheGuestAlone) {
    struct Case {
        const char* name;
        std::vector<std::string> knobs;  // none: no sidecar
        Margins margins;
        const char* counts;  // the verify report's counter lines
        const char* summary;
        std::vector<std::pair<int, int>> cached;  // world columns cached in row 18
    };
    const Case cases[] = {
        {"plain", {}, Margins::kRing, nullptr, nullptr, {}},
        // Blocks 2..7 and 21..27 across (the margins of camera blocks 8, 7
        // and 6), 3..15 down, each drawn once.
        {"active",
         {"GBAOSTREL_WS_SC_ACTIVE=1", "GBAOSTREL_WS_SC_HALVISE=0x08010401"},
         Margins::kWorld,
         "draws=288 syncs=0 active_calls=169 cache_filled=676/2048 extra_px=22\n",
         "SUMMARY: span=36  resolved_from_cache=10  world_tiles_consecutive(no-alias)=YES\n",
         {{4, 15}, {42, 55}}},
        // Copies of every block the ring held at a frame's end (blocks
        // 6..23 across, 4..19 down), once per frame counter value 0..48.
        {"passive",
         {"GBAOSTREL_WS_SC_ACTIVE=0"},
         Margins::kBackdrop,
         "draws=288 syncs=49 active_calls=0 cache_filled=1152/2048 extra_px=22\n"
         "provider_calls=",
         "SUMMARY: span=36  resolved_from_cache=33  world_tiles_consecutive(no-alias)=YES\n",
         {{12, 47}}},
        // Another callback than the one expected: nothing is filled.
        {"other_callback",
         {"GBAOSTREL_WS_SC_ACTIVE=1", "GBAOSTREL_WS_SC_HALVISE=0x08010501"},
         Margins::kBlack,
         "draws=288 syncs=0 active_calls=0 cache_filled=0/2048 extra_px=22\n",
         "SUMMARY: span=36  resolved_from_cache=0  world_tiles_consecutive(no-alias)=YES\n",
         {}},
    };

    // Tile number -> colour, from the native picture of the plain run.
    std::map<int, uint32_t> colour;
    Record plain;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool sidecar = !c.knobs.empty();
        std::vector<std::string> env = c.knobs;
        if (sidecar) env.insert(env.end(), kSidecarKnobs.begin(), kSidecarKnobs.end());
        const ProgramOutcome o = run(c.name, env);
        ASSERT_EQ(o.status, 0) << o.err;
        EXPECT_TRUE(has(o.err, "cpu_backend=static-recompiled\n")) << o.err;

        const Record r = record(c.name);
        ASSERT_EQ(r.magic, kMagic);
        EXPECT_EQ(r.pointer_faults, 0u);
        EXPECT_EQ(r.scratch_faults, 0u);
        EXPECT_EQ(r.draws, 288u);
        const cartridge_test::Picture p = picture(c.name);
        ASSERT_EQ(p.width, static_cast<uint32_t>(kWidth));
        ASSERT_EQ(p.height, 160u);
        if (!sidecar) {
            plain = r;
            for (int line = 0; line < 160; ++line) {
                for (int column = kMargin; column < kMargin + 240; ++column) {
                    const int tile = world_tile_at(column, line);
                    const auto [at, fresh] = colour.emplace(tile, rgb(p, column, line));
                    ASSERT_EQ(at->second, rgb(p, column, line)) << column << "," << line;
                }
            }
            ASSERT_EQ(colour.size(), 15u);
            // The left margin's ring tiles are not the world's.
            EXPECT_NE(rgb(p, 0, 80), colour.at(world_tile_at(0, 80)));
        } else {
            EXPECT_EQ(r.frames, plain.frames);
            EXPECT_EQ(r.vcount_reads, plain.vcount_reads);
        }

        // The native 240 columns show the world, the margins what the case says.
        int wrong = 0;
        for (int line = 0; line < 160; ++line) {
            for (int column = 0; column < kWidth; ++column) {
                const bool margin = column < kMargin || column >= kMargin + 240;
                const uint32_t want = margin ? margin_colour(c.margins, colour, column, line)
                                             : colour.at(world_tile_at(column, line));
                wrong += rgb(p, column, line) != want;
            }
        }
        EXPECT_EQ(wrong, 0);
        if (!sidecar) {
            EXPECT_FALSE(has(o.err, "[ws-")) << o.err;
            EXPECT_FALSE(fs::exists(dir_.file(std::string(c.name) + ".sidecar")));
            continue;
        }

        EXPECT_TRUE(has(o.err,
                        "[ws-sidecar] armed: Quillrow=0x08010000 tilemap_ptrs=0x03006E00 "
                        "cache=64x32\n"))
            << o.err;
        const std::string report = text(std::string(c.name) + ".sidecar");
        const char* const lines[] = {
            "# widescreen sidecar verify report\n",
            c.counts,
            "DISPCNT=0x0200 mode=0\n",
            "BG1CNT=0x1000 prio=0 charBase=0(0x00000) scrBase=16(0x08000) size=0(256x256)\n",
            // Ring slot (26, 0) holds world tile (12, 8), the screen's
            // top-left; slot (4, 15) tile (27, 18), which says the same.
            "BG1 hofs=4 vofs=464  world_origin(scan)=(12,8)\n",
            "owner_slots=1024/1024  center_slot(rc=15,rr=4) owned=YES ref_world=(27,18)\n"
            "world_origin(center-sample)=(12,8)  == scan\n",
            "# expanded-span resolution at screen_y=80 (o = output tile col; central 0..29, "
            "margins outside)\n",
            c.summary,
        };
        for (const char* line : lines)
            EXPECT_TRUE(has(report, line)) << line << "\n---\n" << report;

        // The span's row 18 from world column 9 to 44.
        for (int o_col = -3; o_col <= 32; ++o_col) {
            const int wt = 12 + o_col;
            bool cached = false;
            for (const auto& [lo, hi] : c.cached) cached = cached || (wt >= lo && wt <= hi);
            char row[96];
            std::snprintf(row, sizeof row, "%4d  (%d,18)  %s  0x%04X%s\n", o_col, wt,
                          cached ? "YES" : "no", cached ? world_tile(wt, 18) : 0,
                          o_col < 0 || o_col > 29 ? "  <margin>" : "");
            EXPECT_TRUE(has(report, row)) << row;
        }

        unsigned long long calls = 0, hits = 0;
        int pillarbox = -1;
        const size_t at = report.find("provider_calls=");
        ASSERT_NE(at, std::string::npos);
        ASSERT_EQ(
            std::sscanf(report.c_str() + at, "provider_calls=%llu provider_hits=%llu pillarbox=%d",
                        &calls, &hits, &pillarbox),
            3);
        EXPECT_EQ(pillarbox, c.margins == Margins::kBlack ? 1 : 0);
        if (c.margins == Margins::kWorld) {
            // At least the last frame's margins, every pixel of them.
            EXPECT_GE(hits, 2ull * kMargin * 160);
            EXPECT_LE(hits, calls);
        } else {
            EXPECT_EQ(hits, 0u);
        }
    }
}

}  // namespace
