// The shallow register model of the function walk: which registers hold a
// known value, which equal another register plus an offset (so stack slots
// can be named relative to one root even through a frame-pointer copy), and
// a small cache of words known to lie at such slots. Fixed arrays, so a walk
// state is cheap to copy.
#pragma once

#include <cstdint>
#include <optional>

struct RegisterValue {
    uint8_t known = 0;
    uint32_t value = 0;
};

struct BaseRelation {
    uint8_t valid = 0;
    uint8_t base = 0;
    int32_t offset = 0;
};

struct MemorySlot {
    uint8_t valid = 0;
    uint8_t base = 0;
    int32_t offset = 0;
    uint32_t value = 0;
};

struct MemorySlots {
    MemorySlot slots[8];

    void clear();
    // Same slot: overwrite; else the first free entry; when full, entry 0.
    void store(uint8_t base, int32_t offset, uint32_t value);
    const MemorySlot* find(uint8_t base, int32_t offset) const;
    void drop(uint8_t base, int32_t offset);
    void drop_base(uint8_t base);
};

struct RegisterModel {
    RegisterValue regs[16];
    BaseRelation relations[16];
    MemorySlots memory;

    void clear();
    // Register r with `offset` added, expressed from its root register.
    void root_of(uint8_t r, int32_t offset, uint8_t& base, int32_t& out_offset) const;
    // Forgets r's value and relation, and every relation and slot based on r.
    void forget(uint8_t r);
    void set_known(uint8_t r, uint32_t value);
};

// Where an LDM/STM with these flags transfers register r, as a byte offset
// from the base register (from the updated base when `after_writeback` and
// `writeback` are both set); none when r is not transferred.
std::optional<int32_t> block_slot(bool pre, bool up, bool writeback, uint16_t list, unsigned r,
                                  bool after_writeback);
