// Register preservation summary: a symbolic walk of every path of one
// function. Registers start as symbols of their entry values (r13 as the
// entry stack pointer, 0x10000), stack slots are tracked relative to it, and
// each recognised return notes which registers still hold their symbols.
#include <bit>
#include <map>
#include <set>
#include <vector>

#include "runtime/recompiler/finder/code_finder.h"

using armv4t::DecodedInstruction;
using armv4t::Op;
using armv4t::OperandKind;

namespace {

// Stands for a value with no symbol. It can equal no register number and lies outside the stack
// range, so every test on it fails as wanted.
constexpr uint32_t kUnknown = 0xFFFFFFFFu;
constexpr uint32_t kEntrySp = 0x10000;
constexpr uint32_t kInstructionBudget = 2048;
constexpr uint32_t kWindowBytes = 4096;
constexpr size_t kMaxSlots = 128;

// Accepts 0x1000 bytes either side of the entry stack pointer. The register symbols 0 to 15 lie
// far below that range, so one integer can hold either kind of value.
bool stack_derived(uint32_t v) { return v >= 0xF000 && v <= 0x11000; }

// One path in progress. The keys of slots are byte offsets from the entry stack pointer: negative
// ones lie in this function's frame, zero and up in the caller's stack.
struct SummaryState {
    uint32_t pc = 0;
    bool thumb = false;
    uint32_t regs[16] = {};
    std::map<int32_t, uint32_t> slots;
};

size_t access_size(uint16_t op) {
    switch (op) {
        case Op::Ldr:
        case Op::Str:
            return 4;
        case Op::Ldrh:
        case Op::Strh:
        case Op::Ldrsh:
            return 2;
        default:
            return 1;
    }
}

bool is_load(uint16_t op) {
    return op == Op::Ldr || op == Op::Ldrb || op == Op::Ldrh || op == Op::Ldrsb || op == Op::Ldrsh;
}
bool is_store(uint16_t op) { return op == Op::Str || op == Op::Strb || op == Op::Strh; }

// Runs the paths depth first from stack_. Each path owns its SummaryState, while preserved_,
// writes_caller_stack_ and return_seen_ gather results over all of them, and a failure on one path
// voids the whole summary.
class SummaryWalk {
public:
    SummaryWalk(CodeFinder& finder, uint32_t address, uint32_t depth)
        : finder_(finder), address_(address), depth_(depth) {}

    // Packs the result as bit 0 for success, bits 16 to 31 for the preserved registers and bit 32
    // for writes into the caller's stack. A mask of 0x6FF0 (r4 to r11, r13, r14) without such
    // writes gives 0x6FF00001. A walk that never meets a return yields 0, the same as a failed
    // one.
    uint64_t run(bool thumb) {
        SummaryState first;
        first.pc = address_;
        first.thumb = thumb;
        for (uint32_t i = 0; i < 16; ++i) first.regs[i] = i;
        first.regs[13] = kEntrySp;
        stack_.push_back(std::move(first));
        uint32_t budget = kInstructionBudget;
        while (valid_ && !stack_.empty()) {
            SummaryState state = std::move(stack_.back());
            stack_.pop_back();
            while (valid_) {
                // The budget is shared by all paths, so a function with many branches fails rather
                // than taking unbounded time.
                if (budget == 0) {
                    valid_ = false;
                    break;
                }
                --budget;
                if (!step(state)) break;
            }
        }
        if (!valid_ || !return_seen_) return 0;
        return 1u | uint64_t{preserved_} << 16 | uint64_t{writes_caller_stack_} << 32;
    }

private:
    // One instruction; false when the path ends (or the summary failed).
    bool step(SummaryState& s) {
        const uint32_t size = s.thumb ? 2 : 4;
        // Code must stay within the window that starts at the entry address; a branch to before
        // the entry fails too. The 64-bit sums keep the test right near the top of the address
        // space.
        if (s.pc < address_ || uint64_t{s.pc} + size > uint64_t{address_} + kWindowBytes ||
            !finder_.readable(s.pc, size) || finder_.in_data_range(s.pc) ||
            s.slots.size() > kMaxSlots) {
            return fail();
        }
        // The key is the pc, the instruction size, which tells Thumb from ARM, and the slot
        // contents. Meeting the same key again ends the path without failing, which is how loops
        // terminate.
        std::vector<uint64_t> signature{s.pc, size};
        for (const auto& [offset, value] : s.slots) {
            signature.push_back(static_cast<uint32_t>(offset));
            signature.push_back(value);
        }
        if (!visited_.insert(std::move(signature)).second) return false;

        const DecodedInstruction d = s.thumb ? armv4t::decode_thumb(finder_.read_u16(s.pc), s.pc)
                                             : armv4t::decode_arm(finder_.read_u32(s.pc), s.pc);
        if (d.is_undefined || d.op == Op::Swi) return fail();

        if (d.op == Op::B) {
            // The taken side is queued as a path of its own. An unconditional branch (condition
            // 14) has no other side, so the current path stops there.
            SummaryState copy = s;
            copy.pc = d.target;
            stack_.push_back(std::move(copy));
            if (d.cond == 14) return false;
            s.pc += size;
            return true;
        }
        // A conditional ARM instruction may or may not execute: the queued copy steps over it with
        // its state untouched, and this path goes on as if it ran.
        if (!s.thumb && d.cond != 14) {
            SummaryState skipped = s;
            skipped.pc += size;
            stack_.push_back(std::move(skipped));
        }
        if (d.op == Op::Bl || d.op == Op::BlHi) return call(s, d);
        if (d.op == Op::BlLo) return fail();
        return apply(s, d);
    }

    bool call(SummaryState& s, const DecodedInstruction& d) {
        uint32_t target = d.target;
        if (d.op == Op::BlHi) {
            if (!finder_.readable(s.pc + 2, 2)) return fail();
            const DecodedInstruction low =
                armv4t::decode_thumb(finder_.read_u16(s.pc + 2), s.pc + 2);
            if (low.op != Op::BlLo) return fail();
            // A Thumb BL is two halfwords: the first supplies the upper part of the target and the
            // second adds its low offset. Bit 0 is cleared at both steps to leave a plain address.
            target = ((d.target & ~1u) + low.extra_imm) & ~1u;
        }
        // Callees are summarised recursively. A function that reaches itself again gets 0 back
        // while its own walk is in progress, so recursion makes the summary fail.
        const uint64_t callee = finder_.register_summary(target, s.thumb, depth_ + 1);
        if ((callee & 0xFF) == 0) return fail();
        const uint32_t mask = static_cast<uint32_t>(callee >> 16) & 0xFFFFu;
        for (uint32_t r = 0; r <= 13; ++r) {
            if (!((mask >> r) & 1u)) s.regs[r] = kUnknown;
        }
        // The call itself overwrites r14 with the return address, whatever the callee preserves.
        s.regs[14] = kUnknown;
        // The callee's summary does not say how far up it wrote, so every slot at or above the
        // current stack pointer is lost. After a push of four words, from is -16: the slot at -16
        // becomes unknown while one at -20 survives. With an unknown stack pointer all slots go.
        if ((callee >> 32) & 0xFF) {
            writes_caller_stack_ = 1;
            const bool sp_known = stack_derived(s.regs[13]);
            const int32_t from = static_cast<int32_t>(s.regs[13] - kEntrySp);
            for (auto& [offset, value] : s.slots) {
                if (!sp_known || offset >= from) value = kUnknown;
            }
        }
        s.pc += 4;
        return true;
    }

    // A write of r15 with `value`: a return, or the end of the summary.
    bool write_pc(SummaryState& s, uint32_t value) {
        // A return needs both the entry value of r14 and a stack pointer back at its entry value.
        // Any other write of r15, such as a computed jump, fails the summary.
        if (value == 14 && s.regs[13] == kEntrySp) {
            uint32_t mask = 0;
            for (uint32_t i = 0; i <= 14; ++i) {
                if (i == 13 ? s.regs[13] == kEntrySp : s.regs[i] == i) mask |= 1u << i;
            }
            // A register counts as preserved only if it holds its symbol at every return, hence
            // the intersection. A function that pops its return address into r1 and does BX r1
            // returns properly, but bit 1 is cleared because r1 then holds symbol 14.
            preserved_ &= static_cast<uint16_t>(mask);
            return_seen_ = true;
            return false;
        }
        return fail();
    }

    bool apply(SummaryState& s, const DecodedInstruction& d) {
        const uint32_t size = s.thumb ? 2 : 4;
        const uint16_t op = d.op;
        const bool dp = op >= Op::And && op <= Op::Mvn;
        // Comparisons change only flags, which are not modelled.
        if (dp && (op == Op::Tst || op == Op::Teq || op == Op::Cmp || op == Op::Cmn)) {
            s.pc += size;
            return true;
        }
        if (op == Op::Mov || op == Op::Add || op == Op::Sub) {
            uint32_t value = kUnknown;
            const bool plain = d.operand.kind == OperandKind::Register &&
                               !d.operand.shift.by_register && d.operand.shift.amount == 0 &&
                               d.operand.shift.type == armv4t::Lsl;
            if (op == Op::Mov && plain && d.operand.shift.rm < 15) {
                // Copying the symbol follows both saved registers and frame pointers taken from
                // r13.
                value = s.regs[d.operand.shift.rm];
            } else if (op != Op::Mov && d.operand.kind == OperandKind::Immediate && d.rn < 15 &&
                       stack_derived(s.regs[d.rn])) {
                // Only stack addresses may be computed with. Adding 1 to symbol 4 would give 5 and
                // pass for the entry value of r5. Subtracting 8 from the entry stack pointer gives
                // 0xFFF8, still in range.
                const uint32_t v =
                    op == Op::Add ? s.regs[d.rn] + d.operand.imm : s.regs[d.rn] - d.operand.imm;
                if (stack_derived(v)) value = v;
            }
            if (d.rd == 15) return write_pc(s, value);
            s.regs[d.rd] = value;
            s.pc += size;
            return true;
        }
        if (dp || (op >= Op::Mul && op <= Op::Smlal) || op == Op::Mrs || op == Op::Swp ||
            op == Op::Swpb) {
            if (d.writes_pc || d.is_call) return fail();
            s.regs[d.rd & 15] = kUnknown;
            // Long multiplies have two destinations, held here in rd and rn.
            if (op >= Op::Umull && op <= Op::Smlal) s.regs[d.rn & 15] = kUnknown;
            s.pc += size;
            return true;
        }
        if (op == Op::Bx) {
            if (s.thumb && d.rm == 15) {
                // BX pc in Thumb state carries on in ARM state at the aligned pc: from 0x100 the
                // walk continues at 0x104.
                s.thumb = false;
                s.pc = (s.pc + 4) & ~3u;
                return true;
            }
            return write_pc(s, s.regs[d.rm]);
        }
        if (is_load(op) || is_store(op)) return transfer(s, d);
        if (op == Op::Ldm || op == Op::Stm) return block(s, d);
        if (op == Op::Msr) {
            s.pc += size;
            return true;
        }
        return fail();
    }

    bool transfer(SummaryState& s, const DecodedInstruction& d) {
        const uint32_t size = s.thumb ? 2 : 4;
        const uint8_t rn = d.mem.rn;
        const bool load = is_load(d.op);
        if (rn < 15 && stack_derived(s.regs[rn])) {
            // Only a fixed offset without writeback names a definite slot here; any other form on
            // a stack address fails.
            if (!d.mem.pre_index || d.mem.register_offset || d.mem.writeback) return fail();
            const int32_t imm = static_cast<int32_t>(d.mem.offset);
            const int32_t o = static_cast<int32_t>(s.regs[rn] - kEntrySp) + (d.mem.up ? imm : -imm);
            const int32_t bytes = static_cast<int32_t>(access_size(d.op));
            if (load) {
                uint32_t value = kUnknown;
                // A saved symbol comes back only through an aligned word load; a narrower load
                // gives an unknown value.
                if (d.op == Op::Ldr && o % 4 == 0) {
                    const auto it = s.slots.find(o);
                    if (it != s.slots.end()) value = it->second;
                }
                if (d.rd == 15) return write_pc(s, value);
                s.regs[d.rd] = value;
            } else {
                // Each slot spans four bytes. A byte store at -3 spoils the slot at -4 but not the
                // one at -8. This must precede the recording of an aligned word, which would
                // otherwise be wiped at once.
                for (auto& [offset, value] : s.slots) {
                    if (offset < o + bytes && o < offset + 4) value = kUnknown;
                }
                if (d.op == Op::Str && o % 4 == 0) s.slots[o] = d.rd < 15 ? s.regs[d.rd] : kUnknown;
                if (o >= 0) writes_caller_stack_ = 1;
            }
            s.pc += size;
            return true;
        }
        if (load) {
            if (d.rd == 15) return fail();
            s.regs[d.rd] = kUnknown;
        }
        if (d.mem.writeback && rn < 15) s.regs[rn] = kUnknown;
        s.pc += size;
        return true;
    }

    bool block(SummaryState& s, const DecodedInstruction& d) {
        const uint32_t size = s.thumb ? 2 : 4;
        const uint8_t rn = d.block.rn;
        const uint16_t list = d.block.register_list;
        const bool load = d.op == Op::Ldm;
        if (rn == 15 || list == 0) return fail();
        const int32_t n = std::popcount(list);
        if (stack_derived(s.regs[rn])) {
            // With writeback and the base also in the list, the base has no single clear final
            // value.
            if (d.block.writeback && ((list >> rn) & 1u)) return fail();
            const int32_t base = static_cast<int32_t>(s.regs[rn] - kEntrySp);
            int32_t first = 0;
            if (d.block.up) {
                first = d.block.pre_index ? base + 4 : base;
            } else {
                // Finds the lowest address used, since registers are laid out upwards in either
                // direction. Pushing r4 and r14 at entry gives base 0 and first -8, so r4 goes to
                // -8 and r14 to -4.
                first = d.block.pre_index ? base - 4 * n : base - 4 * n + 4;
            }
            uint32_t pc_value = kUnknown;
            int32_t at = first;
            for (uint32_t r = 0; r < 16; ++r) {
                if (!((list >> r) & 1u)) continue;
                if (load) {
                    const auto it = s.slots.find(at);
                    const uint32_t value = it == s.slots.end() ? kUnknown : it->second;
                    if (r == 15) {
                        pc_value = value;
                    } else {
                        s.regs[r] = value;
                    }
                } else {
                    s.slots[at] = r < 15 ? s.regs[r] : kUnknown;
                    if (at >= 0) writes_caller_stack_ = 1;
                }
                at += 4;
            }
            // Writeback must come before write_pc, which accepts a return only once r13 is back at
            // its entry value. A pop of r4 and r15 would otherwise be rejected.
            if (d.block.writeback) {
                s.regs[rn] = d.block.up ? s.regs[rn] + 4 * n : s.regs[rn] - 4 * n;
            }
            if (load && ((list >> 15) & 1u)) return write_pc(s, pc_value);
            s.pc += size;
            return true;
        }
        if (load) {
            if ((list >> 15) & 1u) return fail();
            for (uint32_t r = 0; r < 15; ++r) {
                if ((list >> r) & 1u) s.regs[r] = kUnknown;
            }
        }
        if (d.block.writeback) s.regs[rn] = kUnknown;
        s.pc += size;
        return true;
    }

    // Returns false so that callers can end the path and void the summary in one statement.
    bool fail() {
        valid_ = false;
        return false;
    }

    CodeFinder& finder_;
    const uint32_t address_;
    const uint32_t depth_;
    std::vector<SummaryState> stack_;
    std::set<std::vector<uint64_t>> visited_;
    bool valid_ = true;
    bool return_seen_ = false;
    // Starts full and only loses bits, one intersection per return.
    uint16_t preserved_ = 0xFFFF;
    uint8_t writes_caller_stack_ = 0;
};

}  // namespace

uint64_t CodeFinder::register_summary(uint32_t address, bool thumb, uint32_t depth) {
    const uint64_t key = function_key(address, thumb);
    const auto cached = summary_cache_.find(key);
    if (cached != summary_cache_.end()) return cached->second;
    const uint32_t width = thumb ? 2 : 4;
    const CodeImage& main = images_.front();
    // These refusals are not cached: the depth and the functions in progress depend on the route
    // of calls that led here, so a later request may still succeed.
    if (depth > 11 || address % width != 0 || address < main.base ||
        uint64_t{address} - main.base >= main.size || !readable(address, 2) ||
        in_data_range(address) || summary_in_progress_.count(key)) {
        return 0;
    }
    // Must be marked before the walk, because the walk calls back into this method for each
    // callee.
    summary_in_progress_.insert(key);
    SummaryWalk walk(*this, address, depth);
    const uint64_t summary = walk.run(thumb);
    summary_in_progress_.erase(key);
    // Failed walks are stored as 0 too, so they are not repeated.
    summary_cache_[key] = summary;
    return summary;
}
