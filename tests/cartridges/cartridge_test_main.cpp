// Runs one test cartridge and prints its verdict; exit status 0 on a pass.
//
//   gbaostrel_cartridge_test <mode> <cartridge.gba> <verdict> <max frames> [options]
//
// mode:    testbus (the reference interpreter on the test bus), interp
//          (forced interpretation on the whole console), bridge (no
//          translated code: every dispatch goes through the interpreter
//          bridge) or translated (the translated code linked into this
//          program, with the bridge behind it for what it misses)
// verdict: r<N> (failing number in register N, 0 = passed), r<N>=<value>
//          (register N must hold value), several of these joined by ','
//          (all must hold: for a cartridge whose failing number can be 0,
//          a register that tells the failure apart), fuzz (failure record in EWRAM),
//          mailbox (our cartridges' EWRAM mailbox), picture (the pictures
//          alone decide), table:<case>=<value> (the timing cartridge's
//          table word <case> must hold value), io-reads (the timing
//          cartridge's I/O read-back against the I/O read rules)
// options (whole console only):
//   --bios <image>            start at the BIOS reset with this BIOS image
//   --hle <image>             the high-level BIOS, intro skipped; the image
//                             answers BIOS reads and the calls it leaves
//   --press <from>-<to>:<keys>  hold keys (A, B, SELECT, START, RIGHT, LEFT,
//                             UP, DOWN, R, L joined by '+') in those frames
//   --picture <frame>:<png>   the frame presented at that vertical blank
//                             must equal the reference picture
//   --write-pictures <dir>    write the pictures there instead of comparing
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "cartridge_machine.h"
#include "exec_machine.h"
#include "full_machine_run.h"
#include "runtime/core/dispatch_tables.h"
#include "verdicts.h"

namespace {

using namespace cartridge_test;

int usage() {
    std::fprintf(
        stderr,
        "usage: gbaostrel_cartridge_test testbus|interp|bridge|translated <cartridge.gba> "
        "r<N>[=<value>][,...]|fuzz|mailbox|picture|table:<case>=<value>|io-reads <max frames> "
        "[--bios <image>|--hle <image>] "
        "[--press <from>-<to>:<keys>] [--picture <frame>:<png>] [--write-pictures <dir>]\n");
    return 2;
}

bool parse_number(const std::string& text, unsigned long long& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    value = std::strtoull(text.c_str(), &end, 0);
    return end && *end == '\0';
}

bool parse_keys(const std::string& text, uint16_t& mask) {
    static const char* const kNames[] = {"A",    "B",  "SELECT", "START", "RIGHT",
                                         "LEFT", "UP", "DOWN",   "R",     "L"};
    mask = 0;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t end = std::min(text.find('+', start), text.size());
        const std::string name = text.substr(start, end - start);
        bool known = false;
        for (uint16_t bit = 0; bit < 10; ++bit) {
            if (name == kNames[bit]) {
                mask |= static_cast<uint16_t>(1u << bit);
                known = true;
            }
        }
        if (!known) return false;
        start = end + 1;
    }
    return mask != 0;
}

bool parse_option(const std::string& flag, const std::string& value, FullRunPlan& plan) {
    unsigned long long a = 0, b = 0;
    if (flag == "--bios" || flag == "--hle") {
        plan.bios_path = value;
        plan.hle = flag == "--hle";
        return true;
    }
    if (flag == "--write-pictures") {
        plan.write_dir = value;
        return true;
    }
    const size_t colon = value.find(':');
    if (colon == std::string::npos) return false;
    const std::string when = value.substr(0, colon), what = value.substr(colon + 1);
    if (flag == "--press") {
        const size_t dash = when.find('-');
        KeyPress press;
        if (dash == std::string::npos || !parse_number(when.substr(0, dash), a) ||
            !parse_number(when.substr(dash + 1), b) || b < a || !parse_keys(what, press.keys))
            return false;
        press.from = a;
        press.to = b;
        plan.presses.push_back(press);
        return true;
    }
    if (flag == "--picture") {
        if (!parse_number(when, a) || a == 0 || what.empty()) return false;
        plan.pictures.push_back({a, what});
        return true;
    }
    return false;
}

// table:<case>=<value>: the case and the value it must hold.
bool parse_table_verdict(const std::string& kind, unsigned long long& index,
                         unsigned long long& expected) {
    static const std::string kPrefix = "table:";
    if (kind.compare(0, kPrefix.size(), kPrefix) != 0) return false;
    const size_t equals = kind.find('=');
    if (equals == std::string::npos) return false;
    return parse_number(kind.substr(kPrefix.size(), equals - kPrefix.size()), index) &&
           parse_number(kind.substr(equals + 1), expected) && expected <= 0xFFFFFFFFull;
}

// One register check of a verdict: "r<N>" or "r<N>=<value>".
bool parse_register_check(const std::string& text, uint32_t& reg, uint32_t& expected) {
    if (text.size() < 2 || text[0] != 'r') return false;
    const size_t equals = text.find('=');
    unsigned long long r = 0, v = 0;
    if (!parse_number(text.substr(1, equals == std::string::npos ? std::string::npos : equals - 1),
                      r) ||
        r > 15)
        return false;
    if (equals != std::string::npos && !parse_number(text.substr(equals + 1), v)) return false;
    reg = static_cast<uint32_t>(r);
    expected = static_cast<uint32_t>(v);
    return true;
}

// The register checks of a verdict, joined by ','; empty when one is malformed.
std::vector<std::string> register_checks(const std::string& kind) {
    std::vector<std::string> checks;
    size_t start = 0;
    while (start <= kind.size()) {
        const size_t end = std::min(kind.find(',', start), kind.size());
        uint32_t reg = 0, expected = 0;
        if (!parse_register_check(kind.substr(start, end - start), reg, expected)) return {};
        checks.push_back(kind.substr(start, end - start));
        start = end + 1;
    }
    return checks;
}

Verdict decide(const RunSummary& run, const std::string& kind) {
    if (kind == "fuzz") return fuzz_record_verdict(run);
    if (kind == "mailbox") return mailbox_verdict(run);
    if (kind == "picture") return {true, run.where};
    if (kind == "io-reads") return timing_io_reads_verdict(run);
    unsigned long long index = 0, value = 0;
    if (parse_table_verdict(kind, index, value))
        return timing_table_verdict(run, static_cast<uint32_t>(index),
                                    static_cast<uint32_t>(value));
    Verdict all{true, ""};
    for (const std::string& check : register_checks(kind)) {
        uint32_t reg = 0, expected = 0;
        parse_register_check(check, reg, expected);
        const Verdict one = register_verdict(run, reg, expected);
        all.detail = all.detail.empty() ? one.detail : all.detail + "\n" + one.detail;
        if (!one.passed) return one;
    }
    return all;
}

bool valid_verdict(const std::string& kind) {
    if (kind == "fuzz" || kind == "mailbox" || kind == "picture" || kind == "io-reads") return true;
    unsigned long long index = 0, value = 0;
    if (parse_table_verdict(kind, index, value)) return true;
    return !register_checks(kind).empty();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5 || (argc - 5) % 2 != 0) return usage();
    const std::string mode = argv[1];
    const std::string path = argv[2];
    const std::string verdict_kind = argv[3];
    unsigned long long frames = 0;
    if (!parse_number(argv[4], frames) || frames == 0 || !valid_verdict(verdict_kind))
        return usage();
    FullRunPlan plan;
    plan.frames = frames;
    for (int i = 5; i < argc; i += 2) {
        if (!parse_option(argv[i], argv[i + 1], plan)) return usage();
    }
    const bool whole_console = mode == "interp" || mode == "bridge" || mode == "translated";
    if (mode != "testbus" && !whole_console) return usage();
    const bool has_translated_code = g_runtime_game_dispatch_count != 0;
    if ((mode == "translated") != has_translated_code) {
        std::fprintf(stderr, "cartridge test: mode %s in a program %s translated code\n",
                     mode.c_str(), has_translated_code ? "with" : "without");
        return 2;
    }
    if (whole_console == plan.bios_path.empty()) return usage();
    if (!whole_console && (!plan.presses.empty() || !plan.pictures.empty())) return usage();

    try {
        Verdict verdict;
        if (!whole_console) {
            CartridgeMachine machine(read_cartridge_image(path));
            const RunOutcome outcome = machine.run(frames);
            verdict = decide(summarize(machine, outcome), verdict_kind);
        } else {
            plan.cpu = mode == "interp" ? exec_test::CpuMode::Interp : exec_test::CpuMode::Bridge;
            std::string picture_detail;
            exec_test::ExecMachine machine(read_cartridge_image(path), plan.bios_path);
            const RunSummary run = run_whole_console(machine, plan, &picture_detail);
            verdict = decide(run, verdict_kind);
            if (!picture_detail.empty()) {
                verdict.passed = false;
                verdict.detail += "\n" + picture_detail;
            }
        }
        std::printf("%s: %s\n%s\n", path.c_str(), verdict.passed ? "PASS" : "FAIL",
                    verdict.detail.c_str());
        return verdict.passed ? 0 : 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "cartridge test: %s\n", error.what());
        return 2;
    }
}
