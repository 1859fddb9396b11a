// Bodies that move guest control: B, BL, BX, the two Thumb BL halves and SWI,
// plus the status-register transfers MRS and MSR. A guest call runs the
// callee in a nested dispatch and goes on in place only when the callee came
// back to the return address, which keeps the host stack in step with the
// guest's call-return stack.
#include "armv4t/arm_codegen/emit_text.h"

namespace arm_codegen {
namespace {

using armv4t::DecodedInstruction;

// A branch operation's tick: its count is the refill at the new R15, which
// the clock reads there (armv4t::kRefillTail).
std::string refill_tick(const std::string& cycles, const std::string& I) {
    return I + "runtime_tick_tail(" + cycles + ", " + std::to_string(armv4t::kRefillTail) + "u);\n";
}

// The spelling must match the label the function emitter writes: 0x080001A4 gives L_080001A4.
std::string label_name(uint32_t address) {
    std::string s;
    append_format(s, "L_%08X", address);
    return s;
}

// Finds a function that can be called by its C name. The lookup uses the current instruction set,
// which is right because B and BL do not change state. Native-RAM code gets null, since its
// addresses are settled only at run time.
const std::string* same_unit_function(const EmitContext& ctx, uint32_t target) {
    if (!ctx.functions || !ctx.pc_base.empty()) return nullptr;
    // The address is widened before the shift so that its top bit survives. Thumb code at
    // 0x08000100 has the key 0x10000201.
    const uint64_t key = (static_cast<uint64_t>(target) << 1) | (ctx.thumb ? 1u : 0u);
    const auto it = ctx.functions->find(key);
    return it == ctx.functions->end() ? nullptr : &it->second;
}

// Null means the BL is an ordinary call. Otherwise the result points into the function emitter's
// map and lives only as long as that map.
const uint32_t* far_jump_target(const EmitContext& ctx, uint32_t address) {
    if (!ctx.far_jump_bls) return nullptr;
    const auto it = ctx.far_jump_bls->find(address);
    return it == ctx.far_jump_bls->end() ? nullptr : &it->second;
}

// Completes the call that BlHi began: r14 holds the upper part of the target and this half adds
// its own offset. For a second half at 0x08000102 the return address is 0x08000104 and the link
// value 0x08000105, with bit 0 marking Thumb.
void emit_thumb_bl_low(std::string& out, const DecodedInstruction& d, const EmitContext& ctx,
                       const std::string& I) {
    const uint32_t a = d.address;
    const uint32_t ret = a + 2u;
    const std::string link = address_literal(ctx, ret | 1u);
    // A BL used as a jump still writes r14, but it is emitted as a plain branch, so no return is
    // pushed for the runtime to match.
    if (const uint32_t* target = far_jump_target(ctx, a)) {
        out += I + "g_cpu.R[14] = " + link + ";\n";
        // The buffer's head is answered as a branch operation's
        // (gba_take_bl_second_half).
        emit_branch_c(out, *target, a, *target == a + 6u, false, 0, true, ctx, I);
        return;
    }
    const std::string B = "_blt" + temp_suffix(a);
    const std::string C = cycle_var_name(a);
    const std::string r = address_literal(ctx, ret);
    // The target must be read from r14 before the next line replaces it with the link value.
    out += I + "uint32_t " + B + " = (g_cpu.R[14] + " + hex_literal(d.extra_imm) + ") & ~1u;\n";
    out += I + "g_cpu.R[14] = " + link + ";\n";
    out += I + "g_cpu.R[15] = " + B + ";\n";
    out += I + "runtime_call_push_return(" + r + ");\n";
    out += bl_second_half_refill_line(ctx, a, B, I);
    out += refill_tick(C, I);
    // The cycles so far have just been ticked, so the count restarts at zero for whatever follows
    // the call.
    out += I + C + " = 0u;\n";
    out += I + "runtime_dispatch(" + B + ");\n";
    // The callee came back properly only if R15 equals the return address. Otherwise the pushed
    // return is withdrawn and this function returns too, leaving R15 for its own caller to act on.
    out += I + "if (g_cpu.R[15] != " + r + ") { runtime_call_cancel_return(" + r + "); return; }\n";
}

// Bit 0 of the register picks the new state: 0x08000101 enters Thumb at 0x08000100, while
// 0x08000102 enters ARM at 0x08000100. R15 and the T bit are both set before the refill and the
// tick, so the clock runs with the new state.
void emit_bx(std::string& out, const DecodedInstruction& d, const EmitContext& ctx,
             const std::string& I) {
    const uint32_t a = d.address;
    const std::string B = "_bxt" + temp_suffix(a);
    out += I + "uint32_t " + B + " = " + register_operand(ctx, d, d.rm) + ";\n";
    out += I + "if (!(" + B + " & 1u)) " + B + " &= ~3u;\n";  // ARM code is word aligned
    out += I + "g_cpu.R[15] = " + B + " & ~1u;\n";
    out += I + "if (" + B + " & 1u) g_cpu.cpsr |= CPSR_T_BIT; else g_cpu.cpsr &= ~CPSR_T_BIT;\n";
    out += exchange_refill_line(ctx, a, d.thumb != 0, B + " & ~1u", B + " & 1u", I);
    out += refill_tick(cycle_var_name(a), I);
    // Only BX through r14, or one marked as a known return, is tested against the pending host
    // calls. Other registers go straight to dispatch.
    if (d.rm == 14 || ctx.known_return) {
        out += I + "if (runtime_call_should_return(g_cpu.R[15])) return;\n";
    }
    out += I + "GBAOSTREL_TAIL_DISPATCH_WITH_EXCHANGE(" + B + ");\n";
}

// The field mask is passed on as a number, and the choice of status register is made here, at
// emission, from use_spsr.
void emit_msr(std::string& out, const DecodedInstruction& d, const std::string& I) {
    const std::string V = "_msrv" + temp_suffix(d.address);
    out += I + "uint32_t " + V + ";\n";
    if (d.operand.kind == armv4t::OperandKind::Register) {
        out += I + V + " = " + reg_name(d.operand.shift.rm) + ";\n";
    } else {
        out += I + V + " = " + hex_literal(d.operand.imm) + ";\n";
    }
    out += I + (d.use_spsr ? "runtime_msr_spsr(" : "runtime_msr_cpsr(") + V + ", " +
           std::to_string(d.psr_mask) + "u);\n";
}

}  // namespace

// Sets up the link and R15, charges the refill, then picks one way out: a goto inside the
// function, a nested call that continues in place, a plain return, or a tail call or dispatch. R15
// is written before any tick so that the clock sees the target address.
void emit_branch_c(std::string& out, uint32_t target, uint32_t address, bool branch_op,
                   bool is_call, uint32_t ret, bool thumb, const EmitContext& ctx,
                   const std::string& I) {
    const std::string C = cycle_var_name(address);
    if (is_call)
        out += I + "g_cpu.R[14] = " + address_literal(ctx, ret | (thumb ? 1u : 0u)) + ";\n";
    out += I + "g_cpu.R[15] = " + address_literal(ctx, target) + ";\n";
    const std::string refill = static_refill(ctx, target, thumb);
    if (!refill.empty()) out += I + C + " += " + refill + ";\n";
    if (ctx.pc_base.empty())
        out += prefetch_restart_line(ctx, address, target, thumb, branch_op, I);

    const bool idle = ctx.idle_backedges && ctx.idle_backedges->count(address);
    const bool in_range = target >= ctx.range_start && target < ctx.range_end;
    const bool labelled = ctx.labels && ctx.labels->count(target);
    // Backward targets inside the range become a goto without a look at the label set, so the
    // function emitter must have placed a label there. Forward targets and a branch to itself need
    // a listed label.
    if (!is_call && in_range && (target < address || labelled)) {
        out += I + "if (runtime_trace_enabled()) runtime_trace_event(RUNTIME_TRACE_BRANCH, " +
               address_literal(ctx, address) + ", " + address_literal(ctx, target) + ", 0u, 0u);\n";
        // Ticking before the goto charges every pass of a loop, not just its exit.
        out += refill_tick(C, I);
        if (idle) {
            out += I + "runtime_idle_backedge(" + address_literal(ctx, target) + ");\n";
        }
        out += I + "goto " + label_name(target) + ";\n";
        return;
    }
    const uint32_t ret_aligned = ret & ~1u;
    if (is_call) {
        // No return is pushed and nothing is ticked for a BL to the next instruction. Its cycles
        // stay in the count, which is not cleared on this path.
        if (target == ret) return;  // reads the pc into r14; execution goes on here
        out += I + "runtime_call_push_return(" + address_literal(ctx, ret_aligned) + ");\n";
    }
    out += refill_tick(C, I);
    if (is_call) out += I + C + " = 0u;\n";
    // A branch to itself outside a loop of the function (it returns or
    // dispatches its own address) still tells idle-loop elision of the visit.
    if (!is_call && target == address && idle) {
        out += I + "runtime_idle_backedge(" + address_literal(ctx, target) + ");\n";
    }

    const std::string* function = same_unit_function(ctx, target);
    if (is_call) {
        // A known function is called by name. Otherwise the runtime looks the address up, and in
        // both cases R15 tells afterwards where the callee ended.
        if (function) {
            out += I + *function + "();\n";
        } else {
            out += I + "runtime_dispatch(" + address_literal(ctx, target) + ");\n";
        }
        const std::string e = address_literal(ctx, ret_aligned);
        out += I + "if (g_cpu.R[15] != " + e + ") { runtime_call_cancel_return(" + e +
               "); return; }\n";
    } else if (target == ctx.range_start) {
        // Backward jumps to the start became a goto above, so this serves a first instruction that
        // branches to itself without a label. R15 already holds the address, and returning avoids
        // nesting another call.
        out += I + "return;\n";
    } else if (function) {
        out += I + "GBAOSTREL_TAIL_CALL(" + *function + ");\n";
    } else {
        out += I + "GBAOSTREL_TAIL_DISPATCH(" + address_literal(ctx, target) + ");\n";
    }
}

// Returns false with nothing appended when the operation does not belong to this group, so the
// caller can tell that no body was written.
bool emit_control_c(std::string& out, const DecodedInstruction& d, const EmitContext& ctx,
                    const std::string& I) {
    const uint32_t a = d.address;
    const uint32_t next = a + (d.thumb ? 2u : 4u);
    switch (d.op) {
        case armv4t::B:
            emit_branch_c(out, d.target, a, true, false, 0, d.thumb, ctx, I);
            return true;
        case armv4t::Bl:
            // A BL whose link is dead keeps its write of r14 but passes is_call as false, which
            // leaves out the push, the nested run and the check on return.
            if (const uint32_t* target = far_jump_target(ctx, a)) {
                out +=
                    I + "g_cpu.R[14] = " + address_literal(ctx, next | (d.thumb ? 1u : 0u)) + ";\n";
                emit_branch_c(out, *target, a, true, false, 0, d.thumb, ctx, I);
            } else {
                emit_branch_c(out, d.target, a, true, true, next, d.thumb, ctx, I);
            }
            return true;
        case armv4t::BlHi:
            // The first half only parks a partial address in r14, where emit_thumb_bl_low picks it
            // up. Nothing between the two may change r14.
            out += I + "g_cpu.R[14] = " + address_literal(ctx, d.target) + ";\n";
            return true;
        case armv4t::BlLo:
            emit_thumb_bl_low(out, d, ctx, I);
            return true;
        case armv4t::Bx:
            emit_bx(out, d, ctx, I);
            return true;
        case armv4t::Swi:
            // R15 moves past the SWI first, so the address left for the handler is that of the
            // following instruction.
            out += I + "g_cpu.R[15] = " + address_literal(ctx, next) + ";\n";
            out += I + "GBAOSTREL_TAIL_SWI(" + hex_literal(d.extra_imm) + ");\n";
            return true;
        case armv4t::Mrs:
            out += I + reg_name(d.rd) + " = " +
                   (d.use_spsr ? "runtime_mrs_spsr" : "runtime_mrs_cpsr") + "();\n";
            return true;
        case armv4t::Msr:
            emit_msr(out, d, I);
            return true;
        default:
            return false;
    }
}

}  // namespace arm_codegen
