// Microseconds the compositor takes for one whole frame (160 lines through
// the line renderer) over recorded video states: a busy frame of every
// layer kind with windows and effects, and a frame of the demo's play
// screen recorded from the built demo cartridge. Each figure is the median
// of several rounds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "busy_frame.h"
#include "demo_recorder.h"
#include "gba/ppu/gba_ppu.h"

namespace {

double frame_us(gba::GbaPpu& ppu, const gba::test::RecordedFrame& frame) {
    constexpr int kRounds = 9;
    constexpr int kFramesPerRound = 100;
    std::vector<double> rounds;
    gba::test::compose_recorded_frame(ppu, frame);  // warm the caches
    for (int r = 0; r < kRounds; ++r) {
        const auto start = std::chrono::steady_clock::now();
        for (int f = 0; f < kFramesPerRound; ++f) gba::test::compose_recorded_frame(ppu, frame);
        const std::chrono::duration<double, std::micro> elapsed =
            std::chrono::steady_clock::now() - start;
        rounds.push_back(elapsed.count() / kFramesPerRound);
    }
    std::sort(rounds.begin(), rounds.end());
    return rounds[rounds.size() / 2];
}

void report(const char* name, const gba::test::RecordedFrame& frame) {
    gba::GbaPpu ppu;
    const double us = frame_us(ppu, frame);
    std::printf("bench: %s: %.1f us\n", name, us);
    std::fflush(stdout);
    // The picture's digest on the error stream: a faster compositor must
    // leave it unchanged.
    std::fprintf(stderr, "%s digest %016llx\n", name,
                 static_cast<unsigned long long>(gba::test::picture_digest(
                     ppu.frame_buffer(), gba::GbaPpu::kNativeFrameBytes)));
}

}  // namespace

// An argument "busy" or "demo" runs that figure alone (for profiling).
int main(int argc, char** argv) {
    const std::string only = argc > 1 ? argv[1] : "";
    if (only.empty() || only == "busy") report("compose_frame_busy_us", gba::test::busy_frame());
    if (only == "busy") return 0;

    const std::string build = GBAOSTREL_BUILD_DIR;
    // The demo shows the cartridge clock: pinned, its frame is the same on
    // every run.
    setenv("OSTREL_RTC_EPOCH", "1700000000", 1);
    gba::test::RecordedFrame demo;
    std::string error;
    if (!gba::test::record_demo_frame(build + "/testroms/demo.gba",
                                      build + "/testroms/bios/ostrel_bios.bin", 120, 1200, &demo,
                                      &error)) {
        std::fprintf(stderr, "bench_gba_ppu_compose: %s\n", error.c_str());
        return 1;
    }
    report("compose_frame_demo_us", demo);
    return 0;
}
