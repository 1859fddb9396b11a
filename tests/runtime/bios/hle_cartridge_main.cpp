// Runs one of our BIOS-calling cartridges with the high-level BIOS answering
// the calls it serves (the rest fall back to our BIOS), through the
// interpreter bridge, and prints the mailbox verdict; exit status 0 on a pass.
//
//   gbaostrel_hle_cartridge_test <cartridge.gba> <bios.bin> <bios|direct> <max frames>
//
// "direct" skips the BIOS intro with runtime_direct_boot.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "exec_machine.h"
#include "runtime/bios/hle_bios.h"

int main(int argc, char** argv) {
    using namespace exec_test;
    const std::string boot = argc == 5 ? argv[3] : "";
    const unsigned long frames = argc == 5 ? std::strtoul(argv[4], nullptr, 10) : 0;
    if ((boot != "bios" && boot != "direct") || frames == 0) {
        std::fprintf(stderr, "usage: %s <cartridge.gba> <bios.bin> bios|direct <max frames>\n",
                     argv[0]);
        return 2;
    }
    try {
        ExecMachine machine(read_file(argv[1]), argv[2]);
        machine.boot(Boot::Bios);
        if (boot == "direct") runtime_direct_boot(0x08000000);
        runtime_set_bios_backend(RUNTIME_BIOS_BACKEND_HLE);
        const RunResult r = machine.run(CpuMode::Bridge, frames);
        runtime_set_bios_backend(RUNTIME_BIOS_BACKEND_LLE);
        std::string detail;
        const bool passed = mailbox_verdict(machine, r, detail);
        std::printf("%s: %s after %zu frames\n%s\n", argv[1], passed ? "PASS" : "FAIL",
                    r.frame_digests.size(), detail.c_str());
        return passed ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "hle cartridge test: %s\n", e.what());
        return 2;
    }
}
