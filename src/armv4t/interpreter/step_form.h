// What a handler is compiled for beyond its operation id: the state, the
// form of the second operand (or of a single transfer's offset), whether the
// flags are set, whether R15 is among its registers and a single transfer's
// addressing; for a block transfer the state, its addressing and writeback. A handler compiled for
// a form answers these from the form, so the common ALU, load and store forms run without looking
// at the decode's operand fields; the generic form (every field kFromDecode) reads each one from
// the decode, as the one table of execute_on does. form_of chooses the form of a decode once, when
// its handler is chosen.
#pragma once

#include <cstdint>

#include "armv4t/decoded_instruction.h"

namespace armv4t {

inline constexpr uint8_t kFromDecode = 0xFF;

// The second operand of data processing; for single transfers Immediate is
// an immediate offset and RegisterLsl a register offset shifted left.
enum class OperandForm : uint8_t {
    Immediate = 0,
    RegisterLsl = 1,    // a register shifted left by an immediate amount (or not at all)
    RegisterShift = 2,  // a register shifted by an immediate amount, any shift
    ByRegister = 3,     // a register shifted by a register
    PcRelative = 4,     // single transfers: an immediate offset from R15
};
inline constexpr uint32_t kOperandForms = 5;

// A block transfer's addressing in StepForm::operand: bit 0 up, bit 1
// pre-indexed.
inline constexpr uint8_t kBlockUp = 1;
inline constexpr uint8_t kBlockPreIndex = 2;

struct StepForm {
    uint8_t thumb = kFromDecode;      // 0 ARM, 1 Thumb
    uint8_t operand = kFromDecode;    // OperandForm; a block transfer's addressing
    uint8_t set_flags = kFromDecode;  // 0 or 1; a block transfer's writeback
    // 1: no register the instruction reads or writes (Rd, Rn, Rm, Rs) is
    // R15 but a PcRelative transfer's base, and a single transfer is
    // pre-indexed without writeback; a block transfer does not use the user
    // bank and moves at least one register (R15 may be in its list).
    uint8_t plain = 0;
    // The region (address >> 24) the instruction itself lies in, where the
    // handler is compiled for code in one region: its fetches then ask that
    // region's waits with no test of the address (the decode's address fixes
    // the region, so the handler is chosen with it).
    uint8_t region = kFromDecode;
};

inline constexpr StepForm kGenericForm{};

// The accessors a handler reads its decode through.
template <StepForm kForm>
struct Form {
    [[gnu::always_inline]] static bool thumb(const DecodedInstruction& insn) {
        if constexpr (kForm.thumb == kFromDecode)
            return insn.thumb != 0;
        else
            return kForm.thumb != 0;
    }
    [[gnu::always_inline]] static bool set_flags(const DecodedInstruction& insn) {
        if constexpr (kForm.set_flags == kFromDecode)
            return insn.set_flags != 0;
        else
            return kForm.set_flags != 0;
    }
    [[gnu::always_inline]] static bool immediate(const DecodedInstruction& insn) {
        if constexpr (kForm.operand == kFromDecode)
            return insn.operand.kind == OperandKind::Immediate;
        else
            return kForm.operand == static_cast<uint8_t>(OperandForm::Immediate);
    }
    [[gnu::always_inline]] static bool by_register(const DecodedInstruction& insn) {
        if constexpr (kForm.operand == kFromDecode)
            return insn.operand.kind == OperandKind::Register && insn.operand.shift.by_register;
        else
            return kForm.operand == static_cast<uint8_t>(OperandForm::ByRegister);
    }
    // The shift of a register operand shifted by an immediate amount.
    [[gnu::always_inline]] static uint8_t shift_type(const RegisterShift& shift) {
        if constexpr (kForm.operand == static_cast<uint8_t>(OperandForm::RegisterLsl))
            return Lsl;
        else
            return shift.type;
    }
    [[gnu::always_inline]] static bool register_offset(const DecodedInstruction& insn) {
        if constexpr (kForm.operand == kFromDecode)
            return insn.mem.register_offset != 0;
        else
            return kForm.operand == static_cast<uint8_t>(OperandForm::RegisterLsl) ||
                   kForm.operand == static_cast<uint8_t>(OperandForm::RegisterShift);
    }
    // Whether a single transfer's base is R15.
    [[gnu::always_inline]] static bool base_is_pc(const MemoryOperand& mem) {
        if constexpr (kForm.operand == static_cast<uint8_t>(OperandForm::PcRelative))
            return true;
        else
            return is_pc(mem.rn);
    }
    [[gnu::always_inline]] static bool is_pc(uint8_t r) {
        if constexpr (kForm.plain != 0)
            return false;
        else
            return r == 15;
    }
    // Whether a single transfer adds its offset: every Thumb transfer does.
    [[gnu::always_inline]] static bool up(const MemoryOperand& mem) {
        if constexpr (kForm.thumb == 1)
            return true;
        else
            return mem.up != 0;
    }
    [[gnu::always_inline]] static bool pre_index(const MemoryOperand& mem) {
        return kForm.plain != 0 || mem.pre_index != 0;
    }
    [[gnu::always_inline]] static bool writeback(const MemoryOperand& mem) {
        return kForm.plain == 0 && mem.writeback != 0;
    }
    // A block transfer's addressing, writeback and user bank.
    [[gnu::always_inline]] static bool block_up(const BlockTransfer& block) {
        if constexpr (kForm.operand == kFromDecode)
            return block.up != 0;
        else
            return (kForm.operand & kBlockUp) != 0;
    }
    [[gnu::always_inline]] static bool block_pre_index(const BlockTransfer& block) {
        if constexpr (kForm.operand == kFromDecode)
            return block.pre_index != 0;
        else
            return (kForm.operand & kBlockPreIndex) != 0;
    }
    [[gnu::always_inline]] static bool block_writeback(const BlockTransfer& block) {
        if constexpr (kForm.set_flags == kFromDecode)
            return block.writeback != 0;
        else
            return kForm.set_flags != 0;
    }
    [[gnu::always_inline]] static bool block_user_bank(const BlockTransfer& block) {
        if constexpr (kForm.plain != 0)
            return false;
        else
            return block.user_bank != 0;
    }
    [[gnu::always_inline]] static bool block_list_empty(const BlockTransfer& block) {
        if constexpr (kForm.plain != 0)
            return false;
        else
            return block.register_list == 0;
    }
};

namespace form_detail {

constexpr uint8_t operand_form(const RegisterShift& shift, bool by_register) {
    if (by_register) return static_cast<uint8_t>(OperandForm::ByRegister);
    return static_cast<uint8_t>(shift.type == Lsl ? OperandForm::RegisterLsl
                                                  : OperandForm::RegisterShift);
}

}  // namespace form_detail

// The form a handler of this decode may be compiled for: data processing
// and single transfers of words, bytes and halfwords get theirs where none
// of their registers is R15 (a transfer: pre-indexed without writeback, its
// base R15 only with an immediate offset), block transfers theirs without
// the user bank and an empty list, every other decode the generic form.
constexpr StepForm form_of(const DecodedInstruction& insn) {
    const uint8_t thumb = insn.thumb ? 1 : 0;
    if (insn.is_undefined) return kGenericForm;
    if (insn.op >= And && insn.op <= Mvn) {
        const ShifterOperand& operand = insn.operand;
        const bool immediate = operand.kind == OperandKind::Immediate;
        const bool by_register = !immediate && operand.shift.by_register;
        const bool reads_pc =
            insn.rd == 15 || insn.rn == 15 ||
            (!immediate && (operand.shift.rm == 15 || (by_register && operand.shift.amount == 15)));
        if (reads_pc) return kGenericForm;
        const uint8_t form = immediate ? static_cast<uint8_t>(OperandForm::Immediate)
                                       : form_detail::operand_form(operand.shift, by_register);
        return {thumb, form, static_cast<uint8_t>(insn.set_flags ? 1 : 0), 1};
    }
    if (insn.op >= Ldr && insn.op <= Ldrsh) {
        const MemoryOperand& mem = insn.mem;
        const bool reads_pc = insn.rd == 15 || (mem.rn == 15 && mem.register_offset) ||
                              (mem.register_offset && mem.offset_shift.rm == 15);
        if (reads_pc || !mem.pre_index || mem.writeback) return kGenericForm;
        const uint8_t form = mem.rn == 15 ? static_cast<uint8_t>(OperandForm::PcRelative)
                             : !mem.register_offset
                                 ? static_cast<uint8_t>(OperandForm::Immediate)
                                 : form_detail::operand_form(mem.offset_shift, false);
        return {thumb, form, kFromDecode, 1};
    }
    if (insn.op == Ldm || insn.op == Stm) {
        const BlockTransfer& block = insn.block;
        if (block.user_bank || block.register_list == 0) return kGenericForm;
        const uint8_t addressing = static_cast<uint8_t>((block.up ? kBlockUp : 0) |
                                                        (block.pre_index ? kBlockPreIndex : 0));
        return {thumb, addressing, static_cast<uint8_t>(block.writeback ? 1 : 0), 1};
    }
    return kGenericForm;
}

}  // namespace armv4t
