// Headless frames per second of the program on the build tree's game.toml,
// once for each CPU backend: translated code, forced interpretation and
// (the build without translated code) the interpreter bridge, and that build
// again with its missed functions loaded from a warm overlay cache. Each run
// is a copy of the executable in a temporary directory; the rate is read
// from its bounded_run line.
#include <cstdio>
#include <filesystem>
#include <string>

#include "program_runner.h"
#include "temp_dir.h"

namespace {

// The guest_fps of one 1200-frame run in `dir`; empty when it failed.
std::string run_fps(const char* name, const std::string& program,
                    const std::vector<std::string>& env, const TempDir& dir) {
    const std::string build = GBAOSTREL_BUILD_DIR;
    const std::string exe = dir.file("gbaostrel");
    if (!std::filesystem::exists(exe)) place_program(program, exe);
    const ProgramOutcome o = run_program(
        exe, {"--frames", "1200", "--quiet", "--save", dir.file("demo.sav"), build + "/game.toml"},
        env, dir.path());
    const size_t at = o.out.find("guest_fps=");
    if (o.status != 0 || at == std::string::npos) {
        std::fprintf(stderr, "bench_headless_run: the %s run failed\n%s", name, o.err.c_str());
        return {};
    }
    const size_t end = o.out.find_first_of(" \n", at);
    return o.out.substr(at + 10, end - at - 10);
}

bool bench(const char* name, const std::string& program, const std::vector<std::string>& env) {
    TempDir dir;
    const std::string fps = run_fps(name, program, env, dir);
    if (fps.empty()) return false;
    std::printf("bench: headless_run_fps_%s: %s frames/s\n", name, fps.c_str());
    return true;
}

// The build without translated code once its missed functions are cached:
// a first run compiles them (tcc, at once), the measured run loads them.
bool bench_untranslated_warm() {
    TempDir dir;
    const std::vector<std::string> env = {"GBAOSTREL_HEAL_CACHE=" + dir.file("cache"),
                                          "GBAOSTREL_HEAL_BACKEND=tcc"};
    std::vector<std::string> filling = env;
    filling.push_back("GBAOSTREL_SYNC_OVERLAY_HEAL=1");
    if (run_fps("overlay cache filling", GBAOSTREL_UNTRANSLATED_PROGRAM, filling, dir).empty())
        return false;
    const std::string fps = run_fps("untranslated warm", GBAOSTREL_UNTRANSLATED_PROGRAM, env, dir);
    if (fps.empty()) return false;
    std::printf("bench: untranslated_fps_warm: %s frames/s\n", fps.c_str());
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
    ok = bench_untranslated_warm() && ok;
    return ok ? 0 : 1;
}
