// Boots a cartridge image on the reference interpreter against the test bus
// and runs it until it branches to itself or a frame limit passes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "armv4t/interpreter/cpu_state.h"
#include "armv4t/interpreter/decode_cache.h"
#include "test_bus.h"

namespace cartridge_test {

enum class StopReason {
    SelfBranch,      // an instruction branched to its own address
    FrameLimit,      // the frame limit passed first
    Undefined,       // the interpreter met an undefined instruction
    NotImplemented,  // the interpreter met an operation it does not run
    UnhandledSwi,    // a BIOS call the harness does not provide
};

const char* stop_reason_name(StopReason reason);

struct RunOutcome {
    StopReason reason = StopReason::FrameLimit;
    uint32_t pc = 0;          // address of the last instruction run
    uint32_t swi_number = 0;  // for UnhandledSwi
    uint64_t instructions = 0;
    uint64_t cycles = 0;
};

// Reads a cartridge image; throws std::runtime_error with the path on failure.
std::vector<uint8_t> read_cartridge_image(const std::string& path);

class CartridgeMachine {
public:
    explicit CartridgeMachine(std::vector<uint8_t> rom);

    // The state after the BIOS hands over: System mode, ARM state, R15 at
    // the cartridge entry, the stacks the BIOS sets up, RAM cleared.
    void reset();

    // Runs until a stop condition; frames count from the last reset.
    RunOutcome run(uint64_t max_frames);

    armv4t::CpuState cpu;
    TestBus bus;

private:
    // The BIOS calls a CPU test needs to reach its verdict (division, used
    // for printing numbers). Returns false for any other call.
    bool bios_call(uint32_t number);

    // Decodes by address, state and opcode (kept apart: it is large).
    std::unique_ptr<armv4t::DecodeCache> decoded_;
};

}  // namespace cartridge_test
