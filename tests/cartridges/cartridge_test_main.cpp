// Runs one test cartridge and prints its verdict; exit status 0 on a pass.
//
//   gbaostrel_cartridge_test <mode> <cartridge.gba> <verdict> <max frames>
//
// mode:    testbus (the reference interpreter on the test bus)
// verdict: r<N> (failing number in register N), fuzz (failure record in
//          EWRAM), mailbox (our cartridges' EWRAM mailbox)
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "cartridge_machine.h"
#include "verdicts.h"

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: gbaostrel_cartridge_test testbus <cartridge.gba> r<N>|fuzz|mailbox <max frames>\n");
    return 2;
}

bool parse_number(const std::string& text, unsigned long long& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    value = std::strtoull(text.c_str(), &end, 10);
    return end && *end == '\0';
}

}  // namespace

int main(int argc, char** argv) {
    using namespace cartridge_test;
    if (argc != 5) return usage();
    const std::string mode = argv[1];
    const std::string path = argv[2];
    const std::string verdict_kind = argv[3];
    unsigned long long frames = 0;
    if (mode != "testbus" || !parse_number(argv[4], frames) || frames == 0) return usage();
    unsigned long long reg = 0;
    const bool by_register = verdict_kind.size() > 1 && verdict_kind[0] == 'r' &&
                             parse_number(verdict_kind.substr(1), reg) && reg < 16;
    if (!by_register && verdict_kind != "fuzz" && verdict_kind != "mailbox") return usage();

    try {
        CartridgeMachine machine(read_cartridge_image(path));
        const RunOutcome outcome = machine.run(frames);
        Verdict verdict;
        if (by_register) {
            verdict = register_verdict(machine, outcome, static_cast<uint32_t>(reg));
        } else if (verdict_kind == "fuzz") {
            verdict = fuzz_record_verdict(machine, outcome);
        } else {
            verdict = mailbox_verdict(machine, outcome);
        }
        std::printf("%s: %s\n%s\n", path.c_str(), verdict.passed ? "PASS" : "FAIL", verdict.detail.c_str());
        return verdict.passed ? 0 : 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "cartridge test: %s\n", error.what());
        return 2;
    }
}
