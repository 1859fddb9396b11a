// A savestate slot round trip inside one process, as the player's slot keys
// do it: the demo cartridge runs to frame 300, slot 1 is saved, the run goes
// on to frame 400; slot 1 is loaded and the run to frame 400 shows the same
// pictures again. The machine is the session's own (start-up and machine
// assembly of run_game), run slice by slice on the interpreter bridge.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "digest/digest.h"
#include "runtime/core/guest_cpu.h"
#include "runtime/core/state_generation.h"
#include "runtime/session/savestate_files.h"
#include "runtime/session/savestate_io.h"
#include "runtime/session/session_state.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using gbaostrel::Session;

// Runs slices until the frame counter reaches `last`, hashing each new
// presented frame.
std::map<uint64_t, std::string> run_to(Session& s, uint64_t last) {
    std::map<uint64_t, std::string> hashes;
    uint64_t seen = s.frame_counter();
    while (s.frame_counter() < last) {
        const uint64_t frame = gbaostrel::run_guest_slice(s);
        if (frame == seen) continue;
        seen = frame;
        const uint8_t* pixels = s.ppu->presented_frame();
        if (pixels) hashes[frame] = sha1_hex(sha1_digest(pixels, size_t{240} * 160 * 3));
    }
    return hashes;
}

TEST(SlotRoundTrip, LoadedSlotShowsTheSameFramesAgain) {
    const std::string toml = std::string(GBAOSTREL_BUILD_DIR) + "/game.toml";
    if (!fs::exists(toml)) GTEST_SKIP() << "no game.toml";
    TempDir dir;
    setenv("OSTREL_RTC_EPOCH", "1700000000", 1);
    // The miss reports go to the test's directory too.
    setenv("GBAOSTREL_MISS_FRAG", dir.file("misses.toml.frag").c_str(), 1);
    setenv("GBAOSTREL_COVERAGE_JSON", dir.file("coverage.json").c_str(), 1);
    // The bridge alone: no overlays compiled or loaded.
    setenv("GBAOSTREL_SELFHEAL_RECOMPILE", "0", 1);
    std::vector<std::string> args = {"gbaostrel",   "--frames", "400",
                                     "--quiet",     "--save",   dir.file("demo.sav"),
                                     "--state-dir", dir.path(), toml};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    gbaostrel::RunOptions options;
    Session s(options);
    s.savestates = gbaostrel::make_savestate_io(s);
    ASSERT_EQ(gbaostrel::run_startup(s, static_cast<int>(args.size()), argv.data()), -1);
    ASSERT_EQ(gbaostrel::assemble_machine(s), -1);

    run_to(s, 300);
    const uint64_t generation_before = g_runtime_state_generation;
    ASSERT_TRUE(save_state_slot(s.savestates, s.config, 1));
    EXPECT_TRUE(fs::exists(dir.file("state1")));
    const uint64_t saved_frame = s.frame_counter();
    const std::map<uint64_t, std::string> first = run_to(s, 400);

    ASSERT_TRUE(load_state_slot(
        s.savestates, s.config, 1, [] { return g_cpu.R[15]; }, [&s] { return s.frame_counter(); }));
    EXPECT_EQ(s.frame_counter(), saved_frame);
    EXPECT_EQ(g_runtime_state_generation, generation_before + 1);
    const std::map<uint64_t, std::string> again = run_to(s, 400);
    EXPECT_EQ(again, first);
    EXPECT_GE(again.size(), 99u);

    // A slot that was never saved is refused and changes nothing.
    EXPECT_FALSE(load_state_slot(
        s.savestates, s.config, 2, [] { return g_cpu.R[15]; }, [&s] { return s.frame_counter(); }));
    EXPECT_EQ(s.frame_counter(), 400u);
    for (const char* name : {"OSTREL_RTC_EPOCH", "GBAOSTREL_MISS_FRAG", "GBAOSTREL_COVERAGE_JSON",
                             "GBAOSTREL_SELFHEAL_RECOMPILE"})
        unsetenv(name);
}

}  // namespace
