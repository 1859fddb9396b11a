// A recorded windowed session and a key-input trace replay headless; a
// session with cheats stays unrecorded.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../session/temp_dir.h"
#include "window_demo_support.h"

namespace window_demo {
namespace {

// The segments a windowed run recorded into dir/rec, oldest first.
std::vector<std::string> recorded_segments(const TempDir& dir) {
    std::vector<std::string> segments;
    if (!fs::exists(dir.file("rec"))) return segments;
    for (const auto& entry : fs::directory_iterator(dir.file("rec"))) {
        const std::string path = entry.path().string();
        if (path.size() > 7 && path.compare(path.size() - 7, 7, ".replay") == 0)
            segments.push_back(path);
    }
    std::sort(segments.begin(), segments.end());
    return segments;
}

// The recorded session replayed headless by the same program.
RunResult replay_headless(const TempDir& dir, const std::string& tag, const std::string& segment,
                          std::vector<std::string> extra_args,
                          const std::vector<std::string>& env) {
    std::vector<std::string> args = {g_self, "--as-program", dir.file("gbaostrel"),
                                     "--replay-diagnostic", segment};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    args.push_back(kGameToml);
    return run(dir, tag, g_self, args, env);
}

void write_bytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// A windowed session with keys pushed to the game, a view change and a
// state saved and loaded through the menu is recorded in segments with
// their sidecars; replayed headless it matches (0); a changed checkpoint
// byte or fingerprint diverges (3); --frames cutting it short stops early
// (4); without present-in-place the replay is refused (2).
TEST_F(WindowDemo, RecordedSessionReplaysHeadless) {
    const std::vector<std::string> env = {"GBAOSTREL_DIAGNOSTICS=1",
                                          "GBAOSTREL_DIAGNOSTICS_DIR=" + dir_.file("rec")};
    std::vector<std::string> record_env = env;
    record_env.push_back(
        "WINDOW_DEMO_KEYS=30:right,right,up;60:esc,ret,down,down,right,esc,esc;"
        "100:esc,down,down,down,ret,down,ret;140:esc,ret,down,down,ret;300:left,down");
    const RunResult r =
        run_windowed(dir_, "record",
                     {"--uncapped", "--frames", "700", "--save", dir_.file("rec.sav")}, record_env);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(contains(r.out, "savestate_loaded slot=1 ")) << r.out;
    ASSERT_TRUE(contains(r.err, "[gbaostrel:diagnostics] recording ")) << r.err;
    ASSERT_TRUE(contains(r.err, "[gbaostrel:diagnostics] replay saved: ")) << r.err;
    const std::vector<std::string> segments = recorded_segments(dir_);
    ASSERT_GE(segments.size(), 2u) << r.err;
    for (const char* suffix : {".state", ".args.txt", ".game.toml"})
        EXPECT_TRUE(fs::exists(segments[0] + suffix)) << suffix;
    EXPECT_TRUE(contains(read_text(segments[0] + ".args.txt"), "--frames\n700\n"));
    // The slot load, between two frames, is recorded as a checkpoint of kind
    // R inside the segment.
    const std::string first = read_text(segments[0]);
    EXPECT_TRUE(contains(first, " R\n")) << first.substr(0, 400);

    const RunResult matched = replay_headless(dir_, "matched", segments[0], {}, env);
    EXPECT_EQ(matched.status, 0) << matched.err;
    EXPECT_TRUE(contains(matched.err, "[gbaostrel:diagnostics] replay MATCHED")) << matched.err;

    const RunResult early = replay_headless(dir_, "early", segments[0], {"--frames", "100"}, env);
    EXPECT_EQ(early.status, 4) << early.err;
    EXPECT_TRUE(contains(early.err, "[gbaostrel:diagnostics] replay stopped early after "))
        << early.err;

    std::vector<std::string> no_in_place = env;
    no_in_place.push_back("GBAOSTREL_PRESENT_IN_PLACE=0");
    const RunResult refused = replay_headless(dir_, "refused", segments[0], {}, no_in_place);
    EXPECT_EQ(refused.status, 2) << refused.err;
    EXPECT_TRUE(contains(refused.err, "--replay-diagnostic needs present-in-place and no --tcp"))
        << refused.err;

    // A fingerprint that differs from what this machine computes.
    const size_t h = first.find("\nH 50 ");
    ASSERT_NE(h, std::string::npos);
    std::string changed = first;
    char& digit = changed[h + 7];
    digit = digit == '0' ? '1' : '0';
    write_bytes(segments[0], changed);
    const RunResult diverged = replay_headless(dir_, "diverged", segments[0], {}, env);
    EXPECT_EQ(diverged.status, 3) << diverged.err;
    EXPECT_TRUE(contains(diverged.err, "FIRST DIVERGENCE")) << diverged.err;
    write_bytes(segments[0], first);

    // A changed byte in the middle of the first checkpoint.
    const std::string state = read_text(segments[0] + ".state");
    std::string flipped = state;
    flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x5A);
    write_bytes(segments[0] + ".state", flipped);
    const RunResult bad_state = replay_headless(dir_, "bad_state", segments[0], {}, env);
    EXPECT_EQ(bad_state.status, 3) << bad_state.err;
}

// With GBAOSTREL_CHEATS writes active nothing is recorded, and the line says
// why.
TEST_F(WindowDemo, CheatsKeepTheSessionUnrecorded) {
    const RunResult r = run_windowed(
        dir_, "cheats", {"--uncapped", "--frames", "60", "--save", dir_.file("cheats.sav")},
        {"GBAOSTREL_DIAGNOSTICS=1", "GBAOSTREL_DIAGNOSTICS_DIR=" + dir_.file("rec"),
         "GBAOSTREL_CHEATS=02000000:8:01"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(
        r.err,
        "[gbaostrel:diagnostics] replay capture disabled while GBAOSTREL_CHEATS is active\n"))
        << r.err;
    EXPECT_FALSE(contains(r.err, "[gbaostrel:diagnostics] recording ")) << r.err;
    EXPECT_TRUE(recorded_segments(dir_).empty());
}

// Right held from frame 60 in a window run recorded as a key-input trace;
// the trace replayed headless gives the window's pictures, which a headless
// run without it does not.
TEST_F(WindowDemo, KeyTraceRecordedInAWindowReplaysHeadless) {
    dir_.write("keybinds.ini", "[player1]\nright = D\n");
    fs::create_directories(dir_.file("window"));
    const RunResult windowed = run_windowed(
        dir_, "trace_window", {"--uncapped", "--frames", "200", "--save", dir_.file("w.sav")},
        {"GBAOSTREL_INPUT_RECORD=" + dir_.file("keys.txt"),
         "WINDOW_DEMO_READBACK_DIR=" + dir_.file("window"), "WINDOW_DEMO_READBACK_FROM=180",
         "WINDOW_DEMO_READBACK_TO=182", "WINDOW_DEMO_HOLD=key", "WINDOW_DEMO_HOLD_FROM=60"});
    ASSERT_EQ(windowed.status, 0) << windowed.err;
    const std::string trace = read_text(dir_.file("keys.txt"));
    EXPECT_EQ(trace.rfind("# gbaostrel-keyinput-v1\n# frame,keyinput_active_low\n", 0), 0u)
        << trace;
    EXPECT_TRUE(contains(trace, ",0x03EF\n")) << trace;

    for (const char* kind : {"replayed", "plain"}) {
        const std::string out = dir_.file(kind);
        fs::create_directories(out);
        std::vector<std::string> env = {"GBAOSTREL_FRAMEDUMP_DIR=" + out,
                                        "GBAOSTREL_FRAMEDUMP_START=178",
                                        "GBAOSTREL_FRAMEDUMP_COUNT=8"};
        if (std::strcmp(kind, "replayed") == 0)
            env.push_back("GBAOSTREL_INPUT_REPLAY=" + dir_.file("keys.txt"));
        const RunResult headless = run(
            dir_, kind, kProgram,
            {kProgram, "--no-window", "--frames", "200", "--save", dir_.file("h.sav"), kGameToml},
            env);
        ASSERT_EQ(headless.status, 0) << headless.err;
    }
    int compared = 0;
    for (const auto& entry : fs::directory_iterator(dir_.file("window"))) {
        const std::string name = entry.path().filename().string();  // r_NNNNNN.png
        EXPECT_TRUE(
            same_picture(dir_, dir_.file("replayed/f_" + name.substr(2)), entry.path().string()))
            << name;
        EXPECT_FALSE(
            same_picture(dir_, dir_.file("plain/f_" + name.substr(2)), entry.path().string()))
            << name;
        ++compared;
    }
    EXPECT_EQ(compared, 3);
}

}  // namespace
}  // namespace window_demo
