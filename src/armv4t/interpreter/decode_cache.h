// Decoded instructions kept by address, so that code which runs again is not
// decoded again. One slot per halfword address modulo the table size; a slot
// answers for its address, state and opcode only, so a write to the code, a
// mirror or a change of state simply decodes again: nothing needs
// invalidating and the caller's fetch stays the one source of the opcode.
// The three are one 64-bit key: the opcode above the address, whose bit 0
// (always clear in a fetch address) holds the state. No fetch has the key of
// all ones (a Thumb opcode has 16 bits, an ARM address an even pc), which
// marks an empty slot.
#pragma once

#include <array>
#include <cstdint>

#include "armv4t/decoded_instruction.h"

namespace armv4t {

// The decoder's answer for one fetch.
inline DecodedInstruction decode_fetch(uint32_t opcode, uint32_t pc, bool thumb) {
    return thumb ? decode_thumb(static_cast<uint16_t>(opcode), pc) : decode_arm(opcode, pc);
}

// The table over entries of type Entry, each made once per decode by
// Entry::make (const DecodedInstruction&): the decode alone, or the decode
// with what its user chose for it once (the handler that runs it).
template <class Entry>
class DecodeTable {
public:
    static constexpr uint32_t kSlots = 8192;

    // The entry of `opcode` fetched at pc in the given state. The reference
    // stays valid until the next call.
    [[gnu::always_inline]] const Entry& get(uint32_t opcode, uint32_t pc, bool thumb) {
        Slot& slot = slots_[(pc >> 1) & (kSlots - 1)];
        const uint64_t key = uint64_t{opcode} << 32 | pc | (thumb ? 1u : 0u);
        if (slot.key == key) [[likely]]
            return slot.entry;
        return fill(slot, key, opcode, pc, thumb);
    }

private:
    static constexpr uint64_t kEmpty = ~uint64_t{0};

    struct Slot {
        uint64_t key = kEmpty;
        Entry entry{};
    };

    [[gnu::noinline]] static const Entry& fill(Slot& slot, uint64_t key, uint32_t opcode,
                                               uint32_t pc, bool thumb) {
        slot.entry = Entry::make(decode_fetch(opcode, pc, thumb));
        slot.key = key;
        return slot.entry;
    }

    std::array<Slot, kSlots> slots_{};
};

// The decode alone.
struct DecodeOnly {
    DecodedInstruction insn;
    static DecodeOnly make(const DecodedInstruction& d) { return {d}; }
};

class DecodeCache {
public:
    static constexpr uint32_t kSlots = DecodeTable<DecodeOnly>::kSlots;

    // The decode of `opcode` fetched at pc in the given state. The reference
    // stays valid until the next call.
    [[gnu::always_inline]] const DecodedInstruction& get(uint32_t opcode, uint32_t pc, bool thumb) {
        return table_.get(opcode, pc, thumb).insn;
    }

private:
    DecodeTable<DecodeOnly> table_;
};

}  // namespace armv4t
