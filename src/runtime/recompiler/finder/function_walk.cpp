// Function analysis: walks one entry's code in address order, block by block,
// records its extent, and hands every other entry it can see (branch and
// call targets, return points, computed targets, literal code pointers) to
// the discovery lists. The register value model lives here too.
#include "runtime/recompiler/finder/function_walk.h"

#include <bit>
#include <cstdio>

using armv4t::DecodedInstruction;
using armv4t::Op;
using armv4t::OperandKind;

namespace {

// In ARM encoding condition 14 means "always". Tests against it decide whether a register write is
// certain and whether code after a jump can still be reached.
constexpr uint8_t kAlways = 14;

// Accepts only LSL by a constant zero, where the operand equals rm itself. For a shifted register
// the callers leave the result unknown instead of modelling the shifter.
bool plain_register_operand(const DecodedInstruction& d) {
    return d.operand.kind == OperandKind::Register && !d.operand.shift.by_register &&
           d.operand.shift.amount == 0 && d.operand.shift.type == armv4t::Lsl;
}

// This is a range test, so it holds only while the enumerators from And to Mvn stay together with
// no other kind of operation between them.
bool is_data_processing(uint16_t op) { return op >= Op::And && op <= Op::Mvn; }

// Result of one data-processing operation used for computed targets.
bool combine(uint16_t op, uint32_t a, uint32_t b, uint32_t& out) {
    switch (op) {
        case Op::And:
            out = a & b;
            return true;
        case Op::Eor:
            out = a ^ b;
            return true;
        case Op::Sub:
            out = a - b;
            return true;
        case Op::Rsb:
            out = b - a;
            return true;
        case Op::Add:
            out = a + b;
            return true;
        case Op::Orr:
            out = a | b;
            return true;
        case Op::Bic:
            out = a & ~b;
            return true;
        case Op::Mov:
            out = b;
            return true;
        case Op::Mvn:
            out = ~b;
            return true;
        default:
            // Operations not listed, such as those that depend on the carry flag, give no result,
            // and the caller then drops the target. `out` is left untouched.
            return false;
    }
}

}  // namespace

// Walks one entry at most once per address and instruction set, and publishes the result only if
// no conflict came up. A load address of 0 means "find it with resolve"; a nonzero one is for code
// that runs at `address` but whose bytes lie elsewhere in the image. An entry whose bytes cannot
// be located is skipped without a record.
void CodeFinder::analyse_function(uint32_t address, bool thumb, const std::string& name,
                                  uint32_t load_address, uint8_t suppress_conflicts) {
    uint32_t load = load_address;
    if (load == 0) {
        const Resolved r = resolve(address);
        if (!r.ok) return;
        load = r.image_address;
    } else if (locate(load, 1) == nullptr) {
        return;
    }
    const uint64_t key = function_key(address, thumb);
    if (analysed_.count(key)) return;
    conflict_seen_ = 0;
    conflicts_suppressed_ = suppress_conflicts;

    FoundFunction fn;
    fn.address = address;
    fn.load_address = load;
    fn.thumb = thumb ? 1 : 0;
    if (name.empty()) {
        char text[32];
        std::snprintf(text, sizeof text, "%s_%08X", thumb ? "tfunc" : "afunc", address);
        fn.name = text;
    } else {
        fn.name = name;
    }
    fn.end = address;
    // Stores the index that fn will get from the push_back below. This stays right only while
    // nothing is added to functions_ during the walk.
    analysed_[key] = functions_.size();

    FunctionWalk walk(*this, fn, suppress_conflicts);
    walk.walk();

    // A conflict discards the whole walk: the key is removed so that the entry can be analysed
    // again, and the three discovery lists are emptied. fn and its stub sites are dropped because
    // they are merged only further down.
    if (conflict_seen_) {
        analysed_.erase(key);
        mode_switch_targets_.clear();
        code_pointer_candidates_.clear();
        callback_functions_.clear();
        conflict_seen_ = 0;
        conflicts_suppressed_ = 0;
        return;
    }
    conflicts_suppressed_ = 0;
    pending_callback_sites_.insert(walk.stub_sites().begin(), walk.stub_sites().end());
    // The walk holds a reference to fn, so fn may be moved only now, after the walk has ended and
    // its stub sites have been copied.
    functions_.push_back(std::move(fn));
}

FunctionWalk::FunctionWalk(CodeFinder& finder, FoundFunction& fn, uint8_t suppress)
    : finder_(finder),
      fn_(fn),
      thumb_(fn.thumb != 0),
      step_(fn.thumb ? 2 : 4),
      suppress_(suppress) {}

// Maps a run-time address to its place in the image. With address 0x03000000 and load address
// 0x08001000, x = 0x03000010 is looked up at 0x08001010. The sum is done in 64 bits so that a
// result outside the 32-bit range is refused instead of wrapping round.
bool FunctionWalk::fn_readable(uint32_t x, uint32_t width) const {
    const int64_t at = int64_t{x} - fn_.address + fn_.load_address;
    if (at < 0 || at > 0xFFFFFFFFll) return false;
    return finder_.locate(static_cast<uint32_t>(at), width) != nullptr;
}

// Assembles the bytes in little-endian order, whatever the host. An unreadable address gives 0,
// which looks like real data, so callers test fn_readable first.
uint32_t FunctionWalk::fn_read(uint32_t x, uint32_t width) const {
    const int64_t at = int64_t{x} - fn_.address + fn_.load_address;
    const uint32_t a = (at < 0 || at > 0xFFFFFFFFll) ? 0 : static_cast<uint32_t>(at);
    const uint8_t* p = finder_.locate(a, width);
    if (p == nullptr) return 0;
    uint32_t v = 0;
    for (uint32_t i = 0; i < width; ++i) v |= uint32_t{p[i]} << (8 * i);
    return v;
}

bool FunctionWalk::fetch(uint32_t at, Insn& out) const {
    // An instruction whose end is not a 32-bit address cannot be part of a
    // range; treat it as the end of the image.
    if (uint64_t{at} + step_ > 0xFFFFFFFFu) return false;
    if (!fn_readable(at, step_)) return false;
    out = thumb_ ? armv4t::decode_thumb(static_cast<uint16_t>(fn_read(at, 2)), at)
                 : armv4t::decode_arm(fn_read(at, 4), at);
    return true;
}

// Steps through the entry block, then through each pending block that next_block opens. A block
// ends at an instruction that cannot continue, at undefined or unreadable code, or after 4096
// instructions; only running into known data ends the whole walk.
void FunctionWalk::walk() {
    pc_ = fn_.address;
    run_start_ = pc_;
    block_start_ = pc_;
    auto bound = finder_.entry_bounds_.find(fn_.address);
    // A bound known on entry applies to the entry block alone, because open_block resets all
    // facts. Its generation 1 matches the initial generation_, so it counts as set before any
    // call.
    if (bound != finder_.entry_bounds_.end() && bound->second.reg < 15) {
        RegisterFacts& f = facts_[bound->second.reg];
        f.bound_set = 1;
        f.bound = bound->second.bound;
        f.bound_generation = 1;
    }
    for (;;) {
        bool end_block = false;
        Insn d;
        if (budget_ > 4095) {
            end_block = true;
        } else {
            ++budget_;
            ++finder_.instructions_walked_;
            if (!fetch(pc_, d)) {
                end_block = true;
            } else if (finder_.in_data_range(pc_)) {
                // The walk ran into known data: note it and stop the whole walk.
                finder_.note_conflict(pc_, fn_.address, fn_.name, "branch");
                break;
            } else if (d.is_undefined) {
                end_block = true;
            } else {
                end_block = step(d);
            }
        }
        if (end_block && !next_block()) break;
    }
    // Records the last block when the walk stopped at data. If next_block ended the loop instead,
    // it has already pushed this block, and the comparison of start addresses prevents a second
    // copy.
    if (block_open_ && block_start_ < pc_ &&
        (fn_.extra_ranges.empty() || fn_.extra_ranges.back().start != block_start_)) {
        fn_.extra_ranges.push_back(CodeRange{block_start_, pc_});
    }
}

// Both kinds of range are half-open, so the address just after a block is not covered and may
// still be opened.
bool FunctionWalk::covered(uint32_t at) const {
    if (fn_.address <= at && at < fn_.end) return true;
    for (const CodeRange& r : fn_.extra_ranges) {
        if (r.start <= at && at < r.end) return true;
    }
    return false;
}

bool FunctionWalk::next_block() {
    // The finished block is recorded before the pending list is searched, so that targets inside
    // it count as covered. The entry block is not pushed here, since fn_.end already describes it.
    if (block_open_ && block_start_ < pc_) fn_.extra_ranges.push_back(CodeRange{block_start_, pc_});
    while (pending_index_ < pending_.size()) {
        const uint32_t at = pending_[pending_index_++];
        // Only the start is tested. A block opened in a gap runs to its own end, so extra ranges
        // may overlap.
        if (!covered(at)) {
            open_block(at);
            return true;
        }
    }
    return false;
}

// A pending block is reached from a table dispatch, not from the code walked just before it, so no
// register value, fact, compare or half-seen table pattern may carry over. The instruction budget
// also starts afresh for each block.
void FunctionWalk::open_block(uint32_t at) {
    block_open_ = true;
    block_start_ = pc_ = run_start_ = at;
    stub_flag_ = false;
    budget_ = 0;
    model_.clear();
    for (RegisterFacts& f : facts_) f = RegisterFacts{};
    model_dirty_ = facts_dirty_ = false;
    table_load_ = PendingTableLoad{};
    relative_ = PendingRelativeTable{};
    compare_valid_ = 0;
}

// Handles one instruction in a fixed order: targets and patterns first, while the model still
// shows the state before it, then the memory slots, values and facts. Moving the updates earlier
// would, for example, let `LDR r0, [r0]` hide the address it read from.
bool FunctionWalk::step(const Insn& d) {
    const uint32_t at = d.address;

    // Direct branches and calls (not the halves of a Thumb BL pair).
    if ((d.op == Op::B || d.op == Op::Bl) && d.target != 0) {
        if (finder_.in_data_range(d.target)) {
            finder_.note_conflict(d.target, fn_.address, fn_.name, "branch");
        } else {
            // The target is only recorded, not followed. After a conditional branch the walk
            // simply continues with the next instruction.
            fn_.call_targets.push_back(d.target);
        }
    }

    // A Thumb BL pair: the callee and the return point.
    Insn low{};
    bool pair = false;
    if (d.op == Op::BlHi && fn_readable(at + 2, 2)) {
        low = armv4t::decode_thumb(static_cast<uint16_t>(fn_read(at + 2, 2)), at + 2);
        pair = low.op == Op::BlLo;
    }
    if (pair) {
        // The first half carries the PC-relative upper part of the distance and the second adds
        // the lower part, so neither half alone gives the callee.
        const uint32_t target = (d.target & ~1u) + low.extra_imm;
        if (!finder_.window_empty()) {
            // Bit r of the mask says that values[r] is known. With r0 and r2 known the mask is 5,
            // and the zeros left in values[1] and values[3] mean nothing.
            uint8_t mask = 0;
            uint32_t values[4] = {};
            for (unsigned r = 0; r < 4; ++r) {
                if (model_.regs[r].known) {
                    mask = static_cast<uint8_t>(mask | (1u << r));
                    values[r] = model_.regs[r].value;
                }
            }
            finder_.discover_callbacks(target & ~1u, mask, values, 0, false, 0);
            for (unsigned r = 0; r < 4; ++r) {
                // A register known only to hold a byte is tried with all 256 values, one register
                // at a time: 0 to 255 if unsigned, -128 to 127 if signed. Other unknown registers
                // stay out of the mask.
                if (model_.regs[r].known || !facts_[r].byte_set) continue;
                for (int v = 0; v < 256; ++v) {
                    uint32_t with[4] = {values[0], values[1], values[2], values[3]};
                    with[r] = facts_[r].byte_signed ? static_cast<uint32_t>(v - 128)
                                                    : static_cast<uint32_t>(v);
                    finder_.discover_callbacks(target & ~1u, static_cast<uint8_t>(mask | (1u << r)),
                                               with, 0, false, 1);
                }
            }
        }
        if (target > 1 && finder_.readable(target & ~1u, 2)) {
            if (finder_.in_data_range(target)) {
                finder_.note_conflict(target, fn_.address, fn_.name, "branch");
            } else {
                fn_.call_targets.push_back(target);
            }
        }
        // The pair takes four bytes, so at + 4 is where the callee returns. The walk itself goes
        // on to the second half at at + 2.
        if (fn_readable(at + 4, 2)) route_branch_target(at + 4, thumb_);
    }

    if (d.op == Op::Swi) route_branch_target(at + step_, thumb_);

    const bool computed = d.writes_pc || d.op == Op::Bx;
    if (computed) {
        fn_.has_computed_jump = 1;
        note_computed_target(d);
    }

    // Kept in a member because update_values uses this mask to forget the registers it has no rule
    // for.
    written_ = written_registers(d);
    run_patterns(d, pair ? &low : nullptr);
    // Slots come before values because a store needs the registers as they were before its own
    // write-back.
    update_memory_slots(d);
    update_values(d);
    update_facts(d);

    // Stub sites: a short run that loads an immediate and branches forward.
    if (thumb_ && fn_.load_address == fn_.address && finder_.locate(at, 2) != nullptr) {
        if (d.op == Op::Mov && d.operand.kind == OperandKind::Immediate && d.rd <= 12) {
            stub_flag_ = true;
        }
        if (d.op == Op::B && d.cond == kAlways && d.target > at && stub_flag_ &&
            at - run_start_ <= 64) {
            stub_sites_.insert(run_start_);
        }
    }

    pc_ = at + step_;
    // The first half of a Thumb BL pair is absent here: the call happens at the second half, and
    // only then does a new run begin and the generation advance.
    const bool call = d.op == Op::Bl || d.op == Op::BlLo || d.op == Op::Swi;
    if (d.is_branch || call) {
        run_start_ = pc_;
        stub_flag_ = false;
    }
    if (call) {
        // Facts stamped with an earlier generation can be recognised as dating from before the
        // call.
        ++generation_;
        forget_facts_on_call();
    }
    // Only the entry block extends fn_.end. Later blocks may lie anywhere and become extra ranges.
    if (!block_open_) fn_.end = pc_;

    if (d.is_return || computed) {
        // A conditional return or computed jump may fall through. The next address is then queued
        // as a target of its own, because this block ends in either case.
        if (d.cond != kAlways) route_branch_target(pc_, thumb_);
        return true;
    }
    return d.op == Op::B && d.cond == kAlways;
}

// ---- Register values --------------------------------------------------------

uint32_t FunctionWalk::pc_value(uint32_t at) const { return thumb_ ? ((at + 4) & ~3u) : at + 8; }

// PC is known at every instruction. Other registers are known only if the model says so, and
// `value` is unchanged on failure.
bool FunctionWalk::known_value(unsigned r, uint32_t at, uint32_t& value) const {
    if (r == 15) {
        value = pc_value(at);
        return true;
    }
    if (r > 15 || !model_.regs[r].known) return false;
    value = model_.regs[r].value;
    return true;
}

// Gives the address accessed, which for post-indexing is the base before it is changed. It does
// not look at register_offset, so callers must rule out register offsets themselves.
bool FunctionWalk::transfer_address(const Insn& d, uint32_t& address) const {
    uint32_t base = 0;
    if (!known_value(d.mem.rn, d.address, base)) return false;
    if (d.mem.pre_index) {
        address = d.mem.up ? base + d.mem.offset : base - d.mem.offset;
    } else {
        address = base;
    }
    return true;
}

// Names a stack-like address as base register plus offset, which works even when the register's
// value is unknown. PC-based and register-offset transfers have no such name and are refused.
bool FunctionWalk::transfer_root(const Insn& d, uint8_t& base, int32_t& offset) const {
    if (d.mem.register_offset || d.mem.rn >= 15) return false;
    const int32_t imm = static_cast<int32_t>(d.mem.offset);
    const int32_t off = d.mem.pre_index ? (d.mem.up ? imm : -imm) : 0;
    model_.root_of(d.mem.rn, off, base, offset);
    return true;
}

// Tracks words stored through registers so that a later load into PC can find its target. Whatever
// cannot be followed exactly clears the slots, since a stale one would produce a false target.
void FunctionWalk::update_memory_slots(const Insn& d) {
    MemorySlots& memory = model_.memory;
    // A stored PC in ARM state is the instruction's address plus 12, not the plus 8 seen when PC
    // is read as an operand.
    const uint32_t stored_pc = thumb_ ? ((d.address + 4) & ~3u) : d.address + 12;
    if (d.op == Op::Strb || d.op == Op::Strh) {
        // A byte or halfword store may change part of a tracked word, and slots hold whole words
        // only.
        memory.clear();
    } else if (d.op == Op::Str) {
        uint8_t base = 0;
        int32_t offset = 0;
        if (d.mem.writeback || !transfer_root(d, base, offset)) {
            memory.clear();
            return;
        }
        if (d.rd == 15 && d.cond == kAlways) {
            memory.store(base, offset, stored_pc);
        } else if (d.rd < 15 && model_.regs[d.rd].known) {
            memory.store(base, offset, model_.regs[d.rd].value);
        } else {
            memory.clear();
        }
    } else if (d.op == Op::Stm) {
        const uint8_t rn = d.block.rn;
        const uint16_t list = d.block.register_list;
        if (rn > 14 || list == 0) {
            memory.clear();
            return;
        }
        if (d.block.writeback) {
            if (model_.relations[rn].valid) {
                memory.clear();
            } else {
                memory.drop_base(rn);
            }
        }
        for (unsigned r = 0; r < 16; ++r) {
            const auto slot =
                block_slot(d.block.pre_index, d.block.up, d.block.writeback, list, r, true);
            if (!slot) continue;
            uint8_t base = 0;
            int32_t offset = 0;
            model_.root_of(rn, *slot, base, offset);
            if (r == 15 && d.cond == kAlways) {
                memory.store(base, offset, stored_pc);
            } else if (r < 15 && model_.regs[r].known) {
                memory.store(base, offset, model_.regs[r].value);
            } else {
                // Only this one slot is lost, because its place is known even though its value is
                // not.
                memory.drop(base, offset);
            }
        }
    }
}

// Each rule below sets or forgets rd and marks it handled; the loop at the end forgets every other
// register the instruction may write. An instruction without a rule therefore loses its results
// instead of keeping old values.
void FunctionWalk::update_values(const Insn& d) {
    // A call, an SWI or an undefined instruction may change every register.
    if (d.is_call || d.op == Op::Swi || d.op == Op::Und) {
        if (model_dirty_) model_.clear();
        model_dirty_ = false;
        return;
    }
    model_dirty_ = true;
    const uint8_t rd = d.rd;
    bool rd_handled = false;
    uint32_t value = 0;
    // A conditional write may leave the old value, so rd stays known only when
    // both paths give the same value.
    const bool always = d.cond == kAlways;
    // With r0 = 4, a conditional `MOV r0, #4` leaves r0 known as 4, while a conditional `MOV r0,
    // #5` makes it unknown.
    const auto write_known = [&](uint32_t v) {
        if (always || (model_.regs[rd].known && model_.regs[rd].value == v)) {
            model_.set_known(rd, v);
        } else {
            model_.forget(rd);
        }
    };
    if (d.op == Op::Mov && rd < 15) {
        if (d.operand.kind == OperandKind::Immediate) {
            write_known(d.operand.imm);
            rd_handled = true;
        } else if (plain_register_operand(d)) {
            const uint8_t rm = d.operand.shift.rm;
            if (rm == 15) {
                write_known(pc_value(d.address));
            } else if (rm != rd && !always) {
                if (model_.regs[rm].known) {
                    write_known(model_.regs[rm].value);
                } else {
                    model_.forget(rd);
                }
            } else if (rm != rd) {
                // A copy takes over rm's relation, or names rm itself at offset 0 if it has none.
                // After `MOV r7, sp`, a word stored through sp can thus be found through r7, even
                // though the value of sp is unknown. Both parts are read before rd is forgotten.
                const RegisterValue v = model_.regs[rm];
                const BaseRelation rel =
                    model_.relations[rm].valid ? model_.relations[rm] : BaseRelation{1, rm, 0};
                model_.forget(rd);
                model_.regs[rd] = v;
                model_.relations[rd] = rel;
            }
            rd_handled = true;
        }
    } else if ((d.op == Op::Add || d.op == Op::Sub) && rd < 15 &&
               d.operand.kind == OperandKind::Immediate) {
        const uint32_t imm = d.operand.imm;
        if (d.rn == 15) {
            // This is how ADR is encoded. In ARM state `ADD r0, pc, #8` at 0x08000100 gives
            // 0x08000108 + 8 = 0x08000110.
            value = d.op == Op::Add ? pc_value(d.address) + imm : pc_value(d.address) - imm;
            write_known(value);
            if (d.op == Op::Add || always) finder_.consider_callback(value);
        } else if (d.rn < 15 && model_.regs[d.rn].known) {
            const uint32_t base = model_.regs[d.rn].value;
            write_known(d.op == Op::Add ? base + imm : base - imm);
        } else {
            model_.forget(rd);
        }
        rd_handled = true;
    } else if ((d.op == Op::Orr || d.op == Op::Eor || d.op == Op::Bic || d.op == Op::And) &&
               rd < 15 && d.operand.kind == OperandKind::Immediate) {
        // Addresses are often built a byte at a time: MOV rd, #a; ORR rd, rd, #b; ...
        if (d.rn < 15 && model_.regs[d.rn].known &&
            combine(d.op, model_.regs[d.rn].value, d.operand.imm, value)) {
            write_known(value);
        } else {
            model_.forget(rd);
        }
        rd_handled = true;
    } else if (d.op == Op::Ldr && rd < 15 && !d.mem.register_offset && !d.mem.writeback) {
        uint32_t address = 0;
        if (transfer_address(d, address) && finder_.readable(address & ~3u, 4)) {
            // ARMv4T loads the aligned word and rotates it when the address is not aligned. If the
            // word at 0x08000100 is 0x44332211, loading from 0x08000102 gives 0x22114433.
            value =
                std::rotr(finder_.read_u32(address & ~3u), static_cast<int>(8 * (address & 3u)));
            write_known(value);
            // Only literal-pool loads are examined as pointers. This happens even if the load is
            // conditional and rd ends up unknown, because the literal exists either way.
            if (d.mem.rn == 15) {
                consider_code_pointer(value);
                finder_.consider_callback(value);
            }
        } else {
            model_.forget(rd);
        }
        rd_handled = true;
    }

    // Everything else the instruction may write becomes unknown. A block
    // transfer's write-back keeps the slots it just stored (they are named
    // relative to the updated base).
    for (uint8_t r = 0; r < 15; ++r) {
        if (rd_handled && r == rd) continue;
        if (!((written_ >> r) & 1u)) continue;
        if (d.op == Op::Stm && r == d.block.rn) {
            model_.regs[r] = RegisterValue{};
            model_.relations[r] = BaseRelation{};
            // Relations built on the old base value would now point to the wrong place, so they
            // are dropped with it.
            for (BaseRelation& b : model_.relations) {
                if (b.valid && b.base == r) b = BaseRelation{};
            }
            continue;
        }
        model_.forget(r);
    }
}

// ---- Discovery --------------------------------------------------------------

void FunctionWalk::route_branch_target(uint32_t target, bool thumb) {
    target &= ~1u;
    if (target == 0) return;
    if (!finder_.readable(target, thumb ? 2 : 4)) return;
    if (finder_.in_data_range(target)) {
        finder_.note_conflict(target, fn_.address, fn_.name, "branch");
        return;
    }
    if (thumb == thumb_) {
        fn_.call_targets.push_back(target);
        return;
    }
    FinderFunction f;
    f.address = target;
    f.thumb = thumb ? 1 : 0;
    f.suppress_conflicts = suppress_;
    finder_.mode_switch_targets_.push_back(std::move(f));
}

// Decides whether a literal looks like a code address. Bit 0 marks Thumb, so 0x08000123 means
// Thumb code at 0x08000122, while 0x08000122 itself is refused because ARM code must be
// word-aligned.
void FunctionWalk::consider_code_pointer(uint32_t value) {
    const bool thumb = (value & 1u) != 0;
    if (!thumb && (value & 3u) != 0) return;
    const uint32_t candidate = value & ~1u;
    const uint32_t width = thumb ? 2 : 4;
    if (!finder_.readable(candidate, width) || finder_.in_data_range(candidate) ||
        !finder_.resolve(candidate).ok) {
        return;
    }
    // Up to six instructions must decode. Reaching the end of readable memory stops the test
    // without failing it, but one undefined instruction rejects the candidate.
    for (uint32_t i = 0; i < 6; ++i) {
        const uint64_t at64 = uint64_t{candidate} + uint64_t{i} * width;
        if (at64 > 0xFFFFFFFFu || !finder_.readable(static_cast<uint32_t>(at64), width)) break;
        const uint32_t at = static_cast<uint32_t>(at64);
        const Insn d = thumb ? armv4t::decode_thumb(finder_.read_u16(at), at)
                             : armv4t::decode_arm(finder_.read_u32(at), at);
        if (d.is_undefined) return;
    }
    // ARM candidates must also begin with a recognised prologue; Thumb ones pass on the decoding
    // test alone.
    if (!thumb && !finder_.has_arm_prologue(candidate)) return;
    FinderFunction f;
    f.address = candidate;
    f.thumb = thumb ? 1 : 0;
    f.suppress_conflicts = 1;
    finder_.code_pointer_candidates_.push_back(std::move(f));
}

// Works out where a write to PC leads, from the register and memory model as it stood before the
// instruction. If any input is unknown, nothing is queued.
void FunctionWalk::note_computed_target(const Insn& d) {
    const uint32_t at = d.address;
    uint32_t target = 0;
    if (is_data_processing(d.op) && d.rd == 15) {
        // MOV and MVN have no first operand, so rn is not consulted and `first` stays 0.
        const bool unary = d.op == Op::Mov || d.op == Op::Mvn;
        uint32_t first = 0;
        if (!unary && !known_value(d.rn, at, first)) return;
        if (d.operand.kind == OperandKind::Immediate) {
            if (!combine(d.op, first, d.operand.imm, target)) return;
            const bool odd_thumb = (target & 1u) && (unary || d.rn != 15);
            route_branch_target(target, odd_thumb ? true : thumb_);
        } else if (plain_register_operand(d)) {
            uint32_t second = 0;
            if (!known_value(d.operand.shift.rm, at, second)) return;
            if (!combine(d.op, first, second, target)) return;
            route_branch_target(target, thumb_);
        }
        return;
    }
    if (d.op == Op::Ldr && d.rd == 15 && !d.mem.register_offset) {
        uint32_t address = 0;
        bool found = false;
        // The image is tried first. If the address is unknown or unreadable, the word may still be
        // one that this block stored, found by base register and offset.
        if (transfer_address(d, address) && finder_.readable(address & ~3u, 4)) {
            target =
                std::rotr(finder_.read_u32(address & ~3u), static_cast<int>(8 * (address & 3u)));
            found = true;
        } else {
            uint8_t base = 0;
            int32_t offset = 0;
            if (transfer_root(d, base, offset)) {
                if (const MemorySlot* slot = model_.memory.find(base, offset)) {
                    target = slot->value;
                    found = true;
                }
            }
        }
        if (found) route_branch_target(target, (target & 1u) ? true : thumb_);
        return;
    }
    // On ARMv4T an empty register list transfers PC, so it is treated like a list with bit 15 set.
    // This follows a push and pop: after `STMDB sp!, {r0}` with r0 known, `LDMIA sp!, {pc}` jumps
    // to that value.
    if (d.op == Op::Ldm && d.block.rn <= 14 &&
        (d.block.register_list == 0 || (d.block.register_list & 0x8000))) {
        const auto slot = block_slot(d.block.pre_index, d.block.up, d.block.writeback,
                                     d.block.register_list, 15, false);
        if (!slot) return;
        uint8_t base = 0;
        int32_t offset = 0;
        model_.root_of(d.block.rn, *slot, base, offset);
        if (const MemorySlot* s = model_.memory.find(base, offset)) {
            route_branch_target(s->value, thumb_);
        }
        return;
    }
    if (d.op == Op::Bx) {
        uint32_t value = 0;
        if (known_value(d.rm, at, value)) route_branch_target(value, (value & 1u) != 0);
        // A known LR at a BX through another register is the return point of a call. In ARM state
        // `MOV lr, pc` at 0x08000100 sets LR to 0x08000108, the address just after a BX at
        // 0x08000104. It is queued even when the BX target is unknown.
        if (d.rm != 14 && model_.regs[14].known) {
            const uint32_t lr = model_.regs[14].value;
            route_branch_target(lr, (lr & 1u) != 0);
        }
    }
}
