// Bodies of the sixteen data-processing operations: the barrel shifter with
// its carry-out, the operation, the flags, and the write of the result (a
// write of r15 is a jump, with the S bit an exception return).
#include <algorithm>
#include <vector>

#include "armv4t/arm_codegen/emit_text.h"

namespace arm_codegen {
namespace {

using armv4t::DecodedInstruction;

// The range test relies on the compare operations lying side by side, from Tst to Cmn, in the
// operation enumeration.
bool is_compare(uint16_t op) { return op >= armv4t::Tst && op <= armv4t::Cmn; }

// The immediate operand text, with the live forms for code that the game
// rewrites. May write a statement declaring "_imm" + X.
std::string immediate_operand(std::string& out, const DecodedInstruction& d, const EmitContext& ctx,
                              const std::string& I, const std::string& X) {
    const uint32_t a = d.address;
    // This is the fallback used by every path below: either a run-time read for native-RAM ARM
    // code or the literal that was decoded.
    std::string o = ctx.live_immediate
                        ? "runtime_native_arm_immediate(" + address_literal(ctx, a) + ")"
                        : hex_literal(d.operand.imm);
    const auto* live = ctx.live_thumb_immediates;
    if (!live) return o;
    const std::string imm = "_imm" + X;
    if (ctx.form == EmitForm::Translated) {
        // The value-hook site: the hook may replace the translated immediate.
        if (!ctx.pc_base.empty() || !live->count(a)) return o;
        // The hook receives a pointer to the variable. If there is no hook, or it declines by
        // returning zero, the immediate is assigned again, so anything a declining hook wrote is
        // discarded.
        out += I + "uint32_t " + imm + " = " + o + ";\n";
        out += I + "if (!(g_runtime_value_hook && g_runtime_value_hook(" + address_literal(ctx, a) +
               ", 1u, &" + imm + "))) " + imm + " = " + o + ";\n";
        return imm;
    }
    const std::string query =
        "runtime_thumb_alu_immediate(" + address_literal(ctx, a) + ", " + o + ")";
    if (ctx.pc_base.empty()) {
        // At an absolute address the site is known now, so an unlisted instruction costs nothing
        // at run time.
        if (!live->count(a)) return o;
        out += I + "uint32_t " + imm + " = " + query + ";\n";
        return imm;
    }
    // One body serves every copy of RAM code: only the listed copies that lie
    // in the same kind of memory read the live immediate.
    const bool in_ram = a >= 0x02000000u && a <= 0x03FFFFFFu;
    std::vector<uint32_t> members;
    for (uint32_t m : *live) {
        const bool m_ram = m >= 0x02000000u && m <= 0x03FFFFFFu;
        const uint32_t region = m >> 24;
        // Code outside RAM accepts only members whose top byte is 8 to 13, that is 0x08000000 to
        // 0x0DFFFFFF. An address such as 0x08001234 passes, since shifting it right by 24 gives 8.
        if (in_ram ? m_ram : (m <= 0x0FFFFFFFu && region >= 8 && region <= 13))
            members.push_back(m);
    }
    if (members.empty()) return o;
    // An unordered set has no fixed iteration order, so sorting keeps the generated text the same
    // for the same set.
    std::sort(members.begin(), members.end());
    std::string tests;
    for (size_t i = 0; i < members.size(); ++i) {
        if (i) tests += " || ";
        tests += address_literal(ctx, a) + " == " + hex_literal(members[i]);
    }
    // The run-time address is compared with each listed copy, and the live value is queried only
    // on a match. Other copies of the same body keep the fallback.
    out += I + "uint32_t " + imm + " = (" + tests + ") ? " + query + " : " + o + ";\n";
    return imm;
}

// Shift by an immediate amount: two statements giving O and K.
void shift_by_immediate(std::string& out, const std::string& I, uint8_t type, uint32_t n,
                        const std::string& M, const std::string& O, const std::string& K) {
    const std::string sn = std::to_string(n);
    std::string value, carry;
    switch (type) {
        case armv4t::Lsl:
            // A count of 0 leaves both the value and the carry alone. It needs its own case
            // because the carry formula would shift by 32, which C does not define.
            if (n == 0) {
                value = M;
                carry = "cpsr_c()";
            } else {
                value = M + " << " + sn;
                carry = "(" + M + " >> " + std::to_string(32 - n) + ") & 1u";
            }
            break;
        case armv4t::Lsr:
            // LSR with an encoded amount of 0 means a shift by 32: the result is zero and the
            // carry is bit 31.
            if (n == 0) {
                value = "0u";
                carry = "(" + M + " >> 31) & 1u";
            } else {
                value = M + " >> " + sn;
                // The carry is the last bit shifted out, bit n - 1. Shifting 0x18 right by 4 gives
                // 1 with carry 1, taken from bit 3.
                carry = "(" + M + " >> " + std::to_string(n - 1) + ") & 1u";
            }
            break;
        case armv4t::Asr:
            // ASR also encodes 32 as 0, which fills the whole result with the sign bit.
            if (n == 0) {
                value = "(" + M + " & 0x80000000u) ? 0xFFFFFFFFu : 0u";
                carry = "(" + M + " >> 31) & 1u";
            } else {
                value = "(uint32_t)((int32_t)" + M + " >> " + sn + ")";
                carry = "(" + M + " >> " + std::to_string(n - 1) + ") & 1u";
            }
            break;
        case armv4t::Ror:
            // A rotation amount of 0 encodes RRX, so it falls through to the default case.
            if (n != 0) {
                value = "(" + M + " >> " + sn + ") | (" + M + " << " + std::to_string(32 - n) + ")";
                carry = "(" + O + " >> 31) & 1u";
                break;
            }
            [[fallthrough]];
        default:  // rrx
            // The old carry enters at bit 31 and bit 0 becomes the new carry: 3 with the carry set
            // gives 0x80000001 and carry 1.
            value = "(" + M + " >> 1) | (cpsr_c() << 31)";
            carry = M + " & 1u";
            break;
    }
    // O must be assigned before K, because the ROR carry is read from the finished result.
    out += I + O + " = " + value + ";\n";
    out += I + K + " = " + carry + ";\n";
}

// Shift by the low byte of a register.
void shift_by_register(std::string& out, const DecodedInstruction& d, const EmitContext& ctx,
                       const std::string& I, const std::string& X, const std::string& M,
                       const std::string& O, const std::string& K) {
    const std::string S = "_cnt" + X;
    const uint32_t rs = d.operand.shift.amount;
    // A count taken from r15 reads further ahead than an ordinary operand does: address plus 12 in
    // ARM, plus 8 in Thumb.
    const std::string q =
        rs == 15 ? address_literal(ctx, d.address + (d.thumb ? 8u : 12u)) : reg_name(rs);
    out += I + "uint32_t " + S + " = (" + q + ") & 0xFFu;\n";
    const uint8_t type = d.operand.shift.type;
    // RRX has no register-counted form. The generated code reports it at run time, and both
    // outputs are still assigned so that the rest of the body compiles with defined values.
    if (type == armv4t::Rrx) {
        out += I + "runtime_unimplemented_op(\"reg-shift RRX\", " +
               address_literal(ctx, d.address) + ");\n";
        out += I + O + " = 0u; " + K + " = 0u;\n";
        return;
    }
    // The count can be anything from 0 to 255, while C defines shifts only up to 31. The text
    // therefore becomes a chain of tests, and a count of 0 keeps the value and the carry flag.
    out += I + "if (" + S + " == 0)      { " + O + " = " + M + "; " + K + " = cpsr_c(); }\n";
    const std::string else_all = I + "else                                { ";
    switch (type) {
        case armv4t::Lsl:
            out += I + "else if (" + S + " < 32) { " + O + " = " + M + " << " + S + "; " + K +
                   " = (" + M + " >> (32u - " + S + ")) & 1u; }\n";
            // At exactly 32 the last bit shifted out is bit 0 of the operand. Beyond 32 nothing of
            // the operand is left, so the carry is 0 as well.
            out += I + "else if (" + S + " == 32){ " + O + " = 0u; " + K + " = " + M + " & 1u; }\n";
            out += else_all + O + " = 0u; " + K + " = 0u; }\n";
            break;
        case armv4t::Lsr:
            out += I + "else if (" + S + " < 32) { " + O + " = " + M + " >> " + S + "; " + K +
                   " = (" + M + " >> (" + S + " - 1u)) & 1u; }\n";
            out += I + "else if (" + S + " == 32){ " + O + " = 0u; " + K + " = (" + M +
                   " >> 31) & 1u; }\n";
            out += else_all + O + " = 0u; " + K + " = 0u; }\n";
            break;
        case armv4t::Asr:
            out += I + "else if (" + S + " < 32) { " + O + " = (uint32_t)((int32_t)" + M + " >> " +
                   S + "); " + K + " = (" + M + " >> (" + S + " - 1u)) & 1u; }\n";
            // From 32 upwards the result no longer depends on the count: 0x80000000 shifted by 40
            // gives 0xFFFFFFFF with carry 1.
            out += else_all + O + " = (" + M + " & 0x80000000u) ? 0xFFFFFFFFu : 0u; " + K + " = (" +
                   M + " >> 31) & 1u; }\n";
            break;
        default:  // ror
            // Only the low five bits rotate, so 36 acts as 4. A multiple of 32 leaves the value
            // alone but still sets the carry from bit 31, unlike a count of 0, which the first
            // test has already taken.
            out += I + "else { uint32_t _n = " + S + " & 31u; if (_n == 0) { " + O + " = " + M +
                   "; " + K + " = (" + M + " >> 31) & 1u; } else { " + O + " = (" + M +
                   " >> _n) | (" + M + " << (32u - _n)); " + K + " = (" + O + " >> 31) & 1u; } }\n";
            break;
    }
}

// The operands are spliced in as they stand, so O has to be a name, a literal or a call that needs
// no brackets. The carry forms subtract one more when C is clear: 10 - 3 with C = 0 gives 6.
std::string result_expression(uint16_t op, const std::string& N, const std::string& O) {
    switch (op) {
        case armv4t::And:
        case armv4t::Tst:
            return N + " & " + O;
        case armv4t::Eor:
        case armv4t::Teq:
            return N + " ^ " + O;
        case armv4t::Sub:
        case armv4t::Cmp:
            return N + " - " + O;
        case armv4t::Rsb:
            return O + " - " + N;
        case armv4t::Add:
        case armv4t::Cmn:
            return N + " + " + O;
        case armv4t::Adc:
            return N + " + " + O + " + cpsr_c()";
        case armv4t::Sbc:
            return N + " - " + O + " - (1u - cpsr_c())";
        case armv4t::Rsc:
            return O + " - " + N + " - (1u - cpsr_c())";
        case armv4t::Orr:
            return N + " | " + O;
        case armv4t::Mov:
            return O;
        case armv4t::Bic:
            return N + " & ~(" + O + ")";
        default:
            return "~(" + O + ")";  // mvn
    }
}

// The reversed subtractions swap their operands here just as in result_expression, so that the
// flags describe the same calculation. Operations without an arithmetic carry take C from the
// shifter through K.
std::string flags_call(uint16_t op, const std::string& N, const std::string& O,
                       const std::string& K, const std::string& R) {
    switch (op) {
        case armv4t::Add:
        case armv4t::Cmn:
            return "arm_set_nzcv_add(" + N + ", " + O + ", " + R + ")";
        case armv4t::Sub:
        case armv4t::Cmp:
            return "arm_set_nzcv_sub(" + N + ", " + O + ", " + R + ")";
        case armv4t::Rsb:
            return "arm_set_nzcv_sub(" + O + ", " + N + ", " + R + ")";
        case armv4t::Adc:
            return "arm_set_nzcv_adc(" + N + ", " + O + ", cpsr_c(), " + R + ")";
        case armv4t::Sbc:
            return "arm_set_nzcv_sbc(" + N + ", " + O + ", cpsr_c(), " + R + ")";
        case armv4t::Rsc:
            return "arm_set_nzcv_sbc(" + O + ", " + N + ", cpsr_c(), " + R + ")";
        default:
            return "arm_set_nzc_logic(" + R + ", " + K + ")";
    }
}

}  // namespace

bool emit_data_processing_c(std::string& out, const DecodedInstruction& d, const EmitContext& ctx,
                            const std::string& I) {
    const uint32_t a = d.address;
    const std::string X = temp_suffix(a);
    const std::string C = cycle_var_name(a);
    const uint16_t op = d.op;
    const bool immediate = d.operand.kind == armv4t::OperandKind::Immediate;
    const bool by_register = !immediate && d.operand.shift.by_register;

    std::string O, K;
    if (immediate) {
        O = immediate_operand(out, d, ctx, I, X);
        // An immediate's carry-out was settled at decoding: the flag is either kept or becomes a
        // constant 0 or 1.
        K = d.operand.imm_carry == armv4t::ImmCarry::Unchanged ? "cpsr_c()"
            : d.operand.imm_carry == armv4t::ImmCarry::Zero    ? "0u"
                                                               : "1u";
    } else {
        O = "_op2" + X;
        K = "_co" + X;
        const std::string M = "_rm" + X;
        const uint32_t rm = d.operand.shift.rm;
        // When the shift count comes from a register, ARM reads r15 as the address plus 12.
        // Otherwise register_operand supplies the value.
        const std::string v = (!d.thumb && by_register && rm == 15) ? address_literal(ctx, a + 12u)
                                                                    : register_operand(ctx, d, rm);
        out += I + "uint32_t " + M + " = " + v + ";\n";
        out += I + "uint32_t " + O + ";\n";
        out += I + "uint32_t " + K + ";\n";
        if (by_register) {
            shift_by_register(out, d, ctx, I, X, M, O, K);
        } else {
            shift_by_immediate(out, I, d.operand.shift.type, d.operand.shift.amount, M, O, K);
        }
    }

    const std::string N = "_rn" + X;
    const std::string R = "_r" + X;
    // Mov and Mvn have no first operand, so N is left undeclared. Neither result_expression nor
    // flags_call uses it for them.
    if (op != armv4t::Mov && op != armv4t::Mvn) {
        const std::string p = (!d.thumb && d.rn == 15 && by_register)
                                  ? address_literal(ctx, a + 12u)
                                  : register_operand(ctx, d, d.rn);
        // A Thumb address formed from the pc and an immediate starts at a word boundary, so a pc
        // of 0x08000106 counts as 0x08000104.
        const std::string z = (d.thumb && d.rn == 15 && immediate) ? " & ~3u" : "";
        out += I + "uint32_t " + N + " = " + p + z + ";\n";
    }
    out += I + "uint32_t " + R + ";\n";
    // The result is computed before the flags are set, because the carry forms read the old C
    // through cpsr_c().
    out += I + R + " = " + result_expression(op, N, O) + ";\n";

    const bool compare = is_compare(op);
    // With the S bit, a write of r15 is an exception return when the mode test passes. That branch
    // ticks, hands over the unmasked result and returns, so the ordinary flag update below is
    // skipped. When the test fails, the body goes on as a flag-setting jump.
    if (d.set_flags && d.rd == 15 && !compare) {
        out += I + "if (" + kPrivilegedModeTest + ") {\n";
        out += I + "    " + C + " += runtime_exception_return_refill(" + R + ");\n";
        out += I + "    runtime_tick(" + C + ");\n";
        out += I + "    runtime_exception_return(" + R + ");\n";
        out += I + "    return;\n";
        out += I + "}\n";
    }
    if (d.set_flags) out += I + flags_call(op, N, O, K, R) + ";\n";
    if (compare) {
        // A compare that names r15 as its destination restores the status register without
        // jumping. It comes after the flag call, so the saved status replaces the flags just
        // computed.
        if (d.set_flags && d.rd == 15) {
            out += I + "if (" + kPrivilegedModeTest + ") {\n";
            out += I + "    runtime_restore_cpsr_from_spsr();\n";
            out += I + "}\n";
        }
        return true;
    }
    if (d.rd != 15) {
        out += I + reg_name(d.rd) + " = " + R + ";\n";
        return true;
    }
    const std::string T = "_pc" + X;
    // The instruction set does not change on this path, so the target is aligned for the current
    // one: two bytes in Thumb, four in ARM.
    out += I + "uint32_t " + T + " = " + R + (d.thumb ? " & ~1u" : " & ~3u") + ";\n";
    out += I + "g_cpu.R[15] = " + T + ";\n";
    out += refill_line(a, T, d.thumb ? "1u" : "0u", I);
    out += I + "runtime_tick(" + C + ");\n";
    // Only a plain, unshifted move from r14 is treated as a possible return from a call. A shifted
    // or computed target is always dispatched.
    const bool mov_pc_lr = op == armv4t::Mov && !immediate && d.operand.shift.rm == 14 &&
                           !by_register && d.operand.shift.type == armv4t::Lsl &&
                           d.operand.shift.amount == 0;
    if (mov_pc_lr) out += I + "if (runtime_call_should_return(" + T + ")) return;\n";
    out += I + "GBAOSTREL_TAIL_DISPATCH(" + T + ");\n";
    return true;
}

}  // namespace arm_codegen
