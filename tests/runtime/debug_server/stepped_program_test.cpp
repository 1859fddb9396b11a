// `gbaostrel --tcp` on the demo cartridge: a client drives the game frame
// by frame, reads and patches memory, takes a screenshot, saves and loads a
// state by plain name and ends the session, which writes the save.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "../session/temp_dir.h"
#include "tcp_client.h"

namespace {

namespace fs = std::filesystem;

bool ok(const JsonValue& reply) {
    const JsonValue* member = reply.find("ok");
    return member && member->type == kJsonBool && member->boolean;
}

// A missing member and one that is not a boolean both read as false.
bool flag(const JsonValue& reply, const char* key) {
    const JsonValue* member = reply.find(key);
    return member && member->type == kJsonBool && member->boolean;
}

// The framework builds a new fixture for each test, so every one starts its own program with its
// own directory and save. A skip or a failed ASSERT in SetUp keeps the test body from running.
struct SteppedDemo : ::testing::Test {
    void SetUp() override {
        const std::string toml = std::string(GBAOSTREL_BUILD_DIR) + "/game.toml";
        if (!fs::exists(toml)) GTEST_SKIP() << "no game.toml in the build tree";
        exe = dir.file("gbaostrel");
        place_program(GBAOSTREL_PROGRAM, exe);
        fs::create_directory(dir.file("states"));
        ASSERT_TRUE(server.start(exe,
                                 {"--tcp", "{port}", "--save", dir.file("demo.sav"), "--state-dir",
                                  dir.file("states"), toml},
                                 {"OSTREL_RTC_EPOCH=1700000000"}, dir.path()));
    }

    // Members are destroyed in reverse order, so the server goes before the directory that its
    // program works in.
    TempDir dir;
    std::string exe;
    ServedProgram server;
};

TEST_F(SteppedDemo, RunControlThenQuitWritesTheSave) {
    // The key register has ten bits, and a clear bit means pressed. 0x3FF is nothing held, so
    // 0x3FE clears bit 0 and holds A.
    JsonValue r = server.ask(R"({"cmd":"run_frames","n":60,"keyinput":"0x3FE"})");
    ASSERT_TRUE(ok(r));
    EXPECT_EQ(r.get_int("frames", 0), 60);
    const int64_t frame = r.get_int("frame", -1);
    r = server.ask(R"({"cmd":"step"})");
    EXPECT_TRUE(ok(r));
    EXPECT_EQ(r.get_int("frame", -1), frame + 1);
    r = server.ask(R"({"cmd":"run_status"})");
    EXPECT_EQ(r.get_string("run", ""), "paused");
    // The bytes come in memory order, low byte first, so 0x03FE reads as fe03. The step in between
    // sent no keys, which shows that the held ones persist.
    r = server.ask(R"({"cmd":"read_io","addr":"0x4000130","len":2})");
    EXPECT_EQ(r.get_string("data", ""), "fe03");  // A held since run_frames
    r = server.ask(R"({"cmd":"step_inst"})");
    EXPECT_TRUE(ok(r));
    // The reply lists r0 to r14 and cpsr, but has no r15 member.
    for (int i = 0; i < 15; ++i) EXPECT_TRUE(r.find("r" + std::to_string(i))) << i;
    EXPECT_FALSE(r.find("r15"));
    EXPECT_TRUE(r.find("cpsr"));

    r = server.ask(R"({"cmd":"continue"})");
    EXPECT_EQ(r.get_string("run", ""), "running");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    r = server.ask(R"({"cmd":"frame"})");  // served between two batches
    EXPECT_GT(r.get_int("frame", -1), frame);
    r = server.ask(R"({"cmd":"pause"})");
    EXPECT_EQ(r.get_string("run", ""), "paused");
    // Parked means that the core had stopped by the time of the reply, so the frame number taken
    // next must not move during the 50 ms wait. The fallbacks -1 and -2 differ, so two replies
    // without a frame cannot compare equal.
    EXPECT_TRUE(flag(r, "parked"));
    const int64_t paused_at = r.get_int("frame", -1);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(server.ask(R"({"cmd":"run_status"})").get_int("frame", -2), paused_at);

    // An oversized count is refused outright; a partial run would hold up the quit that follows.
    EXPECT_EQ(server.ask_text(R"({"cmd":"run_frames","n":1000001})"),
              R"({"ok":false,"error":"n too large"})");
    EXPECT_EQ(server.ask(R"({"cmd":"quit"})").find("bye") != nullptr, true);
    EXPECT_EQ(server.wait_exit(), 0);
    EXPECT_TRUE(fs::exists(dir.file("demo.sav")));
}

// With the memory-write trace on, the core thread runs one pass of it at
// each frame boundary: the first fills the shadows, every later one writes
// the bytes that changed since, numbered by its pass, inside the window.
TEST(SteppedDemoTrace, EachFrameBoundaryRunsAPassOfTheMemoryWriteTrace) {
    // This test starts the program itself instead of using the fixture, because the trace settings
    // must be in the environment at launch.
    const std::string toml = std::string(GBAOSTREL_BUILD_DIR) + "/game.toml";
    if (!fs::exists(toml)) GTEST_SKIP() << "no game.toml in the build tree";
    TempDir dir;
    const std::string exe = dir.file("gbaostrel");
    place_program(GBAOSTREL_PROGRAM, exe);
    const std::string trace = dir.file("trace.jsonl");
    ServedProgram server;
    ASSERT_TRUE(
        server.start(exe, {"--tcp", "{port}", "--save", dir.file("demo.sav"), toml},
                     {"OSTREL_RTC_EPOCH=1700000000", "GBAOSTREL_WRAM_TRACE=" + trace,
                      "GBAOSTREL_WRAM_TRACE_LO=0x03000000", "GBAOSTREL_WRAM_TRACE_HI=0x03007FFF"},
                     dir.path()));
    ASSERT_TRUE(ok(server.ask(R"({"cmd":"run_frames","n":4})")));
    ASSERT_TRUE(ok(server.ask(R"({"cmd":"step"})")));
    EXPECT_EQ(server.ask(R"({"cmd":"quit"})").find("bye") != nullptr, true);
    // The trace is read only after the program has exited, so no line is still being written.
    EXPECT_EQ(server.wait_exit(), 0);

    std::ifstream in(trace);
    // A pass can write many lines; the set keeps each pass number once, so only which passes wrote
    // anything is compared.
    std::set<int> passes;
    int lines = 0;
    for (std::string line; std::getline(in, line); ++lines) {
        int pass = -1;
        unsigned address = 0, old_value = 0, value = 0;
        // sscanf returns the number of values converted, so anything but 4 means a malformed or
        // cut line.
        ASSERT_EQ(std::sscanf(line.c_str(),
                              "{\"f\":%d,\"adr\":\"0x%08x\",\"old\":\"0x%02x\",\"val\":\"0x%02x\"}",
                              &pass, &address, &old_value, &value),
                  4)
            << line;
        EXPECT_GE(address, 0x03000000u) << line;
        EXPECT_LE(address, 0x03007FFFu) << line;
        // An entry stands for a changed byte, so equal old and new values would mean that the
        // comparison with the shadow went wrong.
        EXPECT_NE(old_value, value) << line;
        passes.insert(pass);
    }
    EXPECT_GT(lines, 0);
    // Five boundaries: the priming pass 0 writes nothing, nor does pass 1 (the
    // short first frame from the BIOS hand-over at line 126, before the demo
    // writes IWRAM); passes 2..4 write what changed.
    EXPECT_EQ(passes, (std::set<int>{2, 3, 4}));
}

// The save is flushed at frame boundaries, before the session ends; a step
// asked while the core runs freely completes and parks it.
TEST_F(SteppedDemo, SaveReachesTheDiskWhileTheSessionRuns) {
    ASSERT_TRUE(ok(server.ask(R"({"cmd":"run_frames","n":600})")));
    // Checked before the quit, so the file cannot come from the write at shutdown.
    EXPECT_TRUE(fs::exists(dir.file("demo.sav")));
    EXPECT_TRUE(ok(server.ask(R"({"cmd":"continue"})")));
    const JsonValue stepped = server.ask(R"({"cmd":"step"})");
    EXPECT_TRUE(ok(stepped));
    const JsonValue status = server.ask(R"({"cmd":"run_status"})");
    EXPECT_EQ(status.get_string("run", ""), "paused");
    // The status must show the same frame as the step reply: had the core kept running after the
    // step, the number would have moved on.
    EXPECT_EQ(status.get_int("frame", -1), stepped.get_int("frame", -2));
    EXPECT_TRUE(ok(server.ask(R"({"cmd":"quit"})")));
    EXPECT_EQ(server.wait_exit(), 0);
}

TEST_F(SteppedDemo, MemoryScreenshotAndRefusals) {
    ASSERT_TRUE(ok(server.ask(R"({"cmd":"run_frames","n":10})")));
    // An offset into the region and a full address are both accepted: 256 is 0x100, and 0x3000000
    // + 0x100 is the 0x3000100 asked for next. The differing fallbacks "a" and "b" keep two failed
    // reads from looking equal.
    const JsonValue by_offset = server.ask(R"({"cmd":"read_iwram","addr":256,"len":16})");
    const JsonValue by_address = server.ask(R"({"cmd":"read_iwram","addr":"0x3000100","len":16})");
    EXPECT_EQ(by_offset.get_int("base", 0), 0x3000100);
    EXPECT_EQ(by_offset.get_string("data", "a"), by_address.get_string("data", "b"));

    EXPECT_TRUE(ok(server.ask(R"({"cmd":"write_mem","addr":"0x2000010","hex":"c0ffee"})")));
    // Offset 16 is 0x10, the place just written through the full address 0x2000010.
    EXPECT_EQ(server.ask(R"({"cmd":"read_ewram","addr":16,"len":3})").get_string("data", ""),
              "c0ffee");
    const std::string not_ram =
        R"({"ok":false,"error":"address range is not RAM/palette/VRAM/OAM"})";
    // 0x3007FFF is the last byte of the 32 KB IWRAM, so the second byte falls outside and the
    // whole write is refused. In the next request the address plus the length wraps past 2^64 to
    // 1, so a check that compared only the end of the range could let it through.
    EXPECT_EQ(server.ask_text(R"({"cmd":"write_mem","addr":"0x3007FFF","hex":"0102"})"), not_ram);
    EXPECT_EQ(server.ask_text(R"({"cmd":"write_mem","addr":"0xFFFFFFFFFFFFFFFF","hex":"0102"})"),
              not_ram);

    const JsonValue shot = server.ask(R"({"cmd":"screenshot"})");
    EXPECT_EQ(shot.get_string("data", "").size(), 230400u);

    // These names would lead out of the state directory or into a subdirectory, or name nothing.
    // Each must be refused before a file is made, which the checks after the loop confirm.
    for (const char* path : {"/x", "../x", "a/b", ""}) {
        const std::string line = std::string(R"({"cmd":"savestate_save","path":")") + path + "\"}";
        const std::string text = server.ask_text(line);
        // rfind with position 0 can match only at the start, so this tests the beginning of the
        // reply and leaves the wording of the error open.
        EXPECT_EQ(text.rfind(R"({"ok":false,"error":")", 0), 0u) << path;
        JsonValue parsed;
        JsonReader reader(text.data(), text.size());
        EXPECT_TRUE(reader.parse_value(parsed, 0)) << text;  // a quote in the text stays escaped
    }
    EXPECT_TRUE(fs::is_empty(dir.file("states")));
    EXPECT_FALSE(fs::exists(dir.file("x")));  // "../x" from the state directory
    // A load of a missing state is refused with the container's message.
    EXPECT_FALSE(ok(server.ask(R"({"cmd":"savestate_load","path":"none"})")));
    EXPECT_TRUE(ok(server.ask(R"({"cmd":"quit"})")));
    EXPECT_EQ(server.wait_exit(), 0);
}

TEST_F(SteppedDemo, SavestateRoundTripRestoresTheRegions) {
    ASSERT_TRUE(ok(server.ask(R"({"cmd":"run_frames","n":60})")));
    const JsonValue at_save = server.ask(R"({"cmd":"state_hash"})");
    const JsonValue saved = server.ask(R"({"cmd":"savestate_save","path":"s1"})");
    ASSERT_TRUE(ok(saved)) << saved.get_string("error", "");
    EXPECT_TRUE(fs::exists(dir.file("states/s1")));
    ASSERT_TRUE(ok(server.ask(R"({"cmd":"run_frames","n":30})")));
    const JsonValue moved = server.ask(R"({"cmd":"state_hash"})");
    // Shows that the 30 extra frames really changed the state; otherwise the comparison after the
    // load would pass even if loading did nothing.
    EXPECT_NE(moved.get_string("hash", "a"), at_save.get_string("hash", "b"));
    ASSERT_TRUE(ok(server.ask(R"({"cmd":"savestate_load","path":"s1"})")));
    const JsonValue loaded = server.ask(R"({"cmd":"state_hash"})");
    // The regions are compared one by one, so a failure names the memory that was not restored.
    // The overall hash is not compared after the load.
    for (const char* region : {"iwram", "ewram", "vram", "pal", "oam"})
        EXPECT_EQ(loaded.get_string(region, "a"), at_save.get_string(region, "b")) << region;
    EXPECT_TRUE(ok(server.ask(R"({"cmd":"quit"})")));
    EXPECT_EQ(server.wait_exit(), 0);
}

}  // namespace
