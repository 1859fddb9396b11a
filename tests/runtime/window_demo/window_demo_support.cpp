// The shared pieces of the windowed demo tests and their main: with
// "--as-program" the executable is the program (see demo_driver.h).
#include "window_demo_support.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "demo_driver.h"

// Launches child processes for the windowed tests and collects their exit status and output. The
// same executable plays two parts: started plainly, main records its own path and runs the tests;
// the windowed helper then starts that path again with a leading switch that sends main into the
// demo program. Both that helper and the picture comparison go through run, which blocks until the
// child ends.
extern char** environ;

namespace window_demo {

std::string g_self;

// A file that can't be opened yields an empty string, the same as an empty file.
std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// pinned, SDL on X11 with disk audio, and no outside GBAOSTREL_/SDL_ setting.
RunResult run(const TempDir& dir, const std::string& tag, const std::string& exe,
              std::vector<std::string> args, const std::vector<std::string>& extra_env) {
    // These pointers borrow the storage of args, taken by value so that it is writable and
    // outlives the spawn.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = extra_env;
    env.push_back("OSTREL_RTC_EPOCH=1700000000");
    env.push_back("SDL_VIDEODRIVER=x11");
    env.push_back("SDL_AUDIODRIVER=disk");
    env.push_back("SDL_DISKAUDIOFILE=" + dir.file(tag + ".audio.raw"));
    // Only inherited entries are filtered, so extra_env may still set these prefixes. rfind at
    // position 0 matches a prefix alone: "SDL_X=1" is dropped, "MY_SDL_X=1" stays.
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        if (entry.rfind("GBAOSTREL_", 0) != 0 && entry.rfind("SDL_", 0) != 0 &&
            entry.rfind("OSTREL_", 0) != 0 && entry.rfind("WINDOW_DEMO_", 0) != 0)
            env.push_back(entry);
    }
    // Taken only once env is complete, as a later push_back could move the strings and leave these
    // pointers dangling.
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string out_path = dir.file(tag + ".out.txt");
    const std::string err_path = dir.file(tag + ".err.txt");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addchdir_np(&actions, dir.path().c_str());
    RunResult result;
    pid_t pid = 0;
    if (posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        // A child ended by a signal gives -1, as does a failed spawn through the default status.
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    result.out = read_text(out_path);
    result.err = read_text(err_path);
    return result;
}

// is read from beside it).
RunResult run_windowed(const TempDir& dir, const std::string& tag,
                       std::vector<std::string> program_args, const std::vector<std::string>& env) {
    // main strips the first two entries, so the program sees the path in dir as its argv[0].
    std::vector<std::string> args = {g_self,     "--as-program", dir.file("gbaostrel"),
                                     "--window", "--scale",      "1"};
    args.insert(args.end(), program_args.begin(), program_args.end());
    args.push_back(kGameToml);
    return run(dir, tag, g_self, args, env);
}

bool same_picture(const TempDir& dir, const std::string& expected, const std::string& got) {
    return run(dir, "compare", kAvRunner, {kAvRunner, "--compare", expected, got}, {}).status == 0;
}

}  // namespace window_demo

int main(int argc, char** argv) {
    // Checked before GoogleTest starts, so the program gets its arguments untouched.
    if (argc > 1 && std::strcmp(argv[1], "--as-program") == 0)
        return run_demo_as_program(argc - 2, argv + 2);
    window_demo::g_self = std::filesystem::canonical("/proc/self/exe").string();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
