/*
 * Turns a stopped emulator run into a pass or fail with a log text. summarize() condenses a
 * CartridgeMachine and its outcome into a RunSummary, and the verdict functions read only that, so
 * another machine, or a test's map of words, can supply one by filling the same fields. The two
 * timing verdicts call mailbox_verdict() first and go on to the cartridge's tables only when it
 * passes, because until then those words may not be written. Each verdict's detail starts with the
 * run's stop text, on a pass too.
 */
#include "verdicts.h"

#include <cstdio>

#include "gba/io/io_read_rules.h"
#include "timing_table.h"

namespace cartridge_test {

namespace {

constexpr uint32_t kFuzzRecord = 0x02000000;
constexpr uint32_t kFuzzArmTag = 0x41414141;    // "AAAA"
constexpr uint32_t kFuzzThumbTag = 0x54545454;  // "TTTT"

// Mailbox words by byte offset: 0 magic, 4 status, 8 failed case, 12 expected value, 16 value got,
// 20 cases run. The cartridges must write this same layout.
constexpr uint32_t kMailbox = 0x0203FF00;
constexpr uint32_t kMailboxMagic = 0x4D54534F;  // "OSTM"
constexpr uint32_t kMailboxPassed = 1;
constexpr uint32_t kMailboxFailed = 2;

std::string hex32(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", value);
    return text;
}

std::string where(const RunOutcome& outcome) {
    // The division drops a partial frame, so a run stopped within its first frame reports 0
    // frames.
    std::string text = std::string(stop_reason_name(outcome.reason)) + " at 0x" +
                       hex32(outcome.pc) + " after " + std::to_string(outcome.instructions) +
                       " instructions, " + std::to_string(outcome.cycles / kCyclesPerFrame) +
                       " frames";
    if (outcome.reason == StopReason::UnhandledSwi)
        text += " (SWI " + std::to_string(outcome.swi_number) + ")";
    return text;
}

}  // namespace

RunSummary summarize(CartridgeMachine& machine, const RunOutcome& outcome) {
    RunSummary run;
    run.self_branch = outcome.reason == StopReason::SelfBranch;
    run.fault = outcome.reason == StopReason::Undefined ||
                outcome.reason == StopReason::NotImplemented ||
                outcome.reason == StopReason::UnhandledSwi;
    run.where = where(outcome);
    for (uint32_t i = 0; i < 16; ++i) run.regs[i] = machine.cpu.R[i];
    // Registers are copied above, but memory is read when a verdict asks for it: the machine must
    // outlive the summary and must not run on before the verdict.
    run.peek32 = [&machine](uint32_t address) { return machine.bus.peek32(address); };
    return run;
}

Verdict register_verdict(const RunSummary& run, uint32_t reg, uint32_t expected) {
    const uint32_t value = run.regs[reg & 15];
    std::string detail = run.where + "; r" + std::to_string(reg) + " = " + std::to_string(value);
    // Checked before the value: without the final self-branch the register may hold any working
    // value, even the expected one.
    if (!run.self_branch) return {false, detail + " (no verdict reached)"};
    if (value != expected) {
        // With 0 expected, the register holds a test number, so 7 gives "failed test 7"; with
        // another target it is a plain mismatch.
        if (expected == 0) return {false, detail + " (failed test " + std::to_string(value) + ")"};
        return {false, detail + " (expected " + std::to_string(expected) + ")"};
    }
    return {true, detail};
}

Verdict fuzz_record_verdict(const RunSummary& run) {
    const uint32_t tag = run.peek32(kFuzzRecord);
    std::string detail = run.where;
    // Without a tag only a fault fails the run. Any other stop passes, since these cartridges are
    // judged by the record and not by a self-branch.
    if (tag != kFuzzArmTag && tag != kFuzzThumbTag) {
        if (run.fault) return {false, detail};
        return {true, detail + "; no failure record"};
    }
    uint32_t w[16];
    for (uint32_t i = 0; i < 16; ++i) w[i] = run.peek32(kFuzzRecord + 4 * i);
    std::string opcode;
    // Bytes 4 to 15 hold the opcode text, lowest byte of each word first: i = 6 takes bits 16 to
    // 23 of w[1]. Unprintable bytes become dots to keep the log readable.
    for (uint32_t i = 4; i < 16; ++i) {
        const char ch = static_cast<char>(w[i / 4] >> (8 * (i % 4)));
        opcode += (ch >= 0x20 && ch < 0x7F) ? ch : '.';
    }
    detail += "\nfailure record (" + std::string(tag == kFuzzArmTag ? "ARM" : "Thumb") + "): \"" +
              opcode + "\"";
    // Words 4 to 7 are the inputs, 8 to 11 the results and 12 to 15 the expected results in the
    // same order; words 10 and 14 are not printed.
    detail += "\n  in:       r0 " + hex32(w[4]) + "  r1 " + hex32(w[5]) + "  r2 " + hex32(w[6]) +
              "  cpsr " + hex32(w[7]);
    detail += "\n  got:      r3 " + hex32(w[8]) + "  r4 " + hex32(w[9]) + "  cpsr " + hex32(w[11]);
    detail +=
        "\n  expected: r3 " + hex32(w[12]) + "  r4 " + hex32(w[13]) + "  cpsr " + hex32(w[15]);
    return {false, detail};
}

Verdict mailbox_verdict(const RunSummary& run) {
    const auto& peek32 = run.peek32;
    const uint32_t magic = peek32(kMailbox);
    const uint32_t status = peek32(kMailbox + 4);
    std::string detail = run.where;
    // Without the magic the other words are just leftover memory, so none of them is reported.
    if (magic != kMailboxMagic) return {false, detail + "; mailbox not written"};
    detail += "; " + std::to_string(peek32(kMailbox + 20)) + " cases run";
    // Handled before self_branch is looked at, so a failure keeps its case number and values
    // however the run stopped.
    if (status == kMailboxFailed) {
        detail += "; case " + std::to_string(peek32(kMailbox + 8)) + " failed: expected 0x" +
                  hex32(peek32(kMailbox + 12)) + ", got 0x" + hex32(peek32(kMailbox + 16));
        return {false, detail};
    }
    if (status != kMailboxPassed)
        return {false, detail + "; still running (status " + std::to_string(status) + ")"};
    if (!run.self_branch) return {false, detail + "; no branch to itself after the verdict"};
    return {true, detail};
}

Verdict timing_table_verdict(const RunSummary& run, uint32_t index, uint32_t expected) {
    Verdict verdict = mailbox_verdict(run);
    if (!verdict.passed) return verdict;
    // An index past the table would read whatever word follows it, which might match by chance.
    if (index >= TIMING_CASE_COUNT)
        return {false, verdict.detail + "; no table case " + std::to_string(index)};
    const uint32_t value = run.peek32(TIMING_TABLE_ADDRESS + 4 * index);
    verdict.detail += "; case " + std::to_string(index) + " = " + std::to_string(value) + " (0x" +
                      hex32(value) + ")";
    if (value != expected) {
        verdict.passed = false;
        verdict.detail += ", expected " + std::to_string(expected);
    }
    return verdict;
}

namespace {

// Registers whose read-back a device fills in, whatever was written.
bool device_produced(uint32_t offset) {
    // Offsets arrive even and name one halfword each: 0x100 is skipped, while the timer control at
    // 0x102 is still left to its read rule.
    switch (offset) {
        case 0x004:  // DISPSTAT: blank and match flags
        case 0x006:  // VCOUNT
        case 0x084:  // SOUNDCNT_X: channel status
        case 0x100:  // timer counts
        case 0x104:
        case 0x108:
        case 0x10C:
        case 0x202:  // IF: a write acknowledges
            return true;
        default:
            return (offset >= 0x120 && offset <= 0x12A) || (offset >= 0x134 && offset <= 0x158);
    }
}

}  // namespace

Verdict timing_io_reads_verdict(const RunSummary& run) {
    Verdict verdict = mailbox_verdict(run);
    if (!verdict.passed) return verdict;
    uint32_t judged = 0, wrong = 0;
    std::string mismatches;
    for (uint32_t offset = 0; offset <= TIMING_IO_LAST_OFFSET; offset += 2) {
        // Each halfword register has a 32-bit entry, written value high and read value low. Offset
        // 0x008 has its entry at byte 0x10, where 0xFFFFDFFF means 0xFFFF written and 0xDFFF read
        // back.
        const uint32_t word = run.peek32(TIMING_IO_READS_ADDRESS + 2 * offset);
        const uint32_t written = word >> 16, read = word & 0xFFFF;
        const gba::IoReadRule rule = gba::io_read_rule(offset);
        // A written 0 cannot be told from an entry that was never filled in, so it is not judged
        // either.
        if (written == 0 || rule.open_bus || device_produced(offset)) continue;
        ++judged;
        const uint32_t expected = written & rule.mask;
        if (read == expected) continue;
        ++wrong;
        char line[96];
        std::snprintf(line, sizeof line, "\n  0x%03X: wrote 0x%04X, read 0x%04X, expected 0x%04X",
                      static_cast<unsigned>(offset), static_cast<unsigned>(written),
                      static_cast<unsigned>(read), static_cast<unsigned>(expected));
        mismatches += line;
    }
    verdict.detail += "; " + std::to_string(judged) + " I/O halfwords judged, " +
                      std::to_string(wrong) + " wrong" + mismatches;
    // Nothing judged counts as a failure; otherwise a cartridge that passes its mailbox but leaves
    // this table empty would pass with 0 wrong.
    verdict.passed = judged != 0 && wrong == 0;
    return verdict;
}

}  // namespace cartridge_test
