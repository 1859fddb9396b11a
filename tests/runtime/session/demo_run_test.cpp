// The program on the demo cartridge and our BIOS (the build tree's
// game.toml): a bounded headless run with frame dumps, its save file and
// reports, the reference picture of frame 600, the same frames on every CPU
// backend, and a savestate taken at frame 300 that resumes like the straight
// run. The cartridge clock is pinned (OSTREL_RTC_EPOCH), so the clock the
// demo shows is the same in every run.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "demo_runs.h"
#include "digest/digest.h"

namespace {

std::string translated_program() { return std::string(GBAOSTREL_BUILD_DIR) + "/gbaostrel"; }

class DemoRunTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        straight_ = new DemoRun(translated_program(), {"--frames", "600"}, {kPinnedClock});
    }
    static void TearDownTestSuite() {
        delete straight_;
        straight_ = nullptr;
    }
    void SetUp() override {
        if (!fs::exists(std::string(GBAOSTREL_BUILD_DIR) + "/game.toml"))
            GTEST_SKIP() << "no game.toml";
    }

    static DemoRun* straight_;
};

DemoRun* DemoRunTest::straight_ = nullptr;

TEST_F(DemoRunTest, BoundedRunWritesFramesSaveAndReportsAndTheNextRunReadsTheSave) {
    const DemoRun& run = *straight_;
    const ProgramOutcome& o = run.outcome;
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(contains(o.err, "cpu_backend=static-recompiled\n")) << o.err;
    EXPECT_TRUE(contains(o.out, "self_heal_coverage=FULLY_STATIC ")) << o.out;
    EXPECT_TRUE(contains(o.out, "bounded_run start_frame=0 end_frame=600 ")) << o.out;
    EXPECT_TRUE(contains(o.out, "\nfinal_pc=0x")) << o.out;
    // Every frame of the run is dumped, the last one is frame 600.
    EXPECT_EQ(run.frames.size(), 601u);
    EXPECT_EQ(run.frames.rbegin()->first, 600u);

    // The demo writes its Flash save early; the flush policy writes the file
    // during the run, before the final write at shutdown.
    const std::string flushed =
        "save_flushed path=\"" + run.dir.file("demo.sav") + "\" size=65536\n";
    ASSERT_TRUE(contains(o.out, flushed)) << o.out;
    EXPECT_LT(o.out.find(flushed), o.out.find("bounded_run"));
    EXPECT_EQ(fs::file_size(run.dir.file("demo.sav")), 65536u);
    EXPECT_TRUE(fs::exists(run.dir.file("ostrel_coverage_GBAOSTREL.json")));
    EXPECT_TRUE(fs::exists(run.dir.file("ostrel_master_misses_GBAOSTREL.toml.frag")));

    // Frame 600: the game-over screen with the score, the hills, the stars
    // and the pinned clock reading 22:13:20.
    EXPECT_EQ(read_text_file(run.dir.file("frames/f_000600.png")),
              read_text_file(std::string(GBAOSTREL_DEMO_REFERENCE_DIR) + "/demo_frame_600.png"));

    const ProgramOutcome again = run_program(run.exe,
                                             {"--frames", "1", "--save", run.dir.file("demo.sav"),
                                              std::string(GBAOSTREL_BUILD_DIR) + "/game.toml"},
                                             {kPinnedClock}, run.dir.path());
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_TRUE(contains(
        again.out, "save_loaded path=\"" + run.dir.file("demo.sav") + "\" size=65536/65536\n"))
        << again.out;
}

// The final report line without its slice count (a backend runs the guest in
// slices of its own size): pc, unmapped and unhandled accesses, the cycles
// spent halted, the picture unit's line and frame.
std::string final_report(const std::string& out) {
    const size_t at = out.find("\nfinal_pc=");
    if (at == std::string::npos) return {};
    std::string line = out.substr(at + 1, out.find('\n', at + 1) - at - 1);
    const size_t steps = line.find(" steps=");
    if (steps != std::string::npos) line.erase(steps, line.find(' ', steps + 1) - steps);
    return line;
}

TEST_F(DemoRunTest, ForcedInterpretationAndTheBridgeShowTheSameFramesAsTranslatedCode) {
    ASSERT_EQ(straight_->outcome.status, 0);
    const DemoRun interp(translated_program(), {"--frames", "600"},
                         {kPinnedClock, "GBAOSTREL_FORCE_INTERP=1"});
    ASSERT_EQ(interp.outcome.status, 0) << interp.outcome.err;
    EXPECT_TRUE(contains(interp.outcome.err, "cpu_backend=interpreter (GBAOSTREL_FORCE_INTERP)\n"));
    EXPECT_EQ(differing_frames(straight_->frames, interp.frames), std::vector<uint64_t>{});

    const DemoRun bridge(GBAOSTREL_UNTRANSLATED_PROGRAM, {"--frames", "600"}, {kPinnedClock});
    ASSERT_EQ(bridge.outcome.status, 0) << bridge.outcome.err;
    EXPECT_TRUE(contains(bridge.outcome.out, "self_heal_coverage=NOT_STATIC "));
    EXPECT_EQ(differing_frames(straight_->frames, bridge.frames), std::vector<uint64_t>{});

    EXPECT_EQ(read_text_file(interp.dir.file("demo.sav")),
              read_text_file(straight_->dir.file("demo.sav")));
    EXPECT_EQ(read_text_file(bridge.dir.file("demo.sav")),
              read_text_file(straight_->dir.file("demo.sav")));

    // Each run starts without a save file, so all three end the bounded run
    // at the same instruction with the same halted time, whichever way the
    // final frame stops them (the present hook inside translated code or
    // the frame loop between interpreted steps).
    const std::string translated_report = final_report(straight_->outcome.out);
    ASSERT_NE(translated_report, "");
    EXPECT_EQ(final_report(interp.outcome.out), translated_report);
    EXPECT_EQ(final_report(bridge.outcome.out), translated_report);
}

// The cartridge's GPIO port (the clock's read-back switch, set once by the
// demo at start) is not part of a savestate, so a state loaded into a new
// process reads the clock as zero; these runs leave the clock out.
TEST_F(DemoRunTest, SavestateAtFrame300ResumesLikeTheStraightRun) {
    const std::string no_clock = "OSTREL_RTC_OFF=1";
    const DemoRun straight(translated_program(), {"--frames", "600"}, {no_clock});
    ASSERT_EQ(straight.outcome.status, 0) << straight.outcome.err;
    const DemoRun first(translated_program(), {"--frames", "300", "--dump-state", "at300.state"},
                        {no_clock});
    ASSERT_EQ(first.outcome.status, 0) << first.outcome.err;
    const std::string state = first.dir.file("at300.state");
    const DemoRun second(translated_program(), {"--frames", "300", "--load-state", state},
                         {no_clock});
    ASSERT_EQ(second.outcome.status, 0) << second.outcome.err;
    EXPECT_TRUE(contains(second.outcome.out, "savestate_loaded path=\"" + state + "\" pc=0x"))
        << second.outcome.out;
    EXPECT_TRUE(contains(second.outcome.out, " frame=300\n"));
    EXPECT_TRUE(contains(second.outcome.out, "bounded_run start_frame=300 end_frame=600 "));

    size_t compared = 0;
    for (const auto& [frame, hash] : second.frames) {
        if (frame <= 300) continue;
        EXPECT_EQ(hash, straight.frames.at(frame)) << "frame " << frame;
        ++compared;
    }
    EXPECT_EQ(compared, 300u);
    EXPECT_EQ(read_text_file(second.dir.file("demo.sav")),
              read_text_file(straight.dir.file("demo.sav")));
    const auto final_line = [](const std::string& out) {
        return out.substr(out.find("\nfinal_pc="));
    };
    EXPECT_EQ(final_line(second.outcome.out), final_line(straight.outcome.out));
}

// The demo-input bot's mode 1 steers the game away from the straight run;
// with a key-input trace playing (every key released), the bot writes
// nothing and the frames are the straight run's.
TEST_F(DemoRunTest, DemoInputSteersUnlessAKeyTracePlays) {
    const DemoRun bot(translated_program(), {"--frames", "300"},
                      {kPinnedClock, "GBAOSTREL_DEMO_INPUT=1"});
    ASSERT_EQ(bot.outcome.status, 0) << bot.outcome.err;
    size_t differing = 0;
    for (const auto& [frame, hash] : bot.frames) differing += hash != straight_->frames.at(frame);
    EXPECT_GT(differing, 0u) << "the bot's keys changed nothing";

    TempDir trace_dir;
    trace_dir.write("keys.txt", "# gbaostrel-keyinput-v1\n0,0x03FF\n");
    const DemoRun traced(translated_program(), {"--frames", "300"},
                         {kPinnedClock, "GBAOSTREL_DEMO_INPUT=1",
                          "GBAOSTREL_INPUT_REPLAY=" + trace_dir.file("keys.txt")});
    ASSERT_EQ(traced.outcome.status, 0) << traced.outcome.err;
    EXPECT_TRUE(contains(traced.outcome.out, "input_replay=ENABLED path=\"")) << traced.outcome.out;
    ASSERT_GE(traced.frames.size(), 300u);
    for (const auto& [frame, hash] : traced.frames)
        EXPECT_EQ(hash, straight_->frames.at(frame)) << "frame " << frame;
}

TEST_F(DemoRunTest, OtherImagesNeedForcedInterpretation) {
    TempDir dir;
    const std::string exe = dir.file("gbaostrel");
    place_program(translated_program(), exe);
    const std::string original =
        read_text_file(std::string(GBAOSTREL_BUILD_DIR) + "/testroms/demo.gba");
    std::vector<uint8_t> rom(original.begin(), original.end());
    ASSERT_FALSE(rom.empty());
    rom.back() ^= 0xFF;
    dir.write_bytes("changed.gba", rom);
    const std::string sha1 = sha1_hex(sha1_digest(rom.data(), rom.size()));
    const std::vector<std::string> args = {
        "--frames",    "2",          "--rom",
        "changed.gba", "--rom-sha1", sha1,
        "--save",      "demo.sav",   std::string(GBAOSTREL_BUILD_DIR) + "/game.toml"};
    ProgramOutcome o = run_program(exe, args, {}, dir.path());
    EXPECT_EQ(o.status, 1);
    EXPECT_TRUE(contains(
        o.err, "[gbaostrel:runtime] this build's translated code was made from cartridge "))
        << o.err;
    EXPECT_TRUE(contains(o.err, "; the loaded cartridge differs (GBAOSTREL_FORCE_INTERP=1 runs it"))
        << o.err;
    o = run_program(exe, args, {"GBAOSTREL_FORCE_INTERP=1"}, dir.path());
    EXPECT_EQ(o.status, 0) << o.err;
}

}  // namespace
