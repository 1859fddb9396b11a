// Branches, calls, returns, SWI and the status transfers.
#include <gtest/gtest.h>

#include <unordered_map>
#include <unordered_set>

#include "codegen_test_support.h"

namespace {

using namespace codegen_test;

// The offset field 0xFFFFEE is -18 words, and 0x08000140 + 8 - 72 gives 0x08000100. That target is
// in the label set, so the branch becomes a goto inside the same function. The cycles are ticked
// before the idle hook and the jump, as nothing after the goto would charge them.
TEST(CodegenBranch, LocalBackwardBranchIsAGotoWithTheIdleHook) {
    // The idle set is keyed by the address of the branch, while the hook it enables receives the
    // branch target.
    const std::unordered_set<uint32_t> idle = {0x08000140u};
    const std::unordered_set<uint32_t> labels = {0x08000100u};
    EmitContext ctx = context(0x08000100u, 0x08000200u, false);
    ctx.idle_backedges = &idle;
    ctx.labels = &labels;
    EXPECT_EQ(
        emit_arm(0xEAFFFFEEu, 0x08000140u, ctx),
        "    g_cpu.R[15] = 0x08000140u;\n"
        "    if (runtime_should_yield()) return;\n"
        "    if (g_runtime_insn_trace) runtime_insn_fp();\n"
        "    uint32_t _cyc_08000140 = 3u;\n"
        "    g_cpu.R[15] = 0x08000100u;\n"
        "    _cyc_08000140 += (uint32_t)g_runtime_waits.n32[8] + "
        "(uint32_t)g_runtime_waits.s32[8] + (uint32_t)g_runtime_waits.s32[8];\n"
        "    _cyc_08000140 += (uint32_t)runtime_prefetch_branch(0x08000140u, 0u, 0x08000100u);\n"
        "    if (runtime_trace_enabled()) runtime_trace_event(RUNTIME_TRACE_BRANCH, 0x08000140u, "
        "0x08000100u, 0u, 0u);\n"
        "    runtime_tick_tail(_cyc_08000140, 2147483648u);\n"
        "    runtime_idle_backedge(0x08000100u);\n"
        "    goto L_08000100;\n"
        "    g_cpu.R[15] = 0x08000144u;\n"
        "    runtime_tick(_cyc_08000140);\n");
    // The label set stays in place, so the missing idle set alone accounts for the missing hook.
    ctx.idle_backedges = nullptr;
    EXPECT_FALSE(contains(emit_arm(0xEAFFFFEEu, 0x08000140u, ctx), "runtime_idle_backedge"));
}

// The way out depends on what is known about the target: a label gives a goto, a function of the
// unit a tail call, and any other address here a dispatch at run time. Being inside the emitted
// range is not enough for a goto, since without a label there is nothing to jump to.
TEST(CodegenBranch, ExitsOfANonLocalBranch) {
    const std::unordered_map<uint64_t, std::string> functions = {
        {0x08000300ull * 2, "gf_afunc_08000300"}};
    // Only 0x08000180 is a label, so the branch to 0x08000160 below has to go through the
    // dispatcher although it lies in the range.
    const std::unordered_set<uint32_t> labels = {0x08000180u};
    EmitContext ctx = context(0x08000100u, 0x08000200u, false);
    ctx.labels = &labels;
    // forward inside the range, not a label: tail dispatch
    EXPECT_TRUE(contains(emit_arm(0xEA00000Eu, 0x08000120u, ctx),  // b 0x08000160
                         "    runtime_tick_tail(_cyc_08000120, 2147483648u);\n"
                         "    GBAOSTREL_TAIL_DISPATCH(0x08000160u);\n"));
    // forward to a label: goto
    EXPECT_TRUE(contains(emit_arm(0xEA000016u, 0x08000120u, ctx), "goto L_08000180;"));
    // outside the range, known to the unit: tail call
    ctx.functions = &functions;
    // The offset 0x76 words is 0x1D8 bytes, and 0x08000120 + 8 + 0x1D8 = 0x08000300, past the end
    // of the range at 0x08000200.
    EXPECT_TRUE(contains(emit_arm(0xEA000076u, 0x08000120u, ctx),
                         "GBAOSTREL_TAIL_CALL(gf_afunc_08000300);"));
    // the branch to itself at the first instruction returns to the dispatcher
    EXPECT_TRUE(contains(emit_arm(0xEAFFFFFEu, 0x08000100u, ctx),
                         "    runtime_tick_tail(_cyc_08000100, 2147483648u);\n    return;\n"));
    // an ARM branch into VRAM refills 2 and fetches 1 after, a Thumb one
    // nothing, one into IWRAM nothing
    EXPECT_TRUE(contains(emit_arm(0xEA000000u, 0x05FFFFF8u), "_cyc_05FFFFF8 += 3u;"));
    // Zero offsets at the end of one region reach the start of the next: 0x02FFFFF8 + 8 is
    // 0x03000000, and for Thumb 0x05FFFFFC + 4 is 0x06000000. VRAM has a 16-bit bus, so a Thumb
    // fetch there needs one access where an ARM fetch needs two.
    EXPECT_FALSE(contains(emit_arm(0xEA000000u, 0x02FFFFF8u), "_cyc_02FFFFF8 +="));
    EXPECT_FALSE(contains(emit_thumb(0xE000u, 0x05FFFFFCu), "_cyc_05FFFFFC +="));
}

// The return address is pushed before the callee runs, so that a return inside it can be
// recognised. The caller's cycles are ticked first and _cyc_ is then zeroed, or the final tick
// would charge them twice. If the callee comes back with another pc, the pushed entry is cancelled
// and this function returns too, because the code after the call is not what the guest runs next.
TEST(CodegenBranch, ArmCallRunsTheCalleeNestedAndChecksTheReturn) {
    EXPECT_EQ(
        emit_arm(0xEB0003BEu, 0x08000100u),  // bl 0x08001000
        "    g_cpu.R[15] = 0x08000100u;\n"
        "    if (runtime_should_yield()) return;\n"
        "    if (g_runtime_insn_trace) runtime_insn_fp();\n"
        "    uint32_t _cyc_08000100 = 3u;\n"
        "    g_cpu.R[14] = 0x08000104u;\n"
        "    g_cpu.R[15] = 0x08001000u;\n"
        "    _cyc_08000100 += (uint32_t)g_runtime_waits.n32[8] + "
        "(uint32_t)g_runtime_waits.s32[8] + (uint32_t)g_runtime_waits.s32[8];\n"
        "    _cyc_08000100 += (uint32_t)runtime_prefetch_branch(0x08000100u, 0u, 0x08001000u);\n"
        "    runtime_call_push_return(0x08000104u);\n"
        "    runtime_tick_tail(_cyc_08000100, 2147483648u);\n"
        "    _cyc_08000100 = 0u;\n"
        "    runtime_dispatch(0x08001000u);\n"
        "    if (g_cpu.R[15] != 0x08000104u) { runtime_call_cancel_return(0x08000104u); return; }\n"
        "    g_cpu.R[15] = 0x08000104u;\n"
        "    runtime_tick(_cyc_08000100);\n");
}

// What a BL becomes depends on its target and the context: a plain register write, a direct call,
// a dispatched call or a jump without return.
TEST(CodegenBranch, CallFormsOfBl) {
    // bl to the next instruction only reads the pc into r14
    const std::string next = emit_arm(0xEBFFFFFFu, 0x08000100u);
    // The offset -1 word gives 0x08000100 + 8 - 4 = 0x08000104, the following instruction, so a
    // pushed return entry would never be used up by a return.
    EXPECT_TRUE(contains(next, "g_cpu.R[14] = 0x08000104u;\n    g_cpu.R[15] = 0x08000104u;\n"));
    EXPECT_FALSE(contains(next, "runtime_call_push_return"));
    EXPECT_FALSE(contains(next, "runtime_dispatch"));
    // and ticks in place with the refill word
    EXPECT_TRUE(contains(next, "    runtime_tick_tail(_cyc_08000100, 2147483648u);\n"));
    // a known function of the unit is called directly
    const std::unordered_map<uint64_t, std::string> functions = {
        {0x08001000ull * 2, "gf_afunc_08001000"}};
    // The range holds just the BL itself, which puts the target 0x08001000 outside it.
    EmitContext ctx = context(0x08000100u, 0x08000104u, false);
    ctx.functions = &functions;
    EXPECT_TRUE(contains(emit_arm(0xEB0003BEu, 0x08000100u, ctx),
                         "    gf_afunc_08001000();\n    if (g_cpu.R[15] != 0x08000104u)"));
    // but never from a RAM placement
    ctx.pc_base = "_ram_base";
    // The function map is still set, so pc_base alone rules out the direct call.
    EXPECT_FALSE(contains(emit_arm(0xEB0003BEu, 0x08000100u, ctx), "gf_afunc_08001000"));
    // a far-jump BL keeps r14 and jumps
    const std::unordered_map<uint32_t, uint32_t> far = {{0x08000100u, 0x08001000u}};
    // The map goes from the address of the BL to the address it jumps to.
    EmitContext jump = context(0x08000100u, 0x08000104u, false);
    jump.far_jump_bls = &far;
    const std::string text = emit_arm(0xEB0003BEu, 0x08000100u, jump);
    EXPECT_TRUE(contains(text, "    g_cpu.R[14] = 0x08000104u;\n    g_cpu.R[15] = 0x08001000u;\n"));
    EXPECT_TRUE(contains(text, "GBAOSTREL_TAIL_DISPATCH(0x08001000u);"));
    // Control is not expected back at 0x08000104, so there must be no return entry for it.
    EXPECT_FALSE(contains(text, "runtime_call_push_return"));
}

// The two halves are emitted one by one. The first leaves its address + 4 plus the high part of
// the offset in r14, and the second adds the low part at run time.
TEST(CodegenBranch, ThumbBlPairComputesTheTargetFromR14) {
    EXPECT_TRUE(contains(emit_thumb(0xF000u, 0x08000200u), "    g_cpu.R[14] = 0x08000204u;\n"));
    EXPECT_TRUE(contains(emit_thumb(0xF000u, 0x08000200u),
                         "uint32_t _cyc_08000200 = 1u + (uint32_t)g_runtime_waits.s16[8];"));
    // The low part is 0x10 halfwords, or 0x20 bytes; with r14 = 0x08000204 from the first half the
    // target is 0x08000224. It is kept in _blt_ because r14 is overwritten next. The new r14 is
    // 0x08000204 with bit 0 set for Thumb, while the return entry and the check use the address
    // without that bit, as r15 does.
    const std::string low = emit_thumb(0xF810u, 0x08000202u);
    EXPECT_TRUE(contains(low,
                         "    uint32_t _blt_08000202 = (g_cpu.R[14] + 0x00000020u) & ~1u;\n"
                         "    g_cpu.R[14] = 0x08000205u;\n"
                         "    g_cpu.R[15] = _blt_08000202;\n"
                         "    runtime_call_push_return(0x08000204u);\n"
                         "    _cyc_08000202 += runtime_bl_second_half_cycles(0x08000202u, "
                         "_blt_08000202);\n"
                         "    runtime_tick_tail(_cyc_08000202, 2147483648u);\n"
                         "    _cyc_08000202 = 0u;\n"
                         "    runtime_dispatch(_blt_08000202);\n"
                         "    if (g_cpu.R[15] != 0x08000204u) { "
                         "runtime_call_cancel_return(0x08000204u); return; }\n"));
    EXPECT_TRUE(contains(low, "uint32_t _cyc_08000202 = 3u;"));
    // Outside the cartridge no prefetch buffer can answer: the plain refill.
    EXPECT_TRUE(contains(emit_thumb(0xF810u, 0x03000202u),
                         "    _cyc_03000202 += runtime_refill_cycles(_blt_03000202, 1u);\n"));
}

// The far-jump form of a BL's second half has a constant target: only the
// prefetch buffer's head (the second half's address + 6) takes the branch
// rule, any other target, the next halfword included, refills as a jump.
TEST(CodegenBranch, FarJumpSecondHalfTakesTheBranchRuleOnlyAtTheBuffersHead) {
    struct Case {
        uint32_t target;
        const char* line;
    };
    // The head is 0x08000202 + 6 = 0x08000208. The next two rows lie one halfword to either side
    // of it and the last one far away.
    const Case cases[] = {
        {0x08000208u,
         "    _cyc_08000202 += (uint32_t)runtime_prefetch_branch(0x08000202u, 1u, "
         "0x08000208u);\n"},
        {0x0800020Au, "    _cyc_08000202 += runtime_prefetch_restart(0x0800020Au);\n"},
        {0x08000206u, "    _cyc_08000202 += runtime_prefetch_restart(0x08000206u);\n"},
        {0x08001000u, "    _cyc_08000202 += runtime_prefetch_restart(0x08001000u);\n"},
    };
    for (const Case& c : cases) {
        // The entry is keyed by the second half's address, the instruction that makes the jump.
        const std::unordered_map<uint32_t, uint32_t> far = {{0x08000202u, c.target}};
        // The range covers only the BL pair, so all four targets lie outside it.
        EmitContext ctx = context(0x08000200u, 0x08000204u, true);
        ctx.far_jump_bls = &far;
        const std::string text = emit_thumb(0xF810u, 0x08000202u, ctx);
        EXPECT_TRUE(contains(text, c.line)) << std::hex << c.target << "\n" << text;
        // The jump still sets r14 as a BL does: 0x08000202 + 2 with bit 0 set.
        EXPECT_TRUE(contains(text, "    g_cpu.R[14] = 0x08000205u;\n")) << std::hex << c.target;
    }
}

// Bit 0 of the register chooses the state: set, it selects Thumb and is cleared from the pc;
// clear, the target is aligned to a word for ARM. The T bit is updated before control leaves, so
// the code reached next runs in the new state. The return check is emitted for bx lr, or for
// another register when the context marks the instruction as a return.
TEST(CodegenBranch, BxExchangesAndChecksReturnsOnlyWhenKnown) {
    const std::string lr = emit_arm(0xE12FFF1Eu, 0x08000000u);
    EXPECT_TRUE(contains(
        lr,
        "    uint32_t _bxt_08000000 = g_cpu.R[14];\n"
        "    if (!(_bxt_08000000 & 1u)) _bxt_08000000 &= ~3u;\n"
        "    g_cpu.R[15] = _bxt_08000000 & ~1u;\n"
        "    if (_bxt_08000000 & 1u) g_cpu.cpsr |= CPSR_T_BIT; else g_cpu.cpsr &= ~CPSR_T_BIT;\n"
        "    _cyc_08000000 += runtime_exchange_cycles(0x08000000u, 0u, _bxt_08000000 & ~1u, "
        "_bxt_08000000 & 1u);\n"
        "    runtime_tick_tail(_cyc_08000000, 2147483648u);\n"
        "    if (runtime_call_should_return(g_cpu.R[15])) return;\n"
        "    GBAOSTREL_TAIL_DISPATCH_WITH_EXCHANGE(_bxt_08000000);\n"));
    // Outside the cartridge no prefetch buffer can answer: the plain refill.
    EXPECT_TRUE(contains(emit_thumb(0x4770u, 0x03000100u),  // bx lr
                         "    _cyc_03000100 += runtime_refill_cycles(_bxt_03000100 & ~1u, "
                         "_bxt_03000100 & 1u);\n"));
    // A bx through r0 may be any computed jump, so by default it is not compared with the return
    // stack.
    EXPECT_FALSE(contains(emit_arm(0xE12FFF10u, 0x08000000u), "runtime_call_should_return"));
    EmitContext ctx = context(0x08000000u, 0x08000004u, false);
    ctx.known_return = 1;
    EXPECT_TRUE(contains(emit_arm(0xE12FFF10u, 0x08000000u, ctx), "runtime_call_should_return"));
    // Reading pc gives the instruction's address + 8, so bx pc has a constant target. Its bit 0 is
    // clear, which keeps the CPU in ARM state.
    EXPECT_TRUE(
        contains(emit_arm(0xE12FFF1Fu, 0x08000000u), "uint32_t _bxt_08000000 = 0x08000008u;"));
}

// The SWI leaves r15 at the next instruction, 0x08000302, before it hands over the comment number
// 5.
TEST(CodegenBranch, SwiAndStatusTransfers) {
    const std::string swi = emit_thumb(0xDF05u, 0x08000300u);
    EXPECT_TRUE(
        contains(swi, "    g_cpu.R[15] = 0x08000302u;\n    GBAOSTREL_TAIL_SWI(0x00000005u);\n"));
    // This rules out a plain tick placed directly ahead of the tail macro.
    EXPECT_FALSE(contains(swi, "runtime_tick(_cyc_08000300);\n    GBAOSTREL"));
    // The second argument is the field mask from the instruction: 1 is the control byte alone, 15
    // in the next check is all four fields. Writing the control byte can change the mode and with
    // it the banked registers, so the value goes through the runtime and not straight into cpsr.
    EXPECT_TRUE(contains(emit_arm(0xE321F01Fu, 0x03000000u),  // msr cpsr_c, #0x1f
                         "    uint32_t _msrv_03000000;\n    _msrv_03000000 = 0x0000001Fu;\n"
                         "    runtime_msr_cpsr(_msrv_03000000, 1u);\n"));
    EXPECT_TRUE(
        contains(emit_arm(0xE16FF000u, 0x03000000u),  // msr spsr_fsxc, r0
                 "    _msrv_03000000 = g_cpu.R[0];\n    runtime_msr_spsr(_msrv_03000000, 15u);\n"));
    // Bit 22 of the word selects the saved status; it is the one difference from the cpsr read
    // below.
    EXPECT_TRUE(
        contains(emit_arm(0xE14F0000u, 0x03000000u), "    g_cpu.R[0] = runtime_mrs_spsr();\n"));
    EXPECT_TRUE(
        contains(emit_arm(0xE10F0000u, 0x03000000u), "    g_cpu.R[0] = runtime_mrs_cpsr();\n"));
}

}  // namespace
