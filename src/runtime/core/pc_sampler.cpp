// Sampling profiler of guest program counters on its own thread.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "gba/ppu/gba_ppu.h"
#include "runtime/core/dispatch.h"
#include "runtime/core/env_switches.h"
#include "runtime/core/memory_entry.h"
#include "runtime/core/runtime_clock.h"
#include "runtime/core/runtime_support.h"

// Samples the guest pc from a second thread into a histogram and prints the most frequent
// addresses to stderr. The flag below both guards against a second start and tells the thread to
// keep running. Starting registers the stop with atexit; the stop clears the flag, joins the
// thread and only then prints, so the thread adds nothing during the final report. With a positive
// live period the thread also reports from its own loop.
std::atomic<uint8_t> g_runtime_sampling{0};

namespace {

void sleep_resuming(long ns) {
    // nanosleep writes the unslept time back when a signal interrupts it, so a retry sleeps only
    // the rest; ns must stay below one second.
    timespec left{0, ns};
    while (nanosleep(&left, &left) != 0) {
    }
}

}  // namespace

void sampler_thread_main() {
    const int64_t live = gbaostrel::core::env_signed("GBAOSTREL_SAMPLE_LIVE_SECONDS", 0);
    using clock = std::chrono::steady_clock;
    // The fallback has no effect on reports, as the deadline is tested only when live is positive.
    const auto period = std::chrono::seconds(live > 0 ? live : 86400);
    auto deadline = clock::now() + period;
    while (g_runtime_sampling.load()) {
        g_runtime_pc_histogram[g_cpu.R[15]] += 1;
        if (live > 0 && clock::now() >= deadline) {
            runtime_sample_report("live");
            deadline = clock::now() + period;
        }
        // 250 microseconds, so at most about 4000 samples a second.
        sleep_resuming(250000);
    }
}

void runtime_sample_report(const char* label) {
    std::vector<std::pair<uint32_t, uint64_t>> rows(g_runtime_pc_histogram.begin(),
                                                    g_runtime_pc_histogram.end());
    std::sort(rows.begin(), rows.end(),
              [](const auto& a, const auto& b) { return a.second > b.second; });
    uint64_t total = 0;
    for (const auto& r : rows) total += r.second;
    // With no samples nothing is printed, and the percentage below never divides by zero.
    if (total == 0) return;
    std::fprintf(stderr, "[sample] %s samples=%llu current_pc=0x%08X cpsr=0x%08X cycles=%llu",
                 label, static_cast<unsigned long long>(total), g_cpu.R[15], g_cpu.cpsr,
                 static_cast<unsigned long long>(g_runtime_cycles));
    if (const gba::GbaPpu* ppu = runtime_active_ppu()) {
        std::fprintf(stderr, " ppu_frame=%llu vcount=%u",
                     static_cast<unsigned long long>(ppu->frame_count), ppu->line);
    }
    std::fputc('\n', stderr);
    const size_t shown = rows.size() < 30 ? rows.size() : 30;
    for (size_t i = 0; i < shown; ++i) {
        uint32_t off = 0;
        const char* name = runtime_symbolize_code(rows[i].first, &off);
        char sym[160] = "";
        if (name != nullptr) std::snprintf(sym, sizeof sym, " <%s+0x%X>", name, off);
        // An address with 50 of 200 samples shows 25.00%.
        std::fprintf(stderr, "  0x%08X%s  %5.2f%%  (%llu)\n", rows[i].first, sym,
                     100.0 * static_cast<double>(rows[i].second) / static_cast<double>(total),
                     static_cast<unsigned long long>(rows[i].second));
    }
    std::fflush(stderr);
}

void runtime_sampler_stop() {
    g_runtime_sampling.store(0);
    if (g_runtime_sampler_thread.joinable()) g_runtime_sampler_thread.join();
    runtime_sample_report("exit");
}

void runtime_sampler_start_if_requested() {
    static const bool requested = gbaostrel::core::env_is_set("GBAOSTREL_SAMPLE");
    // While the thread runs, a further call, as from another runtime_set_active_bus, finds 1 here
    // and returns.
    if (!requested || g_runtime_sampling.exchange(1) != 0) return;
    g_runtime_sampler_thread = std::thread(sampler_thread_main);
    std::atexit(runtime_sampler_stop);
}
