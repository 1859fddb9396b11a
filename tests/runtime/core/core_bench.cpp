// Speed of the execution core's two hottest paths, on the hand-written
// translated sample functions:
//   - dispatch lookups per second (cached lookups of translated entries);
//   - the cost of one translated instruction's frame (yield poll, cycle tick
//     and the instruction itself) in a counted Thumb loop.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

#include "gba/console/gba_console.h"
#include "runtime/core/active_console.h"
#include "runtime/core/cpu_continuation.h"
#include "runtime/core/dispatch.h"
#include "runtime/core/guest_cpu.h"
#include "runtime/core/memory_entry.h"
#include "runtime/core/pending_services.h"
#include "runtime/core/runtime_clock.h"
#include "runtime/core/yield_hooks.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void bench_lookups() {
    static const uint32_t kTargets[] = {0x08000101, 0x08000103, 0x08000201,
                                        0x08000207, 0x08000209, 0x08000105};
    constexpr uint64_t kRounds = 20'000'000;
    g_cpu.cpsr = 0x1F | CPSR_T_BIT;  // the sample functions are Thumb code
    uintptr_t sink = 0;
    const auto start = Clock::now();
    for (uint64_t i = 0; i < kRounds; ++i) {
        sink += reinterpret_cast<uintptr_t>(runtime_dispatch_lookup(kTargets[i % 6]));
    }
    const double secs = seconds_since(start);
    if (sink == 0) std::fprintf(stderr, "no entry found\n");
    std::printf("bench: dispatch_lookups_per_second: %.0f lookups/s\n", kRounds / secs);
}

void bench_instruction_frame() {
    auto console = std::make_unique<gba::GbaConsole>();
    runtime_set_active_console(console.get());
    runtime_execution_context_reset();
    g_runtime_dispatch_miss_handler = [](uint32_t) {};

    // gf_tfunc_08000100: subs r0, #1 / bne back; two instructions per pass.
    constexpr uint32_t kPasses = 20'000'000;
    g_cpu.cpsr = 0x1F | CPSR_T_BIT;
    g_cpu.R[0] = kPasses;
    g_cpu.R[14] = 0x08000401;  // the final bx lr misses and ends the run
    g_cpu.R[15] = 0x08000100;
    const auto start = Clock::now();
    while (g_cpu.R[0] != 0) {
        // Without a present hook the yield poll leaves once per frame; the
        // next dispatch resumes in the middle of the function.
        runtime_dispatch(g_cpu.R[15] | 1u);
    }
    const double secs = seconds_since(start);
    const double ns = secs * 1e9 / (2.0 * kPasses);
    std::printf("bench: translated_instruction_frame_cost: %.2f ns/insn\n", ns);
    g_runtime_dispatch_miss_handler = nullptr;
    runtime_set_active_console(nullptr);
}

}  // namespace

int main() {
    bench_lookups();
    bench_instruction_frame();
    return 0;
}
