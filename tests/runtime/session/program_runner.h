// Runs a copy of the gbaostrel program as a child process in a directory,
// with the caller's environment less every GBAOSTREL_ variable plus the
// given entries (the recompiler off unless they name its cache), and collects
// its exit status and both output streams.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

struct ProgramOutcome {
    int status = -1;  // -1: did not exit normally
    std::string out;
    std::string err;
};

inline std::string read_text_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A started program: its process id (-1 when it could not start) and the
// directory its output streams are written to.
struct StartedProgram {
    pid_t pid = -1;
    std::string dir;
};

inline StartedProgram start_program(const std::string& exe, std::vector<std::string> args,
                                    const std::vector<std::string>& env, const std::string& dir) {
    args.insert(args.begin(), exe);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_strings;
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind("GBAOSTREL_", 0) != 0) env_strings.push_back(*e);
    env_strings.insert(env_strings.end(), env.begin(), env.end());
    // The recompiler stays off unless the run names its cache: no run
    // writes into the user's cache directory.
    bool names_cache = false;
    for (const std::string& e : env)
        names_cache = names_cache || e.rfind("GBAOSTREL_HEAL_CACHE=", 0) == 0 ||
                      e.rfind("GBAOSTREL_SELFHEAL_RECOMPILE=", 0) == 0;
    if (!names_cache) env_strings.push_back("GBAOSTREL_SELFHEAL_RECOMPILE=0");
    std::vector<char*> envp;
    for (std::string& e : env_strings) envp.push_back(e.data());
    envp.push_back(nullptr);

    const std::string out_path = dir + "/.stdout.txt";
    const std::string err_path = dir + "/.stderr.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    StartedProgram started;
    started.dir = dir;
    if (posix_spawn(&started.pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
        started.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return started;
}

// Waits for a started program to end and collects its outcome.
inline ProgramOutcome finish_program(const StartedProgram& started) {
    ProgramOutcome outcome;
    if (started.pid > 0) {
        int status = 0;
        waitpid(started.pid, &status, 0);
        outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    const std::string out_path = started.dir + "/.stdout.txt";
    const std::string err_path = started.dir + "/.stderr.txt";
    outcome.out = read_text_file(out_path);
    outcome.err = read_text_file(err_path);
    std::filesystem::remove(out_path);
    std::filesystem::remove(err_path);
    return outcome;
}

inline ProgramOutcome run_program(const std::string& exe, std::vector<std::string> args,
                                  const std::vector<std::string>& env, const std::string& dir) {
    return finish_program(start_program(exe, std::move(args), env, dir));
}
