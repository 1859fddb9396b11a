// Headless frames per second of the program on the build tree's game.toml,
// once for each CPU backend: translated code, forced interpretation and
// (the build without translated code) the interpreter bridge. Each run is a
// copy of the executable in a temporary directory; the rate is read from its
// bounded_run line.
#include <cstdio>
#include <filesystem>
#include <string>

#include "program_runner.h"
#include "temp_dir.h"

namespace {

bool bench(const char* name, const std::string& program, const std::vector<std::string>& env) {
    const std::string build = GBAOSTREL_BUILD_DIR;
    TempDir dir;
    const std::string exe = dir.file("gbaostrel");
    std::filesystem::copy_file(program, exe);
    const ProgramOutcome o = run_program(
        exe, {"--frames", "1200", "--quiet", "--save", dir.file("demo.sav"), build + "/game.toml"},
        env, dir.path());
    const size_t at = o.out.find("guest_fps=");
    if (o.status != 0 || at == std::string::npos) {
        std::fprintf(stderr, "bench_headless_run: the %s run failed\n%s", name, o.err.c_str());
        return false;
    }
    const size_t end = o.out.find_first_of(" \n", at);
    std::printf("bench: headless_run_fps_%s: %s frames/s\n", name,
                o.out.substr(at + 10, end - at - 10).c_str());
    return true;
}

}  // namespace

int main() {
    const std::string build = GBAOSTREL_BUILD_DIR;
    if (!std::filesystem::exists(build + "/game.toml")) {
        std::fprintf(stderr, "bench_headless_run: %s/game.toml has not been built\n",
                     build.c_str());
        return 1;
    }
    bool ok = bench("translated", build + "/gbaostrel", {});
    ok = bench("forced_interp", build + "/gbaostrel", {"GBAOSTREL_FORCE_INTERP=1"}) && ok;
    ok = bench("bridge", GBAOSTREL_UNTRANSLATED_PROGRAM, {}) && ok;
    return ok ? 0 : 1;
}
