// One-line text form of a decoded instruction, e.g.
// "08000000 A ldr r0,[r1,#0x4]" or "08000100 T movs r0,r1,lsl #2".
// Built from the record alone; the run-time recompiler writes these lines as
// comments into the source it generates, so the text must stay stable.
#pragma once

#include <cstdint>
#include <string>

#include "armv4t/decoded_instruction.h"

namespace armv4t {

std::string disassemble(const DecodedInstruction& insn);

// Condition suffix: "eq" ... "le", "" for always (14), "nv" for 15, "??" above.
const char* condition_name(uint8_t cond);

}  // namespace armv4t
