// The picture cartridge through the session at --internal-resolution 2 with
// the game's line predicate: the mode-1 scene's road background is drawn at
// high resolution, sub-pixel (0, 0) of every 2 x 2 block samples where the
// native picture does (so it equals the native pixel), the other sub-pixels
// of the rotated background show finer detail, and the mode-0 scene is the
// exact 2 x 2 enlargement of the native frame.
#include "runtime/session/internal_resolution.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "digest/digest.h"
#include "gba/ppu/gba_ppu.h"
#include "gba/ppu/hd_renderer.h"
#include "runtime/main/game_hooks.h"
#include "runtime/session/session_state.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using gbaostrel::Session;

// Reads the whole file into memory before hashing it. A file that cannot be opened gives the
// digest of zero bytes rather than an error, so the caller checks that the file exists first.
std::string sha1_of_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    return sha1_hex(sha1_digest(bytes.data(), bytes.size()));
}

// The counter is looked at only between slices, so `last` is a lower bound on where the session
// stops. A target already reached runs nothing, and successive calls must use rising frame numbers
// to make progress.
void run_to(Session& s, uint64_t last) {
    while (s.frame_counter() < last) gbaostrel::run_guest_slice(s);
}

// All three fields count native pixels, each standing for a 2 x 2 block, so a full comparison ends
// with blocks at 240 * 160 = 38400.
struct Comparison {
    uint32_t blocks = 0;
    uint32_t first_subpixel_differs = 0;
    uint32_t whole_block_differs = 0;  // some sub-pixel other than the native one
};

// Both pictures hold three bytes per pixel. The native one is packed at 240 pixels a row, while
// the enlarged one is stepped by its own surface width.
Comparison compare(const gba::GbaHdRenderer& hd, const uint8_t* native) {
    Comparison c;
    const uint32_t sw = hd.surface_width();
    for (uint32_t y = 0; y < 160; ++y) {
        for (uint32_t x = 0; x < 240; ++x) {
            const uint8_t* n = native + (y * 240 + x) * 3;
            ++c.blocks;
            bool all = true;
            for (uint32_t k = 0; k < 4; ++k) {
                // Bit 1 of k picks the row inside the block and bit 0 the column. With sw = 480, x
                // = 10, y = 3 and k = 3, this is row 7, column 21: pixel 3381, byte 10143.
                const uint8_t* p =
                    hd.presented_surface() + ((2 * y + (k >> 1)) * sw + 2 * x + (k & 1)) * 3;
                const bool same = p[0] == n[0] && p[1] == n[1] && p[2] == n[2];
                if (k == 0 && !same) ++c.first_subpixel_differs;
                // The native sub-pixel takes part here too, so a block counted in
                // first_subpixel_differs is also counted in whole_block_differs. A zero in the
                // latter therefore proves an exact enlargement.
                all = all && same;
            }
            if (!all) ++c.whole_block_differs;
        }
    }
    return c;
}

TEST(InternalResolutionSession, PictureCartridgeScenesAtTwiceTheResolution) {
    const std::string build = GBAOSTREL_BUILD_DIR;
    const std::string rom = build + "/testroms/picture.gba";
    const std::string bios = build + "/testroms/bios/ostrel_bios.bin";
    if (!fs::exists(rom) || !fs::exists(bios)) GTEST_SKIP() << "no picture cartridge";
    TempDir dir;
    // The environment is set before startup, replacing inherited values, and both output paths
    // lead into the temporary directory.
    setenv("OSTREL_RTC_EPOCH", "1700000000", 1);
    setenv("GBAOSTREL_MISS_FRAG", dir.file("misses.toml.frag").c_str(), 1);
    setenv("GBAOSTREL_COVERAGE_JSON", dir.file("coverage.json").c_str(), 1);
    {
        // The inner scope closes the stream, so the configuration is fully written before startup
        // is given its path.
        std::ofstream toml(dir.file("game.toml"));
        toml << "[bios]\npath = \"" << bios << "\"\nsha1 = \"" << sha1_of_file(bios)
             << "\"\n\n[rom]\npath = \"" << rom << "\"\nsha1 = \"" << sha1_of_file(rom) << "\"\n";
    }
    std::vector<std::string> args = {"gbaostrel",
                                     "--frames",
                                     "200",
                                     "--quiet",
                                     "--save",
                                     dir.file("picture.sav"),
                                     "--internal-resolution",
                                     "2",
                                     dir.file("game.toml")};
    // These pointers lead into the strings of args, which must not be changed or resized while
    // argv is in use. The closing null is not part of the count passed to startup.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    gbaostrel::RunOptions options;
    options.hd_line_predicate = gbaostrel::game_hd_line_predicate;
    Session s(options);
    // Startup comes before assembly, and both must return -1 here; otherwise the test ends before
    // s.ppu is used.
    ASSERT_EQ(gbaostrel::run_startup(s, static_cast<int>(args.size()), argv.data()), -1);
    ASSERT_EQ(gbaostrel::assemble_machine(s), -1);
    const gba::GbaHdRenderer* hd = s.ppu->hd_renderer();
    ASSERT_NE(hd, nullptr);
    EXPECT_EQ(hd->scale(), 2u);

    run_to(s, 45);  // scene 0, mode 0: nothing is taken
    ASSERT_TRUE(hd->surface_ready());
    EXPECT_EQ(hd->affine_lines, 0u);
    const Comparison mode0 = compare(*hd, s.ppu->presented_frame());
    EXPECT_EQ(mode0.whole_block_differs, 0u);

    run_to(s, 100);  // scene 1, mode 1: the rotated background 2
    gbaostrel::apply_internal_resolution(s);
    // Applying the setting again in mid-run must keep the same renderer, since hd is still used
    // below.
    ASSERT_EQ(s.ppu->hd_renderer(), hd);
    ASSERT_TRUE(hd->surface_ready());
    EXPECT_GT(hd->affine_lines, 0u);
    EXPECT_GT(hd->samples, 0u);
    const Comparison mode1 = compare(*hd, s.ppu->presented_frame());
    RecordProperty("finer_blocks", static_cast<int>(mode1.whole_block_differs));
    RecordProperty("affine_lines", static_cast<int>(hd->affine_lines));
    EXPECT_EQ(mode1.first_subpixel_differs, 0u);
    // The bounds require finer detail in more than 100 blocks, yet at least one block that is
    // still a plain enlargement.
    EXPECT_GT(mode1.whole_block_differs, 100u);  // the edges of the rotated tiles
    EXPECT_LT(mode1.whole_block_differs, mode1.blocks);
    const gbaostrel::HdPicture picture = gbaostrel::internal_resolution_picture(s);
    // The picture refers to the renderer's own surface, not to a copy, and its size is twice 240 x
    // 160.
    EXPECT_EQ(picture.pixels, hd->presented_surface());
    EXPECT_EQ(picture.width, 480u);
    EXPECT_EQ(picture.height, 320u);
}

}  // namespace
