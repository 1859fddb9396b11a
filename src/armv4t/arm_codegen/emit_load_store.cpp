// Bodies of the single data transfers and the swaps: ARM addressing modes,
// the data-access cycles, the ARMv4 unaligned-access rules, store tracing,
// base write-back, and a load into r15 as a jump.
#include "armv4t/arm_codegen/emit_text.h"

namespace arm_codegen {
namespace {

using armv4t::DecodedInstruction;

// The default covers the word transfers. The width goes into the cycle query, so a new narrow
// operation must be listed here.
uint32_t access_width(uint16_t op) {
    switch (op) {
        case armv4t::Ldrb:
        case armv4t::Strb:
        case armv4t::Ldrsb:
        case armv4t::Swpb:
            return 1;
        case armv4t::Ldrh:
        case armv4t::Strh:
        case armv4t::Ldrsh:
            return 2;
        default:
            return 4;
    }
}

// Anything not listed is emitted as a store by emit_load_store_c. The swaps have their own
// function.
bool is_load(uint16_t op) {
    return op == armv4t::Ldr || op == armv4t::Ldrb || op == armv4t::Ldrh || op == armv4t::Ldrsb ||
           op == armv4t::Ldrsh;
}

// The offset register shifted by an immediate amount (no carry-out).
std::string shifted_offset(uint8_t type, uint32_t n, const std::string& G) {
    // An amount of 0 has the same special meanings as in shift_by_immediate: 32 for LSR and ASR,
    // RRX for ROR. The text has no outer brackets, so the caller assigns it to a variable before
    // combining it with the base.
    const std::string sn = std::to_string(n);
    switch (type) {
        case armv4t::Lsl:
            return n == 0 ? G : G + " << " + sn;
        case armv4t::Lsr:
            return n == 0 ? "0u" : G + " >> " + sn;
        case armv4t::Asr:
            return n == 0 ? "(" + G + " & 0x80000000u) ? 0xFFFFFFFFu : 0u"
                          : "(uint32_t)((int32_t)" + G + " >> " + sn + ")";
        case armv4t::Ror:
            if (n != 0)
                return "(" + G + " >> " + sn + ") | (" + G + " << " + std::to_string(32 - n) + ")";
            [[fallthrough]];
        default:
            return "(" + G + " >> 1) | (cpsr_c() << 31)";
    }
}

// The address a halfword or word transfer puts on the bus: aligned to its
// width, except on the 8-bit save bus (0x0E000000-0x0FFFFFFF), which sees
// every address line and takes the byte lane the low bits select. Matches
// the interpreter's rule.
std::string transfer_address(const std::string& E, uint32_t width) {
    const std::string mask = width == 4 ? "~3u" : "~1u";
    // Shifting right by 25 gives 7 for exactly the save-bus range. A word access at 0x02000003
    // goes out as 0x02000000, while 0x0E000003 is passed unchanged. The conditional has no outer
    // brackets, so use it only as a whole argument.
    return "(" + E + " >> 25) == 7u ? " + E + " : " + E + " & " + mask;
}

}  // namespace

bool emit_load_store_c(std::string& out, const DecodedInstruction& d, const EmitContext& ctx,
                       const std::string& I) {
    const uint32_t a = d.address;
    const std::string X = temp_suffix(a);
    const std::string C = cycle_var_name(a);
    const std::string B = "_base" + X, F = "_off" + X, G = "_morm" + X, E = "_ea" + X,
                      P = "_post" + X, K = "_mc" + X, V = "_v" + X;
    const uint32_t rn = d.mem.rn;
    const uint32_t width = access_width(d.op);
    const bool load = is_load(d.op);

    // A Thumb load relative to the pc counts from a word boundary, so bit 1 of the pc is dropped.
    out += I + "uint32_t " + B + " = " + register_operand(ctx, d, rn) +
           (d.thumb && rn == 15 ? " & ~3u" : "") + ";\n";
    out += I + "uint32_t " + F + ";\n";
    if (!d.mem.register_offset) {
        out += I + F + " = " + hex_literal(d.mem.offset) + ";\n";
    } else {
        out +=
            I + "uint32_t " + G + " = " + register_operand(ctx, d, d.mem.offset_shift.rm) + ";\n";
        out += I + F + " = " +
               shifted_offset(d.mem.offset_shift.type, d.mem.offset_shift.amount, G) + ";\n";
    }
    const std::string D = d.mem.up ? " + " : " - ";
    out += I + "uint32_t " + E + " = " + (d.mem.pre_index ? B + D + F : B) + ";\n";
    // The address after the transfer is worked out before the access, so a load that overwrites
    // the base or the offset register cannot disturb the write-back.
    out += I + "uint32_t " + P + " = " + B + D + F + ";\n";

    out += I + "uint32_t " + K + " = runtime_mem_cycles(" + E + ", " + std::to_string(width) +
           "u, 0u);\n";
    // The access is added to the count before it is made, not afterwards.
    out += I + C + " += " + K + ";\n";
    out += prefetch_adjust_line(ctx, d, load ? K + " + 1u" : K, E, I);

    const std::string written = d.mem.pre_index ? E : P;
    if (load) {
        out += I + "uint32_t " + V + ";\n";
        switch (d.op) {
            case armv4t::Ldr:
                // An unaligned word load rotates the aligned word. With 0x11223344 stored at
                // 0x02000000, a load from 0x02000001 gives 0x44112233. A rotation of 0 is kept
                // apart because the left shift would then be by 32.
                out += I + "{ uint32_t _w = bus_read_u32(" + transfer_address(E, 4) +
                       "); uint32_t _rot = (" + E + " & 3u) * 8u; " + V +
                       " = (_rot == 0u) ? _w : ((_w >> _rot) | (_w << (32u - _rot))); }\n";
                break;
            case armv4t::Ldrb:
                out += I + V + " = bus_read_u8(" + E + ");\n";
                break;
            case armv4t::Ldrh:
                // An odd address rotates the halfword by eight bits within 32: a stored 0xAABB
                // loads as 0xBB0000AA.
                out += I + "{ uint32_t _h = bus_read_u16(" + transfer_address(E, 2) + "); if (" +
                       E + " & 1u) " + V + " = ((_h >> 8) | (_h << 24)); else " + V + " = _h; }\n";
                break;
            case armv4t::Ldrsb:
                out += I + V + " = (uint32_t)(int32_t)(int8_t)bus_read_u8(" + E + ");\n";
                break;
            default:  // ldrsh
                // At an odd address the signed halfword load turns into a signed load of that one
                // byte.
                out += I + "if (" + E + " & 1u) " + V +
                       " = (uint32_t)(int32_t)(int8_t)bus_read_u8(" + E + ");\n";
                out +=
                    I + "else " + V + " = (uint32_t)(int32_t)(int16_t)bus_read_u16(" + E + ");\n";
                break;
        }
        if (d.mem.writeback) {
            // If the base is also the destination, the loaded value wins. The test compares two
            // constants in the generated text, so the C compiler can drop it.
            out += I + "if (" + std::to_string(rn) + "u != " + std::to_string(d.rd) + "u) " +
                   reg_name(rn) + " = " + written + ";\n";
        }
        if (d.rd != 15) {
            out += I + reg_name(d.rd) + " = " + V + ";\n";
            return true;
        }
        // Bit 0 is cleared and the T bit is left alone, so a load into r15 stays in the current
        // instruction set.
        out += I + "g_cpu.R[15] = " + V + " & ~1u;\n";
        out += refill_line(a, V + " & ~1u", d.thumb ? "1u" : "0u", I);
        out += I + "runtime_tick(" + C + ");\n";
        out += I + "GBAOSTREL_TAIL_DISPATCH(" + V + " & ~1u);\n";
        return true;
    }

    // A stored r15 reads as the instruction's address plus 12.
    const std::string U = d.rd == 15 ? address_literal(ctx, a + 12u) : reg_name(d.rd);
    const std::string L = address_literal(ctx, a);
    // The common start of the trace call. Each store form below adds its own address, value and
    // size, and emits it before the bus write.
    const std::string trace =
        I + "if (runtime_trace_enabled()) runtime_trace_event(RUNTIME_TRACE_MEM_WRITE, " + L + ", ";
    if (d.op == armv4t::Strb) {
        out += trace + E + ", (uint32_t)(" + U + " & 0xFFu), 1u);\n";
        out += I + "bus_write_u8(" + E + ", (uint8_t)(" + U + " & 0xFFu));\n";
    } else if (d.op == armv4t::Strh) {
        out += trace + E + " & ~1u, (uint32_t)(" + U + " & 0xFFFFu), 2u);\n";
        out +=
            I + "bus_write_u16(" + transfer_address(E, 2) + ", (uint16_t)(" + U + " & 0xFFFFu));\n";
    } else {
        out += trace + E + " & ~3u, " + U + ", 4u);\n";
        out += I + "bus_write_u32(" + transfer_address(E, 4) + ", " + U + ");\n";
    }
    // Write-back follows the store, so storing the base register itself writes its old value.
    // Post-indexed stores update the base in every case.
    if (d.mem.writeback || !d.mem.pre_index) out += I + reg_name(rn) + " = " + written + ";\n";
    return true;
}

bool emit_swap_c(std::string& out, const DecodedInstruction& d, const EmitContext& ctx,
                 const std::string& I) {
    const uint32_t a = d.address;
    const std::string X = temp_suffix(a);
    const std::string C = cycle_var_name(a);
    const std::string S = "_a" + X, W = "_o" + X, Q = "_sa" + X;
    const bool word = d.op == armv4t::Swp;
    const std::string L = address_literal(ctx, a);
    const std::string value = reg_name(d.rm);

    // The address is copied first, because the destination may be the same register as the base.
    out += I + "uint32_t " + S + " = " + reg_name(d.rn) + ";\n";
    out += I + "uint32_t " + Q + " = runtime_mem_cycles(" + S + (word ? " & ~3u, 4u" : ", 1u") +
           ", 0u);\n";
    // A swap is a read and a write at one address, so its access cost counts twice. The prefetch
    // is then adjusted once for each half, with the extra cycle on the read.
    out += I + C + " += 2u * " + Q + ";\n";
    out += prefetch_adjust_line(ctx, d, Q + " + 1u", S, I);
    out += prefetch_adjust_line(ctx, d, Q, S, I);
    if (word) {
        out += I + "uint32_t " + W + " = bus_read_u32(" + S + " & ~3u);\n";
        // The word read is rotated as in an unaligned LDR, but the value written goes to the
        // aligned address unrotated.
        out += I + "{ uint32_t _rot = (" + S + " & 3u) * 8u; if (_rot) " + W + " = (" + W +
               " >> _rot) | (" + W + " << (32u - _rot)); }\n";
        out += I + "if (runtime_trace_enabled()) runtime_trace_event(RUNTIME_TRACE_MEM_WRITE, " +
               L + ", " + S + " & ~3u, " + value + ", 4u);\n";
        out += I + "bus_write_u32(" + S + " & ~3u, " + value + ");\n";
    } else {
        out += I + "uint8_t " + W + " = bus_read_u8(" + S + ");\n";
        out += I + "if (runtime_trace_enabled()) runtime_trace_event(RUNTIME_TRACE_MEM_WRITE, " +
               L + ", " + S + ", (uint32_t)(" + value + " & 0xFFu), 1u);\n";
        out += I + "bus_write_u8(" + S + ", (uint8_t)(" + value + " & 0xFFu));\n";
    }
    // The destination is written last. When it is also the source register, memory has already
    // received the old value, and the byte form clears the upper 24 bits.
    out += I + reg_name(d.rd) + " = " + W + ";\n";
    return true;
}

}  // namespace arm_codegen
