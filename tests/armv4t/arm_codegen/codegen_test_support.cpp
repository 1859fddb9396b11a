/*
 * Turns one encoded ARM or Thumb instruction into the C text the emitter writes for it: the word
 * is decoded at its address, then emitted under a context into a fresh string, which the tests
 * compare or search.
 */
#include "codegen_test_support.h"

namespace codegen_test {

EmitContext context(uint32_t start, uint32_t end, bool thumb) {
    EmitContext ctx;
    ctx.range_start = start;
    ctx.range_end = end;
    ctx.thumb = thumb ? 1 : 0;
    return ctx;
}

std::string emit_arm(uint32_t word, uint32_t address, const EmitContext& ctx, int* unsupported) {
    std::string text;
    emit_instruction_c(text, armv4t::decode_arm(word, address), ctx, unsupported);
    return text;
}

// The range holds just this instruction, so the address after it, 0x03000004 for one at
// 0x03000000, already lies outside.
std::string emit_arm(uint32_t word, uint32_t address) {
    return emit_arm(word, address, context(address, address + 4, false));
}

std::string emit_thumb(uint16_t halfword, uint32_t address, const EmitContext& ctx,
                       int* unsupported) {
    std::string text;
    emit_instruction_c(text, armv4t::decode_thumb(halfword, address), ctx, unsupported);
    return text;
}

std::string emit_thumb(uint16_t halfword, uint32_t address) {
    return emit_thumb(halfword, address, context(address, address + 2, true));
}

bool contains(const std::string& text, const std::string& piece) {
    return text.find(piece) != std::string::npos;
}

}  // namespace codegen_test
