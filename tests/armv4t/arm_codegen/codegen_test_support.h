// Helpers of the instruction-emitter tests: decode one encoding and emit it.
#pragma once

#include <cstdint>
#include <string>

#include "armv4t/arm_codegen/instruction_emitter.h"

namespace codegen_test {

// A context for an instruction inside [start, end) with absolute addresses.
EmitContext context(uint32_t start, uint32_t end, bool thumb);

std::string emit_arm(uint32_t word, uint32_t address, const EmitContext& ctx,
                     int* unsupported = nullptr);
std::string emit_arm(uint32_t word, uint32_t address);
std::string emit_thumb(uint16_t halfword, uint32_t address, const EmitContext& ctx,
                       int* unsupported = nullptr);
std::string emit_thumb(uint16_t halfword, uint32_t address);

bool contains(const std::string& text, const std::string& piece);

}  // namespace codegen_test
