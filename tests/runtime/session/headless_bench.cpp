// Headless frames per second of the program on the build tree's game.toml
// (forced interpretation until translated code is linked in). Runs a copy of
// the executable in a temporary directory and reads its bounded_run line.
#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "temp_dir.h"

extern char** environ;

int main() {
    const std::string build = GBAOSTREL_BUILD_DIR;
    const std::string toml = build + "/game.toml";
    if (!std::filesystem::exists(toml)) {
        std::fprintf(stderr, "bench_headless_run: %s has not been built\n", toml.c_str());
        return 1;
    }
    TempDir dir;
    const std::string exe = dir.file("gbaostrel");
    std::filesystem::copy_file(build + "/gbaostrel", exe);
    const std::string out = dir.file("out.txt");
    std::string a0 = exe, a1 = "--frames", a2 = "1200", a3 = "--quiet", a4 = toml;
    char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), a4.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int status = -1;
    if (posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, environ) == 0) waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
    std::ifstream in(out);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t at = text.find("guest_fps=");
    if (status != 0 || at == std::string::npos) {
        std::fprintf(stderr, "bench_headless_run: the run failed\n");
        return 1;
    }
    std::printf("bench: headless_run_fps: %s frames/s\n", text.substr(at + 10, text.find(' ', at) - at - 10).c_str());
    return 0;
}
