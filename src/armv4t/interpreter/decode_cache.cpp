/*
 * Decodes an opcode with the decoder of its state and overwrites the slot with the result.
 */
#include "armv4t/interpreter/decode_cache.h"

namespace armv4t {

__attribute__((noinline)) const DecodedInstruction& DecodeCache::fill(Slot& slot, uint64_t key,
                                                                      uint32_t opcode, uint32_t pc,
                                                                      bool thumb) {
    slot.insn = thumb ? decode_thumb(static_cast<uint16_t>(opcode), pc) : decode_arm(opcode, pc);
    // Set last, so the new key never stands beside the old decode.
    slot.key = key;
    return slot.insn;
}

}  // namespace armv4t
