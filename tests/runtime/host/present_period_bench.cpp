// The presented frame period of the host window paced by the frame pacer,
// over 600 frames, against the console's period of 16,742,706 ns. Runs on
// SDL's offscreen video driver and dummy audio driver, so it needs no display.
#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "runtime/core/frame_pacer.h"
#include "runtime/host/host_window.h"

int main() {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    constexpr int kFrames = 600;
    constexpr double kTargetNs = 16742706.0;
    HostWindow window;
    if (!window.open(3, 240, 160, "bench", nullptr, false, false, false, false)) {
        std::fprintf(stderr, "bench_host_present_period: cannot open a window\n");
        return 1;
    }
    std::vector<uint8_t> frame(240 * 160 * 3);
    std::vector<int16_t> audio(547, 0);
    FramePacer pacer;
    pacer.init(59.72750056960583);
    pacer.reset_deadline();
    std::vector<int64_t> periods;
    int64_t previous = 0;
    for (int i = 0; i <= kFrames; ++i) {
        for (size_t p = 0; p < frame.size(); ++p) frame[p] = static_cast<uint8_t>(p + i);
        window.present_logical(frame.data());
        window.push_audio(audio.data(), audio.size(), 32768);
        window.poll_events();
        const int64_t now = FramePacer::now_ns();
        if (previous != 0) periods.push_back(now - previous);
        previous = now;
        pacer.pace(1);
    }
    window.close();
    double sum = 0;
    for (int64_t p : periods) sum += static_cast<double>(p);
    const double mean = sum / periods.size();
    std::sort(periods.begin(), periods.end());
    std::printf("bench: host_present_period_mean: %.0f ns\n", mean);
    std::printf("bench: host_present_period_target: %.0f ns\n", kTargetNs);
    std::printf("bench: host_present_period_error: %+.3f %%\n",
                (mean - kTargetNs) * 100.0 / kTargetNs);
    std::printf("bench: host_present_period_p99: %lld ns\n",
                static_cast<long long>(periods[periods.size() * 99 / 100]));
    std::printf("bench: host_present_period_max: %lld ns\n",
                static_cast<long long>(periods.back()));
    SDL_Quit();  // this program is its own platform layer
    return 0;
}
