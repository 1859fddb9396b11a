// One decoded ARM or Thumb instruction: the record every consumer (interpreter,
// disassembler, code finder, C emitters) works from, so that no consumer looks
// at instruction bits itself. Fields a decoder does not set are zero.
#pragma once

#include <cstdint>

#include "armv4t/arm_rules.h"

namespace armv4t {

// Operation ids. 1-16 are the ARM data-processing opcodes in encoding order
// (id = opcode + 1). Blx exists in the tables but no decoder produces it;
// BlHi/BlLo are the two halves of a Thumb long branch with link.
enum Op : uint16_t {
    Und = 0,
    And = 1,
    Eor,
    Sub,
    Rsb,
    Add,
    Adc,
    Sbc,
    Rsc,
    Tst,
    Teq,
    Cmp,
    Cmn,
    Orr,
    Mov,
    Bic,
    Mvn,
    B = 17,
    Bl,
    Bx,
    Blx,
    BlHi,
    BlLo,
    Ldr = 23,
    Str,
    Ldrb,
    Strb,
    Ldrh,
    Strh,
    Ldrsb,
    Ldrsh,
    Ldm = 31,
    Stm,
    Swp,
    Swpb,
    Mul = 35,
    Mla,
    Umull,
    Umlal,
    Smull,
    Smlal,
    Swi = 41,
    Mrs,
    Msr,
    kOpCount = 44,
};

enum class OperandKind : uint8_t { Immediate = 0, Register = 1 };

enum class ImmCarry : uint32_t { Zero = 0, One = 1, Unchanged = 2 };

enum ShiftType : uint8_t { Lsl = 0, Lsr = 1, Asr = 2, Ror = 3, Rrx = 4 };

// A register operand with its shift. `amount` is the immediate amount (0-31)
// when `by_register` is 0, else the number of the register holding it.
// An immediate 0 keeps its encoded meaning (lsr/asr #0 mean 32); ror #0 is
// always turned into rrx by the decoders.
struct RegisterShift {
    uint8_t rm;
    uint8_t type;  // ShiftType
    uint8_t by_register;
    uint8_t amount;
};

struct ShifterOperand {
    OperandKind kind;
    uint32_t imm;        // already rotated
    ImmCarry imm_carry;  // immediates only
    RegisterShift shift;
};

struct MemoryOperand {
    uint8_t rn;
    uint8_t pre_index;
    uint8_t up;
    uint8_t writeback;
    uint8_t byte;
    uint8_t register_offset;
    uint32_t offset;
    RegisterShift offset_shift;  // by_register is always 0
};

struct BlockTransfer {
    uint8_t rn;
    uint8_t pre_index;
    uint8_t up;
    uint8_t user_bank;  // the S bit
    uint8_t writeback;
    uint8_t load;
    uint16_t register_list;
    uint8_t register_count;  // the set bits of register_list
};

struct DecodedInstruction {
    uint32_t address;
    uint8_t thumb;
    uint32_t raw;
    uint8_t cond;
    uint16_t op;  // Op
    uint8_t set_flags;
    uint8_t rd;
    uint8_t rn;
    uint8_t rs;
    uint8_t rm;
    ShifterOperand operand;
    MemoryOperand mem;
    BlockTransfer block;
    uint32_t target;
    uint8_t link;
    uint8_t exchange;
    uint32_t extra_imm;
    uint8_t psr_mask;
    uint8_t use_spsr;
    uint8_t is_branch;
    uint8_t is_call;
    uint8_t is_return;
    uint8_t is_indirect;
    uint8_t writes_pc;
    uint8_t is_undefined;
};

DecodedInstruction decode_arm(uint32_t word, uint32_t address);
DecodedInstruction decode_thumb(uint16_t halfword, uint32_t address);

// Per-operation metadata shared by the interpreter's cycle counter and the
// code emitters: mnemonic, timing class and whether the cycle count depends
// on run-time values. Inline, because the interpreter asks for every
// instruction it runs.
struct OpInfo {
    const char* mnemonic;
    uint8_t timing_class;
    bool dynamic_cycles;
};

inline constexpr OpInfo kOpInfo[kOpCount] = {
    {"UND", 1, false},  {"and", 1, false},   {"eor", 1, false},   {"sub", 1, false},
    {"rsb", 1, false},  {"add", 1, false},   {"adc", 1, false},   {"sbc", 1, false},
    {"rsc", 1, false},  {"tst", 1, false},   {"teq", 1, false},   {"cmp", 1, false},
    {"cmn", 1, false},  {"orr", 1, false},   {"mov", 1, false},   {"bic", 1, false},
    {"mvn", 1, false},  {"b", 3, false},     {"bl", 3, false},    {"bx", 3, false},
    {"blx", 3, false},  {"bl.hi", 1, false}, {"bl.lo", 3, false}, {"ldr", 2, true},
    {"str", 1, true},   {"ldrb", 2, true},   {"strb", 1, true},   {"ldrh", 2, true},
    {"strh", 1, true},  {"ldrsb", 2, true},  {"ldrsh", 2, true},  {"ldm", 2, true},
    {"stm", 1, true},   {"swp", 2, false},   {"swpb", 2, false},  {"mul", 1, true},
    {"mla", 1, true},   {"umull", 1, true},  {"umlal", 1, true},  {"smull", 1, true},
    {"smlal", 1, true}, {"swi", 3, false},   {"mrs", 1, false},   {"msr", 1, false},
};

inline const char* op_mnemonic(uint16_t op) { return op < kOpCount ? kOpInfo[op].mnemonic : "?"; }
inline uint32_t op_timing_class(uint16_t op) {
    return op < kOpCount ? kOpInfo[op].timing_class : 1;
}
inline bool op_has_dynamic_cycles(uint16_t op) {
    return op < kOpCount && kOpInfo[op].dynamic_cycles;
}

// The internal cycles an instruction that goes on to the next one spends
// just before its closing opcode fetch, when the bus is free for DMA: the
// one that ends a load (single, block or swap) and a register-specified
// shift's. kInternalTailAll stands for a multiply's, which are all its cycles
// before that fetch. 0 for every other instruction.
inline constexpr uint32_t kInternalTailAll = 0xFF;
constexpr uint32_t op_internal_tail(uint16_t op, bool shift_by_register) {
    if (op >= Mul && op <= Smlal) return kInternalTailAll;
    if (op == Ldr || op == Ldrb || op == Ldrh || op == Ldrsb || op == Ldrsh || op == Ldm ||
        op == Swp || op == Swpb)
        return 1;
    if (op >= And && op <= Mvn) return shift_by_register ? 1 : 0;
    return 0;
}

// The word that tells the clock an instruction's tail: those internal cycles
// (or kInternalTailAll; 0 for none) and the closing fetch's cycles as counted
// after them, the fetch in bits 8 and up. Every instruction that goes on to
// the next one has it; 0: nothing known (a skipped instruction, a jump, a
// tick of the runtime's own).
inline constexpr uint32_t kInternalTailFetchShift = 8;
constexpr uint32_t internal_tail_word(uint32_t internal, uint32_t fetch) {
    return internal | (fetch << kInternalTailFetchShift);
}
// Whether a tail word holds internal cycles before the closing fetch.
constexpr bool internal_tail_has_internal(uint32_t word) { return (word & 0xFF) != 0; }
// The word of an instruction that ends with a jump's refill, in place of a
// tail: its count closes with the non-sequential fetch at the new R15 and
// the two sequential ones after it, which the clock reads from there.
inline constexpr uint32_t kRefillTail = 0x80000000u;
// The closing fetch's cycles of a tail word, and its internal cycles for
// an instruction that counted `cycles` in all (a multiply's: every cycle
// before that fetch).
constexpr uint32_t internal_tail_fetch(uint32_t word) { return word >> kInternalTailFetchShift; }
constexpr uint32_t internal_tail_internal(uint32_t word, uint32_t cycles) {
    const uint32_t internal = word & 0xFF;
    const uint32_t fetch = internal_tail_fetch(word);
    if (internal != kInternalTailAll) return internal;
    return cycles > fetch ? cycles - fetch : 0;
}

// base + the ARM7TDMI's internal multiply cycles for multiplier `value`
// (the rule: arm_multiply_cycles).
inline uint32_t multiply_cycles(uint32_t value, bool is_signed, uint32_t base) {
    return arm_multiply_cycles(value, is_signed ? 1u : 0u, base);
}

}  // namespace armv4t
