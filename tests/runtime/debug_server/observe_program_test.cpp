// `gbaostrel --window --tcp-observe` on the demo under a private X server:
// reads, touch and game commands and queued savestates are served while the
// game runs, and a "quit" ends only the server. Skips without an X server.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "../session/temp_dir.h"
#include "tcp_client.h"

namespace {

namespace fs = std::filesystem;

// Reads through stream iterators, so a file that cannot be opened gives an empty string and the
// search on it fails instead of throwing.
std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A reply without an "ok" member, or with one that is not a boolean, counts as a failure, so an
// answer of the wrong shape cannot pass.
bool ok(const JsonValue& reply) {
    const JsonValue* member = reply.find("ok");
    return member && member->type == kJsonBool && member->boolean;
}

TEST(ObservedDemo, ServesBesideTheRunningGame) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "no X server";
    const std::string toml = std::string(GBAOSTREL_BUILD_DIR) + "/game.toml";
    if (!fs::exists(toml)) GTEST_SKIP() << "no game.toml in the build tree";
    TempDir dir;
    const std::string exe = dir.file("gbaostrel");
    place_program(GBAOSTREL_PROGRAM, exe);
    fs::create_directory(dir.file("states"));
    ServedProgram server;
    // About five seconds of game: the run ends on its own afterwards.
    ASSERT_TRUE(server.start(exe,
                             {"--window", "--tcp-observe", "{port}", "--frames", "300", "--save",
                              dir.file("demo.sav"), "--state-dir", dir.file("states"), toml},
                             {"OSTREL_RTC_EPOCH=1700000000", "SDL_AUDIODRIVER=dummy"}, dir.path()));
    const JsonValue status = server.ask(R"({"cmd":"run_status"})");
    EXPECT_EQ(status.get_string("run", ""), "windowed");
    EXPECT_FALSE(status.find("cpsr"));
    // The fallback is -1 here and for the later reading, so two replies without a frame number
    // fail the comparison below: -1 is not greater than -1.
    const int64_t first = status.get_int("frame", -1);

    // Each byte comes back as two hex digits, so 64 bytes make 128 characters.
    EXPECT_EQ(server.ask(R"({"cmd":"read_iwram","addr":0,"len":64})").get_string("data", "").size(),
              128u);
    // The screen is 240 by 160 pixels; at three bytes a pixel that is 115200 bytes, or 230400 hex
    // digits.
    EXPECT_EQ(server.ask(R"({"cmd":"screenshot"})").get_string("data", "").size(), 230400u);
    EXPECT_TRUE(ok(server.ask(R"({"cmd":"registers"})")));
    // Stepping is refused with the dispatcher's reply for an empty step callback: the game keeps
    // its own pace in this mode.
    EXPECT_EQ(server.ask_text(R"({"cmd":"step"})"),
              R"({"ok":false,"error":"step callback not wired"})");
    EXPECT_TRUE(ok(server.ask(R"({"cmd":"touch_tap","x":20,"y":20})")));
    const JsonValue cheats = server.ask(R"({"cmd":"mod_cheats"})");
    EXPECT_TRUE(ok(cheats));
    EXPECT_TRUE(cheats.find("frames_applied"));

    const JsonValue saved = server.ask(R"({"cmd":"savestate_save","path":"o1"})");
    EXPECT_TRUE(ok(saved)) << saved.get_string("error", "");
    EXPECT_TRUE(fs::exists(dir.file("states/o1")));
    const JsonValue loaded = server.ask(R"({"cmd":"savestate_load","path":"o1"})");
    EXPECT_TRUE(ok(loaded)) << loaded.get_string("error", "");

    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const int64_t later = server.ask(R"({"cmd":"run_status"})").get_int("frame", -1);
    EXPECT_GT(later, first);
    EXPECT_TRUE(ok(server.ask(R"({"cmd":"quit"})")));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Below frame 200 at least 100 of the 300 frames remain, over 1.5 seconds at about 60 a
    // second, so the program must outlive the 100 ms wait. Nearer the end it could have finished
    // by itself, and the check would depend on timing.
    if (later < 200) {
        EXPECT_TRUE(server.alive());
    }
    EXPECT_EQ(server.wait_exit(), 0);  // the game played on to its frame bound
    EXPECT_NE(read_text(dir.file(".stderr.txt")).find("windowed observe TCP on 127.0.0.1:"),
              std::string::npos);
}

}  // namespace
