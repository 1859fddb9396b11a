// Milliseconds to build one small function into a loaded overlay with each
// backend, compiler run included: the median of five builds, each into a
// fresh cache directory.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "heal_fixture.h"
#include "runtime/recompiler/heal/heal_build.h"

namespace {

// The first build that fails ends the run, so no median is printed from fewer than five samples.
bool bench(int backend, const char* program) {
    heal_test::TempDir dir;
    SelfHealState& s = self_heal_state();
    (backend == kSelfHealBackendTcc ? s.settings.tcc : s.settings.cxx) = program;
    self_heal_fill_callbacks(&s.callbacks);
    // movs r0, #5; bx lr
    const std::vector<uint8_t> rom = {0x05, 0x20, 0x70, 0x47};
    // The request points into rom without owning it, so rom has to outlive all five builds.
    SelfHealRequest request;
    request.pc = 0x08000000u;
    request.thumb = 1;
    request.image = rom.data();
    request.image_size = rom.size();
    request.image_base = 0x08000000u;
    std::vector<double> ms;
    for (int i = 0; i < 5; ++i) {
        SelfHealOverlay overlay;
        std::string error;
        const auto start = std::chrono::steady_clock::now();
        // Each round gets its own directory, cache0 to cache4, so no round can be answered by an
        // object an earlier one left behind.
        const bool ok = self_heal_build_overlay(request, dir.file("cache" + std::to_string(i)),
                                                &s.callbacks, true, backend, &overlay, &error);
        const auto stop = std::chrono::steady_clock::now();
        if (!ok) {
            std::fprintf(stderr, "heal_compile_bench: %s: %s\n", program, error.c_str());
            return false;
        }
        ms.push_back(std::chrono::duration<double, std::milli>(stop - start).count());
    }
    std::sort(ms.begin(), ms.end());
    // Index 2 is the middle of five sorted times: 90, 41, 40, 43, 42 sorts to 40, 41, 42, 43, 90
    // and gives 42, so one slow run does not move the result.
    std::printf("bench: heal_compile_ms_%s: %.1f ms\n", self_heal_backend_name(backend), ms[2]);
    return true;
}

}  // namespace

int main() {
    bool ok = bench(kSelfHealBackendCxx, "c++");
    // The call stands left of the && so that tcc is measured even when the c++ run has failed.
    ok = bench(kSelfHealBackendTcc, "tcc") && ok;
    return ok ? 0 : 1;
}
