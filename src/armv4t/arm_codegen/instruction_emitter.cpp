// The frame every instruction is written in: the program-counter stores, the
// yield poll, the instruction-trace poll, the cycle variable, the condition
// block and the final tick; the body comes from the class emitters.
#include "armv4t/arm_codegen/instruction_emitter.h"

#include <stdexcept>

#include "armv4t/arm_codegen/emit_text.h"

namespace {

using namespace arm_codegen;
using armv4t::DecodedInstruction;

constexpr uint8_t kCondAlways = 14;
constexpr uint8_t kCondNever = 15;

bool is_data_processing(uint16_t op) { return op >= armv4t::And && op <= armv4t::Mvn; }
bool is_compare(uint16_t op) { return op >= armv4t::Tst && op <= armv4t::Cmn; }
bool is_single_load(uint16_t op) {
    return op == armv4t::Ldr || op == armv4t::Ldrb || op == armv4t::Ldrh || op == armv4t::Ldrsb ||
           op == armv4t::Ldrsh;
}

void check_context(const DecodedInstruction& d, const EmitContext& ctx) {
    if (ctx.live_immediate) {
        const bool ok = !ctx.pc_base.empty() && !d.thumb && !d.is_undefined &&
                        d.cond == kCondAlways && !d.set_flags && d.rd <= 14 &&
                        d.operand.kind == armv4t::OperandKind::Immediate &&
                        (d.op == armv4t::Mov || (d.op == armv4t::Add && d.rn <= 14));
        if (!ok) {
            throw std::invalid_argument(
                "live ARM immediate requires a guarded AL non-S MOV/ADD without PC operands");
        }
    }
    if (!ctx.pc_base.empty()) {
        const uint32_t region = d.address >> 24;
        const bool canonical = region == 2 || region == 3 || (region >= 8 && region <= 13);
        if (!canonical || region != (ctx.range_start >> 24)) {
            throw std::invalid_argument("runtime PC base requires canonical RAM/cartridge IR");
        }
    }
}

bool writes_pc(const DecodedInstruction& d) {
    return ((is_data_processing(d.op) && !is_compare(d.op)) || is_single_load(d.op)) ? d.rd == 15
           : d.op == armv4t::Ldm ? (d.block.register_list == 0 || (d.block.register_list & 0x8000u))
                                 : false;
}

// Whether the instruction, when it runs, always jumps: its text then charges
// the refill and the fetch after it at the target, in place of the fetch
// after the instruction at its own address.
bool jumps(const DecodedInstruction& d) {
    return writes_pc(d) || d.op == armv4t::B || d.op == armv4t::Bl || d.op == armv4t::Bx ||
           d.op == armv4t::BlLo;
}

// Whether a store may reach the wait-state control registers (WAITCNT, the
// internal memory control): every store but one to a constant address
// outside I/O. The fetch after such a store costs the wait states the store
// leaves, as in the interpreter, so its wait term is read after the store.
bool store_may_change_waits(const DecodedInstruction& d, const EmitContext& ctx) {
    const uint16_t op = d.op;
    if (op == armv4t::Stm || op == armv4t::Swp || op == armv4t::Swpb) return true;
    if (op != armv4t::Str && op != armv4t::Strb && op != armv4t::Strh) return false;
    if (d.mem.rn != 15 || d.mem.register_offset || !ctx.pc_base.empty()) return true;
    const uint32_t base = d.thumb ? ((d.address + 4u) & ~3u) : d.address + 8u;
    const uint32_t address =
        d.mem.pre_index ? (d.mem.up ? base + d.mem.offset : base - d.mem.offset) : base;
    return (address >> 24) == 4u;
}

// The instruction's own cost; empty for SWI, whose entry charges itself.
// `late_fetch` gets the wait term of the closing fetch when it is to be added
// after the instruction's body (store_may_change_waits; the cost then holds
// only the count), else it is left empty.
std::string own_cycles(const DecodedInstruction& d, const EmitContext& ctx,
                       std::string* late_fetch = nullptr) {
    if (d.op == armv4t::Swi) return {};
    uint32_t n = armv4t::op_timing_class(d.op);
    if (d.operand.kind == armv4t::OperandKind::Register && d.operand.shift.by_register) n += 1;
    if (writes_pc(d)) n += 2;
    if (jumps(d)) return std::to_string(n) + "u";
    const bool sequential = !armv4t::op_has_dynamic_cycles(d.op);
    if (late_fetch && store_may_change_waits(d, ctx)) {
        const std::string wait = fetch_wait_term(ctx, d.address, d.thumb, sequential);
        if (!is_constant_cycles(wait)) {
            *late_fetch = wait;
            return std::to_string(n) + "u";
        }
    }
    return cycle_expression(ctx, n, d.address, d.thumb, sequential);
}

// The store of the instruction's address, which the previous instruction's
// closing tick may have made (EmitContext::pc_in_place).
std::string pc_line(const EmitContext& ctx, uint32_t address) {
    if (ctx.pc_in_place) return {};
    return "    g_cpu.R[15] = " + address_literal(ctx, address) + ";\n";
}

// The closing tick line `tick`: with EmitContext::next_takes_pc, its form
// that leaves R15 at `next` after a slow path as well (the name with _pc and
// the address as a last argument).
std::string closing_tick(const EmitContext& ctx, const std::string& tick, uint32_t next) {
    if (!ctx.next_takes_pc) return tick;
    const size_t open = tick.find('(');
    const size_t close = tick.rfind(");");
    if (open == std::string::npos || close == std::string::npos || close < open) return tick;
    return tick.substr(0, open) + "_pc" + tick.substr(open, close - open) + ", " +
           address_literal(ctx, next) + tick.substr(close);
}

// The yield poll ahead of the instruction. Inside one call of a function the
// host stack pointer stays where it is, and the stack floor moves only where
// a thread sets up its guard: at its start, or (the main thread) inside the
// first full poll, which the gate sends the program's first poll to and
// which tests its own frame once the floor is set. The frame test therefore
// answers the same at every poll of a call, and a full poll with the gate
// clear does nothing but that test: the call makes it once, before its first
// poll (runtime_poll_frame_check sets the gate for a frame near the end),
// and the instructions' polls (EmitContext::poll_in_frame) test the gate.
std::string poll_line(const EmitContext& ctx, uint32_t address) {
    if (!ctx.poll_in_frame) return "    if (runtime_should_yield()) return;\n";
    return "    if (runtime_should_yield_in_frame(" + address_literal(ctx, address) +
           ")) return;\n";
}

bool emit_body(std::string& out, const DecodedInstruction& d, const EmitContext& ctx,
               const std::string& indent) {
    const uint16_t op = d.op;
    if (is_data_processing(op)) return emit_data_processing_c(out, d, ctx, indent);
    if (op >= armv4t::Ldr && op <= armv4t::Ldrsh) return emit_load_store_c(out, d, ctx, indent);
    if (op == armv4t::Ldm || op == armv4t::Stm) return emit_block_transfer_c(out, d, ctx, indent);
    if (op == armv4t::Swp || op == armv4t::Swpb) return emit_swap_c(out, d, ctx, indent);
    if (op >= armv4t::Mul && op <= armv4t::Smlal) return emit_multiply_c(out, d, ctx, indent);
    switch (op) {
        case armv4t::B:
        case armv4t::Bl:
        case armv4t::Bx:
        case armv4t::BlHi:
        case armv4t::BlLo:
        case armv4t::Swi:
        case armv4t::Mrs:
        case armv4t::Msr:
            return emit_control_c(out, d, ctx, indent);
        default:
            return false;
    }
}

}  // namespace

void emit_instruction_c(std::string& text, const DecodedInstruction& d, const EmitContext& ctx,
                        int* unsupported) {
    check_context(d, ctx);
    if (unsupported) *unsupported = 0;
    text.clear();
    const uint32_t a = d.address;
    const uint32_t next = a + (d.thumb ? 2u : 4u);

    if (d.is_undefined && d.cond != kCondNever) {
        // The undefined-instruction exception, taken only when the
        // condition passes; otherwise the instruction costs its fetch.
        const bool conditional = d.cond != kCondAlways;
        const std::string indent = conditional ? "        " : "    ";
        append_format(text, "    /* undefined instruction at 0x%x */\n", a);
        text += pc_line(ctx, a);
        text += poll_line(ctx, a);
        text += "    if (g_runtime_insn_trace) runtime_insn_fp();\n";
        if (conditional) append_format(text, "    if (arm_cond_passes(0x%xu)) {\n", d.cond);
        text += indent + "runtime_undefined_instruction(" + address_literal(ctx, a) + ");\n";
        text += indent + "return;\n";
        if (!conditional) return;
        text += "    }\n";
        text += "    g_cpu.R[15] = " + address_literal(ctx, next) + ";\n";
        text += closing_tick(
            ctx, fetch_tick_line(ctx, d, cycle_expression(ctx, 1, a, d.thumb, true), true), next);
        return;
    }
    if (d.cond == kCondNever) {
        text += "    /* cond NV: never executes */\n";
        text += pc_line(ctx, a);
        text += "    if (g_runtime_insn_trace) runtime_insn_fp();\n";
        text += "    g_cpu.R[15] = " + address_literal(ctx, next) + ";\n";
        text += closing_tick(
            ctx, fetch_tick_line(ctx, d, cycle_expression(ctx, 1, a, d.thumb, true), true), next);
        return;
    }

    const std::string cyc = cycle_var_name(a);
    std::string late_fetch;
    const std::string full = own_cycles(d, ctx, &late_fetch);
    const bool conditional = d.cond != kCondAlways;
    const std::string indent = conditional ? "        " : "    ";

    text += pc_line(ctx, a);
    text += poll_line(ctx, a);
    text += "    if (g_runtime_insn_trace) runtime_insn_fp();\n";
    const std::string initial =
        (!conditional && !full.empty()) ? full : cycle_expression(ctx, 1, a, d.thumb, true);
    text += "    uint32_t " + cyc + " = " + initial + ";\n";
    // The tail word the tick hands over (the internal cycles before the
    // closing fetch, if any, and that fetch's cycles: armv4t::
    // internal_tail_word); a condition that fails leaves none.
    const bool fetch_sequential = !armv4t::op_has_dynamic_cycles(d.op);
    // A BL to the next instruction goes on in place: it ticks here, with the
    // refill word of a branch operation (armv4t::kRefillTail).
    const bool refill_in_place = d.op == armv4t::Bl && d.target == next;
    const std::string tail = full.empty()      ? std::string{}
                             : refill_in_place ? std::to_string(armv4t::kRefillTail) + "u"
                             : jumps(d)        ? std::string{}
                                               : tail_word_text(ctx, d, fetch_sequential);
    const std::string tail_var = "_tail" + temp_suffix(a);
    if (conditional && !tail.empty()) text += "    uint32_t " + tail_var + " = 0u;\n";
    if (conditional) {
        append_format(text, "    if (arm_cond_passes(0x%xu)) {\n", d.cond);
        if (!full.empty()) text += indent + cyc + " = " + full + ";\n";
    }
    // A register-specified shift's internal cycle leaves the cartridge bus
    // to the prefetch buffer.
    if (d.operand.kind == armv4t::OperandKind::Register && d.operand.shift.by_register)
        text += prefetch_adjust_line(ctx, d, "1u", "0u", indent);
    std::string body;
    const bool lowered = emit_body(body, d, ctx, indent);
    if (!lowered) {
        body = indent + "runtime_unimplemented_op(\"" + armv4t::op_mnemonic(d.op) + "\", " +
               address_literal(ctx, a) + ");\n" + indent + "return;\n";
        if (unsupported) *unsupported = 1;
    }
    text += body;
    if (lowered && !late_fetch.empty()) text += indent + cyc + " += " + late_fetch + ";\n";
    const bool with_tail = lowered && !tail.empty();
    if (with_tail && conditional) text += indent + tail_var + " = " + tail + ";\n";
    // The fetch that follows the instruction, through the prefetch buffer
    // (cartridge code); a jump has left already and SWI's entry charges its
    // own fetch.
    const std::string fetch_done = full.empty() || !lowered || jumps(d)
                                       ? std::string{}
                                       : prefetch_fetch_term(ctx, d, fetch_sequential);
    const std::string fetch_skipped = prefetch_fetch_term(ctx, d, true);
    // When every way to the tick asks the buffer about the same fetch, the
    // tick asks it (the skipped way counts a sequential fetch).
    const bool fetch_at_tick = !fetch_done.empty() && (!conditional || fetch_sequential);
    if (!fetch_done.empty() && !fetch_at_tick && with_tail) {
        // The buffer's change to the fetch changes the tail's fetch cycles.
        text += indent + "{ const uint32_t _fetch = 0u" + fetch_done + "; " + cyc + " += _fetch; " +
                tail_var + " += _fetch << " + std::to_string(armv4t::kInternalTailFetchShift) +
                "; }\n";
    } else if (!fetch_done.empty() && !fetch_at_tick) {
        text += indent + cyc + " = " + cyc + fetch_done + ";\n";
    }
    if (conditional && (fetch_skipped.empty() || fetch_at_tick)) text += "    }\n";
    if (conditional && !fetch_skipped.empty() && !fetch_at_tick)
        text += "    } else {\n" + indent + cyc + " = " + cyc + fetch_skipped + ";\n    }\n";
    text += "    g_cpu.R[15] = " + address_literal(ctx, next) + ";\n";
    if (with_tail) {
        const std::string word = conditional ? tail_var : tail;
        text +=
            closing_tick(ctx,
                         fetch_at_tick ? fetch_tick_tail_line(ctx, d, cyc, fetch_sequential, word)
                                       : "    runtime_tick_tail(" + cyc + ", " + word + ");\n",
                         next);
        return;
    }
    text += closing_tick(ctx,
                         fetch_at_tick ? fetch_tick_line(ctx, d, cyc, fetch_sequential)
                                       : "    runtime_tick(" + cyc + ");\n",
                         next);
}

EmittedInstructionList emit_instruction_list_c(
    const std::vector<armv4t::DecodedInstruction>& instructions, const EmitContext& context) {
    EmittedInstructionList result;
    std::string one;
    for (const auto& insn : instructions) {
        int unsupported = 0;
        emit_instruction_c(one, insn, context, &unsupported);
        result.text += one;
        result.unsupported = result.unsupported || unsupported != 0;
        ++result.count;
    }
    return result;
}
