// Bodies of MUL, MLA and the four long multiplies: the data-dependent
// multiplier cycles, the 32- or 64-bit product and the N and Z flags.
#include "armv4t/arm_codegen/emit_text.h"

namespace arm_codegen {

// For the long forms rn takes the low word and rd the high word, while for MLA rn is the addend.
// An op outside the range appends nothing.
bool emit_multiply_c(std::string& out, const armv4t::DecodedInstruction& d, const EmitContext& ctx,
                     const std::string& I) {
    const uint16_t op = d.op;
    if (op < armv4t::Mul || op > armv4t::Smlal) return false;
    const uint32_t a = d.address;
    const std::string X = temp_suffix(a);
    const std::string C = cycle_var_name(a);
    const std::string Q = "_mw" + X, R = "_r" + X, P = "_p" + X, H = "_acc" + X, S = "_sum" + X;

    struct Timing {
        const char* is_signed;
        const char* base;
    };
    // Indexed by op - Mul, so the rows must keep the enum's order from Mul to Smlal. Accumulating
    // and a 64-bit result each add one to the base.
    static constexpr Timing kTiming[6] = {{"1u", "0u"}, {"1u", "1u"}, {"0u", "1u"},
                                          {"0u", "2u"}, {"1u", "1u"}, {"1u", "2u"}};
    const Timing& t = kTiming[op - armv4t::Mul];
    // Only the cycle count depends on this choice; the product is rm times rs either way.
    const uint32_t multiplier = (op == armv4t::Mul && d.thumb) ? d.rm : d.rs;
    // The count is taken before any result is stored, since rd or rn may name the multiplier's
    // register.
    out += I + "uint32_t " + Q + " = runtime_mul_cycles(" + reg_name(multiplier) + ", " +
           t.is_signed + ", " + t.base + ");\n";
    out += I + C + " += " + Q + ";\n";
    out += prefetch_adjust_line(ctx, d, Q, "0u", I);

    const std::string rm = reg_name(d.rm), rs = reg_name(d.rs), rn = reg_name(d.rn),
                      rd = reg_name(d.rd);
    const auto accumulate = [&](const std::string& product) {
        // Both halves are read before either is written. With rd = 1, rn = 0xFFFFFFFF and a
        // product of 1 the sum is 0x200000000, so rn becomes 0 and rd 2.
        out += I + "uint64_t " + H + " = ((uint64_t)" + rd + " << 32) | " + rn + ";\n";
        out += I + "uint64_t " + S + " = " + H + " + " + product + ";\n";
        out += I + rn + " = (uint32_t)(" + S + " & 0xFFFFFFFFu);\n";
        out += I + rd + " = (uint32_t)(" + S + " >> 32);\n";
    };
    switch (op) {
        case armv4t::Mul:
        case armv4t::Mla:
            out += I + "uint32_t " + R + " = " + rm + " * " + rs +
                   (op == armv4t::Mla ? " + " + rn : "") + ";\n";
            out += I + rd + " = " + R + ";\n";
            if (d.set_flags) out += I + "arm_set_nz(" + R + ");\n";
            return true;
        case armv4t::Umull:
        case armv4t::Umlal:
            out += I + "uint64_t " + P + " = (uint64_t)" + rm + " * (uint64_t)" + rs + ";\n";
            if (op == armv4t::Umull) {
                out += I + rn + " = (uint32_t)(" + P + " & 0xFFFFFFFFu);\n";
                out += I + rd + " = (uint32_t)(" + P + " >> 32);\n";
            } else {
                accumulate(P);
            }
            break;
        default:  // smull, smlal
            // The int32_t casts sign-extend: 0xFFFFFFFF times 2 is -2 here and gives rd =
            // 0xFFFFFFFF, where the unsigned form gives rd = 1.
            out += I + "int64_t " + P + " = (int64_t)(int32_t)" + rm + " * (int64_t)(int32_t)" +
                   rs + ";\n";
            if (op == armv4t::Smull) {
                out += I + rn + " = (uint32_t)((uint64_t)" + P + " & 0xFFFFFFFFu);\n";
                out += I + rd + " = (uint32_t)((uint64_t)" + P + " >> 32);\n";
            } else {
                accumulate("(uint64_t)" + P);
            }
            break;
    }
    if (d.set_flags) {
        // The sum temporary is declared only by accumulate, so the plain forms test the product. Z
        // needs all 64 bits zero: 0x100000000 leaves it clear. C and V are kept.
        const std::string& z = (op == armv4t::Umull || op == armv4t::Smull) ? P : S;
        out += I + "{ uint32_t _c = g_cpu.cpsr & ~(CPSR_N_BIT|CPSR_Z_BIT); if ((uint64_t)" + z +
               " >> 63) _c |= CPSR_N_BIT; if (" + z +
               " == 0) _c |= CPSR_Z_BIT; g_cpu.cpsr = _c; }\n";
    }
    return true;
}

}  // namespace arm_codegen
