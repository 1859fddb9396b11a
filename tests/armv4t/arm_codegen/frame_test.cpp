// The frame every instruction is written in, the context checks and the
// cycle expressions.
#include <gtest/gtest.h>

#include <stdexcept>

#include "armv4t/arm_codegen/emit_text.h"
#include "codegen_test_support.h"

namespace {

using namespace codegen_test;

// The full text is compared, so the order is pinned. r15 takes the instruction's own address
// before the yield check, so an early return leaves the pc on an instruction that has not run yet.
// The wait index 8 is the address's top byte (0x08000100 >> 24). The last word given to the tick
// holds internal cycles in its low byte, here 0, and the closing fetch, 1 + s32[8], from bit 8 up.
TEST(CodegenFrame, UnconditionalInstructionIsChargedInFullAndTickedAtTheEnd) {
    EXPECT_EQ(emit_arm(0xE1A00001u, 0x08000100u),  // mov r0, r1
              "    g_cpu.R[15] = 0x08000100u;\n"
              "    if (runtime_should_yield()) return;\n"
              "    if (g_runtime_insn_trace) runtime_insn_fp();\n"
              "    uint32_t _cyc_08000100 = 1u + (uint32_t)g_runtime_waits.s32[8];\n"
              "    uint32_t _rm_08000100 = g_cpu.R[1];\n"
              "    uint32_t _op2_08000100;\n"
              "    uint32_t _co_08000100;\n"
              "    _op2_08000100 = _rm_08000100;\n"
              "    _co_08000100 = cpsr_c();\n"
              "    uint32_t _r_08000100;\n"
              "    _r_08000100 = _op2_08000100;\n"
              "    g_cpu.R[0] = _r_08000100;\n"
              "    g_cpu.R[15] = 0x08000104u;\n"
              "    runtime_tick_fetch_tail(_cyc_08000100, 0x08000100u, 0u, 1u, "
              "(0u | ((1u + (uint32_t)g_runtime_waits.s32[8]) << 8)));\n");
}

// The skip cost is declared first, and the passing branch assigns its own cost over it instead of
// adding, or a taken instruction would pay for its fetch twice. For a plain move both costs are
// equal. The pc advance and the tick stand after the if, shared by both ways, and a failed
// condition hands over a tail word of 0.
TEST(CodegenFrame, ConditionalInstructionStartsAtTheSkipCostAndIndentsItsBody) {
    EXPECT_EQ(emit_arm(0x11A00001u, 0x08000100u),  // movne r0, r1
              "    g_cpu.R[15] = 0x08000100u;\n"
              "    if (runtime_should_yield()) return;\n"
              "    if (g_runtime_insn_trace) runtime_insn_fp();\n"
              "    uint32_t _cyc_08000100 = 1u + (uint32_t)g_runtime_waits.s32[8];\n"
              "    uint32_t _tail_08000100 = 0u;\n"
              "    if (arm_cond_passes(0x1u)) {\n"
              "        _cyc_08000100 = 1u + (uint32_t)g_runtime_waits.s32[8];\n"
              "        uint32_t _rm_08000100 = g_cpu.R[1];\n"
              "        uint32_t _op2_08000100;\n"
              "        uint32_t _co_08000100;\n"
              "        _op2_08000100 = _rm_08000100;\n"
              "        _co_08000100 = cpsr_c();\n"
              "        uint32_t _r_08000100;\n"
              "        _r_08000100 = _op2_08000100;\n"
              "        g_cpu.R[0] = _r_08000100;\n"
              "        _tail_08000100 = (0u | ((1u + (uint32_t)g_runtime_waits.s32[8]) << 8));\n"
              "    }\n"
              "    g_cpu.R[15] = 0x08000104u;\n"
              "    runtime_tick_fetch_tail(_cyc_08000100, 0x08000100u, 0u, 1u, _tail_08000100);\n");
}

// The condition is the encoding's top four bits, so 0xC1A00001 tests 0xc. Condition 0 (eq) is a
// real test and must not be taken for a missing one.
TEST(CodegenFrame, ConditionCodesAreLowerCaseHex) {
    EXPECT_TRUE(contains(emit_arm(0xC1A00001u, 0x03000000u), "arm_cond_passes(0xcu)"));
    EXPECT_TRUE(contains(emit_arm(0xA1A00001u, 0x03000000u), "arm_cond_passes(0xau)"));
    EXPECT_TRUE(contains(emit_arm(0x01A00001u, 0x03000000u), "arm_cond_passes(0x0u)"));
}

// Skipping costs one sequential fetch, 1 + s32[8]. Loading costs 2 + n32[8]: one more for the
// internal cycle, and a non-sequential fetch because the data access came between. Each branch has
// already asked the prefetch buffer, so the closing tick is the plain tail form; a fetch form
// there would ask a second time.
TEST(CodegenFrame, ConditionalLoadSkipsAtTheSequentialCostButRunsAtTheNonSequentialOne) {
    const std::string text = emit_arm(0x15910000u, 0x08000000u);  // ldrne r0, [r1]
    EXPECT_TRUE(contains(text,
                         "    uint32_t _cyc_08000000 = 1u + (uint32_t)g_runtime_waits.s32[8];\n"
                         "    uint32_t _tail_08000000 = 0u;\n"
                         "    if (arm_cond_passes(0x1u)) {\n"
                         "        _cyc_08000000 = 2u + (uint32_t)g_runtime_waits.n32[8];\n"));
    // The two ways count the fetch after the load at different sequentiality,
    // so each asks the buffer itself and the tick takes the sum; the way that
    // loads moves its tail's fetch cycles by the buffer's change too.
    EXPECT_TRUE(contains(text,
                         "        _tail_08000000 = (1u | ((1u + (uint32_t)g_runtime_waits.n32[8]) "
                         "<< 8));\n"
                         "        { const uint32_t _fetch = 0u + "
                         "(uint32_t)runtime_prefetch_fetch(0x08000000u, 0u, 0u); _cyc_08000000 += "
                         "_fetch; _tail_08000000 += _fetch << 8; }\n"
                         "    } else {\n"
                         "        _cyc_08000000 = _cyc_08000000 + "
                         "(uint32_t)runtime_prefetch_fetch(0x08000000u, 0u, 1u);\n"
                         "    }\n"
                         "    g_cpu.R[15] = 0x08000004u;\n"
                         "    runtime_tick_tail(_cyc_08000000, _tail_08000000);\n"))
        << text;
}

// A top nibble of 0xF is skipped at translation time, so there is no condition call at run time.
// r15 still passes through the instruction's own address, which the trace hook needs, before it
// moves on by 4. In IWRAM the one fetch has no wait, hence the constant tick of 1.
TEST(CodegenFrame, NeverConditionHasNoPollAndNoCycleVariable) {
    EXPECT_EQ(emit_arm(0xF1A00001u, 0x03000000u),
              "    /* cond NV: never executes */\n"
              "    g_cpu.R[15] = 0x03000000u;\n"
              "    if (g_runtime_insn_trace) runtime_insn_fp();\n"
              "    g_cpu.R[15] = 0x03000004u;\n"
              "    runtime_tick(1u);\n");
}

// The exception call is followed by a return, so neither a pc advance nor a tick is written after
// it: r15 still holds the instruction's own address when the runtime takes over.
TEST(CodegenFrame, UndefinedInstructionTakesTheExceptionWithoutMarkingUnsupported) {
    // Starts at a value that is neither 0 nor 1, so the check for 0 at the end proves that the
    // emitter wrote the flag and did not just leave it alone.
    int unsupported = 7;
    const std::string text =
        emit_arm(0xE7F000F0u, 0x08001234u, context(0x08001234u, 0x08001238u, false), &unsupported);
    EXPECT_EQ(text,
              "    /* undefined instruction at 0x8001234 */\n"
              "    g_cpu.R[15] = 0x08001234u;\n"
              "    if (runtime_should_yield()) return;\n"
              "    if (g_runtime_insn_trace) runtime_insn_fp();\n"
              "    runtime_undefined_instruction(0x08001234u);\n"
              "    return;\n");
    EXPECT_EQ(unsupported, 0);
}

// The return sits inside the branch. When the condition fails, control falls through to the usual
// pc advance and pays for the fetch only.
TEST(CodegenFrame, ConditionalUndefinedInstructionTakesTheExceptionOnlyWhenItPasses) {
    const std::string text =
        emit_arm(0x07F000F0u, 0x08001234u, context(0x08001234u, 0x08001238u, false));
    // The piece ends at the opening bracket of the tick's name, so it matches the form without a
    // tail word and not runtime_tick_fetch_tail.
    EXPECT_TRUE(contains(text,
                         "    if (arm_cond_passes(0x0u)) {\n"
                         "        runtime_undefined_instruction(0x08001234u);\n"
                         "        return;\n"
                         "    }\n"
                         "    g_cpu.R[15] = 0x08001238u;\n    runtime_tick_fetch("))
        << text;
    // The same undefined encoding with condition 15: the exception call must be absent from the
    // text altogether, not merely guarded.
    EXPECT_EQ(emit_arm(0xF7F000F0u, 0x03000000u).find("runtime_undefined_instruction"),
              std::string::npos)
        << "condition NV never executes";
}

// The instruction is filled in by hand instead of being decoded, with condition 14 (always) so
// that no if surrounds the call. The emitted code reports the operation by name and returns; the
// frame still writes its pc advance after that return, where control does not reach it.
TEST(CodegenFrame, OperationWithoutLoweringIsTheUnsupportedForm) {
    armv4t::DecodedInstruction blx{};
    blx.address = 0x08000000u;
    blx.cond = 14;
    blx.op = armv4t::Blx;
    int unsupported = 0;
    std::string text;
    emit_instruction_c(text, blx, context(0x08000000u, 0x08000004u, false), &unsupported);
    EXPECT_TRUE(contains(text,
                         "    runtime_unimplemented_op(\"blx\", 0x08000000u);\n    return;\n"
                         "    g_cpu.R[15] = 0x08000004u;\n"));
    // Unlike an undefined instruction, which is valid guest behaviour with an exception of its
    // own, an operation the emitter cannot lower raises this flag for the caller.
    EXPECT_EQ(unsupported, 1);
}

// 0x03000010 + 2 gives 0x03000012. The tail word 256 is no internal cycles plus one fetch cycle in
// bits 8 and up (0 | 1 << 8).
TEST(CodegenFrame, ThumbInstructionAdvancesByTwo) {
    const std::string text = emit_thumb(0x1C08u, 0x03000010u);  // adds r0, r1, #0
    EXPECT_TRUE(contains(
        text, "g_cpu.R[15] = 0x03000012u;\n    runtime_tick_tail(_cyc_03000010, 256u);\n"));
}

// This pins the starting count only: one cycle plus the sequential wait of region 8, with no
// refill cycles folded in as there are for a move into pc.
TEST(CodegenFrame, SwiHasOnlyTheCostOfOneSequentialFetch) {
    EXPECT_TRUE(contains(emit_arm(0xEF000005u, 0x08000000u),
                         "uint32_t _cyc_08000000 = 1u + (uint32_t)g_runtime_waits.s32[8];\n"));
}

// The base text stands for the start of the range, 0x03000110, and addresses become offsets from
// it: the instruction at 0x03000118 is base + 8 and the next one is base + 0xC. The region is
// known only at run time as well, so the wait stays a table lookup indexed by the base's top byte,
// although a constant address in region 3 would fold to no wait at all.
TEST(CodegenFrame, PcBaseMakesAddressesRelativeToTheRange) {
    EmitContext ctx = context(0x03000110u, 0x03000200u, false);
    ctx.pc_base = "(_ram_base + 16u)";
    const std::string text = emit_arm(0xE1A00001u, 0x03000118u, ctx);
    EXPECT_TRUE(contains(text, "g_cpu.R[15] = ((_ram_base + 16u) + 0x00000008u);\n"));
    EXPECT_TRUE(contains(text, "g_cpu.R[15] = ((_ram_base + 16u) + 0x0000000Cu);\n"));
    EXPECT_TRUE(contains(
        text,
        "_cyc_03000118 = 1u + (uint32_t)g_runtime_waits.s32[((_ram_base + 16u) >> 24) & 15u];\n"));
}

// Both checks must throw std::invalid_argument with the exact message; emitting text for such a
// context would give code that ignores part of what the context asked for.
TEST(CodegenFrame, ContextsTheInstructionCannotHonourAreRejected) {
    const char* live = "live ARM immediate requires a guarded AL non-S MOV/ADD without PC operands";
    struct Case {
        bool thumb;
        uint32_t encoding;
        const char* base;
    };
    // Each entry breaks one condition of the live immediate: Thumb code, an instruction that sets
    // flags, an empty pc base (so there is no run-time address to read from), and pc as an
    // operand.
    const Case cases[] = {
        {true, 0x2001u, "_ram_base"},       // movs r0, #1 (Thumb)
        {false, 0xE2910001u, "_ram_base"},  // adds r0, r1, #1
        {false, 0xE3A00001u, ""},           // mov r0, #1 without a pc base
        {false, 0xE28F0001u, "_ram_base"},  // add r0, pc, #1
    };
    for (const Case& c : cases) {
        EmitContext ctx = context(0x03000000u, 0x03000100u, c.thumb);
        ctx.pc_base = c.base;
        ctx.live_immediate = 1;
        try {
            if (c.thumb) {
                emit_thumb(static_cast<uint16_t>(c.encoding), 0x03000000u, ctx);
            } else {
                emit_arm(c.encoding, 0x03000000u, ctx);
            }
            // Reached only when the emitter returned normally, so a missing exception fails the
            // test instead of passing unnoticed.
            ADD_FAILURE() << "no exception for " << std::hex << c.encoding;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), live);
        }
    }
    // Here no live immediate is asked for, so the other check is the one that answers: the range
    // lies in region 3 but the instruction is decoded at 0x02000000, in region 2.
    EmitContext ctx = context(0x03000000u, 0x03000100u, false);
    ctx.pc_base = "_ram_base";
    try {
        emit_arm(0xE1A00001u, 0x02000000u, ctx);
        ADD_FAILURE() << "no exception for a pc base outside the range's region";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "runtime PC base requires canonical RAM/cartridge IR");
    }
}

// The encoding says mov r0, #0x40, but 0x40 must not become a constant in the text. The value
// comes from a runtime call on the instruction's run-time address, base + 4, so it follows what
// RAM holds when the code runs.
TEST(CodegenFrame, LiveArmImmediateIsReadFromRam) {
    EmitContext ctx = context(0x03000000u, 0x03000100u, false);
    ctx.pc_base = "_ram_base";
    ctx.live_immediate = 1;
    EXPECT_TRUE(
        contains(emit_arm(0xE3A00040u, 0x03000004u, ctx),
                 "_r_03000004 = runtime_native_arm_immediate((_ram_base + 0x00000004u));\n"));
}

// The starting count is one fetch cycle, plus any internal or refill cycles, plus the wait of the
// closing fetch. Waits that the guest can change (EWRAM, cartridge, SRAM) stay table entries;
// fixed ones are added into the constant.
TEST(CodegenCycles, FetchTermsFollowTheRegionAndAreFoldedWhenConstant) {
    struct Case {
        bool thumb;
        uint32_t encoding;
        uint32_t address;
        const char* declaration;
    };
    // Some counts worked out: ARM code in VRAM pays 1 + 1 wait = 2, as a word takes two halfword
    // reads there. A shift by register (0xE1A00211) has one internal cycle, 1 + 1 = 2, before the
    // SRAM term. The move into pc at 0x10000000 pays 1 + 2 refill cycles = 3, and no region there
    // adds a wait.
    const Case cases[] = {
        {false, 0xE1A00001u, 0x03000000u, "_cyc_03000000 = 1u;"},  // IWRAM: no wait
        {false, 0xE1A00001u, 0x06000000u, "_cyc_06000000 = 2u;"},  // ARM in VRAM: +1 folded
        {true, 0x1C08u, 0x06000000u, "_cyc_06000000 = 1u;"},       // Thumb in VRAM: none
        {false, 0xE5910000u, 0x08000000u, "_cyc_08000000 = 2u + (uint32_t)g_runtime_waits.n32[8];"},
        {true, 0x1C08u, 0x02000000u, "_cyc_02000000 = 1u + (uint32_t)g_runtime_waits.s16[2];"},
        {false, 0xE1A00211u, 0x0E000000u,
         "_cyc_0E000000 = 2u + (uint32_t)g_runtime_waits.s32[14];"},
        {false, 0xE1A0F00Eu, 0x10000000u, "_cyc_10000000 = 3u;"},  // outside the map; writes pc
        {false, 0xE8BD8000u, 0x00000100u, "_cyc_00000100 = 4u;"},  // ldm with pc, BIOS
        {false, 0xE8BD0000u, 0x00000100u, "_cyc_00000100 = 4u;"},  // empty list moves pc too
    };
    for (const Case& c : cases) {
        const std::string text = c.thumb ? emit_thumb(static_cast<uint16_t>(c.encoding), c.address)
                                         : emit_arm(c.encoding, c.address);
        EXPECT_TRUE(contains(text, c.declaration)) << c.declaration << "\n" << text;
    }
}

// The same ldr at three addresses, so only the region decides. 0x0D is the last cartridge region;
// 0x0E, right after it, is SRAM and has no prefetch buffer.
TEST(CodegenCycles, PrefetchLineOnlyForCartridgeCode) {
    EXPECT_TRUE(contains(emit_arm(0xE5910000u, 0x0D000000u), "runtime_prefetch_adjust("));
    EXPECT_FALSE(contains(emit_arm(0xE5910000u, 0x0E000000u), "runtime_prefetch_adjust("));
    EXPECT_FALSE(contains(emit_arm(0xE5910000u, 0x03000000u), "runtime_prefetch_adjust("));
}

// Disassembly put into an emitted comment must not end it early, so a space parts every star from
// a slash that follows it. In the first input both closing pairs are split, even where they touch.
// The opening pair this leaves in the middle has no effect, since C comments do not nest. Text
// without such a pair comes back unchanged.
TEST(CodegenText, CommentTextCannotCloseTheComment) {
    EXPECT_EQ(arm_codegen::comment_safe("a */ b*/*/"), "a * / b* /* /");
    EXPECT_EQ(arm_codegen::comment_safe("08000000 A mov r0,r1"), "08000000 A mov r0,r1");
}

// The locals carry the instruction's address as a suffix, which lets both moves stand in one
// function body without their names clashing. The list has one unsupported flag for all its
// instructions, and two plain moves leave it false.
TEST(CodegenFrame, ListFormConcatenatesAndOrsTheFlags) {
    const std::vector<armv4t::DecodedInstruction> list = {
        armv4t::decode_arm(0xE1A00001u, 0x03000000u), armv4t::decode_arm(0xE1A00002u, 0x03000004u)};
    const EmittedInstructionList result =
        emit_instruction_list_c(list, context(0x03000000u, 0x03000008u, false));
    EXPECT_EQ(result.count, 2u);
    EXPECT_FALSE(result.unsupported);
    EXPECT_TRUE(contains(result.text, "_cyc_03000000") && contains(result.text, "_cyc_03000004"));
}

}  // namespace

namespace {

// One instruction and the exact tick line expected for it, indentation and newline included; the
// description labels a failure.
struct TailTickCase {
    const char* what;
    bool thumb;
    uint32_t encoding;
    uint32_t address;
    const char* tick;  // the tick line the instruction ends with
};

// An instruction that ends in internal cycles before its closing fetch hands
// its tail word (internal cycles | fetch cycles << 8) to its tick; a
// condition that fails leaves none, and an instruction without internal
// cycles there ticks as ever.
const TailTickCase kTailTickCases[] = {
    {"a cartridge load asks the buffer about the fetch in the tick", true, 0x6808u, 0x08000100u,
     "    runtime_tick_fetch_tail(_cyc_08000100, 0x08000100u, 1u, 0u, (1u | ((1u + "
     "(uint32_t)g_runtime_waits.n16[8]) << 8)));\n"},
    {"a multiply in IWRAM: every cycle before the fetch, a constant word", false, 0xE0000291u,
     0x03000000u, "    runtime_tick_tail(_cyc_03000000, 511u);\n"},
    {"a register shift's internal cycle", false, 0xE0810312u, 0x03000000u,
     "    runtime_tick_tail(_cyc_03000000, 257u);\n"},
    {"a conditional load's word is set where its condition passes", false, 0x05910000u, 0x03000000u,
     "    runtime_tick_tail(_cyc_03000000, _tail_03000000);\n"},
    {"a plain move's word is its closing fetch alone", false, 0xE1A00001u, 0x03000000u,
     "    runtime_tick_tail(_cyc_03000000, 256u);\n"},
};

// The constant words split as internal | fetch << 8: 256 is 0 and 1, 257 is 1 and 1, 511 is 255
// and 1. The cartridge load cannot have a constant word, because its fetch part contains the wait
// n16[8].
TEST(CodegenFrame, InternalCyclesBeforeTheClosingFetchGoToTheTick) {
    for (const TailTickCase& c : kTailTickCases) {
        SCOPED_TRACE(c.what);
        const std::string text = c.thumb ? emit_thumb(static_cast<uint16_t>(c.encoding), c.address)
                                         : emit_arm(c.encoding, c.address);
        EXPECT_TRUE(contains(text, c.tick)) << text;
    }
    // The table checks only the tick line of the conditional load. These checks cover where its
    // word comes from: 0 before the test, then 257 inside the branch, as the deeper indentation
    // shows.
    const std::string conditional = emit_arm(0x05910000u, 0x03000000u);  // ldreq r0, [r1]
    EXPECT_TRUE(contains(conditional, "    uint32_t _tail_03000000 = 0u;\n    if (arm_cond_passes"))
        << conditional;
    EXPECT_TRUE(contains(conditional, "        _tail_03000000 = 257u;\n")) << conditional;
}

}  // namespace
