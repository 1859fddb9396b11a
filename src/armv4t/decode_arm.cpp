// ARM-state decoder: one 32-bit instruction word into a DecodedInstruction.
// The tests run in a fixed order; the first class that matches wins.
#include <bit>

#include "armv4t/decoded_instruction.h"
#include "armv4t/instruction_bits.h"

namespace armv4t {
namespace {

using detail::bit;
using detail::bits;

// Marks a record undefined, keeping only the fields every record carries.
void make_undefined(DecodedInstruction& d) {
    // The copy must come before the reset, because callers may already have written fields. The
    // reset also drops those, so a half-decoded operation never leaks into an undefined record.
    const DecodedInstruction head = d;
    d = DecodedInstruction{};
    d.address = head.address;
    d.raw = head.raw;
    d.cond = head.cond;
    d.op = Und;
    d.is_undefined = 1;
}

// A register with an immediate shift amount; ror #0 is the rrx encoding.
RegisterShift immediate_shift(uint32_t word) {
    RegisterShift s{};
    s.rm = static_cast<uint8_t>(bits(word, 0, 4));
    s.type = static_cast<uint8_t>(bits(word, 5, 2));
    s.amount = static_cast<uint8_t>(bits(word, 7, 5));
    // Only ror is rewritten. An lsr or asr with amount 0, which the architecture defines as a
    // shift by 32, keeps amount 0 here, so whoever evaluates the record has to apply that rule.
    // Low bits 0x062 give rm 2, type ror and amount 0, hence Rrx.
    if (s.type == Ror && s.amount == 0) s.type = Rrx;
    return s;
}

// Second operand of data processing and of an immediate msr (bits 0-11, bit 25).
ShifterOperand shifter_operand(uint32_t word) {
    ShifterOperand op{};
    if (bit(word, 25)) {
        const unsigned rotate = bits(word, 8, 4);
        op.kind = OperandKind::Immediate;
        // The four-bit field counts steps of two. Low bits 0x4FF hold value 0xFF and field 4, so
        // the rotation is 8 and the immediate 0xFF000000.
        op.imm = std::rotr(bits(word, 0, 8), static_cast<int>(2 * rotate));
        // An unrotated immediate leaves the shifter carry as it was; a rotated one supplies bit 31
        // of the result. 0x4FF therefore gives carry 1, while 0x101 gives 0x40000000 and carry 0.
        op.imm_carry = rotate == 0 ? ImmCarry::Unchanged : ImmCarry{op.imm >> 31};
        return op;
    }
    op.kind = OperandKind::Register;
    // With by_register set, amount holds a register number rather than a count. The Rrx rewrite is
    // skipped on this path, since ror by a register has no such special encoding.
    if (bit(word, 4)) {
        op.shift.rm = static_cast<uint8_t>(bits(word, 0, 4));
        op.shift.type = static_cast<uint8_t>(bits(word, 5, 2));
        op.shift.by_register = 1;
        op.shift.amount = static_cast<uint8_t>(bits(word, 8, 4));
    } else {
        op.shift = immediate_shift(word);
    }
    return op;
}

void set_indirect_pc_write(DecodedInstruction& d) {
    // The target field stays unset because the destination is known at run time only. is_return is
    // left to the caller; block loads add it.
    d.is_branch = 1;
    d.is_indirect = 1;
    d.writes_pc = 1;
}

void decode_branch(DecodedInstruction& d, uint32_t w) {
    d.op = bit(w, 24) ? Bl : B;
    d.link = d.is_call = bit(w, 24);
    d.is_branch = 1;
    // Sign-extend the 24-bit word offset and scale it to bytes in one shift.
    const uint32_t offset = static_cast<uint32_t>(static_cast<int32_t>(w << 8) >> 6);
    // R15 reads two instructions ahead, hence the 8. For 0xEAFFFFFE at 0x08000000 the shifts give
    // 0xFFFFFFF8, or -8, so the target is 0x08000000, the branch itself. Unsigned arithmetic makes
    // the sum wrap at 32 bits.
    d.target = d.address + 8u + offset;
}

void decode_block_transfer(DecodedInstruction& d, uint32_t w) {
    d.op = bit(w, 20) ? Ldm : Stm;
    d.block.rn = static_cast<uint8_t>(bits(w, 16, 4));
    d.block.pre_index = bit(w, 24);
    d.block.up = bit(w, 23);
    d.block.user_bank = bit(w, 22);
    d.block.writeback = bit(w, 21);
    d.block.load = bit(w, 20);
    d.block.register_list = static_cast<uint16_t>(bits(w, 0, 16));
    // This counts the bits in the list, so an empty list yields 0 even though R15 is still
    // transferred.
    d.block.register_count = static_cast<uint8_t>(std::popcount(d.block.register_list));
    // An empty list transfers R15 alone, so it loads the PC as well.
    if (d.block.load && (d.block.register_list == 0 || (d.block.register_list & 0x8000))) {
        // A load that includes R15 counts as a return whatever its base register is, not just with
        // R13.
        set_indirect_pc_write(d);
        d.is_return = 1;
    }
}

void decode_single_transfer(DecodedInstruction& d, uint32_t w) {
    // A register offset here can be shifted by a constant amount only, so bit 4 together with bit
    // 25 has no valid meaning.
    if (bit(w, 25) && bit(w, 4)) {
        make_undefined(d);
        return;
    }
    const bool load = bit(w, 20);
    const bool byte = bit(w, 22);
    d.op = load ? (byte ? Ldrb : Ldr) : (byte ? Strb : Str);
    d.rd = static_cast<uint8_t>(bits(w, 12, 4));
    d.mem.rn = static_cast<uint8_t>(bits(w, 16, 4));
    d.mem.pre_index = bit(w, 24);
    d.mem.up = bit(w, 23);
    d.mem.byte = byte;
    // Post-indexing implies writeback, so P = 0 forces this to 1 and the W bit matters only when P
    // = 1. The record does not keep a separate mark for W set with post-indexing; raw still has
    // it.
    d.mem.writeback = bit(w, 21) | (bit(w, 24) ^ 1u);
    d.mem.register_offset = bit(w, 25);
    if (d.mem.register_offset) {
        d.mem.offset_shift = immediate_shift(w);
    } else {
        d.mem.offset = bits(w, 0, 12);
    }
    if (load && d.rd == 15) set_indirect_pc_write(d);
}

// Multiplies and swaps (bits 4-7 = 1001). Returns false when the word belongs
// to a later class.
bool decode_multiply_or_swap(DecodedInstruction& d, uint32_t w) {
    const uint32_t top = bits(w, 23, 5);
    if (top == 0b00000 || top == 0b00001) {
        if (top == 0b00000) {
            d.op = bit(w, 21) ? Mla : Mul;
        } else {
            // This needs Umull, Umlal, Smull and Smlal to have consecutive ids in that order: bit
            // 21 selects accumulate and adds 1, bit 22 selects signed and adds 2.
            d.op = static_cast<uint16_t>(Umull + bit(w, 21) + 2 * bit(w, 22));
        }
        d.set_flags = bit(w, 20);
        // Multiplies hold Rd in bits 16-19 and Rn in bits 12-15, the reverse of data processing
        // and of the swaps below. In the long forms these are the high and low result registers.
        d.rd = static_cast<uint8_t>(bits(w, 16, 4));
        d.rn = static_cast<uint8_t>(bits(w, 12, 4));
        d.rs = static_cast<uint8_t>(bits(w, 8, 4));
        d.rm = static_cast<uint8_t>(bits(w, 0, 4));
        return true;
    }
    if (top == 0b00010 && bits(w, 20, 2) == 0) {
        d.op = bit(w, 22) ? Swpb : Swp;
        d.rn = static_cast<uint8_t>(bits(w, 16, 4));
        d.rd = static_cast<uint8_t>(bits(w, 12, 4));
        d.rm = static_cast<uint8_t>(bits(w, 0, 4));
        return true;
    }
    // Nothing has been written to d yet. The caller passes such a word on to
    // decode_halfword_transfer, where bits 5-6 are zero and make it undefined.
    return false;
}

// Halfword and signed-byte transfers (bits 7 and 4 set). These never count
// as control flow, even into R15.
void decode_halfword_transfer(DecodedInstruction& d, uint32_t w) {
    const bool load = bit(w, 20);
    const uint32_t sh = bits(w, 5, 2);
    if (load) {
        static constexpr uint16_t kLoads[4] = {Und, Ldrh, Ldrsb, Ldrsh};
        d.op = kLoads[sh];
    } else {
        d.op = sh == 1 ? Strh : Und;
    }
    if (d.op == Und) {
        make_undefined(d);
        return;
    }
    d.rd = static_cast<uint8_t>(bits(w, 12, 4));
    d.mem.rn = static_cast<uint8_t>(bits(w, 16, 4));
    d.mem.pre_index = bit(w, 24);
    d.mem.up = bit(w, 23);
    d.mem.writeback = bit(w, 21) | (bit(w, 24) ^ 1u);
    // Bit 22 set means an immediate here, the opposite sense of bit 25 in decode_single_transfer.
    // The immediate is split around bits 4-7: nibbles 1 and 4 give 0x14.
    d.mem.register_offset = bit(w, 22) ^ 1u;
    if (d.mem.register_offset) {
        d.mem.offset_shift.rm = static_cast<uint8_t>(bits(w, 0, 4));
    } else {
        d.mem.offset = (bits(w, 8, 4) << 4) | bits(w, 0, 4);
    }
}

void decode_psr_or_data_processing(DecodedInstruction& d, uint32_t w) {
    const uint32_t opcode = bits(w, 21, 4);
    const bool s = bit(w, 20);
    // Compares without the S bit would have no effect, so the architecture reuses those encodings
    // for status register transfers. 0xE10F0000 has opcode 8 and S clear, and becomes Mrs.
    if (!s && opcode >= 8 && opcode <= 11) {
        d.use_spsr = bit(w, 22);
        if (!bit(w, 21)) {
            d.op = Mrs;
            d.rd = static_cast<uint8_t>(bits(w, 12, 4));
            return;
        }
        d.op = Msr;
        d.psr_mask = static_cast<uint8_t>(bits(w, 16, 4));
        if (bit(w, 25)) {
            d.operand = shifter_operand(w);
        } else {
            d.operand.kind = OperandKind::Register;
            d.operand.shift.rm = static_cast<uint8_t>(bits(w, 0, 4));
        }
        return;
    }
    // Operation ids must follow the hardware opcode order starting at 1: opcode 4 becomes id 5,
    // which has to be Add. The compare test below also relies on Tst to Cmn being adjacent.
    d.op = static_cast<uint16_t>(opcode + 1);
    d.set_flags = s;
    d.rd = static_cast<uint8_t>(bits(w, 12, 4));
    d.rn = static_cast<uint8_t>(bits(w, 16, 4));
    d.operand = shifter_operand(w);
    const bool compare = d.op >= Tst && d.op <= Cmn;
    if (d.rd == 15 && !compare) set_indirect_pc_write(d);
}

}  // namespace

DecodedInstruction decode_arm(uint32_t w, uint32_t address) {
    DecodedInstruction d{};
    d.address = address;
    d.raw = w;
    d.cond = static_cast<uint8_t>(w >> 28);

    // This has to precede the data processing path, which would read the same bits as opcode 9
    // without S and return Msr.
    if ((w & 0x0FFFFFF0u) == 0x012FFF10u) {
        d.op = Bx;
        d.rm = static_cast<uint8_t>(bits(w, 0, 4));
        d.exchange = 1;
        d.is_branch = 1;
        d.is_indirect = 1;
        d.is_return = d.rm == 14;
        return d;
    }
    const uint32_t bits25_27 = bits(w, 25, 3);
    if (bits25_27 == 0b101) {
        decode_branch(d, w);
        return d;
    }
    // Swi shares its top bits with coprocessor space, so it must be picked out before the check
    // below declares that space undefined.
    if ((w & 0x0F000000u) == 0x0F000000u) {
        d.op = Swi;
        d.extra_imm = bits(w, 0, 24);
        return d;
    }
    if (bits25_27 == 0b100) {
        decode_block_transfer(d, w);
        return d;
    }
    const uint32_t bits26_27 = bits(w, 26, 2);
    if (bits26_27 == 0b01) {
        decode_single_transfer(d, w);
        return d;
    }
    if (bits26_27 != 0b00) {  // coprocessor space and what is left of it
        make_undefined(d);
        return d;
    }
    if (!bit(w, 25)) {
        // The multiply test goes first because its pattern 1001 also has bits 7 and 4 set. Both
        // tests need bit 25 clear; otherwise these bits are part of an immediate.
        if (bits(w, 4, 4) == 0b1001 && decode_multiply_or_swap(d, w)) return d;
        if (bit(w, 7) && bit(w, 4)) {
            decode_halfword_transfer(d, w);
            return d;
        }
    }
    decode_psr_or_data_processing(d, w);
    return d;
}

}  // namespace armv4t
