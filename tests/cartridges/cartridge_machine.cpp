/*
 * Loads a cartridge image, puts the CPU and the bus into the state a booted cartridge expects, and
 * interprets instructions until a stop condition is met. Each step of the run loop fetches an
 * opcode from the bus, takes its decoded form from the cache, executes it and then advances the
 * bus by the cycles it cost. The bus clock is what the frame limit is measured against, and
 * resetting the machine resets the bus as well. There is no BIOS code behind the harness: two
 * division calls are computed directly on the registers, and any other call ends the run.
 */
#include "cartridge_machine.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <utility>

#include "armv4t/decoded_instruction.h"
#include "armv4t/interpreter/execute_on.h"

namespace cartridge_test {

namespace {

constexpr uint32_t kCartridgeEntry = 0x08000000;
constexpr uint32_t kUserStack = 0x03007F00;
constexpr uint32_t kIrqStack = 0x03007FA0;
constexpr uint32_t kSupervisorStack = 0x03007FE0;
constexpr uint32_t kBiosDiv = 0x06;
constexpr uint32_t kBiosDivArm = 0x07;
constexpr uint32_t kBiosCallCycles = 3;

}  // namespace

const char* stop_reason_name(StopReason reason) {
    switch (reason) {
        case StopReason::SelfBranch:
            return "branch to itself";
        case StopReason::FrameLimit:
            return "frame limit";
        case StopReason::Undefined:
            return "undefined instruction";
        case StopReason::NotImplemented:
            return "operation not implemented";
        case StopReason::UnhandledSwi:
            return "unhandled BIOS call";
    }
    // Reached only for a value outside the enumerators. The switch has no default, so compilers
    // can warn when a new reason lacks its text.
    return "?";
}

std::vector<uint8_t> read_cartridge_image(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open cartridge image " + path);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    if (in.bad()) throw std::runtime_error("cannot read cartridge image " + path);
    // 0x02000000 is 32 MiB, and an image of exactly that size is still accepted. The check runs
    // after the whole file has been read.
    if (bytes.empty() || bytes.size() > 0x02000000) {
        throw std::runtime_error("cartridge image " + path + " must hold 1 byte to 32 MiB");
    }
    return bytes;
}

CartridgeMachine::CartridgeMachine(std::vector<uint8_t> rom)
    : bus(std::move(rom)), decoded_(std::make_unique<armv4t::DecodeCache>()) {
    // Leaves the machine ready to run, so the caller needs no reset before the first run.
    reset();
}

// The decode cache is kept, since its entries are told apart by address, state and opcode and not
// by boot.
void CartridgeMachine::reset() {
    bus.reset();
    cpu = armv4t::CpuState{};
    cpu.set_cpsr_bits(armv4t::kModeSystem);
    // R[13] is the stack pointer of the current mode, System. The IRQ and Supervisor stacks go
    // into their banks, as those modes are not active yet.
    cpu.R[13] = kUserStack;
    cpu.banked_sp[armv4t::mode_bank(armv4t::kModeIrq)] = kIrqStack;
    cpu.banked_sp[armv4t::mode_bank(armv4t::kModeSupervisor)] = kSupervisorStack;
    cpu.R[15] = kCartridgeEntry;
}

// Leaves the quotient in R0, the remainder in R1 and the absolute quotient in R3, truncating
// toward zero: -7 / 2 gives -3, -1 and 3.
bool CartridgeMachine::bios_call(uint32_t number) {
    if (number != kBiosDiv && number != kBiosDivArm) return false;
    int32_t numerator = static_cast<int32_t>(cpu.R[0]);
    int32_t denominator = static_cast<int32_t>(cpu.R[1]);
    // This call takes its operands the other way round, with the denominator in R0.
    if (number == kBiosDivArm) std::swap(numerator, denominator);
    if (denominator == 0) return true;  // the real call never returns; leave the registers
    // Divides in 64 bits because -0x80000000 / -1 does not fit in 32. The quotient 0x80000000 then
    // lands unchanged in R0 and R3.
    int64_t quotient = int64_t{numerator} / denominator;
    const int64_t remainder = int64_t{numerator} % denominator;
    cpu.R[0] = static_cast<uint32_t>(quotient);
    cpu.R[1] = static_cast<uint32_t>(remainder);
    cpu.R[3] = static_cast<uint32_t>(quotient < 0 ? -quotient : quotient);
    return true;
}

RunOutcome CartridgeMachine::run(uint64_t max_frames) {
    RunOutcome outcome;
    // The limit is compared with the bus clock, which this method does not restart. A second run
    // without a reset therefore continues toward the same total, and its outcome reports the
    // clock's total cycles but only its own instructions.
    const uint64_t cycle_limit = max_frames * kCyclesPerFrame;
    while (bus.cycles() < cycle_limit) {
        const uint32_t pc = cpu.R[15];
        const bool thumb = cpu.thumb != 0;
        // The opcode is read again on each step, so code that has been overwritten in RAM is not
        // run from an old decoding.
        const armv4t::DecodedInstruction& insn =
            decoded_->get(thumb ? bus.read16(pc) : bus.read32(pc), pc, thumb);
        uint32_t cycles = 0;
        const armv4t::ExecResult result = cpu.execute_on(bus, insn, &cycles);
        ++outcome.instructions;
        outcome.pc = pc;
        switch (result) {
            case armv4t::ExecResult::Continue:
            case armv4t::ExecResult::PsrRestored:
                break;
            case armv4t::ExecResult::Branch:
                if (cpu.R[15] == pc) {
                    // The early return skips the advance at the end of the loop, so the cycles of
                    // the final branch are added here.
                    bus.advance(cycles);
                    outcome.reason = StopReason::SelfBranch;
                    outcome.cycles = bus.cycles();
                    return outcome;
                }
                break;
            case armv4t::ExecResult::Swi: {
                // The call number is the low byte of a Thumb comment field but bits 16 to 23 of an
                // ARM one: 0x060000 in ARM state means call 6.
                const uint32_t number =
                    insn.thumb ? insn.extra_imm & 0xFF : (insn.extra_imm >> 16) & 0xFF;
                if (!bios_call(number)) {
                    outcome.reason = StopReason::UnhandledSwi;
                    outcome.swi_number = number;
                    outcome.cycles = bus.cycles();
                    return outcome;
                }
                // The program counter is moved past the SWI here, by the instruction's own size. A
                // division by zero also continues this way.
                cpu.R[15] += insn.thumb ? 2 : 4;
                cycles += kBiosCallCycles;
                break;
            }
            case armv4t::ExecResult::Undefined:
            case armv4t::ExecResult::NotImplemented:
                outcome.reason = result == armv4t::ExecResult::Undefined
                                     ? StopReason::Undefined
                                     : StopReason::NotImplemented;
                // The stopping instruction is counted in instructions, but its cycles are not
                // added to the clock.
                outcome.cycles = bus.cycles();
                return outcome;
        }
        // Time moves only between instructions, so the last one can carry the clock past the
        // limit.
        bus.advance(cycles);
    }
    outcome.reason = StopReason::FrameLimit;
    outcome.cycles = bus.cycles();
    return outcome;
}

}  // namespace cartridge_test
