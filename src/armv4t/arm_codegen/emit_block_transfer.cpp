// Bodies of LDM and STM (and the Thumb PUSH, POP, LDMIA, STMIA): the list is
// unrolled into one word access per register at ascending addresses, the
// first access non-sequential, with the ARMv4 rules for a base inside the
// list, the empty list, the User-bank forms and a load of r15.
#include <bit>

#include "armv4t/arm_codegen/emit_text.h"

namespace arm_codegen {
namespace {

using armv4t::DecodedInstruction;

// The value a store of r15 writes.
std::string stored_pc_value(const EmitContext& ctx, uint32_t a, bool thumb) {
    // An ARM store of r15 writes the instruction's address plus 12, so an STM at 0x08000100 stores
    // 0x0800010C.
    if (!thumb) return address_literal(ctx, a + 12u);
    // Thumb rounds the pc down to a word before the last 4 is added, so the instructions at
    // 0x08000100 and 0x08000102 both store 0x08000108. With absolute addresses this folds to a
    // literal. With a pc_base, bit 1 is known only at run time, so the masking has to be emitted
    // as C.
    if (ctx.pc_base.empty()) return hex_literal(((a + 4u) & ~2u) + 4u);
    return "((" + address_literal(ctx, a + 4u) + " & ~2u) + 4u)";
}

// The emitted branch returns from the generated function, so a base write-back has to be in the
// text before it. When the mode test fails, control drops to the ordinary r15 load that the
// callers append next.
std::string exception_return_line(const std::string& I, const std::string& C,
                                  const std::string& T) {
    return I + "if (" + kPrivilegedModeTest + ") { " + C + " += runtime_exception_return_refill(" +
           T + " & ~1u); runtime_tick(" + C + "); runtime_exception_return(" + T +
           " & ~1u); return; }\n";
}

// V is spliced in as an expression and evaluated here and again by the bus write, so it must have
// no side effects. The callers put this line before the write.
std::string trace_store(const EmitContext& ctx, uint32_t a, const std::string& I,
                        const std::string& W, const std::string& V) {
    return I + "if (runtime_trace_enabled()) runtime_trace_event(RUNTIME_TRACE_MEM_WRITE, " +
           address_literal(ctx, a) + ", " + W + " & ~3u, " + V + ", 4u);\n";
}

// An empty list still makes one access, of r15, and moves the base by 0x40 as if all sixteen
// registers had been listed.
void emit_empty_list(std::string& out, const DecodedInstruction& d, const EmitContext& ctx,
                     const std::string& I) {
    const uint32_t a = d.address;
    const std::string X = temp_suffix(a);
    const std::string C = cycle_var_name(a);
    const std::string B = "_b" + X, W = "_a" + X, F = "_fb" + X, K = "_mc" + X, T = "_pc" + X;
    const auto& blk = d.block;
    out += I + "uint32_t " + B + " = " + reg_name(blk.rn) + ";\n";
    // The one access goes where the lowest word of a sixteen-register transfer would be. From a
    // base of 0x03007F00 the decrementing forms use 0x03007EC0 (pre) or 0x03007EC4 (post), and
    // both leave 0x03007EC0 as the final base.
    if (blk.up) {
        out += I + "uint32_t " + W + " = " + B + (blk.pre_index ? " + 4u" : "") + ";\n";
        out += I + "uint32_t " + F + " = " + B + " + 0x40u;\n";
    } else {
        out += I + "uint32_t " + W + " = " + B + (blk.pre_index ? " - 0x40u" : " - 0x3Cu") + ";\n";
        out += I + "uint32_t " + F + " = " + B + " - 0x40u;\n";
    }
    out += I + "uint32_t " + K + " = runtime_mem_cycles(" + W + " & ~3u, 4u, 0u);\n";
    out += I + C + " += " + K + ";\n";
    out += prefetch_adjust_line(ctx, d, blk.load ? K + " + 1u" : K, W, I);
    const std::string writeback = I + reg_name(blk.rn) + " = " + F + ";\n";
    if (blk.load) {
        out += I + "uint32_t " + T + " = bus_read_u32(" + W + " & ~3u);\n";
        // Write-back comes before the exception return, whose branch would otherwise leave with
        // the old base in place.
        if (blk.writeback) out += writeback;
        if (blk.user_bank) out += exception_return_line(I, C, T);
        out += I + "g_cpu.R[15] = " + T + " & ~1u;\n";
        out += refill_line(a, "g_cpu.R[15]", d.thumb ? "1u" : "0u", I);
        out += I + "runtime_tick(" + C + ");\n";
        out += I + "GBAOSTREL_TAIL_DISPATCH(g_cpu.R[15]);\n";
        return;
    }
    out += trace_store(ctx, a, I, W, stored_pc_value(ctx, a, d.thumb));
    out += I + "bus_write_u32(" + W + " & ~3u, " + stored_pc_value(ctx, a, d.thumb) + ");\n";
    if (blk.writeback) out += writeback;
}

}  // namespace

bool emit_block_transfer_c(std::string& out, const DecodedInstruction& d, const EmitContext& ctx,
                           const std::string& I) {
    const auto& blk = d.block;
    const uint16_t list = blk.register_list;
    // The code below needs at least one bit set: with an empty list, highest would be -1 and the
    // post-decrement offset 4 * n - 4 would wrap around.
    if (list == 0) {
        emit_empty_list(out, d, ctx, I);
        return true;
    }
    const uint32_t a = d.address;
    const std::string X = temp_suffix(a);
    const std::string C = cycle_var_name(a);
    const std::string B = "_b" + X, W = "_a" + X, F = "_fb" + X, L = "_lo" + X, Y = "_ba" + X,
                      T = "_pc" + X;
    const uint32_t n = static_cast<uint32_t>(std::popcount(list));
    const bool load = blk.load;
    const bool has_pc = (list & 0x8000u) != 0;
    const bool base_in_list = (list >> blk.rn) & 1u;
    // A list of 0x4010 has one leading zero in its 16 bits, which gives 14, the last register the
    // loop will visit.
    const int highest = 15 - std::countl_zero(static_cast<uint16_t>(list));
    const std::string span = std::to_string(4 * n);

    out += I + "uint32_t " + B + " = " + reg_name(blk.rn) + ";\n";
    if (blk.up) {
        out += I + "uint32_t " + W + " = " + B + (blk.pre_index ? " + 4u" : "") + ";\n";
    } else {
        // Decrementing forms start at their lowest address so that the loop can count upwards.
        // Three registers from a base of 0x1000 start at 0xFF4 (pre) or 0xFF8 (post).
        out += I + "uint32_t " + W + " = " + B + " - " +
               std::to_string(blk.pre_index ? 4 * n : 4 * n - 4) + "u;\n";
    }
    // The final base is fixed before any access, because a load may overwrite the base register.
    out += I + "uint32_t " + F + " = " + B + (blk.up ? " + " : " - ") + span + "u;\n";
    // W advances with each register, so the start address is kept for the prefetch adjustment,
    // which is emitted at the last one.
    out += I + "uint32_t " + L + " = " + W + ";\n";
    out += I + "uint32_t " + Y + " = 0u;\n";

    // In a load that lists its own base, the loaded value wins and no write-back is made.
    const bool writes_back = blk.writeback && !(load && base_in_list);
    const std::string writeback = I + reg_name(blk.rn) + " = " + F + ";\n";
    // A load of r15 with the user-bank bit may leave through the exception return inside the loop,
    // so its write-back cannot wait for the end.
    const bool writeback_in_loop = load && blk.user_bank && has_pc;
    bool first = true;
    for (int i = 0; i < 16; ++i) {
        if (!((list >> i) & 1u)) continue;
        const std::string si = std::to_string(i);
        out +=
            I + Y + " += runtime_mem_cycles(" + W + " & ~3u, 4u, " + (first ? "0u" : "1u") + ");\n";
        first = false;
        // Access cycles gather in Y and join the instruction's count once, after the last access
        // is priced but before it is made.
        if (i == highest) {
            out += I + C + " += " + Y + ";\n";
            out += prefetch_adjust_line(ctx, d, load ? Y + " + 1u" : Y, L, I);
        }
        if (load) {
            if (i == 15) {
                out += I + "uint32_t " + T + " = bus_read_u32(" + W + " & ~3u);\n";
                if (blk.user_bank) {
                    if (writes_back) out += writeback;
                    out += exception_return_line(I, C, T);
                }
                out += I + "g_cpu.R[15] = " + T + " & ~1u;\n";
            } else if (blk.user_bank && !has_pc) {
                // Without r15 in the list, the user-bank bit directs the loads to the User
                // registers. With r15 listed, it asks for an exception return instead and the
                // others load into the current bank.
                out += I + "runtime_write_user_reg(" + si + "u, bus_read_u32(" + W + " & ~3u));\n";
            } else {
                out += I + reg_name(i) + " = bus_read_u32(" + W + " & ~3u);\n";
            }
        } else {
            std::string v;
            // A stored base with write-back is the old value only when it is the lowest register
            // listed. With base r1, the list {r1, r2} stores the old r1, while {r0, r1} stores the
            // final base.
            const bool lower_listed = (list & ((1u << i) - 1u)) != 0;
            if (i == 15) {
                v = stored_pc_value(ctx, a, d.thumb);
            } else if (static_cast<uint32_t>(i) == blk.rn && blk.writeback && lower_listed) {
                v = F;
            } else {
                v = blk.user_bank ? "runtime_read_user_reg(" + si + "u)" : reg_name(i);
            }
            out += trace_store(ctx, a, I, W, v);
            out += I + "bus_write_u32(" + W + " & ~3u, " + v + ");\n";
        }
        out += I + W + " += 4u;\n";
    }
    // For stores, write-back waits until here because the loop's text reads the live base
    // register.
    if (writes_back && !writeback_in_loop) out += writeback;
    if (load && has_pc) {
        out += refill_line(a, "g_cpu.R[15]", d.thumb ? "1u" : "0u", I);
        out += I + "runtime_tick(" + C + ");\n";
        // A load of r15 through r13 is the usual pop of a return address, so the runtime is asked
        // whether a pending host call should be resumed before dispatching.
        if (blk.rn == 13) out += I + "if (runtime_call_should_return(g_cpu.R[15])) return;\n";
        out += I + "GBAOSTREL_TAIL_DISPATCH(g_cpu.R[15]);\n";
    }
    return true;
}

}  // namespace arm_codegen
