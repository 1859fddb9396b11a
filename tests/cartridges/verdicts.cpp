#include "verdicts.h"

#include <cstdio>

namespace cartridge_test {

namespace {

constexpr uint32_t kFuzzRecord = 0x02000000;
constexpr uint32_t kFuzzArmTag = 0x41414141;    // "AAAA"
constexpr uint32_t kFuzzThumbTag = 0x54545454;  // "TTTT"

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
    std::string text = std::string(stop_reason_name(outcome.reason)) + " at 0x" + hex32(outcome.pc) +
                       " after " + std::to_string(outcome.instructions) + " instructions, " +
                       std::to_string(outcome.cycles / kCyclesPerFrame) + " frames";
    if (outcome.reason == StopReason::UnhandledSwi) text += " (SWI " + std::to_string(outcome.swi_number) + ")";
    return text;
}

bool stopped_by_fault(const RunOutcome& outcome) {
    return outcome.reason == StopReason::Undefined || outcome.reason == StopReason::NotImplemented ||
           outcome.reason == StopReason::UnhandledSwi;
}

}  // namespace

Verdict register_verdict(CartridgeMachine& machine, const RunOutcome& outcome, uint32_t reg) {
    const uint32_t value = machine.cpu.R[reg & 15];
    std::string detail = where(outcome) + "; r" + std::to_string(reg) + " = " + std::to_string(value);
    if (outcome.reason != StopReason::SelfBranch) return {false, detail + " (no verdict reached)"};
    if (value != 0) return {false, detail + " (failed test " + std::to_string(value) + ")"};
    return {true, detail};
}

Verdict fuzz_record_verdict(CartridgeMachine& machine, const RunOutcome& outcome) {
    const uint32_t tag = machine.bus.peek32(kFuzzRecord);
    std::string detail = where(outcome);
    if (tag != kFuzzArmTag && tag != kFuzzThumbTag) {
        if (stopped_by_fault(outcome)) return {false, detail};
        return {true, detail + "; no failure record"};
    }
    uint32_t w[16];
    for (uint32_t i = 0; i < 16; ++i) w[i] = machine.bus.peek32(kFuzzRecord + 4 * i);
    std::string opcode;
    for (uint32_t i = 4; i < 16; ++i) {
        const char ch = static_cast<char>(machine.bus.read8(kFuzzRecord + i));
        opcode += (ch >= 0x20 && ch < 0x7F) ? ch : '.';
    }
    detail += "\nfailure record (" + std::string(tag == kFuzzArmTag ? "ARM" : "Thumb") + "): \"" + opcode + "\"";
    detail += "\n  in:       r0 " + hex32(w[4]) + "  r1 " + hex32(w[5]) + "  r2 " + hex32(w[6]) + "  cpsr " +
              hex32(w[7]);
    detail += "\n  got:      r3 " + hex32(w[8]) + "  r4 " + hex32(w[9]) + "  cpsr " + hex32(w[11]);
    detail += "\n  expected: r3 " + hex32(w[12]) + "  r4 " + hex32(w[13]) + "  cpsr " + hex32(w[15]);
    return {false, detail};
}

Verdict mailbox_verdict(CartridgeMachine& machine, const RunOutcome& outcome) {
    auto& bus = machine.bus;
    const uint32_t magic = bus.peek32(kMailbox);
    const uint32_t status = bus.peek32(kMailbox + 4);
    std::string detail = where(outcome);
    if (magic != kMailboxMagic) return {false, detail + "; mailbox not written"};
    detail += "; " + std::to_string(bus.peek32(kMailbox + 20)) + " cases run";
    if (status == kMailboxFailed) {
        detail += "; case " + std::to_string(bus.peek32(kMailbox + 8)) + " failed: expected 0x" +
                  hex32(bus.peek32(kMailbox + 12)) + ", got 0x" + hex32(bus.peek32(kMailbox + 16));
        return {false, detail};
    }
    if (status != kMailboxPassed) return {false, detail + "; still running (status " + std::to_string(status) + ")"};
    return {true, detail};
}

}  // namespace cartridge_test
