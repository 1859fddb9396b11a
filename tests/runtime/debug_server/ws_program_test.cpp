// The program arms the widened-view instruments from the environment at
// start-up and writes their reports at exit: on the demo, which has no
// block-draw routine, the probe records nothing and the sidecar's verify
// report stops at "central slot not owned yet"; without the work-mode switch
// the sidecar stays disarmed and writes nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../session/program_runner.h"
#include "../session/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Runs the built program as a child process for 20 frames and judges it by its exit status, its
// error output and the two report files. WidenedViewRun does the whole run in its constructor, so
// a test builds its environment first and only inspects results afterwards. Both tests skip when
// the build tree has no game.toml.
bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

struct WidenedViewRun {
    explicit WidenedViewRun(std::vector<std::string> env) {
        exe = dir.file("gbaostrel");
        place_program(GBAOSTREL_PROGRAM, exe);
        env.push_back("OSTREL_RTC_EPOCH=1700000000");
        // Both report paths are set in every run, so a missing file means that the instrument was
        // disarmed, not that no report was asked for.
        env.push_back("GBAOSTREL_WS_PROBE_DUMP=" + dir.file("probe.txt"));
        env.push_back("GBAOSTREL_WS_SC_DUMP=" + dir.file("sidecar.txt"));
        outcome = run_program(exe,
                              {"--frames", "20", "--save", dir.file("demo.sav"),
                               std::string(GBAOSTREL_BUILD_DIR) + "/game.toml"},
                              env, dir.path());
    }
    TempDir dir;
    std::string exe;
    ProgramOutcome outcome;
};

// These alone do not arm the sidecar: GBAOSTREL_WS_WIP is also needed, and only the first test
// adds it.
const std::vector<std::string> kSidecarKnobs = {
    "GBAOSTREL_WS_SIDECAR=1", "GBAOSTREL_WS_SC_QUILLROW=0x08000201",
    "GBAOSTREL_WS_SC_TILEMAP_PTRS=0x03007000", "GBAOSTREL_WS_SC_BRELLOC=0x03007010",
    "GBAOSTREL_WS_SC_ZORVET=0x03007020"};

TEST(WidenedViewProgram, ArmsFromTheEnvironmentAndReportsAtExit) {
    if (!fs::exists(std::string(GBAOSTREL_BUILD_DIR) + "/game.toml"))
        GTEST_SKIP() << "no game.toml in the build tree";
    std::vector<std::string> env = kSidecarKnobs;
    env.push_back("GBAOSTREL_WS_WIP=1");
    env.push_back("GBAOSTREL_WS_PROBE_QUILLROW=0x08000201");
    const WidenedViewRun run(env);
    ASSERT_EQ(run.outcome.status, 0) << run.outcome.err;
    const std::string& err = run.outcome.err;
    // Bit 0 of the given address is cleared, and a base without a knob is shown as zero.
    EXPECT_TRUE(has(err, "[ws-probe] armed: Quillrow=0x08000200 pexlor=0x00000000")) << err;
    // Both instruments use the one function-entry hook. The probe arms first, so the sidecar finds
    // the hook taken and warns.
    EXPECT_TRUE(has(err, "[ws-sidecar] WARNING: fn-entry hook already installed")) << err;
    EXPECT_TRUE(has(err, "[ws-sidecar] armed: Quillrow=0x08000200 tilemap_ptrs=0x03007000"));
    EXPECT_TRUE(has(err, "[ws-probe] wrote " + run.dir.file("probe.txt"))) << err;
    // Without an owned central slot the report ends early: the file exists, but the closing line
    // on the error output is left out.
    EXPECT_FALSE(has(err, "[ws-sidecar] wrote")) << "no summary line without draws";

    const std::string probe = read_text_file(run.dir.file("probe.txt"));
    EXPECT_TRUE(has(probe,
                    "# widescreen tilemap-provenance report\n"
                    "Quillrow=0x08000200  draws_recorded=0  extra_px="))
        << probe;
    const std::string sidecar = read_text_file(run.dir.file("sidecar.txt"));
    EXPECT_TRUE(has(sidecar, "# widescreen sidecar verify report\ndraws=0 syncs=")) << sidecar;
    EXPECT_TRUE(has(sidecar, "central slot not owned yet (no field draw seen)\n")) << sidecar;
    EXPECT_FALSE(has(sidecar, "SUMMARY"));
}

TEST(WidenedViewProgram, WithoutTheWorkModeTheSidecarStaysDisarmed) {
    if (!fs::exists(std::string(GBAOSTREL_BUILD_DIR) + "/game.toml"))
        GTEST_SKIP() << "no game.toml in the build tree";
    std::vector<std::string> env = kSidecarKnobs;
    // An address of 0 counts as no routine, so the probe stays silent as well and the "[ws-" check
    // below can cover both instruments.
    env.push_back("GBAOSTREL_WS_PROBE_QUILLROW=0");
    const WidenedViewRun run(env);
    ASSERT_EQ(run.outcome.status, 0) << run.outcome.err;
    EXPECT_FALSE(has(run.outcome.err, "[ws-")) << run.outcome.err;
    EXPECT_FALSE(fs::exists(run.dir.file("probe.txt")));
    EXPECT_FALSE(fs::exists(run.dir.file("sidecar.txt")));
}

}  // namespace
