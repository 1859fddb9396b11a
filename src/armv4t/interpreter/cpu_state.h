// Reference interpreter of the ARM7TDMI: a private register file that executes
// one decoded instruction at a time against a bus and reports the
// instruction's cycle count from the bus's timing answers. execute() takes any
// armv4t::Bus; execute_on() (execute_on.h) takes the bus's own type, so that
// with a final bus its accesses and timing answers are direct calls the
// compiler can inline.
#pragma once

#include <array>
#include <cassert>
#include <cstdint>

#include "armv4t/arm_rules.h"
#include "armv4t/bus.h"
#include "armv4t/decoded_instruction.h"
#include "armv4t/interpreter/step_form.h"

namespace armv4t {

enum class ExecResult : uint32_t {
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

namespace detail {
// The seven flag bits of psr (N Z C V I F T, bits 0-6) and the CPSR bits they
// stand for, as tables of their packed value: the exchange with the CPSR
// layout runs at every interpreted instruction.
inline constexpr uint32_t kFlagCpsrBit[7] = {1u << 31, 1u << 30, 1u << 29, 1u << 28,
                                             1u << 7,  1u << 6,  1u << 5};

constexpr std::array<uint32_t, 128> build_flags_to_cpsr() {
    std::array<uint32_t, 128> table{};
    for (uint32_t f = 0; f < 128; ++f) {
        for (uint32_t b = 0; b < 7; ++b) {
            if ((f >> b) & 1) table[f] |= kFlagCpsrBit[b];
        }
    }
    return table;
}

// psr flags of CPSR bits 28-31 (indexed by value >> 28) and of bits 5-7
// (indexed by (value >> 5) & 7).
constexpr std::array<uint8_t, 16> build_nzcv_to_flags() {
    std::array<uint8_t, 16> table{};
    for (uint32_t v = 0; v < 16; ++v) {
        for (uint32_t b = 0; b < 4; ++b) {
            if ((v << 28) & kFlagCpsrBit[b]) table[v] = static_cast<uint8_t>(table[v] | (1u << b));
        }
    }
    return table;
}

constexpr std::array<uint8_t, 8> build_ift_to_flags() {
    std::array<uint8_t, 8> table{};
    for (uint32_t v = 0; v < 8; ++v) {
        for (uint32_t b = 4; b < 7; ++b) {
            if ((v << 5) & kFlagCpsrBit[b]) table[v] = static_cast<uint8_t>(table[v] | (1u << b));
        }
    }
    return table;
}

inline constexpr std::array<uint32_t, 128> kFlagsToCpsr = build_flags_to_cpsr();
inline constexpr std::array<uint8_t, 16> kNzcvToFlags = build_nzcv_to_flags();
inline constexpr std::array<uint8_t, 8> kIftToFlags = build_ift_to_flags();
}  // namespace detail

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

namespace detail {
// For each condition, bit f is set when the condition passes with the flag
// nibble f (bit 0 N, 1 Z, 2 C, 3 V, as in the low bits of CpuState::psr),
// taken from the one condition rule (arm_rules.h), whose nibble has the
// CPSR's order (N bit 3 down to V bit 0).
constexpr std::array<uint16_t, 16> build_condition_table() {
    std::array<uint16_t, 16> table{};
    for (uint32_t cond = 0; cond < 16; ++cond) {
        for (uint32_t f = 0; f < 16; ++f) {
            const uint32_t nzcv = (f & 1u) << 3 | (f & 2u) << 1 | (f & 4u) >> 1 | (f & 8u) >> 3;
            if (arm_condition_holds(cond, nzcv))
                table[cond] = static_cast<uint16_t>(table[cond] | (1u << f));
        }
    }
    return table;
}

inline constexpr std::array<uint16_t, 16> kConditionTable = build_condition_table();

// Data accesses to the game pak (ROM and SRAM) stop the prefetch buffer;
// any other lets it read on.
inline constexpr bool in_cartridge(uint32_t address) { return (address >> 24) - 8u < 8u; }
}  // namespace detail

// 1 when the condition field `cond` (0-15, a 4-bit field; the compiler is
// told so, checked in builds with assertions, and indexes with no mask)
// passes for the flags in the low byte of CpuState::psr, else 0. Inline:
// every interpreted instruction asks it.
inline int condition_passes(uint8_t cond, uint8_t psr_low) {
    assert(cond <= 15);
    if (cond > 15) __builtin_unreachable();
    return (detail::kConditionTable[cond] >> (psr_low & 0xF)) & 1;
}

struct ShifterResult {
    uint32_t value;
    bool carry;
};

// What one handler gives back: the instruction's result and its cycle count.
// Eight bytes, trivially copyable, so it comes back in one register and the
// caller's loop keeps the count in a register instead of a stack slot.
// The result fills its four bytes (ExecResult is 32 bits wide): with a
// one-byte result the handlers built the register byte by byte to keep the
// three bytes of padding as they were.
struct Stepped {
    ExecResult result;
    uint32_t cycles;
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
    // The last instruction's tail as internal_tail_word gives it (the
    // internal cycles before its closing fetch, during which a DMA transfer
    // can take the bus, and that fetch's cycles), for the tick that counts
    // the instruction. Written by every instruction that goes through the
    // frame: 0 for a skipped one, kRefillTail or 0 for a jump.
    uint32_t internal_tail = 0;

    ExecResult execute(Bus& bus, const DecodedInstruction& insn, uint32_t* cycles_out);
    // execute() against a bus of type BusT; defined in execute_on.h.
    template <class BusT>
    ExecResult execute_on(BusT& bus, const DecodedInstruction& insn, uint32_t* cycles_out);

    // What execute_on does for one decode, chosen once: the handler of its
    // operation with its condition test (none for an instruction that always
    // runs), which returns the result with the cycle count. Defined in
    // execute_on.h.
    template <class BusT>
    using Handler = Stepped (*)(CpuState&, BusT&, const DecodedInstruction&);
    template <class BusT>
    static Handler<BusT> handler_for(const DecodedInstruction& insn);

    uint32_t read_register(uint8_t r, const DecodedInstruction& insn) const;
    // kUnshifted: a register operand of the form is never shifted (lsl #0).
    template <StepForm kForm = kGenericForm, bool kUnshifted = false>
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
        // The fetch after an instruction that goes on, where the caller
        // asked it before the access (finish's kSteadyFetch): the access's
        // byte stores would make the compiler read the wait tables again.
        uint32_t steady_fetch = 0;
    };

    // One handler per operation id: the operation and its cycle count with
    // the id a constant, called from execute_on's table; with a form other
    // than the generic one, for the decodes of that form (form_of).
    template <class BusT, uint16_t kOp, StepForm kForm = kGenericForm>
    static Stepped step(CpuState& s, BusT& bus, const DecodedInstruction& insn);
    template <class BusT>
    static Stepped step_undefined(CpuState& s, BusT& bus, const DecodedInstruction& insn);
    // An instruction whose condition fails: it goes on to the next one
    // (kForm: the state and region it was compiled for).
    // kWhole: the fetch by the bus's whole rule inline (SplitFetchBus).
    template <class BusT, StepForm kForm = kGenericForm, bool kWhole = false>
    static Stepped skip(CpuState& s, BusT& bus, const DecodedInstruction& insn);
    template <class BusT, StepForm kForm>
    [[gnu::cold, gnu::noinline]] static Stepped skip_whole(CpuState& s, BusT& bus,
                                                           const DecodedInstruction& insn);
    // kRun behind the instruction's condition test.
    template <class BusT, Handler<BusT> kRun, StepForm kForm = kGenericForm>
    static Stepped when_passes(CpuState& s, BusT& bus, const DecodedInstruction& insn);
    // kSteadyFetch: the caller knows that the prefetch buffer counts nothing
    // for the fetch after the instruction, and has asked it
    // (StepCost::steady_fetch).
    // kWhole: the fetch and a B's refill asked by the bus's whole rule
    // inline; otherwise, on a SplitFetchBus, finish_whole runs it where the
    // bus says it is needed.
    template <class BusT, uint16_t kOp, StepForm kForm, bool kSteadyFetch = false,
              bool kWhole = false>
    static Stepped finish(CpuState& s, BusT& bus, const DecodedInstruction& insn, ExecResult result,
                          const StepCost& cost);
    template <class BusT, uint16_t kOp, StepForm kForm>
    [[gnu::cold, gnu::noinline]] static Stepped finish_whole(CpuState& s, BusT& bus,
                                                             const DecodedInstruction& insn,
                                                             ExecResult result, StepCost cost);
    // A single or block transfer's step where its access is not quiet
    // (load_store_detail::QuietTransfers, QuietBlockBus): out of line, so
    // that the quiet one calls nothing.
    template <class BusT, uint16_t kOp, StepForm kForm>
    [[gnu::cold, gnu::noinline]] static Stepped step_transfer_apart(CpuState& s, BusT& bus,
                                                                    const DecodedInstruction& insn);
    // A block transfer's step on a QuietBlockBus: quiet where the bus gives
    // its words' bytes, else apart. step_block_load_pc is the one of a load
    // with R15 in its list, out of line: its refill asks the bus with a call,
    // and the quiet block without R15 then calls nothing and keeps no
    // register across a call.
    template <class BusT, uint16_t kOp, StepForm kForm>
    static Stepped step_block(CpuState& s, BusT& bus, const DecodedInstruction& insn);
    template <class BusT, StepForm kForm>
    [[gnu::noinline]] static Stepped step_block_load_pc(CpuState& s, BusT& bus,
                                                        const DecodedInstruction& insn);
    // The handler tables for code in region kRegion (StepForm::region), or
    // in any region; the generic one's also for one state (kThumb).
    template <class BusT, uint8_t kRegion = kFromDecode, uint8_t kThumb = kFromDecode>
    struct HandlerTable;
    template <class BusT, uint8_t kRegion = kFromDecode>
    struct FormTable;
    // handler_for with the tables of kRegion; of the region of the decode's
    // address from the kI-th of detail::kRegionForms on.
    template <class BusT, uint8_t kRegion>
    static Handler<BusT> handler_in(const DecodedInstruction& insn);
    template <class BusT, uint32_t kI = 0>
    static Handler<BusT> handler_in_region(const DecodedInstruction& insn);

    template <uint16_t kOp, StepForm kForm>
    ExecResult exec_data_processing(const DecodedInstruction& insn);
    template <uint16_t kOp>
    ExecResult exec_branch(const DecodedInstruction& insn);
    ExecResult exec_status_transfer(const DecodedInstruction& insn);
    template <class BusT, uint16_t kOp>
    ExecResult exec_multiply(BusT& bus, const DecodedInstruction& insn, StepCost& cost);
    template <class BusT, uint16_t kOp, StepForm kForm>
    ExecResult exec_single_transfer(BusT& bus, const DecodedInstruction& insn, StepCost& cost);
    // A single transfer's address and the base it writes back.
    struct TransferAt {
        uint32_t address;
        uint32_t written_back;
    };
    template <StepForm kForm>
    TransferAt single_transfer_at(const DecodedInstruction& insn) const;
    // A single transfer's access and register update through `access` (the
    // bus, or the bytes of a quiet access), its timing left to the caller.
    template <uint16_t kOp, StepForm kForm, class Access>
    ExecResult single_transfer_data(Access& access, const DecodedInstruction& insn, TransferAt at);
    template <class BusT>
    ExecResult exec_swap(BusT& bus, const DecodedInstruction& insn, StepCost& cost);
    template <class BusT, uint16_t kOp, StepForm kForm>
    ExecResult exec_block_transfer(BusT& bus, const DecodedInstruction& insn, StepCost& cost);
    // A block transfer's first address (unaligned as the base gives it), the
    // bytes its words span and the base it writes back.
    struct BlockAt {
        uint32_t address;
        uint32_t span;
        uint32_t final_base;
    };
    template <StepForm kForm>
    BlockAt block_transfer_at(const DecodedInstruction& insn) const;
    // A block transfer of a non-empty list without the user bank whose words
    // are the host bytes at `bytes`: the registers moved and the notes the
    // bus makes of them, its timing left to the caller. A load with R15 in
    // its list jumps.
    template <uint16_t kOp, StepForm kForm, class BusT, class Bytes>
    ExecResult block_transfer_bytes(BusT& bus, Bytes bytes, const DecodedInstruction& insn,
                                    BlockAt at);

    void set_nz(uint32_t result);
    // N and Z from a nibble in psr's order (nothing else set in it), C from
    // carry; V stays.
    void set_logical_flags(uint8_t nz, bool carry);
    // The same where C stays as well.
    void set_nz_nibble(uint8_t nz);
    // N, Z, C and V from a nibble in psr's order.
    void set_flag_nibble(uint8_t nzcv);
    void set_cpsr_with_rebank(uint32_t value);
    uint32_t& user_register(uint32_t index);
};

// Inline: the forced step and the bridge exchange the status word around
// every interpreted instruction.
inline uint32_t CpuState::cpsr() const { return detail::kFlagsToCpsr[psr & 0x7Fu] | mode(); }

inline void CpuState::load_cpsr(uint32_t value) {
    using namespace psr_bits;
    psr = static_cast<uint16_t>((psr & kCarried) | detail::kNzcvToFlags[value >> 28] |
                                detail::kIftToFlags[(value >> 5) & 7u] |
                                ((value & 0x1Fu) << kModeShift));
    thumb = (value >> 5) & 1;
}

inline void CpuState::set_nz(uint32_t result) {
    psr = static_cast<uint16_t>((psr & ~(psr_bits::kN | psr_bits::kZ)) |
                                ((result >> 31) ? psr_bits::kN : 0) |
                                (result == 0 ? psr_bits::kZ : 0));
}

inline void CpuState::set_logical_flags(uint8_t nz, bool carry) {
    using namespace psr_bits;
    psr = static_cast<uint16_t>((psr & ~(kN | kZ | kC)) | nz | (carry ? kC : 0));
}

inline void CpuState::set_nz_nibble(uint8_t nz) {
    using namespace psr_bits;
    psr = static_cast<uint16_t>((psr & ~(kN | kZ)) | nz);
}

inline void CpuState::set_flag_nibble(uint8_t nzcv) {
    using namespace psr_bits;
    psr = static_cast<uint16_t>((psr & ~(kN | kZ | kC | kV)) | nzcv);
}

// A register number of a decode, to index R with: the decoders give 0-15
// (a 4-bit field, or a Thumb 3-bit one with its high bit or a fixed
// register), and the compiler is told so (checked in builds with
// assertions), so the index needs no mask.
[[gnu::always_inline]] inline uint32_t register_index(uint8_t r) {
    assert(r <= 15);
    if (r > 15) __builtin_unreachable();
    return r;
}

// Inline: nearly every operation reads its registers through these.
inline uint32_t CpuState::read_register(uint8_t r, const DecodedInstruction& insn) const {
    if (r != 15) return R[r & 15];
    return insn.address + (insn.thumb ? 4u : 8u);
}

inline uint32_t CpuState::stored_pc_value(const DecodedInstruction& insn) const {
    if (insn.thumb) return ((insn.address + 4) & ~2u) + 4;
    return read_register(15, insn) + 4;
}

inline void CpuState::set_cpsr_bits(uint32_t value) {
    // The ARM7TDMI has no 26-bit modes: bit 4 of the mode field always reads 1.
    load_cpsr(value | 0x10u);
}

}  // namespace armv4t
