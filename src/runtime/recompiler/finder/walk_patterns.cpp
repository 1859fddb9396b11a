// The register facts of the function walk (byte values, bounds from
// compare-and-branch, scaled indexes, table addresses) and the instruction
// sequences they expose: word jump tables, pointer probes, Thumb relative
// tables and installed interrupt handlers.
#include "runtime/recompiler/finder/function_walk.h"

using armv4t::DecodedInstruction;
using armv4t::Op;
using armv4t::OperandKind;

namespace {

constexpr uint8_t kAlways = 14;
// Unsigned conditions: CS is at or above, CC below, HI above, LS at or below. Unsigned tests limit
// an index from both sides, since a negative one counts as very large.
constexpr uint8_t kCondCs = 2, kCondCc = 3, kCondHi = 8, kCondLs = 9;
constexpr uint32_t kIrqHandlerSlot = 0x03007FFC;

// Tests for exactly this shift by a constant. LSL by 0 is a plain register operand.
bool immediate_shift(const DecodedInstruction& d, uint8_t type, uint8_t amount) {
    return d.operand.kind == OperandKind::Register && !d.operand.shift.by_register &&
           d.operand.shift.type == type && d.operand.shift.amount == amount;
}

}  // namespace

// A bound counts only in the generation that set it, so advancing generation_ retires every old
// bound without touching the array. On false, bound is left as it was, and callers preset it to 0.
bool FunctionWalk::current_bound(unsigned r, uint32_t& bound) const {
    if (r >= 15 || !facts_[r].bound_set || facts_[r].bound_generation != generation_) return false;
    bound = facts_[r].bound;
    return true;
}

void FunctionWalk::forget_facts_on_call() {
    relative_ = PendingRelativeTable{};
    if (!facts_dirty_) return;
    // Cutting the links stops a scaled index from looking up its source register's bound later.
    // Bounds already copied at the shift stay, subject to their generation.
    for (RegisterFacts& f : facts_) f.scaled_link = 0;
}

// Matches the patterns against the facts as they stood before this instruction. Facts it creates
// for the destination go into deferred_, and update_facts, which must run afterwards, commits them
// once it has cleared the overwritten registers. Writing them at once would break instructions
// such as LDR r0, [r0, #4], whose base and destination are the same. written_ must already
// describe this instruction.
void FunctionWalk::run_patterns(const Insn& d, const Insn* next_half) {
    const uint32_t at = d.address;
    // Otherwise update_facts would commit the previous instruction's results again.
    deferred_.has_rd_facts = 0;
    deferred_.has_table_load = 0;
    deferred_.has_relative = 0;
    deferred_.relative_step = 0;

    // Compare bounds: CMP rn, #imm directly followed by a conditional branch.
    if (compare_valid_ && at == compare_address_ + step_ && d.op == Op::B && d.cond != kAlways &&
        d.cond != 15) {
        bool have = false;
        uint32_t bound = 0;
        if (d.cond == kCondHi || d.cond == kCondLs) {
            // The bound is the largest index allowed, inclusive. After CMP r0, #5 both HI and LS
            // give 5, while CS and CC give 4. Comparing with 0 is left out for the latter two,
            // since nothing is below 0 and the subtraction would wrap.
            bound = compare_imm_;
            have = true;
        } else if ((d.cond == kCondCs || d.cond == kCondCc) && compare_imm_ != 0) {
            bound = compare_imm_ - 1;
            have = true;
        }
        // HI and CS branch away when the index is too large, so the bound holds on the
        // fall-through path and goes into the register's facts. LS and CC branch when it is in
        // range, so the bound is filed under the branch target instead.
        if (have && (d.cond == kCondHi || d.cond == kCondCs)) {
            RegisterFacts& f = facts_[compare_reg_];
            f.bound_set = 1;
            f.bound = bound;
            f.bound_generation = generation_;
        } else if (have) {
            finder_.entry_bounds_[d.target] = EntryBound{compare_reg_, bound};
        }
    }
    // Cleared at every instruction, so a compare serves only the one right after it.
    compare_valid_ = 0;
    if (d.op == Op::Cmp && d.operand.kind == OperandKind::Immediate && d.rn < 15) {
        compare_valid_ = 1;
        compare_reg_ = d.rn;
        compare_imm_ = d.operand.imm;
        compare_address_ = at;
    }

    const bool tables = jump_tables_enabled();
    // A table entry was loaded earlier and its register is still intact; a jump through that
    // register now confirms the table.
    if (tables && table_load_.active) {
        const uint8_t reg = table_load_.reg;
        if (d.op == Op::Bx && d.rm == reg) {
            consume_table_load(d, true, at);
        } else if (d.op == Op::Mov && d.rd == 15 && immediate_shift(d, armv4t::Lsl, 0) &&
                   d.operand.shift.rm == reg) {
            consume_table_load(d, false, at);
        } else if (d.op == Op::Bl && !thumb_ && finder_.readable(d.target, 2)) {
            const Insn veneer = armv4t::decode_thumb(finder_.read_u16(d.target), d.target);
            if (veneer.op == Op::Bx && veneer.rm == reg) consume_table_load(d, true, at);
        } else if (next_half != nullptr) {
            // Joins the two halves of a Thumb BL. If the target holds BX on the loaded register,
            // it is a call through a small veneer and counts as a BX here.
            const uint32_t target = ((d.target & ~1u) + next_half->extra_imm) & ~1u;
            if (finder_.readable(target, 2)) {
                const Insn veneer = armv4t::decode_thumb(finder_.read_u16(target), target);
                if (veneer.op == Op::Bx && veneer.rm == reg) consume_table_load(d, true, at);
            }
        }
    }

    uint32_t rn_value = 0;
    const bool rn_known = d.mem.rn < 15 ? model_.regs[d.mem.rn].known != 0 : d.mem.rn == 15;
    if (rn_known) known_value(d.mem.rn, at, rn_value);

    if (tables && d.op == Op::Ldr && d.rd < 15 && d.mem.pre_index && !d.mem.writeback) {
        if (d.mem.register_offset && d.mem.up && d.mem.offset_shift.type == armv4t::Lsl &&
            (d.mem.offset_shift.amount == 0 || d.mem.offset_shift.amount == 2) && rn_known &&
            finder_.readable(rn_value, 4)) {
            PendingTableLoad load;
            load.active = 1;
            load.reg = d.rd;
            load.base = rn_value;
            load.entry_size = 4;
            // Only an index shifted by 2 within the load itself has a bound in entries. An
            // unshifted register is already a byte offset, so that table stays unbounded. A bound
            // of 5 means indexes 0 to 5, hence count 6.
            uint32_t bound = 0;
            if (d.mem.offset_shift.amount == 2 && current_bound(d.mem.offset_shift.rm, bound)) {
                load.bounded = 1;
                load.count = bound + 1;
            }
            deferred_.has_table_load = 1;
            deferred_.table_load = load;
        } else if (!d.mem.register_offset && d.mem.rn < 15 && facts_[d.mem.rn].table_set) {
            // Here an earlier ADD formed the entry's address, and the load's constant offset
            // shifts the table's start.
            const RegisterFacts& t = facts_[d.mem.rn];
            const uint32_t base =
                d.mem.up ? t.table_base + d.mem.offset : t.table_base - d.mem.offset;
            PendingTableLoad load;
            load.active = 1;
            load.reg = d.rd;
            load.base = base;
            // A scale of 0 means the index's scaling was not seen: word entries are assumed but no
            // bound is trusted.
            if (t.table_scale == 4 || t.table_scale == 0) {
                load.entry_size = 4;
                load.bounded = t.table_scale == 4 && t.table_bounded;
                load.count = load.bounded ? t.table_bound + 1 : 0;
            } else if (t.table_scale % 4 == 0 && t.table_scale >= 8) {
                // A larger stride, such as 16 after a shift by 4, suggests records with a pointer
                // field, so the candidates are probed one by one instead of read as a dense jump
                // table. Strides of 1 and 2 are dropped below.
                load.entry_size = t.table_scale;
                load.probe = 1;
                load.signed_index = t.table_signed;
            } else {
                load.active = 0;
            }
            if (load.active) {
                deferred_.has_table_load = 1;
                deferred_.table_load = load;
            }
        }
    }

    // Thumb relative tables: LDRB/LDRH rd, [table, index]; LSL rd, rd, #1; ADD pc, rd.
    if (tables && thumb_) {
        const bool add_pc =
            d.op == Op::Add && d.rd == 15 && d.rn == 15 && immediate_shift(d, armv4t::Lsl, 0);
        bool registered = false;
        if (add_pc) {
            for (const ThumbRelativeTable& t : finder_.thumb_relative_tables_) {
                // Known tables are filed under the pc value that the ADD reads, which in Thumb
                // state is its own address plus 4. Setting registered keeps the pending sequence
                // below from reporting the table a second time.
                if (t.site == at + 4) {
                    detect_thumb_relative_table(t.table, t.entry_size, t.count, at, true);
                    registered = true;
                }
            }
        }
        if (relative_.active) {
            const uint8_t reg = relative_.reg;
            // The three instructions must follow each other directly. With the load at address
            // 0x100, the shift is expected at 0x102 and the ADD at 0x104; anything else in between
            // drops the sequence.
            if (at != relative_.expected) {
                relative_ = PendingRelativeTable{};
            } else if (!relative_.doubled) {
                if (d.op == Op::Mov && d.rd == reg && immediate_shift(d, armv4t::Lsl, 1) &&
                    d.operand.shift.rm == reg) {
                    relative_.doubled = 1;
                    relative_.expected += 2;
                    // The shift overwrites the very register being tracked. This flag tells
                    // update_facts that the write belongs to the sequence, so that it keeps
                    // relative_.
                    deferred_.relative_step = 1;
                } else {
                    relative_ = PendingRelativeTable{};
                }
            } else {
                if (add_pc && d.operand.shift.rm == reg && !registered) {
                    detect_thumb_relative_table(relative_.table, relative_.entry_size,
                                                relative_.count, at, false);
                }
                relative_ = PendingRelativeTable{};
            }
        }
        // The table address must be known and must have been formed in the current generation.
        if ((d.op == Op::Ldrb || d.op == Op::Ldrh) && d.mem.register_offset && d.mem.pre_index &&
            d.mem.up && !d.mem.writeback && d.mem.offset_shift.amount == 0 && d.rd < 15 &&
            d.mem.rn < 15 && d.mem.offset_shift.rm < 15 && model_.regs[d.mem.rn].known &&
            facts_[d.mem.rn].value_generation == generation_) {
            const uint8_t rm = d.mem.offset_shift.rm;
            bool have = false;
            uint32_t bound = 0;
            // A byte table is indexed directly, so the index register's own bound applies. A
            // halfword table needs an index already shifted left by 1, whose bound refers to the
            // register before the shift.
            if (d.op == Op::Ldrb) {
                have = current_bound(rm, bound);
            } else if (facts_[rm].scaled_set && facts_[rm].scaled_shift == 1) {
                const RegisterFacts& f = facts_[rm];
                // Prefers the bound copied when the shift ran. Failing that, the source register
                // is asked, which is allowed only while scaled_link says it has not been
                // overwritten since. With r0 bounded by 7 and then shifted into r1, either way
                // gives 7, and so 8 entries.
                if (f.scaled_source_bounded && f.scaled_source_bound_generation == generation_) {
                    bound = f.scaled_source_bound;
                    have = true;
                } else if (f.scaled_link && f.scaled_source != rm) {
                    have = current_bound(f.scaled_source, bound);
                }
            }
            // A bound of 0xFFFFFFFF would wrap the count to 0.
            if (have && bound != 0xFFFFFFFFu) {
                PendingRelativeTable t;
                t.active = 1;
                t.reg = d.rd;
                t.table = model_.regs[d.mem.rn].value;
                t.entry_size = d.op == Op::Ldrb ? 1 : 2;
                t.count = bound + 1;
                t.expected = at + 2;
                deferred_.has_relative = 1;
                deferred_.relative = t;
            }
        }
    }

    // A handler address stored into the interrupt vector slot of IWRAM.
    if (d.op == Op::Str && d.cond == kAlways && !d.mem.register_offset && !d.mem.writeback) {
        uint32_t address = 0;
        uint32_t value = 0;
        bool known = false;
        if (d.rd == 15) {
            // A stored r15 reads ahead of the instruction: the word-aligned address plus 4 in
            // Thumb state, the address plus 12 in ARM state.
            value = thumb_ ? ((at + 4) & ~3u) : at + 12;
            known = true;
        } else if (d.rd < 15 && model_.regs[d.rd].known) {
            value = model_.regs[d.rd].value;
            known = true;
        }
        if (known && transfer_address(d, address) && address == kIrqHandlerSlot) {
            // Bit 0 of a code pointer selects Thumb state and is not part of the address.
            const uint32_t handler = value & ~1u;
            const bool mode = (value & 1u) != 0;
            // Only addresses from 0x08000000 up, where cartridge ROM begins on the GBA, are
            // considered; handlers in RAM or the BIOS are not followed.
            if (handler > 0x7FFFFFFu && finder_.resolve(handler).ok &&
                finder_.is_code_run(handler, mode, true)) {
                finder_.queue_callback(handler, mode, 0);
            }
        }
        if (known && thumb_) finder_.consider_window_pointer(value);
    }
    // Calls through structure members and loop copies of code pointers are
    // looked for only inside the code window, which is never set.

    // Facts this instruction creates for its destination.
    if (d.rd < 15 && ((written_ >> d.rd) & 1u) && !d.is_call && d.op != Op::Swi) {
        RegisterFacts f;
        bool any = false;
        if (d.op == Op::Add && d.rn == 15 && d.operand.kind == OperandKind::Immediate) {
            // Marks a pc-relative constant as formed in this generation. The value itself is kept
            // in model_, and the relative table check needs both.
            f.value_generation = generation_;
            any = true;
        } else if (d.op == Op::Ldr && d.mem.rn == 15 && !d.mem.register_offset) {
            f.value_generation = generation_;
            any = true;
        } else if (d.op == Op::Ldrb || d.op == Op::Ldrsb) {
            f.byte_set = 1;
            // A signed byte can index backwards from a table, which later decides the range that
            // probe_table tries.
            f.byte_signed = d.op == Op::Ldrsb;
            any = true;
        } else if (d.op == Op::Mov && d.operand.kind == OperandKind::Register &&
                   !d.operand.shift.by_register) {
            const uint8_t rm = d.operand.shift.rm;
            const uint8_t amount = d.operand.shift.amount;
            const uint8_t type = d.operand.shift.type;
            if (rm < 15 && type == armv4t::Lsl && amount == 0) {
                // A copy inherits what is known of scaling and tables, but not the compare bound
                // or value_generation, which stay with the source register.
                const RegisterFacts& s = facts_[rm];
                f.byte_set = s.byte_set;
                f.byte_signed = s.byte_signed;
                f.scaled_set = s.scaled_set;
                f.scaled_source = s.scaled_source;
                f.scaled_shift = s.scaled_shift;
                f.scaled_source_bounded = s.scaled_source_bounded;
                f.scaled_source_bound = s.scaled_source_bound;
                f.scaled_source_bound_generation = s.scaled_source_bound_generation;
                f.scaled_link = s.scaled_link;
                f.table_set = s.table_set;
                f.table_base = s.table_base;
                f.table_scale = s.table_scale;
                f.table_bounded = s.table_bounded;
                f.table_bound = s.table_bound;
                f.table_signed = s.table_signed;
                any = true;
            } else if (rm < 15 && amount == 24 && (type == armv4t::Lsr || type == armv4t::Asr)) {
                // A right shift by 24 leaves one byte: 0 to 255 with LSR, -128 to 127 with ASR.
                f.byte_set = 1;
                f.byte_signed = type == armv4t::Asr;
                any = true;
            } else if (rm < 15 && type == armv4t::Lsl && amount > 0) {
                uint32_t bound = 0;
                f.scaled_set = 1;
                f.scaled_source = rm;
                f.scaled_shift = amount;
                // The bound is copied now because the source may be overwritten before the table
                // is used, as in LSL r0, r0, #2.
                if (current_bound(rm, bound)) {
                    f.scaled_source_bounded = 1;
                    f.scaled_source_bound = bound;
                    f.scaled_source_bound_generation = generation_;
                }
                // Shifting a register into itself destroys the unscaled index, so there is no
                // source left to consult later.
                f.scaled_link = d.rd != rm;
                f.table_signed = facts_[rm].byte_signed;
                any = true;
            }
        } else if (d.op == Op::Add && d.operand.kind == OperandKind::Register &&
                   !d.operand.shift.by_register) {
            const uint8_t rm = d.operand.shift.rm;
            uint32_t rn_val = 0, rm_val = 0;
            const bool rn_k = d.rn < 16 && known_value(d.rn, at, rn_val);
            const bool rm_k = rm < 16 && known_value(rm, at, rm_val);
            const uint8_t amount = d.operand.shift.amount;
            if (d.operand.shift.type == armv4t::Lsl && amount > 0 && amount < 32 && rn_k &&
                rm < 15) {
                uint32_t bound = 0;
                // Scaling and adding in one instruction: a known base of 0x08001000 plus an index
                // bounded by 5 and shifted by 2 gives base 0x08001000, scale 4 and bound 5.
                f.table_set = 1;
                f.table_base = rn_val;
                f.table_scale = 1u << amount;
                f.table_bounded = current_bound(rm, bound);
                f.table_bound = bound;
                f.table_signed = facts_[rm].byte_signed;
                any = true;
            } else if (d.operand.shift.type == armv4t::Lsl && amount > 0 && amount < 32 && !rn_k &&
                       d.rn < 15 && facts_[d.rn].table_set && rm < 15 && rm != d.rn) {
                // A scaled index added to a table address that already holds an
                // unknown offset (a row of a two-level table): the entries still
                // start at the table's base, and the row's offset leaves the index's
                // bound no bound of the table, so its length is found by scanning.
                f.table_set = 1;
                f.table_base = facts_[d.rn].table_base;
                f.table_scale = 1u << amount;
                f.table_signed = facts_[rm].byte_signed;
                any = true;
            } else if (d.operand.shift.type == armv4t::Lsl && amount == 0) {
                // One operand known, the other possibly a scaled index.
                const bool use_rn_base = rn_k && !rm_k;
                // Exactly one operand must be known to serve as the table's base. If both are, the
                // sum is a constant; if neither is, there is no base.
                const bool use_rm_base = rm_k && !rn_k;
                if (use_rn_base || use_rm_base) {
                    const uint8_t index = use_rn_base ? rm : d.rn;
                    f.table_set = 1;
                    f.table_base = use_rn_base ? rn_val : rm_val;
                    // Stays 0 unless the other operand is found to be a scaled index; the table
                    // load code then treats the entries as words without a bound.
                    f.table_scale = 0;
                    if (index < 15 && facts_[index].scaled_set) {
                        const RegisterFacts& s = facts_[index];
                        f.table_scale = 1u << (s.scaled_shift & 31u);
                        uint32_t bound = 0;
                        // The same two sources as for halfword tables: the bound saved at the
                        // shift, or else the source register's current one while the link holds.
                        if (s.scaled_source_bounded &&
                            s.scaled_source_bound_generation == generation_) {
                            f.table_bounded = 1;
                            f.table_bound = s.scaled_source_bound;
                        } else if (s.scaled_link && current_bound(s.scaled_source, bound)) {
                            f.table_bounded = 1;
                            f.table_bound = bound;
                        }
                        f.table_signed = s.table_signed;
                    }
                    any = true;
                }
            }
        }
        if (any) {
            deferred_.has_rd_facts = 1;
            deferred_.rd_facts = f;
        }
    }
}

// Second half of the step begun by run_patterns: first discards whatever the instruction made
// stale, then commits deferred_. In the other order the new facts would be erased, since the
// destination is itself among the written registers.
void FunctionWalk::update_facts(const Insn& d) {
    if (d.is_call || d.op == Op::Swi || d.op == Op::Und) {
        // With the flag clear the array has not been touched since its last reset, so runs of
        // calls skip the loop.
        if (facts_dirty_) {
            for (RegisterFacts& f : facts_) f = RegisterFacts{};
        }
        facts_dirty_ = false;
        table_load_ = PendingTableLoad{};
        relative_ = PendingRelativeTable{};
        return;
    }
    facts_dirty_ = true;
    for (uint8_t r = 0; r < 15; ++r) {
        if (!((written_ >> r) & 1u)) continue;
        facts_[r] = RegisterFacts{};
        if (table_load_.active && table_load_.reg == r) table_load_ = PendingTableLoad{};
        // The doubling shift of a relative table is the one write of its register that is allowed.
        if (relative_.active && relative_.reg == r && !deferred_.relative_step) {
            relative_ = PendingRelativeTable{};
        }
        // Other registers may hold a scaled copy of r. They keep their saved bound but must no
        // longer ask r for one.
        for (RegisterFacts& f : facts_) {
            if (f.scaled_link && f.scaled_source == r) f.scaled_link = 0;
        }
    }
    if (deferred_.has_rd_facts && d.rd < 15) facts_[d.rd] = deferred_.rd_facts;
    if (deferred_.has_table_load) table_load_ = deferred_.table_load;
    if (deferred_.has_relative) relative_ = deferred_.relative;
}

void FunctionWalk::consume_table_load(const Insn&, bool bx, uint32_t site) {
    const PendingTableLoad load = table_load_;
    // Cleared before use, so one load can confirm at most one table.
    table_load_ = PendingTableLoad{};
    if (load.probe) {
        // The probed pointers carry their state in bit 0, which BX honours; a plain move to r15 is
        // therefore not probed.
        if (bx) probe_table(load);
        return;
    }
    // A count of 0 passes on that no bound is known.
    detect_jump_table(load.base, load.entry_size, site, bx, load.bounded ? load.count : 0);
}

// Tries each index a byte can hold and queues every entry that looks like a function pointer. The
// real length is unknown, so reads may run into neighbouring data; entries that do not fit are
// skipped rather than ending the scan, and a target must have a prologue and pass the further code
// checks.
void FunctionWalk::probe_table(const PendingTableLoad& load) {
    for (int i = 0; i < 256; ++i) {
        const int64_t index = load.signed_index ? i - 128 : i;
        // 64-bit arithmetic lets addresses outside the 32-bit space be skipped instead of
        // wrapping. With base 0x08001000, 16-byte entries and a signed index, the scan starts at
        // 0x08000800.
        const int64_t at = int64_t{load.base} + index * int64_t{load.entry_size};
        if (at < 0 || at > 0xFFFFFFFFll) continue;
        const uint32_t a = static_cast<uint32_t>(at);
        if (!finder_.readable(a, 4)) continue;
        const uint32_t value = finder_.read_u32(a);
        const uint32_t target = value & ~1u;
        const bool thumb = (value & 1u) != 0;
        const bool prologue =
            thumb ? finder_.has_thumb_prologue(target) : finder_.has_arm_prologue(target);
        if (prologue && finder_.resolve(target).ok && finder_.is_code_run(target, thumb, true)) {
            finder_.queue_callback(target, thumb, 1);
        }
    }
}
