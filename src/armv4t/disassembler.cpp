// Text form of a decoded instruction: address, state letter, mnemonic with
// condition and S suffixes, then the operands without spaces after commas.
#include "armv4t/disassembler.h"

#include <cstdarg>
#include <cstdio>

namespace armv4t {
namespace {

// A fixed-size line builder: the longest line (an ldm of all sixteen
// registers) is well under its capacity, so nothing is ever cut in practice,
// and an overlong piece is truncated rather than overrunning.
class Line {
public:
    // Appends at the current end, and each call overwrites the terminator left by the one before.
    // Once the text is full, later pieces are dropped whole.
    void append(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        if (length_ >= sizeof(text_) - 1) return;
        va_list args;
        va_start(args, format);
        const int n = std::vsnprintf(text_ + length_, sizeof(text_) - length_, format, args);
        va_end(args);
        if (n > 0) {
            // vsnprintf returns the length the piece needed, not what it stored, so the sum can
            // pass the end. With 180 characters held and a 20-character piece, 11 fit, the sum is
            // 200 and the clamp brings it back to 191, the terminator's index.
            length_ += static_cast<size_t>(n);
            if (length_ > sizeof(text_) - 1) length_ = sizeof(text_) - 1;
        }
    }
    std::string str() const { return std::string(text_, length_); }

private:
    char text_[192] = {};
    size_t length_ = 0;
};

const char* shift_name(uint8_t type) {
    static constexpr const char* kNames[5] = {"lsl", "lsr", "asr", "ror", "rrx"};
    return type < 5 ? kNames[type] : "?";
}

// An immediate prints as the value the instruction uses, since the rotation is already applied. A
// register prints with its shift, if it has one.
void append_shifter_operand(Line& line, const ShifterOperand& op) {
    if (op.kind == OperandKind::Immediate) {
        line.append("#0x%x", op.imm);
        return;
    }
    const RegisterShift& s = op.shift;
    line.append("r%u", static_cast<unsigned>(s.rm));
    // Only lsl #0 leaves the register unchanged, so it alone is dropped. An lsr or asr with amount
    // 0 still prints, as "#0".
    if (s.type == Lsl && !s.by_register && s.amount == 0) return;
    line.append(",%s", shift_name(s.type));
    // An rrx moves by one bit through the carry, so there is no amount to show.
    if (s.type == Rrx) return;
    // The same field is a register number or a count: for lsr with amount 3 this gives ",lsr r3"
    // when by_register is set and ",lsr #3" when not.
    if (s.by_register) {
        line.append(" r%u", static_cast<unsigned>(s.amount));
    } else {
        line.append(" #%u", static_cast<unsigned>(s.amount));
    }
}

// The text starts with its own comma, so the caller can place it inside or after the bracket. An
// immediate of 0 prints nothing, whatever its direction; 4 with `up` clear prints ",#-0x4".
void append_transfer_offset(Line& line, const MemoryOperand& mem) {
    if (mem.register_offset) {
        line.append(",%sr%u", mem.up ? "+" : "-", static_cast<unsigned>(mem.offset_shift.rm));
    } else if (mem.offset != 0) {
        line.append(",#%s0x%x", mem.up ? "" : "-", mem.offset);
    }
}

void append_single_transfer(Line& line, const DecodedInstruction& insn) {
    const MemoryOperand& mem = insn.mem;
    line.append("r%u,[r%u", static_cast<unsigned>(insn.rd), static_cast<unsigned>(mem.rn));
    // The bracket closes after the offset when the address includes it, as in "r0,[r1,#0x4]!", and
    // before it when the offset is applied afterwards, as in "r0,[r1],#0x4". The second form needs
    // no "!", since post-indexing itself updates the base.
    if (mem.pre_index) {
        append_transfer_offset(line, mem);
        line.append("]%s", mem.writeback ? "!" : "");
    } else {
        line.append("]");
        append_transfer_offset(line, mem);
    }
}

void append_block_transfer(Line& line, const BlockTransfer& block) {
    line.append("r%u%s%s,{", static_cast<unsigned>(block.rn), block.writeback ? "!" : "",
                block.user_bank ? "^" : "");
    // Empty until the first register is printed, so a list such as 0x0030 gives "{r4,r5}" without
    // a stray comma, and an empty list gives "{}".
    const char* separator = "";
    for (unsigned r = 0; r < 16; ++r) {
        if (block.register_list & (1u << r)) {
            line.append("%sr%u", separator, r);
            separator = ",";
        }
    }
    line.append("}");
}

const char* psr_name(const DecodedInstruction& insn) { return insn.use_spsr ? "spsr" : "cpsr"; }

}  // namespace

const char* condition_name(uint8_t cond) {
    static constexpr const char* kNames[16] = {"eq", "ne", "cs", "cc", "mi", "pl", "vs", "vc",
                                               "hi", "ls", "ge", "lt", "gt", "le", "",   "nv"};
    return cond < 16 ? kNames[cond] : "??";
}

// Writes the common prefix first, then picks the operand layout by operation id. The condition
// comes before the s: an `and` with condition 0 that sets flags starts as "andeqs".
std::string disassemble(const DecodedInstruction& insn) {
    Line line;
    line.append("%08x %s %s%s%s ", insn.address, insn.thumb ? "T" : "A", op_mnemonic(insn.op),
                condition_name(insn.cond), insn.set_flags ? "s" : "");
    // Leaves before the switch, so an undefined instruction shows its raw word and none of its
    // operand fields is read, whatever its id.
    if (insn.is_undefined) {
        line.append("raw=0x%08x", insn.raw);
        return line.str();
    }
    switch (insn.op) {
        case And:
        case Eor:
        case Sub:
        case Rsb:
        case Add:
        case Adc:
        case Sbc:
        case Rsc:
        case Orr:
        case Bic:
            line.append("r%u,r%u,", static_cast<unsigned>(insn.rd), static_cast<unsigned>(insn.rn));
            append_shifter_operand(line, insn.operand);
            break;
        // These four only set flags, so there is no destination to show.
        case Tst:
        case Teq:
        case Cmp:
        case Cmn:
            line.append("r%u,", static_cast<unsigned>(insn.rn));
            append_shifter_operand(line, insn.operand);
            break;
        case Mov:
        case Mvn:
            line.append("r%u,", static_cast<unsigned>(insn.rd));
            append_shifter_operand(line, insn.operand);
            break;
        case B:
        case Bl:
        case BlHi:
        case BlLo:
            // For BlHi the target is the partial address that execution puts in R14 for the second
            // half to add to, not a place that is jumped to.
            line.append("0x%08x", insn.target);
            break;
        case Bx:
        case Blx:
            line.append("r%u", static_cast<unsigned>(insn.rm));
            break;
        case Ldr:
        case Str:
        case Ldrb:
        case Strb:
        case Ldrh:
        case Strh:
        case Ldrsb:
        case Ldrsh:
            append_single_transfer(line, insn);
            break;
        case Ldm:
        case Stm:
            append_block_transfer(line, insn.block);
            break;
        case Mul:
            line.append("r%u,r%u,r%u", static_cast<unsigned>(insn.rd),
                        static_cast<unsigned>(insn.rm), static_cast<unsigned>(insn.rs));
            break;
        case Mla:
            // The register added to the product, rn, comes last: rd = rm * rs + rn.
            line.append("r%u,r%u,r%u,r%u", static_cast<unsigned>(insn.rd),
                        static_cast<unsigned>(insn.rm), static_cast<unsigned>(insn.rs),
                        static_cast<unsigned>(insn.rn));
            break;
        case Swi:
            line.append("#0x%x", insn.extra_imm);
            break;
        case Mrs:
            line.append("r%u,%s", static_cast<unsigned>(insn.rd), psr_name(insn));
            break;
        case Msr: {
            static constexpr char kFields[4] = {'c', 'x', 's', 'f'};
            // Four letters at most plus a zero that is never overwritten, so the array is a
            // terminated string for every mask.
            char fields[5] = {};
            unsigned n = 0;
            for (unsigned i = 0; i < 4; ++i) {
                // Bit i of the mask stands for byte i of the status word, lowest first: a mask of
                // 9 gives "cf".
                if (insn.psr_mask & (1u << i)) fields[n++] = kFields[i];
            }
            line.append("%s_%s,", psr_name(insn), fields);
            if (insn.operand.kind == OperandKind::Register) {
                line.append("r%u", static_cast<unsigned>(insn.operand.shift.rm));
            } else {
                line.append("#0x%x", insn.operand.imm);
            }
            break;
        }
        default:  // UND, swaps, long multiplies and unknown ids show their raw word
            line.append("raw=0x%08x", insn.raw);
            break;
    }
    return line.str();
}

}  // namespace armv4t
