/*
 * Keeps what a walk knows about register contents and about words in memory, the latter keyed by
 * base register number plus offset. Such facts hold only while the base register keeps its value,
 * so forget must run before a new value is recorded, as set_known does. block_slot stands apart as
 * pure arithmetic for multi-register transfers.
 */
#include "runtime/recompiler/finder/register_model.h"

#include <bit>

void MemorySlots::clear() {
    for (MemorySlot& s : slots) s = MemorySlot{};
}

void MemorySlots::store(uint8_t base, int32_t offset, uint32_t value) {
    for (MemorySlot& s : slots) {
        if (s.valid && s.base == base && s.offset == offset) {
            s.value = value;
            return;
        }
    }
    for (MemorySlot& s : slots) {
        if (!s.valid) {
            s = MemorySlot{1, base, offset, value};
            return;
        }
    }
    slots[0] = MemorySlot{1, base, offset, value};
}

const MemorySlot* MemorySlots::find(uint8_t base, int32_t offset) const {
    for (const MemorySlot& s : slots) {
        if (s.valid && s.base == base && s.offset == offset) return &s;
    }
    return nullptr;
}

void MemorySlots::drop(uint8_t base, int32_t offset) {
    for (MemorySlot& s : slots) {
        if (s.valid && s.base == base && s.offset == offset) s = MemorySlot{};
    }
}

void MemorySlots::drop_base(uint8_t base) {
    for (MemorySlot& s : slots) {
        if (s.valid && s.base == base) s = MemorySlot{};
    }
}

void RegisterModel::clear() {
    for (RegisterValue& r : regs) r = RegisterValue{};
    for (BaseRelation& b : relations) b = BaseRelation{};
    memory.clear();
}

void RegisterModel::root_of(uint8_t r, int32_t offset, uint8_t& base, int32_t& out_offset) const {
    if (r < 16 && relations[r].valid) {
        base = relations[r].base;
        // Adds as unsigned so that overflow wraps like a 32-bit address. Only one link is
        // followed, so a relation's base is taken to be the root.
        out_offset = static_cast<int32_t>(static_cast<uint32_t>(offset) +
                                          static_cast<uint32_t>(relations[r].offset));
        return;
    }
    base = r;
    out_offset = offset;
}

void RegisterModel::forget(uint8_t r) {
    if (r >= 16) return;
    regs[r] = RegisterValue{};
    relations[r] = BaseRelation{};
    // If r7 was recorded as r13 plus 8, a change of r13 makes that untrue although r7 kept its
    // value.
    for (BaseRelation& b : relations) {
        if (b.valid && b.base == r) b = BaseRelation{};
    }
    memory.drop_base(r);
}

void RegisterModel::set_known(uint8_t r, uint32_t value) {
    forget(r);
    regs[r] = RegisterValue{1, value};
}

std::optional<int32_t> block_slot(bool pre, bool up, bool writeback, uint16_t list, unsigned r,
                                  bool after_writeback) {
    int32_t first = 0;
    int32_t distance = 0;
    int32_t below = 0;
    if (list == 0) {
        if (r != 15) return std::nullopt;
        // With an empty list only r15 moves, yet the base steps by 64 bytes, as for sixteen
        // registers.
        first = up ? (pre ? 4 : 0) : (pre ? -64 : -60);
        distance = up ? 64 : -64;
    } else {
        if (!((list >> r) & 1u)) return std::nullopt;
        const int32_t n = std::popcount(list);
        first = up ? (pre ? 4 : 0) : (pre ? -4 * n : -4 * (n - 1));
        distance = up ? 4 * n : -4 * n;
        below = std::popcount(static_cast<uint16_t>(list & ((1u << r) - 1u)));
    }
    // Lower-numbered registers lie at lower addresses. For a pre-decrement store of r4, r5 and
    // r14, first is -12 and r5 has one register below it, so it sits at -8 from the old base, or
    // at -8 + 12 = 4 from the written-back one.
    int32_t offset = first + 4 * below;
    if (after_writeback && writeback) offset -= distance;
    return offset;
}
