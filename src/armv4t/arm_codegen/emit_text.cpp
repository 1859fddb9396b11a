/*
 * Turns facts about a decoded instruction into fragments of C source, folding what is known at
 * generation time and leaving the rest to runtime calls and tables. Wait terms feed the fetch
 * terms, which feed the cycle expressions and tail words. Two conditions steer most choices:
 * whether the context has a pc base, which makes addresses relative, and whether the instruction
 * lies in the cartridge, which brings in the prefetch calls. Lines that add to a cycle variable
 * must be placed after its declaration in the generated text.
 */
#include "armv4t/arm_codegen/emit_text.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

void append_format(std::string& out, const char* format, ...) {
    char buffer[512];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    if (n < 0) return;
    // The returned length leaves out the terminator, so 511 characters still fit the buffer and
    // 512 go to the heap.
    if (static_cast<size_t>(n) < sizeof(buffer)) {
        out.append(buffer, static_cast<size_t>(n));
        return;
    }
    std::vector<char> big(static_cast<size_t>(n) + 1);
    // The first pass used up the argument list, so it has to be started again for the second.
    va_start(args, format);
    const int m = std::vsnprintf(big.data(), big.size(), format, args);
    va_end(args);
    if (m >= 0) out.append(big.data(), static_cast<size_t>(m));
}

namespace arm_codegen {

std::string comment_safe(std::string text) {
    for (size_t i = 0; (i = text.find("*/", i)) != std::string::npos;) text.replace(i, 2, "* /");
    return text;
}

std::string hex_literal(uint32_t value) {
    std::string s;
    append_format(s, "0x%08Xu", value);
    return s;
}

std::string temp_suffix(uint32_t address) {
    std::string s;
    append_format(s, "_%08X", address);
    return s;
}

std::string cycle_var_name(uint32_t address) { return "_cyc" + temp_suffix(address); }

std::string address_literal(const EmitContext& ctx, uint32_t value) {
    if (ctx.pc_base.empty()) return hex_literal(value);
    // The offset is taken modulo 2^32, so a value below the range start works too: 0x080000F0 with
    // a start of 0x08000100 gives 0xFFFFFFF0, which steps back 16 in 32-bit addition.
    return "(" + ctx.pc_base + " + " + hex_literal(value - ctx.range_start) + ")";
}

std::string reg_name(uint32_t reg) { return "g_cpu.R[" + std::to_string(reg) + "]"; }

std::string register_operand(const EmitContext& ctx, const armv4t::DecodedInstruction& insn,
                             uint32_t reg) {
    // Written as a literal because the generated code keeps the instruction's own address in R[15]
    // while the body runs. At 0x08000100 the operand is 0x08000108 in ARM state and 0x08000104 in
    // Thumb; no word alignment is applied.
    if (reg == 15) return address_literal(ctx, insn.address + (insn.thumb ? 4u : 8u));
    return reg_name(reg);
}

namespace {

// Regions whose waits are looked up at run time. Region 14 is among them but is not in
// runs_from_cartridge, so code there gets waits and no prefetch calls.
bool is_waited_region(uint32_t region) { return region == 2 || (region >= 8 && region <= 14); }

// A constant cycle text: decimal digits followed by one final 'u'.
bool parse_constant(const std::string& text, uint32_t& value) {
    // A lone "u" is refused, and `value` is written only on success.
    if (text.size() < 2 || text.back() != 'u') return false;
    uint32_t v = 0;
    for (size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        v = v * 10u + static_cast<uint32_t>(text[i] - '0');
    }
    value = v;
    return true;
}

}  // namespace

std::string wait_term(uint32_t address, bool is16, bool sequential) {
    // Keeps the region within 0 to 15 for the table index below.
    if (address > 0x0FFFFFFFu) return "0u";
    const uint32_t region = address >> 24;
    if (is_waited_region(region)) {
        std::string s;
        append_format(s, "(uint32_t)g_runtime_waits.%c%s[%u]", sequential ? 's' : 'n',
                      is16 ? "16" : "32", region);
        return s;
    }
    // A 32-bit access here costs one extra cycle, known at generation time, so it can be folded.
    if ((region == 5 || region == 6) && !is16) return "1u";
    return "0u";
}

std::string fetch_wait_term(const EmitContext& ctx, uint32_t address, bool thumb, bool sequential) {
    // The region is known only at run time here, so the result is a table read in every case and
    // cycle_expression cannot fold it.
    if (!ctx.pc_base.empty()) {
        return std::string("(uint32_t)g_runtime_waits.") + (sequential ? "s" : "n") +
               (thumb ? "16[" : "32[") + "(" + ctx.pc_base + " >> 24) & 15u]";
    }
    return wait_term(address, thumb, sequential);
}

bool is_constant_cycles(const std::string& text) {
    uint32_t value = 0;
    return parse_constant(text, value);
}

std::string cycle_expression(const EmitContext& ctx, uint32_t count, uint32_t address, bool thumb,
                             bool sequential) {
    // Three shapes result for a count of 1: "1u" with no waits, "2u" for an ARM fetch in region 5,
    // and "1u + (uint32_t)g_runtime_waits.s16[8]" for a sequential Thumb fetch in region 8. The
    // last is an open sum, so add parentheses before casting or multiplying it.
    const std::string w = fetch_wait_term(ctx, address, thumb, sequential);
    if (w == "0u") return std::to_string(count) + "u";
    uint32_t constant = 0;
    if (parse_constant(w, constant)) return std::to_string(count + constant) + "u";
    return std::to_string(count) + "u + " + w;
}

namespace {

bool runs_from_cartridge(uint32_t address) {
    const uint32_t region = address >> 24;
    return address <= 0x0FFFFFFFu && region >= 8 && region <= 13;
}

}  // namespace

std::string prefetch_adjust_line(const EmitContext& ctx, const armv4t::DecodedInstruction& insn,
                                 const std::string& cycles, const std::string& address,
                                 const std::string& indent) {
    // Returning empty text lets callers append the result without testing the region themselves.
    if (!runs_from_cartridge(insn.address)) return {};
    return indent + cycle_var_name(insn.address) + " += runtime_prefetch_adjust(" + cycles + ", " +
           address + ", " + address_literal(ctx, insn.address) + ", " + (insn.thumb ? "1u" : "0u") +
           ");\n";
}

std::string prefetch_fetch_term(const EmitContext& ctx, const armv4t::DecodedInstruction& insn,
                                bool sequential) {
    if (!runs_from_cartridge(insn.address)) return {};
    // The leading " + " lets the term follow an existing expression; a caller starting a new one
    // supplies "0u" first. The cast makes the addition wrap modulo 2^32, so a change that lowers
    // the count still sums correctly.
    return " + (uint32_t)runtime_prefetch_fetch(" + address_literal(ctx, insn.address) + ", " +
           (insn.thumb ? "1u" : "0u") + ", " + (sequential ? "1u" : "0u") + ")";
}

std::string fetch_tick_line(const EmitContext& ctx, const armv4t::DecodedInstruction& insn,
                            const std::string& cycles, bool sequential) {
    // closing_tick rewrites this text by finding its first "(" and last ");", so keep the form of
    // one plain call: "runtime_tick(c);" becomes "runtime_tick_pc(c, next);".
    if (!runs_from_cartridge(insn.address)) return "    runtime_tick(" + cycles + ");\n";
    return "    runtime_tick_fetch(" + cycles + ", " + address_literal(ctx, insn.address) + ", " +
           (insn.thumb ? "1u" : "0u") + ", " + (sequential ? "1u" : "0u") + ");\n";
}

std::string fetch_tick_tail_line(const EmitContext& ctx, const armv4t::DecodedInstruction& insn,
                                 const std::string& cycles, bool sequential,
                                 const std::string& tail) {
    if (!runs_from_cartridge(insn.address))
        return "    runtime_tick_tail(" + cycles + ", " + tail + ");\n";
    // The tail stays the last argument here; closing_tick adds the next address after it.
    return "    runtime_tick_fetch_tail(" + cycles + ", " + address_literal(ctx, insn.address) +
           ", " + (insn.thumb ? "1u" : "0u") + ", " + (sequential ? "1u" : "0u") + ", " + tail +
           ");\n";
}

std::string tail_word_text(const EmitContext& ctx, const armv4t::DecodedInstruction& insn,
                           bool sequential) {
    const bool by_register =
        insn.operand.kind == armv4t::OperandKind::Register && insn.operand.shift.by_register;
    const uint32_t internal = armv4t::op_internal_tail(insn.op, by_register);
    const std::string fetch = cycle_expression(ctx, 1, insn.address, insn.thumb, sequential);
    uint32_t constant = 0;
    // With a constant fetch the whole word is computed now. Otherwise the generated code packs it,
    // internal cycles low and fetch cycles shifted up, and both ways must give the same layout.
    if (parse_constant(fetch, constant))
        return std::to_string(armv4t::internal_tail_word(internal, constant)) + "u";
    return "(" + std::to_string(internal) + "u | ((" + fetch + ") << " +
           std::to_string(armv4t::kInternalTailFetchShift) + "))";
}

std::string prefetch_restart_line(const EmitContext& ctx, uint32_t address, uint32_t target,
                                  bool thumb, bool branch, const std::string& indent) {
    // Code outside the cartridge leaves the buffer steady. A jump out of the
    // cartridge waits only for a read the running buffer has begun, and a
    // branch out of it not even for that.
    if (!runs_from_cartridge(address) || (branch && !runs_from_cartridge(target)))
        return indent + "g_runtime_waits.prefetch_state = GBA_PREFETCH_STEADY;\n";
    // Reached by a branch only when both ends lie in the cartridge. A B from 0x08000000 to
    // 0x03000000 took the steady line above, while a non-branch jump between the same addresses
    // goes on to the restart call below.
    if (branch)
        return indent + cycle_var_name(address) + " += (uint32_t)runtime_prefetch_branch(" +
               address_literal(ctx, address) + ", " + (thumb ? "1u" : "0u") + ", " +
               address_literal(ctx, target) + ");\n";
    return indent + cycle_var_name(address) + " += runtime_prefetch_restart(" +
           address_literal(ctx, target) + ");\n";
}

std::string refill_line(uint32_t address, const std::string& target, const std::string& thumb,
                        const std::string& indent) {
    // The address only names the cycle variable. Target and state are passed as C expressions
    // because they may be known only at run time.
    return indent + cycle_var_name(address) + " += runtime_refill_cycles(" + target + ", " + thumb +
           ");\n";
}

std::string exchange_refill_line(const EmitContext& ctx, uint32_t address, bool from_thumb,
                                 const std::string& target, const std::string& thumb,
                                 const std::string& indent) {
    // Outside the cartridge the buffer answers nothing: the plain refill.
    if (!runs_from_cartridge(address)) return refill_line(address, target, thumb, indent);
    // Passes both the state being left and the state being entered, which a BX may change.
    return indent + cycle_var_name(address) + " += runtime_exchange_cycles(" +
           address_literal(ctx, address) + ", " + (from_thumb ? "1u" : "0u") + ", " + target +
           ", " + thumb + ");\n";
}

std::string bl_second_half_refill_line(const EmitContext& ctx, uint32_t address,
                                       const std::string& target, const std::string& indent) {
    // The fixed "1u" holds because this BL half stays in Thumb state.
    if (!runs_from_cartridge(address)) return refill_line(address, target, "1u", indent);
    return indent + cycle_var_name(address) + " += runtime_bl_second_half_cycles(" +
           address_literal(ctx, address) + ", " + target + ");\n";
}

std::string static_refill(const EmitContext& ctx, uint32_t target, bool thumb) {
    if (!ctx.pc_base.empty()) {
        // Unlike the line builders, this returns a bare expression, with no cycle variable or
        // semicolon.
        return "runtime_refill_cycles(" + address_literal(ctx, target) +
               (thumb ? ", 1u)" : ", 0u)");
    }
    if (target > 0x0FFFFFFFu) return {};
    const uint32_t region = target >> 24;
    if (is_waited_region(region)) {
        const std::string s = wait_term(target, thumb, true);
        // One non-sequential and two sequential fetches: a Thumb target at 0x08000100 gives n16[8]
        // + s16[8] + s16[8].
        return wait_term(target, thumb, false) + " + " + s + " + " + s;
    }
    // Three 32-bit fetches at the one extra cycle wait_term gives each. The empty result elsewhere
    // is not "0u", so test for it before pasting it into an expression.
    if (!thumb && (region == 5 || region == 6)) return "3u";
    return {};
}

}  // namespace arm_codegen
