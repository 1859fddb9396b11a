// Runs one cartridge without translated code and prints its verdict; exit
// status 0 on a pass.
//
//   gbaostrel_exec_cartridge_test <bridge|interp> <cartridge.gba> <bios.bin>
//                                 <bios|direct> <r<N>|mailbox> <max frames>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "exec_machine.h"

// The exit status separates three outcomes: 0 for a pass, 1 for a cartridge that ran and failed
// its verdict, 2 when bad arguments or an exception left no verdict.
int main(int argc, char** argv) {
    using namespace exec_test;
    // The program's name plus six arguments.
    if (argc != 7) {
        std::fprintf(stderr,
                     "usage: %s bridge|interp <cartridge.gba> <bios.bin> bios|direct "
                     "r<N>|mailbox <max frames>\n",
                     argv[0]);
        return 2;
    }
    const std::string mode = argv[1], boot = argv[4], verdict = argv[5];
    // Text that does not start with a number gives 0, which the check below rejects together with
    // a literal 0.
    const unsigned long frames = std::strtoul(argv[6], nullptr, 10);
    if ((mode != "bridge" && mode != "interp") || (boot != "bios" && boot != "direct") ||
        frames == 0) {
        std::fprintf(stderr, "bad arguments\n");
        return 2;
    }
    try {
        ExecMachine machine(read_file(argv[2]), argv[3]);
        machine.boot(boot == "bios" ? Boot::Bios : Boot::Direct);
        const RunResult r =
            machine.run(mode == "bridge" ? CpuMode::Bridge : CpuMode::Interp, frames);
        std::string detail;
        bool passed = false;
        // The verdict's form is examined only after the run, so a misspelt one is reported once
        // the frames have run.
        if (verdict == "mailbox") {
            passed = mailbox_verdict(machine, r, detail);
        } else if (verdict.size() > 1 && verdict[0] == 'r') {
            // The digits after the letter choose the register: "r12" passes 12.
            passed = register_verdict(
                r, static_cast<uint32_t>(std::strtoul(verdict.c_str() + 1, nullptr, 10)), detail);
        } else {
            std::fprintf(stderr, "bad verdict %s\n", verdict.c_str());
            return 2;
        }
        // The count is of the digests recorded, not the limit asked for.
        std::printf("%s: %s after %zu frames\n%s\n", argv[2], passed ? "PASS" : "FAIL",
                    r.frame_digests.size(), detail.c_str());
        return passed ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "exec cartridge test: %s\n", e.what());
        return 2;
    }
}
