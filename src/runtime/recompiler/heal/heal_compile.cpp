// The compile command of each backend as an argument vector, run without a
// shell: whatever characters a path or the program name holds, each reaches
// the compiler as one word.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "runtime/recompiler/heal/heal_build.h"
#include "runtime/recompiler/heal/heal_state.h"

// Turns a backend number and a set of paths into a finished compiler run. self_heal_compile_words
// builds the words, taking its two include flags from self_heal_compiler_args, and
// self_heal_run_compiler starts them as a child process and blocks until it ends. The caller opens
// and closes the log descriptor. The result is a raw wait status, and a failed start is reported
// in that same form, so zero alone means success.
extern char** environ;

const char* self_heal_backend_name(int backend) {
    return backend == kSelfHealBackendTcc ? "tcc" : "gcc";
}

std::string self_heal_default_tcc_path() { return {}; }

bool self_heal_has_default_tcc() { return !self_heal_default_tcc_path().empty(); }

std::string self_heal_default_include_root() { return GBAOSTREL_OVERLAY_INCLUDE_DEFAULT; }

std::vector<std::string> self_heal_compiler_args(const std::string& root) {
    return {"-I" + root + "/src/runtime", "-I" + root + "/src/armv4t"};
}

std::vector<std::string> self_heal_compile_words(int backend, const std::string& program,
                                                 const std::string& include_root,
                                                 const std::string& output,
                                                 const std::string& source) {
    const std::vector<std::string> includes = self_heal_compiler_args(include_root);
    if (backend == kSelfHealBackendTcc)
        return {program, "-shared", includes[0], includes[1], "-o", output, source};
    // "-x c++" acts only on inputs named after it, so it must stay ahead of the source, which the
    // build names with a .c ending.
    return {program,     "-O2",     "-std=gnu++17", "-fno-exceptions",
            "-fno-rtti", "-shared", includes[0],    includes[1],
            "-o",        output,    "-x",           "c++",
            source,      "-fPIC"};
}

int self_heal_run_compiler(const std::vector<std::string>& words, int log_fd) {
    std::vector<char*> argv;
    // posix_spawnp wants writable char pointers. They point into this copy, which must not change
    // or go away before the spawn, and the list must end in a null pointer.
    std::vector<std::string> owned = words;
    for (std::string& w : owned) argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // dup2 leaves close-on-exec off on the new descriptors, so a log opened with O_CLOEXEC still
    // reaches the child as its output and error streams.
    posix_spawn_file_actions_adddup2(&actions, log_fd, 1);
    posix_spawn_file_actions_adddup2(&actions, log_fd, 2);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns the error number itself, so errno is not consulted here.
    if (spawned != 0) {
        const std::string line = "cannot run " + words[0] + ": " + std::strerror(spawned) + "\n";
        [[maybe_unused]] const ssize_t n = ::write(log_fd, line.data(), line.size());
        // The wait status of a child that exited with 127, the shell's code for a command not
        // found: 127 << 8 is 32512.
        return 127 << 8;
    }
    int status = 0;
    // A signal can interrupt the wait while the child still runs, so EINTR only means waiting
    // again.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return 127 << 8;
    }
    return status;
}
