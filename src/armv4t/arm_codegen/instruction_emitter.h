// Instruction-level C emitter: one decoded guest instruction into the C
// statements that run it against the execution core's translated-code
// interface (g_cpu, g_runtime_waits, the runtime_/bus_/arm_ entry points and
// the GBAOSTREL_TAIL_* macros).
//
// Text conventions: one statement per line, four spaces of indent (eight
// inside a condition block); every temporary is "<prefix>_%08X" of the
// instruction's address so that all instructions of a function share one C
// scope; addresses are "0x%08Xu" or, with a pc base, relative to it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "armv4t/arm_codegen/emit_context.h"
#include "armv4t/decoded_instruction.h"

// Replaces `text` with the statements of `insn`. `unsupported` (may be null)
// is set to 1 when the instruction has no lowering and the text reports it at
// run time through runtime_unimplemented_op. Throws std::invalid_argument for
// a context the instruction cannot honour (a live immediate on the wrong
// instruction, a pc base outside RAM/cartridge code).
void emit_instruction_c(std::string& text, const armv4t::DecodedInstruction& insn,
                        const EmitContext& context, int* unsupported);

struct EmittedInstructionList {
    std::string text;
    bool unsupported = false;
    size_t count = 0;
};

EmittedInstructionList emit_instruction_list_c(
    const std::vector<armv4t::DecodedInstruction>& instructions, const EmitContext& context);
