// Function-level C emitter: one found guest function into the statements
// between a translated function's head and its closing brace: the resume
// switch, the mod and entry hooks, every instruction in address order with
// its label and disassembly comment, and the fall-through dispatch of each
// code range.
//
// Two modes: ROM/BIOS (absolute addresses; what the run-time recompiler
// uses) and native RAM (addresses relative to `_ram_base`, each instruction
// guarded by a check that RAM still holds the translated word).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "armv4t/arm_codegen/emit_context.h"
#include "armv4t/decoded_instruction.h"
#include "runtime/recompiler/found_function.h"

using FunctionNameMap = std::unordered_map<uint64_t, std::string>;

// `functions`: function key -> C name of a function of the same source unit
// (calls and branches to it become direct C calls). `live_thumb_immediates`
// (may be null): Thumb instructions whose immediates are live (overlay form)
// or value-hook sites (translated form). `mod_hook_keys` (may be null):
// function keys that get the mod hook. The ahead-of-time translation passes
// EmitForm::Translated and no mod-hook keys; overlays keep the defaults.
// Exceptions of the instruction emitter pass through; no partial text.
std::string emit_function_c(const FoundFunction& fn, const uint8_t* image, uint64_t image_size,
                            uint32_t image_base, const FunctionNameMap& functions,
                            const std::unordered_set<uint32_t>* live_thumb_immediates,
                            const std::unordered_set<uint64_t>* mod_hook_keys, bool native_ram,
                            EmitForm form = EmitForm::Overlay);

// emit_function_c in ROM/BIOS mode, written to `out` in one write.
void write_function_c(FILE* out, const FoundFunction& fn, const uint8_t* image, uint64_t image_size,
                      uint32_t image_base, const FunctionNameMap& functions,
                      const std::unordered_set<uint32_t>* live_thumb_immediates,
                      const std::unordered_set<uint64_t>* mod_hook_keys);

// Whether a native-RAM function reads this instruction's immediate from RAM at
// run time (an unconditional ARM MOV or ADD immediate without S and without
// r15): its guard then leaves the 12-bit immediate field out of the check,
// and the block table masks that field with 0xFFFFF000.
bool native_ram_live_immediate(const armv4t::DecodedInstruction& d);

// Whether the return address a BL writes into r14 is certainly overwritten at
// `target` before anything reads it (so the BL is a jump). False whenever it
// cannot be shown within a budget of 256 instructions.
bool link_register_dead_at(const uint8_t* image, uint64_t image_size, uint32_t image_base,
                           uint32_t target, bool thumb);
