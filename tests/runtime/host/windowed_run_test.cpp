// The program in windowed mode under Xvfb on the build tree's cartridge: a
// bounded run presents every frame, pushes its audio and shuts down cleanly,
// presenting in place and from the frame loop.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "../session/temp_dir.h"

// Runs the built program as a child process and judges it from outside, by its exit status, its
// two output streams and the files it leaves. run_windowed assembles the arguments and
// environment, spawns the copy placed in a TempDir, waits for it and returns what it captured. The
// test does this once per presenting mode and looks for fixed phrases in the output.
extern char** environ;

namespace {

namespace fs = std::filesystem;

struct RunResult {
    // Stays -1 if the spawn fails, and death by a signal gives -1 too, so neither passes for a
    // clean exit.
    int status = -1;
    std::string out;
    std::string err;
};

RunResult run_windowed(const TempDir& dir, const std::vector<std::string>& extra_env) {
    const std::string exe = dir.file("gbaostrel");
    std::vector<std::string> args = {exe,
                                     "--window",
                                     "--frames",
                                     "30",
                                     "--save",
                                     dir.file("game.sav"),
                                     std::string(GBAOSTREL_BUILD_DIR) + "/game.toml"};
    // Holds pointers into the strings of args, which must therefore stay alive and unchanged until
    // the spawn. The closing null ends the list; envp works the same way.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = extra_env;
    env.push_back("SDL_VIDEODRIVER=x11");
    env.push_back("SDL_AUDIODRIVER=disk");
    env.push_back("SDL_DISKAUDIOFILE=" + dir.file("audio.raw"));
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        // Drops inherited settings of the program and of SDL so that the caller's shell cannot
        // change the mode under test. The rest, DISPLAY included, passes through.
        if (entry.rfind("GBAOSTREL_", 0) != 0 && entry.rfind("SDL_", 0) != 0) env.push_back(entry);
    }
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Sending both streams to files means the child cannot stall on a full pipe while waitpid
    // blocks.
    posix_spawn_file_actions_addopen(&actions, 1, dir.file("out.txt").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, dir.file("err.txt").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np(&actions, dir.path().c_str());
    RunResult result;
    pid_t pid = 0;
    if (posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    const std::vector<uint8_t> out = dir.read_bytes("out.txt");
    const std::vector<uint8_t> err = dir.read_bytes("err.txt");
    result.out.assign(out.begin(), out.end());
    result.err.assign(err.begin(), err.end());
    return result;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(WindowedRun, BoundedRunPresentsEveryFrameAndClosesTheWindow) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "no X server";
    const std::string build = GBAOSTREL_BUILD_DIR;
    if (!fs::exists(build + "/game.toml") || !fs::exists(build + "/gbaostrel")) {
        GTEST_SKIP() << "the build tree has no program or game.toml";
    }
    const struct {
        const char* what;
        std::vector<std::string> env;
        const char* mode_line;
    } cases[] = {
        {"present in place", {}, "present-in-place ON"},
        {"frame loop", {"GBAOSTREL_PRESENT_IN_PLACE=0"}, nullptr},
    };
    for (const auto& c : cases) {
        TempDir dir;
        place_program(build + "/gbaostrel", dir.file("gbaostrel"));
        const RunResult r = run_windowed(dir, c.env);
        EXPECT_EQ(r.status, 0) << c.what << "\n" << r.err;
        EXPECT_TRUE(contains(r.out, "bounded_window start_frame=")) << c.what << "\n" << r.out;
        EXPECT_TRUE(contains(r.out, " presented=30 ")) << c.what << "\n" << r.out;
        EXPECT_TRUE(contains(r.err, "host_window: session_health (exit) frames=30 "))
            << c.what << "\n"
            << r.err;
        // Works in both directions: the frame loop case has a null mode_line, so there the phrase
        // must be absent.
        EXPECT_EQ(c.mode_line != nullptr, contains(r.err, "present-in-place ON")) << c.what;
        EXPECT_TRUE(fs::exists(dir.file("audio.raw"))) << c.what;
    }
}

}  // namespace
