// Helpers of the recompiler's tests: a private temporary directory, small
// files and scripts, shared objects made with the system's C compiler, and
// the recompiler's state back to a fresh process's.
#pragma once

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/recompiler/heal/heal_state.h"
#include "runtime/recompiler/heal/self_heal.h"

extern char** environ;

namespace heal_test {

class TempDir {
public:
    TempDir() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "gbaostrel-heal-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("cannot create a temporary directory at " + pattern);
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const std::string& path, const std::string& text, bool executable = false) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
    if (executable) ::chmod(path.c_str(), 0755);
}

// The names in a directory (empty when it does not exist).
inline std::set<std::string> names_in(const std::string& dir) {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec))
        names.insert(e.path().filename().string());
    return names;
}

// Runs words (no shell); true on exit status 0.
inline bool run_words(std::vector<std::string> words) {
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A shared object from C text, made with the C compiler of the build.
inline bool make_shared_object(const std::string& c_text, const std::string& out) {
    const std::string source = out + ".src.c";
    write_file(source, c_text);
    const bool ok = run_words({GBAOSTREL_TEST_C_COMPILER, "-shared", "-fPIC", "-o", out, source});
    std::filesystem::remove(source);
    return ok;
}

// A fresh process's recompiler, with compiler settings of `dir`'s tests.
inline void reset_recompiler() {
    self_heal_stop_worker();
    self_heal_drain_results();
    self_heal_reset_state();
}

}  // namespace heal_test
