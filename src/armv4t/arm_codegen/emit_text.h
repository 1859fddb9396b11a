// Text pieces shared by the instruction emitters: number and address
// literals, register reads, temporaries' names and the cycle terms.
#pragma once

#include <cstdint>
#include <string>

#include "armv4t/arm_codegen/emit_context.h"
#include "armv4t/decoded_instruction.h"

// Appends printf-formatted text. Formats into a 512-byte stack buffer and
// only allocates for longer lines, so nothing is ever cut; a formatting error
// appends nothing.
void append_format(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));

namespace arm_codegen {

// Text that may stand inside a C block comment: every "*/" becomes "* /".
std::string comment_safe(std::string text);

// "0x%08Xu" of the value.
std::string hex_literal(uint32_t value);
// "_%08X" of the address: the suffix of every temporary of an instruction.
std::string temp_suffix(uint32_t address);
// "_cyc_%08X": the instruction's cycle variable.
std::string cycle_var_name(uint32_t address);
// A guest address: absolute, or relative to the context's pc base.
std::string address_literal(const EmitContext& ctx, uint32_t value);
// A register read; r15 reads as the pipeline value of `insn`'s address.
std::string register_operand(const EmitContext& ctx, const armv4t::DecodedInstruction& insn,
                             uint32_t reg);
std::string reg_name(uint32_t reg);  // "g_cpu.R[n]"

// Wait states of one access at a constant address.
std::string wait_term(uint32_t address, bool is16, bool sequential);
// The wait states of one fetch of the instruction at `address` (at the
// run-time address with a pc base).
std::string fetch_wait_term(const EmitContext& ctx, uint32_t address, bool thumb, bool sequential);
// Whether a cycle text is a constant ("<digits>u").
bool is_constant_cycles(const std::string& text);
// `count` cycles plus one fetch of the instruction at `address`.
std::string cycle_expression(const EmitContext& ctx, uint32_t count, uint32_t address, bool thumb,
                             bool sequential);
// The game-pak prefetch correction line for an instruction running from the
// cartridge; empty elsewhere.
std::string prefetch_adjust_line(const EmitContext& ctx, const armv4t::DecodedInstruction& insn,
                                 const std::string& cycles, const std::string& address,
                                 const std::string& indent);
// The prefetch buffer's answer to the fetch that follows an instruction
// running from the cartridge, whose own rule counts the fetch at the given
// sequentiality: " + (uint32_t)runtime_prefetch_fetch(...)", the change to
// that count; empty elsewhere.
std::string prefetch_fetch_term(const EmitContext& ctx, const armv4t::DecodedInstruction& insn,
                                bool sequential);
// The tick that ends an instruction, with the prefetch buffer's answer to
// the fetch after it (counted at the given sequentiality) asked in the same
// step for an instruction running from the cartridge:
// "runtime_tick_fetch(cycles, pc, thumb, sequential);", the same cycles as
// the tick of cycles plus prefetch_fetch_term; "runtime_tick(cycles);" elsewhere.
std::string fetch_tick_line(const EmitContext& ctx, const armv4t::DecodedInstruction& insn,
                            const std::string& cycles, bool sequential);
// fetch_tick_line of an instruction whose tick hands over its tail word
// `tail` (tail_word_text): runtime_tick_fetch_tail / runtime_tick_tail.
std::string fetch_tick_tail_line(const EmitContext& ctx, const armv4t::DecodedInstruction& insn,
                                 const std::string& cycles, bool sequential,
                                 const std::string& tail);
// The tail word (armv4t::internal_tail_word) of an instruction that goes on
// to the next one: its internal cycles before the closing fetch and that
// fetch's cycles at the given sequentiality, as the buffer-less count gives
// them (the buffer's change is added where it is asked). Every instruction
// that goes on has one, with no internal cycles or with some.
std::string tail_word_text(const EmitContext& ctx, const armv4t::DecodedInstruction& insn,
                           bool sequential);
// A jump to a constant target empties the prefetch buffer and waits for
// its read under way (gba_prefetch_restart; the run-time refill does both for
// other jumps); a branch operation (B, BL: `branch`) keeps the buffer when it
// holds the target (gba_take_branch).
std::string prefetch_restart_line(const EmitContext& ctx, uint32_t address, uint32_t target,
                                  bool thumb, bool branch, const std::string& indent);
// The refill line of a BX at `address`: in cartridge code the prefetch
// buffer's branch rule (runtime_exchange_cycles), else refill_line.
std::string exchange_refill_line(const EmitContext& ctx, uint32_t address, bool from_thumb,
                                 const std::string& target, const std::string& thumb,
                                 const std::string& indent);
// The refill line of a Thumb BL's second half at `address` to the
// run-time `target`: in cartridge code the prefetch buffer's rule for it
// (runtime_bl_second_half_cycles), else refill_line.
std::string bl_second_half_refill_line(const EmitContext& ctx, uint32_t address,
                                       const std::string& target, const std::string& indent);
// Pipeline refill of a jump to a run-time target, and the fetch after it.
std::string refill_line(uint32_t address, const std::string& target, const std::string& thumb,
                        const std::string& indent);
// Pipeline refill of a jump to a constant target and the sequential fetch
// after it (gba_jump_waits); empty when none.
std::string static_refill(const EmitContext& ctx, uint32_t target, bool thumb);

// The test that the current mode has a saved status word.
inline constexpr const char* kPrivilegedModeTest =
    "((g_cpu.cpsr & 0x1Fu) != 0x10u && (g_cpu.cpsr & 0x1Fu) != 0x1Fu)";

// Bodies of the instruction classes; each appends its lines, indented with
// `indent`, and returns true when it wrote the operation.
bool emit_data_processing_c(std::string& out, const armv4t::DecodedInstruction& insn,
                            const EmitContext& ctx, const std::string& indent);
bool emit_load_store_c(std::string& out, const armv4t::DecodedInstruction& insn,
                       const EmitContext& ctx, const std::string& indent);
bool emit_swap_c(std::string& out, const armv4t::DecodedInstruction& insn, const EmitContext& ctx,
                 const std::string& indent);
bool emit_block_transfer_c(std::string& out, const armv4t::DecodedInstruction& insn,
                           const EmitContext& ctx, const std::string& indent);
bool emit_multiply_c(std::string& out, const armv4t::DecodedInstruction& insn,
                     const EmitContext& ctx, const std::string& indent);
// B, BL, BX, both BL halves, SWI, MRS and MSR.
bool emit_control_c(std::string& out, const armv4t::DecodedInstruction& insn,
                    const EmitContext& ctx, const std::string& indent);
// A jump or call to a constant target.
void emit_branch_c(std::string& out, uint32_t target, uint32_t address, bool branch_op,
                   bool is_call, uint32_t return_address, bool thumb, const EmitContext& ctx,
                   const std::string& indent);

}  // namespace arm_codegen
