// Decoded instructions kept by address, so that code which runs again is not
// decoded again. One slot per halfword address modulo the table size; a slot
// answers for its address, state and opcode only, so a write to the code, a
// mirror or a change of state simply decodes again: nothing needs
// invalidating and the caller's fetch stays the one source of the opcode.
// The three are two words: the opcode, and the address whose bit 0 (always
// clear in a fetch address) is set for ARM state, each compared as it stands:
// a Thumb fetch, the one the interpreter makes most, compares its pc as it is.
// No fetch has address 0 with an opcode of all ones (a Thumb opcode has 16
// bits, an ARM key has bit 0 set), which marks an empty slot.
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
// with what its user chose for it once (the handler that runs it). kSlotCount
// slots (a power of two) answer for 2 * kSlotCount bytes of code before two
// addresses share a slot.
template <class Entry, uint32_t kSlotCount = 8192>
class DecodeTable {
public:
    static constexpr uint32_t kSlots = kSlotCount;
    static_assert((kSlots & (kSlots - 1)) == 0);

    struct Slot {
        uint32_t at = 0;        // the fetch address with ARM state in bit 0
        uint32_t opcode = ~0u;  // the opcode fetched there
        Entry entry{};
    };

    // The entry of `opcode` fetched at pc in the given state. The reference
    // stays valid until the next call.
    [[gnu::always_inline]] const Entry& get(uint32_t opcode, uint32_t pc, bool thumb) {
        return get_in(slot_of(pc), opcode, pc, thumb);
    }

    // The slot a fetch at pc looks in. The slots lie in address order, one
    // per halfword: the slot of pc + 2 follows the slot of pc except at the
    // table's end, so a caller walking code inside an aligned span of
    // 2 * kSlots bytes or less finds the next slot by stepping forward.
    [[gnu::always_inline]] Slot& slot_of(uint32_t pc) { return slots_[(pc >> 1) & (kSlots - 1)]; }

    // get (opcode, pc, thumb) where `slot` is the slot the caller holds for
    // pc. The two words decide, so any slot gives the right entry; only the slot
    // of pc keeps it for the next fetch there.
    [[gnu::always_inline]] static const Entry& get_in(Slot& slot, uint32_t opcode, uint32_t pc,
                                                      bool thumb) {
        const uint32_t at = pc | (thumb ? 0u : 1u);
        if (slot.opcode == opcode && slot.at == at) [[likely]]
            return slot.entry;
        return fill(slot, at, opcode, pc, thumb);
    }

private:
    [[gnu::noinline]] static const Entry& fill(Slot& slot, uint32_t at, uint32_t opcode,
                                               uint32_t pc, bool thumb) {
        slot.entry = Entry::make(decode_fetch(opcode, pc, thumb));
        slot.at = at;
        slot.opcode = opcode;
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
