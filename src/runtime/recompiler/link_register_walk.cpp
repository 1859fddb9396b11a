// Whether a BL's return address is dead at its target: a bounded walk of the
// target's code that looks for a write of r14 before any read of it.
#include <unordered_set>

#include "armv4t/decoded_instruction.h"
#include "runtime/recompiler/function_emitter.h"

namespace {

using armv4t::DecodedInstruction;

// Addresses whose code does not change at run time: the 16 KB BIOS and the ROM windows. RAM code
// could be rewritten after the walk, so it is left out.
bool in_cartridge_or_bios(uint32_t a) {
    return a < 0x4000u || (a >= 0x08000000u && a <= 0x0DFFFFFFu);
}

bool is_data_processing(uint16_t op) { return op >= armv4t::And && op <= armv4t::Mvn; }
bool is_compare(uint16_t op) { return op >= armv4t::Tst && op <= armv4t::Cmn; }
bool is_single_transfer(uint16_t op) { return op >= armv4t::Ldr && op <= armv4t::Ldrsh; }
bool is_store(uint16_t op) { return op == armv4t::Str || op == armv4t::Strb || op == armv4t::Strh; }
bool is_multiply(uint16_t op) { return op >= armv4t::Mul && op <= armv4t::Smlal; }

// Leans towards yes: a needless yes only makes the walk answer false, while a missed read would
// let it call a live return address dead.
bool reads_r14(const DecodedInstruction& d) {
    const uint16_t op = d.op;
    if (is_data_processing(op)) {
        if (d.rn == 14) return true;
        if (d.operand.kind == armv4t::OperandKind::Register) {
            if (d.operand.shift.rm == 14) return true;
            // With a register shift, amount holds a register number, as in add r0, r1, r2, lsl
            // r14.
            if (d.operand.shift.by_register && d.operand.shift.amount == 14) return true;
        }
        return false;
    }
    if (is_single_transfer(op)) {
        if (d.mem.rn == 14) return true;
        if (d.mem.register_offset && d.mem.offset_shift.rm == 14) return true;
        return is_store(op) && d.rd == 14;
    }
    if (op == armv4t::Ldm || op == armv4t::Stm) {
        // With user_bank the r14 in the list may be another mode's, so such a transfer counts as a
        // read.
        if (d.block.rn == 14 || d.block.user_bank) return true;
        return op == armv4t::Stm && (d.block.register_list & (1u << 14));
    }
    if (op == armv4t::Swp || op == armv4t::Swpb) return d.rn == 14 || d.rm == 14;
    if (is_multiply(op)) {
        const bool uses_rn = op != armv4t::Mul;
        return d.rd == 14 || d.rs == 14 || d.rm == 14 || (uses_rn && d.rn == 14);
    }
    return false;
}

// Condition 14 is "always"; a conditional write may leave the old value in place. Multiplies are
// absent because reads_r14 already reports r14 as their destination.
bool writes_r14_always(const DecodedInstruction& d) {
    if (d.cond != 14) return false;
    const uint16_t op = d.op;
    if (is_data_processing(op) && !is_compare(op)) return d.rd == 14;
    if (is_single_transfer(op) && !is_store(op)) return d.rd == 14;
    if (op == armv4t::Ldm) return (d.block.register_list & (1u << 14)) != 0;
    if (op == armv4t::Swp || op == armv4t::Swpb || op == armv4t::Mrs) return d.rd == 14;
    return false;
}

struct Walk {
    const uint8_t* image;
    uint64_t size;
    uint32_t base;
    bool thumb;
    uint32_t budget = 256;
    std::unordered_set<uint32_t> visited;

    bool from(uint32_t a) {
        const uint32_t step = thumb ? 2u : 4u;
        for (;;) {
            // An address seen before is a loop or a join whose paths are already being checked.
            // One false ends the whole walk, so true here hides nothing.
            if (!visited.insert(a).second) return true;
            // The budget is shared by all branches of the walk, which also bounds the recursion.
            // Running out counts as not proven.
            if (budget == 0 || !in_cartridge_or_bios(a)) return false;
            --budget;
            if (a < base) return false;
            const uint64_t offset = a - base;
            if (offset + step > size) return false;
            const uint8_t* p = image + offset;
            const DecodedInstruction d =
                thumb ? armv4t::decode_thumb(static_cast<uint16_t>(p[0] | (p[1] << 8)), a)
                      : armv4t::decode_arm(static_cast<uint32_t>(p[0]) | (p[1] << 8) |
                                               (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24),
                                           a);
            if (d.is_undefined || d.op == armv4t::Und) return false;
            // An unconditional BL overwrites r14; a conditional one may not be taken, so it proves
            // nothing.
            if (d.op == armv4t::Bl) return d.cond == 14;
            if (d.op == armv4t::BlHi) return true;
            if (d.op == armv4t::B) {
                if (d.cond == 14) {
                    a = d.target;
                    continue;
                }
                // Both ways must pass: the target by recursion, the fall-through by this loop.
                if (!from(d.target)) return false;
                a += step;
                continue;
            }
            if (d.writes_pc || d.is_branch || d.op > armv4t::Msr || d.op == armv4t::BlLo ||
                d.op == armv4t::Swi || d.op == armv4t::Msr || d.op == armv4t::Bx ||
                d.op == armv4t::Blx) {
                return false;
            }
            // Reads are tested first: ldr r14, [r14] also writes r14, but it needs the old value.
            if (reads_r14(d)) return false;
            if (writes_r14_always(d)) return true;
            a += step;
        }
    }
};

}  // namespace

// False means "not proven dead", not "live": a null image or a target in RAM gives it too.
bool link_register_dead_at(const uint8_t* image, uint64_t image_size, uint32_t image_base,
                           uint32_t target, bool thumb) {
    if (!image) return false;
    if (!in_cartridge_or_bios(target)) return false;
    Walk walk{image, image_size, image_base, thumb, 256, {}};
    return walk.from(target & ~1u);
}
