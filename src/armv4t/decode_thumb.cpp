// Thumb-state decoder: one 16-bit halfword into a DecodedInstruction, using
// the same operation ids as the ARM decoder so consumers never need to know
// which state an operation came from (apart from the `thumb` flag).
#include <bit>

#include "armv4t/decoded_instruction.h"
#include "armv4t/instruction_bits.h"

namespace armv4t {
namespace {

using detail::bit;
using detail::bits;

constexpr uint8_t reg(uint32_t hw, unsigned low) { return static_cast<uint8_t>((hw >> low) & 7u); }

// Sign-extends the low `width` bits of `value`.
constexpr uint32_t sign_extend(uint32_t value, unsigned width) {
    // The width must be 1 to 32, since 0 would shift by the full word size. For 0xFE and width 8
    // the shift is 24, giving 0xFE000000 and then 0xFFFFFFFE, which is -2.
    const unsigned shift = 32 - width;
    return static_cast<uint32_t>(static_cast<int32_t>(value << shift) >> shift);
}

void set_immediate(DecodedInstruction& d, uint32_t imm) {
    d.operand.kind = OperandKind::Immediate;
    d.operand.imm = imm;
    // Thumb immediates are not rotated, so the operand produces no carry of its own.
    d.operand.imm_carry = ImmCarry::Unchanged;
}

void set_register(DecodedInstruction& d, uint8_t rm) {
    d.operand.kind = OperandKind::Register;
    // Shift type and amount stay zero, which is a plain register, unless the caller fills them in
    // afterwards.
    d.operand.shift.rm = rm;
}

void set_memory(DecodedInstruction& d, uint16_t op, uint8_t rd, uint8_t rn) {
    d.op = op;
    d.rd = rd;
    d.mem.rn = rn;
    // Thumb single transfers add an offset before the access and leave the base alone, so
    // writeback stays clear. The caller supplies the offset, as a constant or a register.
    d.mem.pre_index = 1;
    d.mem.up = 1;
}

void set_block(DecodedInstruction& d, bool load, uint8_t rn, uint16_t list, bool pre, bool up) {
    d.op = load ? Ldm : Stm;
    d.block.rn = rn;
    d.block.load = load;
    // The Thumb block transfers decoded here all request writeback; there is no bit for it in the
    // halfword.
    d.block.writeback = 1;
    d.block.pre_index = pre;
    d.block.up = up;
    d.block.register_list = list;
    d.block.register_count = static_cast<uint8_t>(std::popcount(list));
    // An empty list transfers R15 alone, as in ARM state.
    if (load && (list == 0 || (list & 0x8000))) {
        d.is_branch = 1;
        d.is_return = 1;
        d.is_indirect = 1;
        d.writes_pc = 1;
    }
}

// Sets the flag alone. Both callers get here before writing anything else, so the record still has
// what decode_thumb put in it, and users should test is_undefined.
void make_undefined(DecodedInstruction& d) { d.is_undefined = 1; }

// Format 1 (shift by immediate) and 2 (add/subtract).
void decode_group0(DecodedInstruction& d, uint32_t h) {
    d.set_flags = 1;
    d.rd = reg(h, 0);
    // Shift type 3 is taken by add and subtract, so ror never appears as an immediate shift and no
    // Rrx case is needed. 0x1C48 has bits 11-12 set, bit 10 set and bit 9 clear: add r0, r1, #1.
    if (bits(h, 11, 2) == 0b11) {
        d.op = bit(h, 9) ? Sub : Add;
        d.rn = reg(h, 3);
        if (bit(h, 10)) {
            set_immediate(d, bits(h, 6, 3));
        } else {
            set_register(d, reg(h, 6));
        }
        return;
    }
    d.op = Mov;
    set_register(d, reg(h, 3));
    d.operand.shift.type = static_cast<uint8_t>(bits(h, 11, 2));
    d.operand.shift.amount = static_cast<uint8_t>(bits(h, 6, 5));
}

// Format 3: mov, cmp, add, sub with an 8-bit immediate.
void decode_group1(DecodedInstruction& d, uint32_t h) {
    static constexpr uint16_t kOps[4] = {Mov, Cmp, Add, Sub};
    d.op = kOps[bits(h, 11, 2)];
    d.set_flags = 1;
    // Both fields are set for all four operations, although cmp writes no register and mov reads
    // none; op decides which of them counts.
    d.rd = d.rn = reg(h, 8);
    set_immediate(d, bits(h, 0, 8));
}

// Format 4: the sixteen register-to-register ALU operations.
void decode_alu(DecodedInstruction& d, uint32_t h) {
    // Indexed by bits 6-9. The four Mov entries are the shifts by register, expressed as a move
    // with a shifted operand, and Rsb stands for neg.
    static constexpr uint16_t kOps[16] = {And, Eor, Mov, Mov, Mov, Adc, Sbc, Mov,
                                          Tst, Rsb, Cmp, Cmn, Orr, Mul, Bic, Mvn};
    const uint32_t index = bits(h, 6, 4);
    const uint8_t rd = reg(h, 0);
    const uint8_t rs = reg(h, 3);
    d.op = kOps[index];
    d.set_flags = 1;
    d.rd = d.rn = rd;
    switch (index) {
        case 2:
        case 3:
        case 4:
        case 7: {
            static constexpr uint8_t kShift[8] = {0, 0, Lsl, Lsr, Asr, 0, 0, Ror};
            // Rd is both the value shifted and the destination, and Rs supplies the amount. 0x4088
            // has index 2, Rd 0 and Rs 1, so it becomes Mov r0 from r0 shifted left by r1.
            set_register(d, rd);
            d.operand.shift.type = kShift[index];
            d.operand.shift.by_register = 1;
            d.operand.shift.amount = rs;
            break;
        }
        case 9:  // neg: rsb Rd, Rs, #0
            // Rsb subtracts rn from the operand, so the source must replace the Rd stored above
            // for the result to be 0 - Rs.
            d.rn = rs;
            set_immediate(d, 0);
            break;
        case 13:  // mul: Rd = Rs * Rd
            d.rm = rd;
            d.rs = rs;
            break;
        default:
            set_register(d, rs);
            break;
    }
}

// Format 5: add, cmp, mov on the full register file, and bx.
void decode_high_register(DecodedInstruction& d, uint32_t h) {
    // The fourth bit of each register number sits apart from the other three. 0x46F7 has bits 7
    // and 6 set with low parts 7 and 6, giving rd 15 and rs 14: mov pc, lr.
    const uint8_t rd = static_cast<uint8_t>(bit(h, 7) * 8 + reg(h, 0));
    const uint8_t rs = static_cast<uint8_t>(bit(h, 6) * 8 + reg(h, 3));
    switch (bits(h, 8, 2)) {
        case 3:
            d.op = Bx;
            d.rm = rs;
            d.exchange = 1;
            d.is_branch = 1;
            d.is_indirect = 1;
            d.is_return = rs == 14;
            return;
        case 1:
            d.op = Cmp;
            d.set_flags = 1;
            break;
        case 0:
            // Add and mov leave set_flags clear in this format, unlike their low-register forms.
            d.op = Add;
            break;
        default:
            d.op = Mov;
            break;
    }
    d.rd = d.rn = rd;
    set_register(d, rs);
    // A cmp with R15 merely reads it, so it must not be marked as a branch.
    if (d.op != Cmp && rd == 15) {
        d.is_branch = 1;
        d.is_indirect = 1;
        d.writes_pc = 1;
    }
}

// Formats 4 to 8.
void decode_group2(DecodedInstruction& d, uint32_t h) {
    if (bits(h, 10, 3) == 0b000) {
        decode_alu(d, h);
    } else if (bits(h, 10, 3) == 0b001) {
        decode_high_register(d, h);
    } else if (bits(h, 11, 2) == 0b01) {
        // The record names R15 as base without adjusting it. The architecture clears bit 1 of the
        // PC for this load, which the user of the record has to apply.
        set_memory(d, Ldr, reg(h, 8), 15);
        d.mem.offset = bits(h, 0, 8) * 4;
    } else {
        static constexpr uint16_t kWordByte[4] = {Str, Strb, Ldr, Ldrb};        // by L:B
        // Bit 11 is no load flag in this table: index 1 is Ldrsb, a load with bit 11 clear.
        static constexpr uint16_t kHalfSigned[4] = {Strh, Ldrsb, Ldrh, Ldrsh};  // by H:S
        const uint32_t index = bits(h, 10, 2);
        if (bit(h, 9)) {
            set_memory(d, kHalfSigned[index], reg(h, 0), reg(h, 3));
        } else {
            set_memory(d, kWordByte[index], reg(h, 0), reg(h, 3));
            d.mem.byte = bit(h, 10);
        }
        d.mem.register_offset = 1;
        d.mem.offset_shift.rm = reg(h, 6);
    }
}

// Format 9: word and byte transfers with a 5-bit immediate offset.
void decode_group3(DecodedInstruction& d, uint32_t h) {
    const bool load = bit(h, 11);
    const bool byte = bit(h, 12);
    set_memory(d, load ? (byte ? Ldrb : Ldr) : (byte ? Strb : Str), reg(h, 0), reg(h, 3));
    // The offset field counts transfer units, so its maximum of 31 reaches 31 bytes for a byte
    // access and 124 for a word.
    d.mem.offset = bits(h, 6, 5) * (byte ? 1u : 4u);
}

// Formats 10 (halfword, immediate offset) and 11 (SP-relative).
void decode_group4(DecodedInstruction& d, uint32_t h) {
    const bool load = bit(h, 11);
    if (bit(h, 12)) {
        set_memory(d, load ? Ldr : Str, reg(h, 8), 13);
        d.mem.offset = bits(h, 0, 8) * 4;
    } else {
        set_memory(d, load ? Ldrh : Strh, reg(h, 0), reg(h, 3));
        d.mem.offset = bits(h, 6, 5) * 2;
    }
}

// Formats 12 (load address), 13 (adjust SP) and 14 (push, pop).
void decode_group5(DecodedInstruction& d, uint32_t h) {
    if (!bit(h, 12)) {
        d.op = Add;
        d.rd = reg(h, 8);
        // The PC form, like the literal load, uses the PC with bit 1 cleared, and the record does
        // not show it. set_flags stays clear in both forms.
        d.rn = bit(h, 11) ? 13 : 15;
        set_immediate(d, bits(h, 0, 8) * 4);
    } else if ((bits(h, 9, 4) & 0b1011) == 0b1010) {
        // The mask above ignores bit 11, which tells pop from push.
        const uint16_t low = static_cast<uint16_t>(bits(h, 0, 8));
        if (bit(h, 11)) {
            // Bit 8 adds R15 to a pop but R14 to a push. 0xBD10 gives list 0x8010, so set_block
            // marks it as a return; 0xB510 gives 0x4010. Loading upwards after the access and
            // storing downwards before it keeps the stack full descending.
            set_block(d, true, 13, static_cast<uint16_t>(low | (bit(h, 8) << 15)), false, true);
        } else {
            set_block(d, false, 13, static_cast<uint16_t>(low | (bit(h, 8) << 14)), true, false);
        }
    } else if (bits(h, 8, 5) == 0b10000) {
        d.op = bit(h, 7) ? Sub : Add;
        d.rd = d.rn = 13;
        // Bit 7 carries the sign and the other seven bits count words: 0xB082 subtracts 8 from SP.
        set_immediate(d, bits(h, 0, 7) * 4);
    } else {
        make_undefined(d);
    }
}

// Formats 15 (ldmia, stmia), 16 (conditional branch) and 17 (swi).
void decode_group6(DecodedInstruction& d, uint32_t h) {
    if (!bit(h, 12)) {
        set_block(d, bit(h, 11), reg(h, 8), static_cast<uint16_t>(bits(h, 0, 8)), false, true);
        return;
    }
    const uint8_t cond = static_cast<uint8_t>(bits(h, 8, 4));
    // This must be tested before cond is stored, so that Swi keeps the condition 14 set by
    // decode_thumb.
    if (cond == 15) {
        d.op = Swi;
        d.extra_imm = bits(h, 0, 8);
        return;
    }
    d.op = B;
    d.cond = cond;  // 14 is an always-taken branch here
    // The PC reads 4 ahead in Thumb state. 0xD0FE at 0x100 has offset -2, or -4 bytes, so it
    // branches to itself.
    d.target = d.address + 4u + sign_extend(bits(h, 0, 8), 8) * 2u;
    d.is_branch = 1;
}

// Formats 18 (unconditional branch) and 19 (the two halves of bl).
void decode_group7(DecodedInstruction& d, uint32_t h) {
    const uint32_t offset = bits(h, 0, 11);
    switch (bits(h, 11, 2)) {
        case 0:
            d.op = B;
            d.target = d.address + 4u + sign_extend(offset, 11) * 2u;
            d.is_branch = 1;
            return;
        case 1:
            make_undefined(d);
            return;
        case 2:
            d.op = BlHi;
            // This is an intermediate value, not a destination: the second half adds its extra_imm
            // to it at run time, through R14. With offset 0 at 0x08000000 it is 0x08000004, and a
            // second half with extra_imm 0x20 then lands on 0x08000024.
            d.target = d.address + 4u + (sign_extend(offset, 11) << 12);
            break;
        default:
            d.op = BlLo;
            d.extra_imm = offset * 2;
            break;
    }
    // Both halves get these flags, so one bl yields two records with is_call set.
    d.link = 1;
    d.is_branch = 1;
    d.is_call = 1;
}

}  // namespace

DecodedInstruction decode_thumb(uint16_t halfword, uint32_t address) {
    DecodedInstruction d{};
    d.address = address;
    d.thumb = 1;
    d.raw = halfword;
    // Thumb instructions are unconditional apart from the format 16 branch, which overwrites this
    // default.
    d.cond = 14;
    const uint32_t h = halfword;
    switch (h >> 13) {
        case 0:
            decode_group0(d, h);
            break;
        case 1:
            decode_group1(d, h);
            break;
        case 2:
            decode_group2(d, h);
            break;
        case 3:
            decode_group3(d, h);
            break;
        case 4:
            decode_group4(d, h);
            break;
        case 5:
            decode_group5(d, h);
            break;
        case 6:
            decode_group6(d, h);
            break;
        default:
            decode_group7(d, h);
            break;
    }
    return d;
}

}  // namespace armv4t
