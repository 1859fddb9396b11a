// Test fixture: a CpuState in System mode at 0x08000000 and a recording bus;
// arm()/thumb() decode one instruction at R15 and execute it.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <string>

#include "armv4t/decoded_instruction.h"
#include "armv4t/interpreter/cpu_state.h"
#include "recording_bus.h"

namespace armv4t::test {

struct Step {
    ExecResult result;
    uint32_t cycles;
};

inline constexpr uint32_t kN = 1u << 31;
inline constexpr uint32_t kZ = 1u << 30;
inline constexpr uint32_t kC = 1u << 29;
inline constexpr uint32_t kV = 1u << 28;
inline constexpr uint32_t kFlags = kN | kZ | kC | kV;

// Parameter-name generator for case tables whose rows carry a `name`.
struct CaseName {
    template <typename Info>
    std::string operator()(const Info& info) const {
        std::string name = info.param.name;
        for (char& ch : name) {
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        }
        return name;
    }
};

class InterpreterTest : public ::testing::Test {
protected:
    CpuState cpu;
    RecordingBus bus;

    void SetUp() override {
        set_mode(kModeSystem);
        cpu.R[15] = 0x08000000;
    }

    // Sets the mode bits without moving any register.
    void set_mode(uint32_t mode) { cpu.set_cpsr_bits((cpu.cpsr() & ~0x1Fu) | mode); }
    void set_flags(uint32_t flags) { cpu.set_cpsr_bits((cpu.cpsr() & ~kFlags) | flags); }
    uint32_t flags() const { return cpu.cpsr() & kFlags; }
    void enter_thumb() { cpu.set_cpsr_bits(cpu.cpsr() | 0x20); }

    Step run(const DecodedInstruction& insn) {
        uint32_t cycles = 0xDEADBEEF;
        const ExecResult result = cpu.execute(bus, insn, &cycles);
        return {result, cycles};
    }
    Step arm(uint32_t word) { return run(decode_arm(word, cpu.R[15])); }
    Step thumb(uint16_t halfword) { return run(decode_thumb(halfword, cpu.R[15])); }
};

}  // namespace armv4t::test
