// Guest instructions per second of the reference interpreter on the test
// bus: runs a CPU test cartridge for a fixed number of frames, booting it
// again each time it reaches its final branch to itself.
//
//   bench_interpreter [cartridge.gba] [frames]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "cartridge_machine.h"

namespace {

constexpr uint64_t kDefaultFrames = 600;

std::string default_cartridge() {
    return std::string(GBAOSTREL_TESTROMS_DIR) + "/jsmolka/arm/arm.gba";
}

}  // namespace

int main(int argc, char** argv) {
    using namespace cartridge_test;
    const std::string path = argc > 1 ? argv[1] : default_cartridge();
    const uint64_t frames = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : kDefaultFrames;
    if (frames == 0) {
        std::fprintf(stderr, "usage: bench_interpreter [cartridge.gba] [frames > 0]\n");
        return 2;
    }
    try {
        CartridgeMachine machine(read_cartridge_image(path));
        uint64_t instructions = 0;
        uint64_t cycles = 0;
        uint64_t boots = 0;
        const uint64_t cycle_budget = frames * kCyclesPerFrame;
        const auto start = std::chrono::steady_clock::now();
        while (cycles < cycle_budget) {
            machine.reset();
            ++boots;
            const uint64_t frames_left = (cycle_budget - cycles + kCyclesPerFrame - 1) / kCyclesPerFrame;
            const RunOutcome outcome = machine.run(frames_left);
            instructions += outcome.instructions;
            cycles += outcome.cycles;
            if (outcome.reason != StopReason::SelfBranch && outcome.reason != StopReason::FrameLimit) {
                std::fprintf(stderr, "bench_interpreter: %s at 0x%08X\n", stop_reason_name(outcome.reason),
                             outcome.pc);
                return 1;
            }
            if (outcome.cycles == 0) break;
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("bench_interpreter: %s, %llu frames, %llu boots, %llu instructions in %.3f s\n",
                    path.c_str(), static_cast<unsigned long long>(frames), static_cast<unsigned long long>(boots),
                    static_cast<unsigned long long>(instructions), seconds);
        std::printf("bench: interpreter_guest_instructions_per_second: %.0f insn/s\n",
                    seconds > 0 ? static_cast<double>(instructions) / seconds : 0.0);
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_interpreter: %s\n", error.what());
        return 2;
    }
}
