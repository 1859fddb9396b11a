// What every windowed demo test shares: the program and runner paths of the
// build tree, running a child process with a pinned environment, the demo in
// its window, and the fixture that skips without an X server.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "../session/temp_dir.h"

namespace window_demo {

namespace fs = std::filesystem;

inline const std::string kBuild = GBAOSTREL_BUILD_DIR;
inline const std::string kGameToml = kBuild + "/game.toml";
inline const std::string kProgram = kBuild + "/gbaostrel";
inline const std::string kAvRunner = GBAOSTREL_AV_RUNNER;

// This test executable's own path; it runs the program as "--as-program".
extern std::string g_self;

struct RunResult {
    int status = -1;
    std::string out;
    std::string err;
};

std::string read_text(const std::string& path);
bool contains(const std::string& text, const std::string& part);

// Runs exe with args (args[0] is the name it sees) in dir, with the clock
// pinned, SDL on X11 with disk audio, and no outside GBAOSTREL_/SDL_ setting.
RunResult run(const TempDir& dir, const std::string& tag, const std::string& exe,
              std::vector<std::string> args, const std::vector<std::string>& extra_env);

// The demo in its window, the program's name placed in dir (its keybinds.ini
// is read from beside it).
RunResult run_windowed(const TempDir& dir, const std::string& tag,
                       std::vector<std::string> program_args, const std::vector<std::string>& env);

bool same_picture(const TempDir& dir, const std::string& expected, const std::string& got);

class WindowDemo : public ::testing::Test {
protected:
    void SetUp() override {
        const char* display = std::getenv("DISPLAY");
        if (!display || !*display) GTEST_SKIP() << "no X server";
        if (!fs::exists(kGameToml) || !fs::exists(kProgram))
            GTEST_SKIP() << "the build tree has no program or game.toml";
    }
    TempDir dir_;
};

}  // namespace window_demo
