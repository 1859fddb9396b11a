// Runs one cartridge on the whole machine (bus, picture unit, BIOS image)
// twice: by forced interpretation, and through the translated code linked
// into this program (with the interpreter bridge behind it for anything the
// translation misses). The two runs must agree frame by frame (a digest of
// the CPU, the cycle count, memory and I/O at every vertical blank) and
// reach the same verdict.
//
//   translated_cartridge_runner <image> <bios.bin> <bios|direct> <mailbox|frames>
//                               <max frames> <complete|partial>
//
// "mailbox": both runs must end in a branch to itself with our mailbox
// saying "passed"; "frames": both run the whole frame budget.
// "complete": the translation must cover every instruction that runs.
// Exit status 0 when the runs agree and pass.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "exec_machine.h"
#include "runtime/bridge/dispatch_miss_log.h"
#include "runtime/core/runtime_trace.h"

namespace {

// The instruction trace of one run (pc, status, registers, cycles before
// every instruction), when it fits the trace ring.
std::vector<InsnFingerprint> traced_run(exec_test::ExecMachine& machine, exec_test::Boot how,
                                        exec_test::CpuMode mode, uint64_t frames) {
    machine.boot(how);
    runtime_insn_fp_reset();
    runtime_set_insn_trace(1);
    machine.run(mode, frames);
    runtime_set_insn_trace(0);
    const InsnFingerprintRing& r = g_runtime_insn_fp_ring;
    if (r.records == nullptr || r.count == RUNTIME_INSN_FP_RING_SIZE) return {};
    return std::vector<InsnFingerprint>(r.records, r.records + r.count);
}

// Runs both modes again with the instruction trace on, up to the first frame
// that differs, and prints the first instruction where the traces part.
void print_first_difference(exec_test::ExecMachine& machine, exec_test::Boot how, uint64_t frames) {
    const std::vector<InsnFingerprint> a =
        traced_run(machine, how, exec_test::CpuMode::Interp, frames);
    const std::vector<InsnFingerprint> b =
        traced_run(machine, how, exec_test::CpuMode::Bridge, frames);
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        if (std::memcmp(&a[i], &b[i], sizeof a[i]) == 0) continue;
        std::printf("instruction traces part at record %zu:\n", i);
        for (size_t k = i >= 4 ? i - 4 : 0; k < i; ++k)
            std::printf("  both        pc 0x%08X cycles %llu\n", a[k].pc,
                        static_cast<unsigned long long>(a[k].cycles));
        const auto show = [](const char* who, const InsnFingerprint& f) {
            std::printf("  %-11s pc 0x%08X cpsr 0x%08X cycles %llu\n   ", who, f.pc, f.cpsr,
                        static_cast<unsigned long long>(f.cycles));
            for (int r = 0; r < 16; ++r) std::printf(" r%d=%08X", r, f.R[r]);
            std::printf("\n");
        };
        show("interpreted", a[i]);
        show("translated", b[i]);
        return;
    }
    std::printf("instruction traces agree over %zu records (interpreted %zu, translated %zu)\n", n,
                a.size(), b.size());
}

}  // namespace

int main(int argc, char** argv) {
    using namespace exec_test;
    if (argc != 7) {
        std::fprintf(stderr,
                     "usage: %s <image> <bios.bin> bios|direct mailbox|frames <max frames> "
                     "complete|partial\n",
                     argv[0]);
        return 2;
    }
    const std::string boot = argv[3], verdict = argv[4], coverage = argv[6];
    const unsigned long frames = std::strtoul(argv[5], nullptr, 10);
    if ((boot != "bios" && boot != "direct") || (verdict != "mailbox" && verdict != "frames") ||
        (coverage != "complete" && coverage != "partial") || frames == 0) {
        std::fprintf(stderr, "bad arguments\n");
        return 2;
    }
    try {
        ExecMachine machine(read_file(argv[1]), argv[2]);
        const Boot how = boot == "bios" ? Boot::Bios : Boot::Direct;
        const auto judge = [&](const char* mode, const RunResult& r) {
            std::string detail;
            bool passed = r.frame_digests.size() == frames;
            if (verdict == "mailbox") {
                passed = mailbox_verdict(machine, r, detail);
            }
            std::printf("%s: %s after %zu frames %s\n", mode, passed ? "PASS" : "FAIL",
                        r.frame_digests.size(), detail.c_str());
            return passed;
        };

        machine.boot(how);
        const RunResult interpreted = machine.run(CpuMode::Interp, frames);
        const bool interpreted_ok = judge("interpreted", interpreted);

        machine.boot(how);
        const RunResult translated = machine.run(CpuMode::Bridge, frames);
        const bool translated_ok = judge("translated", translated);
        const uint64_t bridged = miss_log_interpreted_insns();
        const uint32_t missed = miss_log_distinct_count();
        std::printf(
            "translated run: %u distinct missed pcs, %llu instructions through the bridge\n",
            missed, static_cast<unsigned long long>(bridged));
        for (const MissListEntry& e : miss_log_entries()) std::printf("  missed 0x%08X\n", e.pc);

        bool agree = interpreted.frame_digests.size() == translated.frame_digests.size();
        const size_t n =
            std::min(interpreted.frame_digests.size(), translated.frame_digests.size());
        for (size_t i = 0; i < n; ++i) {
            if (interpreted.frame_digests[i] != translated.frame_digests[i]) {
                std::printf("frame %zu differs (interpreted %016llX, translated %016llX)\n", i,
                            static_cast<unsigned long long>(interpreted.frame_digests[i]),
                            static_cast<unsigned long long>(translated.frame_digests[i]));
                agree = false;
                print_first_difference(machine, how, i + 1);
                break;
            }
        }
        if (interpreted.frame_digests.size() != translated.frame_digests.size())
            std::printf("frames: interpreted %zu, translated %zu\n",
                        interpreted.frame_digests.size(), translated.frame_digests.size());
        const bool covered = coverage == "partial" || missed == 0;
        if (!covered) std::printf("the translation missed code that ran\n");
        const bool ok = interpreted_ok && translated_ok && agree && covered;
        std::printf("%s\n", ok ? "agree" : "DISAGREE");
        return ok ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "translated cartridge runner: %s\n", e.what());
        return 2;
    }
}
