// Reference interpreter of the ARM7TDMI: a private register file that executes
// one decoded instruction at a time against any armv4t::Bus and reports the
// instruction's cycle count from the bus's timing answers.
#pragma once

#include <cstdint>

#include "armv4t/bus.h"
#include "armv4t/decoded_instruction.h"

namespace armv4t {

enum class ExecResult : uint8_t {
    Continue = 0,        // done, R15 advanced (also for a failed condition)
    Branch = 1,          // R15 was written and holds the next address
    PsrRestored = 2,     // CPSR restored from the SPSR and R15 written
    Swi = 3,             // software interrupt; R15 and mode unchanged
    Undefined = 4,       // undefined encoding; nothing changed
    NotImplemented = 5,  // an operation this interpreter does not run
};

// Bits of CpuState::psr.
namespace psr_bits {
inline constexpr uint16_t kN = 1u << 0;
inline constexpr uint16_t kZ = 1u << 1;
inline constexpr uint16_t kC = 1u << 2;
inline constexpr uint16_t kV = 1u << 3;
inline constexpr uint16_t kI = 1u << 4;
inline constexpr uint16_t kF = 1u << 5;
inline constexpr uint16_t kT = 1u << 6;
inline constexpr unsigned kModeShift = 8;
inline constexpr uint16_t kModeMask = 0x1Fu << kModeShift;
// Bits every update carries along unchanged.
inline constexpr uint16_t kCarried = 0xE080;
}  // namespace psr_bits

inline constexpr uint32_t kModeUser = 0x10;
inline constexpr uint32_t kModeFiq = 0x11;
inline constexpr uint32_t kModeIrq = 0x12;
inline constexpr uint32_t kModeSupervisor = 0x13;
inline constexpr uint32_t kModeAbort = 0x17;
inline constexpr uint32_t kModeUndefined = 0x1B;
inline constexpr uint32_t kModeSystem = 0x1F;

// Register bank of a mode: 0 User/System (and unlisted modes), 1 FIQ, 2 IRQ,
// 3 Supervisor, 4 Abort, 5 Undefined.
inline uint32_t mode_bank(uint32_t mode) {
    // indexed by mode - 0x11 for the modes 0x11-0x1B
    constexpr uint8_t kModeBankIndex[11] = {1, 2, 3, 0, 0, 0, 4, 0, 0, 0, 5};
    if (mode < 0x11 || mode > 0x1B) return 0;
    return kModeBankIndex[mode - 0x11];
}
// User and System mode have no saved status word; every other value has one.
inline bool mode_has_spsr(uint32_t mode) { return mode != kModeUser && mode != kModeSystem; }

// 1 when the condition field `cond` passes for the flags in the low byte of
// CpuState::psr, else 0.
int condition_passes(uint8_t cond, uint8_t psr_low);

struct ShifterResult {
    uint32_t value;
    bool carry;
};

struct CpuState {
    uint32_t R[16] = {};
    uint16_t psr = 0;
    uint32_t banked_sp[6] = {};
    uint32_t banked_lr[6] = {};
    uint32_t spsr[6] = {};
    uint32_t usr_r8_r12[5] = {};
    uint32_t fiq_r8_r12[5] = {};
    uint8_t thumb = 0;

    ExecResult execute(Bus& bus, const DecodedInstruction& insn, uint32_t* cycles_out);

    uint32_t read_register(uint8_t r, const DecodedInstruction& insn) const;
    ShifterResult shifter_operand(const DecodedInstruction& insn) const;
    uint32_t stored_pc_value(const DecodedInstruction& insn) const;

    void exception_return(uint32_t value);
    void restore_cpsr_from_spsr();
    void enter_irq(uint32_t return_address);
    void enter_swi(uint32_t return_address);

    // The status word in the CPSR bit layout, and its inverse as the CPU
    // writes it, with bit 4 of the mode set (no re-banking).
    uint32_t cpsr() const;
    void set_cpsr_bits(uint32_t value);
    // The inverse of cpsr() with the mode bits taken as they are: the state
    // exchange with a register file kept in the CPSR layout.
    void load_cpsr(uint32_t value);
    uint32_t mode() const { return (psr & psr_bits::kModeMask) >> psr_bits::kModeShift; }
    bool flag(uint16_t bit) const { return (psr & bit) != 0; }

    // Saves the registers of mode `from` into their bank and loads those of
    // mode `to` (R13, R14 always; R8-R12 through the FIQ/shared copies).
    void switch_registers(uint32_t from, uint32_t to);

private:
    // What an operation leaves for the cycle count besides its result.
    struct StepCost {
        uint32_t data = 0;       // data-access or multiply cycles
        int32_t correction = 0;  // prefetch-model correction
    };

    ExecResult exec_data_processing(Bus& bus, const DecodedInstruction& insn);
    ExecResult exec_branch(const DecodedInstruction& insn);
    ExecResult exec_status_transfer(const DecodedInstruction& insn);
    ExecResult exec_multiply(Bus& bus, const DecodedInstruction& insn, StepCost& cost);
    ExecResult exec_single_transfer(Bus& bus, const DecodedInstruction& insn, StepCost& cost);
    ExecResult exec_swap(Bus& bus, const DecodedInstruction& insn, StepCost& cost);
    ExecResult exec_block_transfer(Bus& bus, const DecodedInstruction& insn, StepCost& cost);

    void set_nz(uint32_t result);
    void set_nzcv(uint32_t result, bool carry, bool overflow);
    void set_cpsr_with_rebank(uint32_t value);
    uint32_t& user_register(uint32_t index);
};

}  // namespace armv4t
