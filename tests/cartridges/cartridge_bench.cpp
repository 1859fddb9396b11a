// Headless frames per second of two public cartridges on the whole console
// with the high-level BIOS: MeteoRain (a game: picture, sound, interrupts)
// and fuzzarm's ARM_Any (almost all CPU). Without translated code: forced
// interpretation and the interpreter bridge for both. Built with one of
// them (or jsmolka's arm.gba, or fuzzarm's THUMB_Any) translated (GBAOSTREL_BENCH_SUBJECT names
// it): that one, translated. A frame count on the command line replaces the 600 frames of every
// subject (for paired runs against another program).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "exec_machine.h"
#include "runtime/bios/hle_bios.h"
#include "runtime/core/dispatch_tables.h"

#ifndef GBAOSTREL_BENCH_SUBJECT
#define GBAOSTREL_BENCH_SUBJECT ""
#endif

namespace {

struct Subject {
    const char* name;
    const char* path;  // under the public test cartridges
    uint64_t frames;
};

}  // namespace

int main(int argc, char** argv) {
    uint64_t frames_override = 0;
    if (argc > 1) {
        char* end = nullptr;
        frames_override = std::strtoull(argv[1], &end, 10);
        if (end == argv[1] || *end != '\0' || frames_override == 0) {
            std::fprintf(stderr, "usage: %s [frames]\n", argv[0]);
            return 2;
        }
    }
    const std::string roms = GBAOSTREL_TESTROMS_DIR;
    const std::string bios = std::string(GBAOSTREL_BUILD_DIR) + "/testroms/bios/ostrel_bios.bin";
    const Subject subjects[] = {{"meteorain", "/homebrew/meteorain/MeteoRain.gba", 600},
                                {"fuzzarm_arm_any", "/fuzzarm/ARM_Any.gba", 600},
                                {"fuzzarm_thumb_any", "/fuzzarm/THUMB_Any.gba", 600},
                                {"jsmolka_arm", "/jsmolka/arm/arm.gba", 600}};
    struct Mode {
        const char* name;
        exec_test::CpuMode mode;
    };
    const bool translated = g_runtime_game_dispatch_count != 0;
    const std::vector<Mode> modes =
        translated ? std::vector<Mode>{{"translated", exec_test::CpuMode::Bridge}}
                   : std::vector<Mode>{{"interp", exec_test::CpuMode::Interp},
                                       {"bridge", exec_test::CpuMode::Bridge}};
    for (const Subject& s : subjects) {
        const bool subject = std::string(s.name) == GBAOSTREL_BENCH_SUBJECT;
        // arm.gba ends in a branch to itself after two frames, and THUMB_Any
        // is ARM_Any's Thumb twin: only their translated forms are measured.
        const bool translated_only =
            std::string(s.name) == "jsmolka_arm" || std::string(s.name) == "fuzzarm_thumb_any";
        if (translated ? !subject : translated_only) continue;
        const std::string rom = roms + s.path;
        if (access(rom.c_str(), R_OK) != 0 || access(bios.c_str(), R_OK) != 0) {
            std::fprintf(stderr, "bench_cartridge_fps: %s or our BIOS is missing\n", rom.c_str());
            return 1;
        }
        exec_test::ExecMachine machine(exec_test::read_file(rom), bios);
        machine.stop_at_self_branch = false;
        machine.digest_frames = false;
        for (const auto& m : modes) {
            machine.boot(exec_test::Boot::Bios);
            runtime_direct_boot(0x08000000);
            runtime_set_bios_backend(RUNTIME_BIOS_BACKEND_HLE);
            const auto start = std::chrono::steady_clock::now();
            const exec_test::RunResult r =
                machine.run(m.mode, frames_override != 0 ? frames_override : s.frames);
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            runtime_set_bios_backend(RUNTIME_BIOS_BACKEND_LLE);
            std::printf("bench: %s.%s: %.1f frames/s\n", s.name, m.name,
                        static_cast<double>(r.frame_digests.size()) / seconds);
        }
    }
    return 0;
}
