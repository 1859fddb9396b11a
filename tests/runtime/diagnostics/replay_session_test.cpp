/*
 * Tests recording a session into numbered segment files and replaying those files against a fake
 * machine. Most tests call the fixture's record(), which runs one FakeDriver to the end and
 * returns the stem of its files, then start a fresh FakeDriver on one segment, so that only the
 * files link the two runs. Results are read from the session's getters, from the text it prints to
 * stderr and from the files in a temporary directory, which is also the working directory. The
 * last two tests need no session: they check the ini setting and the build id.
 */
#include "runtime/diagnostics/replay_session.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fake_machine.h"

namespace gbaostrel::debug {
namespace {

namespace fs = std::filesystem;
using testing::FakeDriver;

// A file that cannot be opened reads as an empty string, so a missing segment shows up in the
// caller's checks of its content, not here.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// getline drops the newline and the loop puts it back, so a prefix may end in one: "G\n" counts
// only lines that are exactly G, where "G" would count longer lines too.
size_t count_lines(const std::string& text, const std::string& prefix) {
    size_t n = 0;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        line += '\n';
        if (line.compare(0, prefix.size(), prefix) == 0) ++n;
    }
    return n;
}

class ReplaySessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the six X's, so the pattern has to be a writable
        // array.
        char pattern[] = "/tmp/replay-session-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        old_cwd_ = fs::current_path();
        // The divergence report saves its state under a relative name; from here that file lands
        // in root_ and goes away with it.
        fs::current_path(root_);
    }
    void TearDown() override {
        ::unsetenv("GBAOSTREL_DIAGNOSTICS_TEST_WRITER_DELAY_US");
        // The working directory belongs to the whole process, so it is put back before root_ is
        // deleted.
        fs::current_path(old_cwd_);
        fs::remove_all(root_);
    }

    // Records `frames` frames; a state load at frame `load_at` (0: none)
    // goes back 50 frames. Returns the stem.
    // Records `frames` frames; with `until_segment`, goes on (a bounded
    // while) until the session has opened that segment, since a slow
    // writer's queue drains at the pace the host schedules its thread.
    std::string record(uint64_t frames, uint64_t load_at = 0, uint64_t budget = 268435456,
                       uint64_t padding = 0, size_t ewram = 4096, int sleep_us = 0,
                       uint32_t until_segment = 0) {
        FakeDriver d;
        d.machine.checkpoint_padding = padding;
        d.machine.ewram.assign(ewram, 0);
        ReplayConfig config = d.config((root_ / "replays").string());
        config.checkpoint_budget = budget;
        // EXPECT and not ASSERT: a fatal assertion returns without a value, which a function
        // returning a string cannot do.
        EXPECT_TRUE(d.session.start_capture(config, d.hooks()));
        std::vector<uint8_t> saved;
        bool loaded = false;
        for (uint64_t i = 0; i < frames; ++i) {
            // Both conditions go by the machine's own frame, not by i, since the load turns the
            // frame back while i goes on. With load_at 700 the state is taken at frame 650 and
            // loaded when the machine reaches 700.
            if (load_at && d.machine.frame == load_at - 50 && !loaded)
                saved = d.machine.serialize();
            if (load_at && d.machine.frame == load_at && !loaded) {
                // After the load the machine passes load_at a second time; without this flag it
                // would load again there and circle through the same 50 frames until the loop ran
                // out.
                loaded = true;
                d.run_frame([&] { d.load_state(saved); });
            } else {
                d.run_frame();
            }
            if (sleep_us) std::this_thread::sleep_for(std::chrono::microseconds(sleep_us));
        }
        // With until_segment 0 the condition is false at once and no extra frame runs. Otherwise
        // the limit of 20000 ends the loop even if the segment is not opened, and the calling test
        // then fails on its own checks.
        for (uint64_t extra = 0; d.session.current_segment() < until_segment && extra < 20000;
             ++extra) {
            d.run_frame();
            if (sleep_us) std::this_thread::sleep_for(std::chrono::microseconds(sleep_us));
        }
        // The driver dies with this call, so the gap count is kept in the fixture for the test to
        // read.
        gaps_ = d.session.gaps();
        d.session.finish();
        return d.session.stem();
    }

    std::string segment(const std::string& stem, int n) {
        char number[16];
        // Six digits, padded with zeros: segment 2 is "<stem>-000002.replay". The suffix takes 14
        // characters and its terminator, which fits the 16 bytes.
        std::snprintf(number, sizeof number, "-%06d.replay", n);
        return stem + number;
    }

    fs::path root_, old_cwd_;
    uint64_t gaps_ = 0;
};

// The load does not open a segment of its own. Segment 2 starts at frame 600 and gets a second
// checkpoint, marked R, when the load at frame 700 goes back to 650; hence two S lines there and
// three segments in all.
TEST_F(ReplaySessionTest, CaptureWithAStateLoadGivesThreeSegmentsAndReplayMatches) {
    ::testing::internal::CaptureStderr();
    const std::string stem = record(1500, 700);
    const std::string log = ::testing::internal::GetCapturedStderr();
    // The 256 MiB in the text is record()'s default budget, 268435456 bytes.
    EXPECT_NE(log.find("[gbaostrel:diagnostics] recording " + segment(stem, 1) +
                       " (background writer; up to one hour, 256 MiB checkpoint budget;"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("replay saved: " + stem + "-*.replay (segments 1..3, gaps=0)"),
              std::string::npos)
        << log;
    // Segment 3 present and segment 4 absent together pin the number of segments.
    ASSERT_TRUE(fs::exists(segment(stem, 3)));
    EXPECT_FALSE(fs::exists(segment(stem, 4)));
    EXPECT_EQ(read_file(segment(stem, 1) + ".args.txt"), "fake\n--window\n");
    std::string all;
    for (int n = 1; n <= 3; ++n) all += read_file(segment(stem, n));
    const std::string first = read_file(segment(stem, 1));
    // rfind with position 0 can only match at the very start, so this tests that the file begins
    // with the header.
    EXPECT_EQ(first.rfind("GBAOSTREL-REPLAY 1\nBUILD 000000000000 00000000000000ff Fake Game\n"
                          "ROM 0123456789abcdef0123456789abcdef01234567\nSEGMENT 1 ",
                          0),
              0u);
    EXPECT_NE(
        first.find(" C\nT 1 2 3 4 -5\nI 0 03fe 0 -1 -9223372036854775808 240 160 0 0 0 0 h\n"),
        std::string::npos);
    EXPECT_EQ(count_lines(all, "X "), 1u);
    EXPECT_EQ(count_lines(read_file(segment(stem, 2)), "S "), 2u);
    EXPECT_NE(read_file(segment(stem, 2)).find(" R\nT "), std::string::npos);
    EXPECT_EQ(count_lines(all, "E "), 1u);
    const size_t fingerprints = count_lines(all, "H ");
    // The last input's frame ends after the capture finished: no fingerprint.
    EXPECT_EQ(fingerprints, 1498u);

    FakeDriver replay;
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(replay.session.start_replay(segment(stem, 1), replay.config(""), replay.hooks()));
    // The limit is well above the 1500 recorded frames, so the replay can reach the recorded end
    // and ended() can become true.
    replay.replay(4000);
    replay.session.finish();
    const std::string out = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(replay.session.ended()) << out;
    EXPECT_FALSE(replay.session.failed()) << out;
    // The count of matches must agree with the H lines counted in the files, so a replay that
    // skipped comparisons would not pass.
    EXPECT_EQ(replay.session.matched_frames(), fingerprints);
    EXPECT_NE(out.find("replay MATCHED: all 1498 recorded frames reproduced bit-identically; the "
                       "session ended normally"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("replay synchronized to checkpoint (segment 1, frame 0)"),
              std::string::npos);
    EXPECT_NE(out.find("replay restored recorded checkpoint (segment 2, frame 651)"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("WARNING"), std::string::npos) << out;
}

TEST_F(ReplaySessionTest, FlippedByteIsTheFirstDivergenceWithEveryRegionListed) {
    const std::string stem = record(300);
    FakeDriver replay;
    // Only the replaying machine is changed. Frames 1 to 99 still match, so the report must name
    // frame 100 with 99 matched, and must list the three regions that agree beside the one that
    // differs.
    replay.machine.flip_ewram_at_frame = 100;
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(replay.session.start_replay(segment(stem, 1), replay.config(""), replay.hooks()));
    replay.replay(1000);
    // finish() has not been called here: the report must already be out when the replay meets the
    // difference.
    const std::string out = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(replay.session.failed());
    EXPECT_NE(out.find("FIRST DIVERGENCE after recorded frame 100 (machine frame 100, 99 frames "
                       "matched; last checkpoint segment 1 frame 0): EWRAM=DIFFERS IWRAM=match "
                       "call-stack=match save=match\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("saved the divergent machine to replay-divergence.state"),
              std::string::npos);
    EXPECT_NE(out.find("replay FAILED at frame 100: checkpoint mismatch"), std::string::npos);
    EXPECT_TRUE(fs::exists(root_ / "replay-divergence.state"));
}

TEST_F(ReplaySessionTest, LastInputWithoutFingerprintIsIncomplete) {
    const std::string stem = record(700);
    // Cut the last segment right after its final input record, as a kill would.
    const std::string path = segment(stem, 2);
    std::string text = read_file(path);
    // The match starts at the newline before the last input record. The search for the record's
    // own end therefore begins one character later, and the final + 1 keeps that newline in the
    // file.
    const size_t last_input = text.rfind("\nI ");
    text.resize(text.find('\n', last_input + 1) + 1);
    // The temporary stream closes at the end of this statement, so the shortened file is complete
    // before the replay opens it.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    FakeDriver replay;
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(replay.session.start_replay(segment(stem, 1), replay.config(""), replay.hooks()));
    replay.replay(2000);
    const std::string out = ::testing::internal::GetCapturedStderr();
    // A normal capture also leaves its last input without a fingerprint and still replays to its
    // end. What tells the two apart is the text cut off above, so a missing tail must count as a
    // failure.
    EXPECT_TRUE(replay.session.failed());
    EXPECT_NE(out.find("replay FAILED at frame 700: INCOMPLETE: the final recorded input has no "
                       "fingerprint"),
              std::string::npos)
        << out;
}

TEST_F(ReplaySessionTest, StartingAtSegmentTwoSynchronisesThere) {
    const std::string stem = record(1300);
    FakeDriver replay;
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(replay.session.start_replay(segment(stem, 2), replay.config(""), replay.hooks()));
    replay.replay(2000);
    const std::string out = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(replay.session.ended()) << out;
    EXPECT_NE(out.find("replay synchronized to checkpoint (segment 2, frame 600)"),
              std::string::npos)
        << out;
    // Crossing into segment 3 does not load its continuation checkpoint.
    EXPECT_EQ(out.find("segment 3"), std::string::npos) << out;
    // Segment 2 begins at frame 600, which leaves 1300 - 600 = 700 inputs, and the last of them
    // has no fingerprint.
    EXPECT_EQ(replay.session.matched_frames(), 699u);
}

TEST_F(ReplaySessionTest, BudgetDropsTheOldestSegmentOnly) {
    // Each checkpoint is padded by 3 MiB. Three of them come to more than the 8 MiB budget while
    // two fit, so exactly one segment has to go.
    const std::string stem = record(1300, 0, 8u << 20, 3u << 20);
    // A segment is three files, and they must be dropped or kept together.
    for (const char* suffix : {"", ".state", ".args.txt"}) {
        SCOPED_TRACE(suffix);
        EXPECT_FALSE(fs::exists(segment(stem, 1) + suffix));
        EXPECT_TRUE(fs::exists(segment(stem, 2) + suffix));
        EXPECT_TRUE(fs::exists(segment(stem, 3) + suffix));
    }
}

TEST_F(ReplaySessionTest, SlowWriterForcesAGapAndAResync) {
    ::setenv("GBAOSTREL_DIAGNOSTICS_TEST_WRITER_DELAY_US", "4000", 1);
    ::testing::internal::CaptureStderr();
    // The writer is delayed while frames come about every 500 microseconds with 1 MiB of EWRAM, so
    // its queue fills up. Recording goes on past 400 frames until segment 2 is open, since that
    // depends on scheduling.
    const std::string stem = record(400, 0, 268435456, 0, 1u << 20, 500, 2);
    const std::string log = ::testing::internal::GetCapturedStderr();
    ::unsetenv("GBAOSTREL_DIAGNOSTICS_TEST_WRITER_DELAY_US");
    // How often the writer falls behind varies from run to run, so only a lower bound is checked.
    ASSERT_GE(gaps_, 1u) << log;
    EXPECT_NE(log.find("storage fell behind at frame "), std::string::npos) << log;
    EXPECT_NE(log.find("replay resumes with a new checkpoint (gaps=1)"), std::string::npos);
    ASSERT_TRUE(fs::exists(segment(stem, 2))) << log;
    EXPECT_EQ(count_lines(read_file(segment(stem, 1)), "G\n"), 1u);

    FakeDriver replay;
    // The same EWRAM size that record() was given, so that both machines have the same memory to
    // compare.
    replay.machine.ewram.assign(1u << 20, 0);
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(replay.session.start_replay(segment(stem, 1), replay.config(""), replay.hooks()));
    replay.replay(4000);
    const std::string out = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(replay.session.ended()) << out;
    // The text stops before the frame number, because the frame at which recording resumes depends
    // on timing. A gap is not a failure: the replay goes on from the new checkpoint.
    EXPECT_NE(out.find("replay synchronized to checkpoint (segment 2, frame "), std::string::npos)
        << out;
}

TEST_F(ReplaySessionTest, CallStackOnlyDifferenceCountsAsMatched) {
    const std::string stem = record(50);
    FakeDriver replay;
    replay.machine.call_stack_differs = true;
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(replay.session.start_replay(segment(stem, 1), replay.config(""), replay.hooks()));
    replay.replay(200);
    const std::string out = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(replay.session.ended()) << out;
    // 50 frames leave 49 fingerprints. The call stack differs at each, yet each counts as matched
    // and is also counted as a note, while only the first 3 notes are printed.
    EXPECT_EQ(replay.session.matched_frames(), 49u);
    EXPECT_EQ(replay.session.bookkeeping_notes(), 49u);
    EXPECT_EQ(count_lines(out, "[gbaostrel:diagnostics] note: frame "), 3u) << out;
    EXPECT_NE(out.find("note: frame 1 matches; host bookkeeping differs (call-stack), as expected "
                       "after a resync"),
              std::string::npos);
}

TEST_F(ReplaySessionTest, ReplayRefusals) {
    const std::string stem = record(20);
    // The three ways to be refused: a segment number of five digits instead of six, a ROM hash
    // other than the recorded one, and a segment that was not written, since 20 frames fill only
    // the first.
    struct Case {
        const char* what;
        std::string path;
        std::string config_rom;
        const char* message;
    } cases[] = {
        {"five digits", stem + "-00001.replay", "",
         "replay path must name a <stem>-NNNNNN.replay segment"},
        {"other rom", segment(stem, 1), std::string(40, 'f'), "differs from the loaded ROM ffff"},
        {"missing segment", segment(stem, 9), "", "cannot open "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeDriver replay;
        ReplayConfig config = replay.config("");
        if (!c.config_rom.empty()) config.rom_sha1 = c.config_rom;
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(replay.session.start_replay(c.path, config, replay.hooks()));
        const std::string out = ::testing::internal::GetCapturedStderr();
        // A refused start also leaves the session failed, so a caller that looks only at failed()
        // sees it.
        EXPECT_TRUE(replay.session.failed());
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
    }
    // Another build still replays, with a warning.
    FakeDriver replay;
    ReplayConfig config = replay.config("");
    // Unlike the ROM hash, a different build id does not stop the replay: it must still run to the
    // end and only warn.
    config.build_id = "1111111111111111";
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(replay.session.start_replay(segment(stem, 1), config, replay.hooks()));
    replay.replay(100);
    const std::string out = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(replay.session.ended());
    EXPECT_NE(out.find("WARNING: recorded BUILD 000000000000 00000000000000ff Fake Game; replaying "
                       "with BUILD 000000000000 1111111111111111. A divergence may be a build "
                       "difference."),
              std::string::npos)
        << out;
}

TEST_F(ReplaySessionTest, EndFrameWithoutProgressSkipsTheNextInput) {
    FakeDriver d;
    ASSERT_TRUE(d.session.start_capture(d.config((root_ / "replays").string()), d.hooks()));
    ::testing::internal::CaptureStderr();
    d.session.frame_input('h');
    EXPECT_TRUE(d.session.is_start_frame());
    d.session.end_frame();       // the frame did not advance
    d.session.frame_input('h');  // ignored
    d.machine.step();
    // Now the machine has advanced from frame 0 to 1, so this call writes the fingerprint, H 1,
    // before finish().
    d.session.end_frame();
    d.session.finish();
    ::testing::internal::GetCapturedStderr();
    const std::string text = read_file(segment(d.session.stem(), 1));
    EXPECT_EQ(count_lines(text, "I "), 1u) << text;
    EXPECT_EQ(count_lines(text, "H 1 "), 1u) << text;
}

TEST(ReplayCaptureSetting, IniRules) {
    char pattern[] = "/tmp/replay-ini-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path dir = pattern;
    struct Case {
        const char* what;
        const char* text;
        // Where the key counts, the default is the opposite of the expected value, so falling back
        // to it would fail. In the "other section" and "comment" rows the default itself has to
        // come through, although the text says 0.
        bool default_value;
        bool expected;
    } cases[] = {
        {"zero with blanks", "[ Diagnostics ]\nreplay_capture = 0\n", true, false},
        {"off enables", "[Diagnostics]\nreplay_capture=off\n", false, true},
        {"empty enables", "[Diagnostics]\nreplay_capture=\n", false, true},
        {"other section", "[Video]\nreplay_capture=0\n", true, true},
        {"later key wins", "[Diagnostics]\nreplay_capture=0\nreplay_capture=1\n", false, true},
        {"comment", "[Diagnostics]\n# replay_capture=0\n", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path file = dir / "config.ini";
        // The same file is overwritten for each case, and the temporary stream closes it before
        // the setting is read.
        std::ofstream(file, std::ios::trunc) << c.text;
        EXPECT_EQ(read_replay_capture_setting(file.string(), c.default_value), c.expected);
    }
    // A file that does not exist gives the default.
    EXPECT_TRUE(read_replay_capture_setting((dir / "missing.ini").string(), true));
    fs::remove_all(dir);
}

TEST(ReplayBuildIdentity, BuildIdIsSixteenHexDigitsAndStable) {
    const std::string id = build_id();
    // Fatal, because the checks after it make sense only for an id of the right length.
    ASSERT_EQ(id.size(), 16u) << id;
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(build_id(), id);
    EXPECT_GT(std::strlen(build_revision()), 0u);
}

}  // namespace
}  // namespace gbaostrel::debug
