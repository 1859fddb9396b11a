// Guest instructions per second of the reference interpreter on the test
// bus: runs each CPU test cartridge for a fixed number of frames, booting it
// again each time it reaches its final branch to itself.
//
//   bench_interpreter [frames [cartridge.gba ...]]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <string>
#include <vector>

#include "cartridge_machine.h"

namespace {

constexpr uint64_t kDefaultFrames = 120;

// Splits the list at each '|' and keeps, in list order, the paths that can be opened. Empty pieces
// and files that cannot be opened are dropped silently, so "a.gba||b.gba" yields at most two
// paths.
std::vector<std::string> default_cartridges() {
    std::vector<std::string> paths;
    const std::string list = GBAOSTREL_BENCH_CARTRIDGES;
    size_t start = 0;
    // The bound includes list.size() itself: after a trailing '|' the start lies there, find
    // returns npos, the last piece is empty and the loop breaks.
    while (start <= list.size()) {
        const size_t end = list.find('|', start);
        const std::string path =
            list.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!path.empty() && std::ifstream(path).good()) paths.push_back(path);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return paths;
}

struct Totals {
    uint64_t instructions = 0;
    double seconds = 0;
};

// Runs one cartridge for `frames` frames of guest time.
bool run_cartridge(const std::string& path, uint64_t frames, Totals& totals) {
    using namespace cartridge_test;
    CartridgeMachine machine(read_cartridge_image(path));
    uint64_t instructions = 0;
    uint64_t cycles = 0;
    uint64_t boots = 0;
    // The budget is counted in cycles rather than frames, because a boot that ends in a self
    // branch can stop partway through a frame.
    const uint64_t cycle_budget = frames * kCyclesPerFrame;
    std::chrono::steady_clock::duration spent{};
    while (cycles < cycle_budget) {
        machine.reset();  // not timed: clearing the RAMs is no guest work
        ++boots;
        // Rounds up to whole frames: with two and a half frames left this asks for 3, so the last
        // run can pass the budget. Rounding down would turn a rest of less than one frame into
        // run(0), which executes nothing.
        const uint64_t frames_left =
            (cycle_budget - cycles + kCyclesPerFrame - 1) / kCyclesPerFrame;
        const auto start = std::chrono::steady_clock::now();
        const RunOutcome outcome = machine.run(frames_left);
        // Sums only the time spent inside run, over all boots of this cartridge.
        spent += std::chrono::steady_clock::now() - start;
        instructions += outcome.instructions;
        cycles += outcome.cycles;
        // A self branch or a frame limit is a normal end of a boot. Other reasons mean that the
        // CPU could not go on, so the whole bench fails instead of reporting a rate for a broken
        // run.
        if (outcome.reason != StopReason::SelfBranch && outcome.reason != StopReason::FrameLimit) {
            std::fprintf(stderr, "bench_interpreter: %s: %s at 0x%08X\n", path.c_str(),
                         stop_reason_name(outcome.reason), outcome.pc);
            return false;
        }
        // A boot that used no cycles would leave the budget where it was, and the loop would never
        // end.
        if (outcome.cycles == 0) break;
    }
    const double seconds = std::chrono::duration<double>(spent).count();
    std::printf("bench_interpreter: %s: %llu frames, %llu boots, %llu instructions in %.3f s\n",
                path.c_str(), static_cast<unsigned long long>(frames),
                static_cast<unsigned long long>(boots),
                static_cast<unsigned long long>(instructions), seconds);
    // Reached only when each boot ended normally, so a failed cartridge adds nothing to the
    // totals.
    totals.instructions += instructions;
    totals.seconds += seconds;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // strtoull returns 0 for text that does not start with a number, so such an argument gets the
    // usage message just like a literal 0.
    const uint64_t frames = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : kDefaultFrames;
    if (frames == 0) {
        std::fprintf(stderr, "usage: bench_interpreter [frames > 0 [cartridge.gba ...]]\n");
        return 2;
    }
    std::vector<std::string> paths;
    for (int i = 2; i < argc; ++i) paths.emplace_back(argv[i]);
    // The built-in list is used only when no path is given. Named paths are not checked here; one
    // that cannot be opened makes read_cartridge_image throw, which ends in exit status 2.
    if (paths.empty()) paths = default_cartridges();
    if (paths.empty()) {
        std::fprintf(stderr,
                     "bench_interpreter: no cartridge found; give one on the command line\n");
        return 2;
    }
    Totals totals;
    try {
        for (const std::string& path : paths) {
            // Status 1 means that a cartridge stopped abnormally, while 2 stands for bad
            // arguments, no cartridge or an exception.
            if (!run_cartridge(path, frames, totals)) return 1;
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_interpreter: %s\n", error.what());
        return 2;
    }
    // Divides the summed instructions by the summed seconds, so a cartridge weighs in by the time
    // it took. This is not the mean of the separate rates.
    std::printf(
        "bench: interpreter_guest_instructions_per_second: %.0f insn/s\n",
        totals.seconds > 0 ? static_cast<double>(totals.instructions) / totals.seconds : 0.0);
    return 0;
}
