// Block transfers: ascending addresses, cycles per access, base inside the
// list, User-bank forms, exception return, empty list and pops of pc.
#include <gtest/gtest.h>

#include "codegen_test_support.h"

namespace {

using namespace codegen_test;

// The expected text is compared whole, so a changed statement or order fails here. Two registers
// take 8 bytes, so r4 goes to sp - 8 and lr to sp - 4, and r13 gets its new value only after both
// stores. The first access passes 0 as the last argument of runtime_mem_cycles and the second
// passes 1, the sequential one. The prefetch adjustment needs the sum of both accesses and the
// lowest address, which is why _lo_ is saved before _a_ moves on.
TEST(CodegenBlockTransfer, ThumbPushStoresUpwardsAndWritesBackAfterwards) {
    EXPECT_EQ(emit_thumb(0xB510u, 0x08000100u),  // push {r4, lr}
              "    g_cpu.R[15] = 0x08000100u;\n"
              "    if (runtime_should_yield()) return;\n"
              "    if (g_runtime_insn_trace) runtime_insn_fp();\n"
              "    uint32_t _cyc_08000100 = 1u;\n"
              "    uint32_t _b_08000100 = g_cpu.R[13];\n"
              "    uint32_t _a_08000100 = _b_08000100 - 8u;\n"
              "    uint32_t _fb_08000100 = _b_08000100 - 8u;\n"
              "    uint32_t _lo_08000100 = _a_08000100;\n"
              "    uint32_t _ba_08000100 = 0u;\n"
              "    _ba_08000100 += runtime_mem_cycles(_a_08000100 & ~3u, 4u, 0u);\n"
              "    if (runtime_trace_enabled()) runtime_trace_event(RUNTIME_TRACE_MEM_WRITE, "
              "0x08000100u, "
              "_a_08000100 & ~3u, g_cpu.R[4], 4u);\n"
              "    bus_write_u32(_a_08000100 & ~3u, g_cpu.R[4]);\n"
              "    _a_08000100 += 4u;\n"
              "    _ba_08000100 += runtime_mem_cycles(_a_08000100 & ~3u, 4u, 1u);\n"
              "    _cyc_08000100 += _ba_08000100;\n"
              "    _cyc_08000100 += runtime_prefetch_adjust(_ba_08000100, _lo_08000100, "
              "0x08000100u, 1u);\n"
              "    if (runtime_trace_enabled()) runtime_trace_event(RUNTIME_TRACE_MEM_WRITE, "
              "0x08000100u, "
              "_a_08000100 & ~3u, g_cpu.R[14], 4u);\n"
              "    bus_write_u32(_a_08000100 & ~3u, g_cpu.R[14]);\n"
              "    _a_08000100 += 4u;\n"
              "    g_cpu.R[13] = _fb_08000100;\n"
              "    _cyc_08000100 += (uint32_t)g_runtime_waits.n16[8];\n"
              "    g_cpu.R[15] = 0x08000102u;\n"
              "    runtime_tick_fetch_tail(_cyc_08000100, 0x08000100u, 1u, 0u, "
              "(0u | ((1u + (uint32_t)g_runtime_waits.n16[8]) << 8)));\n");
}

// Popping pc ends the block, so r13 must be written back and the cycles ticked before control
// leaves. If the new pc is the return address a nested call waits for, the function returns to
// that caller; otherwise it dispatches to the popped address. Bit 0 of the popped word is dropped,
// and the refill is charged as Thumb.
TEST(CodegenBlockTransfer, ThumbPopOfPcChecksTheCallReturnStack) {
    const std::string text = emit_thumb(0xBD10u, 0x03000000u);  // pop {r4, pc}
    EXPECT_TRUE(contains(text,
                         "    g_cpu.R[4] = bus_read_u32(_a_03000000 & ~3u);\n"
                         "    _a_03000000 += 4u;\n"
                         "    _ba_03000000 += runtime_mem_cycles(_a_03000000 & ~3u, 4u, 1u);\n"
                         "    _cyc_03000000 += _ba_03000000;\n"
                         "    uint32_t _pc_03000000 = bus_read_u32(_a_03000000 & ~3u);\n"
                         "    g_cpu.R[15] = _pc_03000000 & ~1u;\n"
                         "    _a_03000000 += 4u;\n"
                         "    g_cpu.R[13] = _fb_03000000;\n"
                         "    _cyc_03000000 += runtime_refill_cycles(g_cpu.R[15], 1u);\n"
                         "    runtime_tick(_cyc_03000000);\n"
                         "    if (runtime_call_should_return(g_cpu.R[15])) return;\n"
                         "    GBAOSTREL_TAIL_DISPATCH(g_cpu.R[15]);\n"));
    // The constant part is 4 against the push's 1: a load adds an internal cycle and a new pc adds
    // two refill fetches, 1 + 1 + 2. The data accesses come on top through _ba_.
    EXPECT_TRUE(contains(text, "_cyc_03000000 = 4u;"));
}

// With pc in the list the S bit asks for the saved status to be restored, not for User-bank
// registers. User mode (0x10) and System mode (0x1F) have no saved status, so there the load is a
// plain jump. The write-back has to precede the exception return: that path leaves the function,
// and restoring the status can switch to another bank's r13.
TEST(CodegenBlockTransfer, UserBankLoadWithPcIsAnExceptionReturnAfterTheWriteBack) {
    const std::string text = emit_arm(0xE8FD800Fu, 0x00000200u);  // ldmfd sp!, {r0-r3, pc}^
    EXPECT_TRUE(contains(text, "    g_cpu.R[3] = bus_read_u32(_a_00000200 & ~3u);\n"));
    // r0 to r3 go to the current bank, since the list holds pc.
    EXPECT_FALSE(contains(text, "runtime_write_user_reg"));
    EXPECT_TRUE(contains(
        text,
        "    uint32_t _pc_00000200 = bus_read_u32(_a_00000200 & ~3u);\n"
        "    g_cpu.R[13] = _fb_00000200;\n"
        "    if (((g_cpu.cpsr & 0x1Fu) != 0x10u && (g_cpu.cpsr & 0x1Fu) != 0x1Fu)) { "
        "_cyc_00000200 += runtime_exception_return_refill(_pc_00000200 & ~1u); "
        "runtime_tick(_cyc_00000200); runtime_exception_return(_pc_00000200 & ~1u); return; }\n"
        "    g_cpu.R[15] = _pc_00000200 & ~1u;\n"
        "    _a_00000200 += 4u;\n"
        "    _cyc_00000200 += runtime_refill_cycles(g_cpu.R[15], 0u);\n"));
    // The base is written once, inside the loop.
    EXPECT_EQ(text.find("g_cpu.R[13] = _fb_00000200;"), text.rfind("g_cpu.R[13] = _fb_00000200;"));
}

// A loaded base register keeps the loaded value, so no write-back may follow. A stored base is the
// old value when it is the lowest register in the list and the written-back value otherwise.
TEST(CodegenBlockTransfer, BaseInListAndUserBankRules) {
    // A null absent means that the row has no text to rule out.
    struct Case {
        uint32_t word;
        const char* present;
        const char* absent;
    };
    // For two registers the start is base - 8 for decrement before, base - 4 for decrement after
    // and base + 4 for increment before, because the emitted accesses always ascend. All sixteen
    // registers span 16 * 4 = 64 bytes. A stored pc is the instruction's address + 12, here
    // 0x0300000C.
    const Case cases[] = {
        {0xE8B00003u, "g_cpu.R[0] = bus_read_u32(", "g_cpu.R[0] = _fb_"},  // ldmia r0!, {r0, r1}
        {0xE8A10003u, "bus_write_u32(_a_03000000 & ~3u, _fb_03000000);",
         nullptr},  // stmia r1!, {r0, r1}
        {0xE8A00003u, "bus_write_u32(_a_03000000 & ~3u, g_cpu.R[0]);",
         "_fb_03000000);"},  // stmia r0!, {r0, r1}
        {0xE8D01F00u, "runtime_write_user_reg(12u, bus_read_u32(_a_03000000 & ~3u));", nullptr},
        {0xE8C06000u, "bus_write_u32(_a_03000000 & ~3u, runtime_read_user_reg(14u));", nullptr},
        {0xE9100003u, "uint32_t _a_03000000 = _b_03000000 - 8u;", nullptr},  // ldmdb r0, {r0, r1}
        {0xE8100003u, "uint32_t _a_03000000 = _b_03000000 - 4u;", nullptr},  // ldmda
        {0xE9900003u, "uint32_t _a_03000000 = _b_03000000 + 4u;", nullptr},  // ldmib
        {0xE92DFFFFu,
         "uint32_t _a_03000000 = _b_03000000 - 64u;\n    uint32_t _fb_03000000 = _b_03000000 - "
         "64u;",
         nullptr},
        {0xE8808000u, "bus_write_u32(_a_03000000 & ~3u, 0x0300000Cu);", nullptr},  // stmia r0, {pc}
    };
    for (const Case& c : cases) {
        const std::string text = emit_arm(c.word, 0x03000000u);
        EXPECT_TRUE(contains(text, c.present)) << c.present << "\n" << text;
        if (c.absent) {
            EXPECT_FALSE(contains(text, c.absent)) << c.absent << "\n" << text;
        }
    }
}

// An empty list still transfers one word, pc, while the base moves as if all sixteen registers
// were listed. The load writes the base back before it jumps, and dispatches without the return
// check that the Thumb pop makes.
TEST(CodegenBlockTransfer, EmptyListMovesPcAndTheBaseBy0x40) {
    const std::string load = emit_arm(0xE8B00000u, 0x03000000u);  // ldmia r0!, {}
    EXPECT_TRUE(
        contains(load,
                 "    uint32_t _b_03000000 = g_cpu.R[0];\n"
                 "    uint32_t _a_03000000 = _b_03000000;\n"
                 "    uint32_t _fb_03000000 = _b_03000000 + 0x40u;\n"
                 "    uint32_t _mc_03000000 = runtime_mem_cycles(_a_03000000 & ~3u, 4u, 0u);\n"
                 "    _cyc_03000000 += _mc_03000000;\n"
                 "    uint32_t _pc_03000000 = bus_read_u32(_a_03000000 & ~3u);\n"
                 "    g_cpu.R[0] = _fb_03000000;\n"
                 "    g_cpu.R[15] = _pc_03000000 & ~1u;\n"
                 "    _cyc_03000000 += runtime_refill_cycles(g_cpu.R[15], 0u);\n"
                 "    runtime_tick(_cyc_03000000);\n"
                 "    GBAOSTREL_TAIL_DISPATCH(g_cpu.R[15]);\n"));
    // Decrement after starts one word above the lowered base: -0x40 + 4 = -0x3C. The stored pc is
    // 0x08000200 + 12.
    const std::string store = emit_arm(0xE8000000u, 0x08000200u);  // stmda r0, {}
    EXPECT_TRUE(contains(store, "uint32_t _a_08000200 = _b_08000200 - 0x3Cu;"));
    EXPECT_TRUE(contains(store, "bus_write_u32(_a_08000200 & ~3u, 0x0800020Cu);"));
    // This code runs from the cartridge, so its single access gets the prefetch adjustment, which
    // the load emitted for 0x03000000 lacks.
    EXPECT_TRUE(
        contains(store, "runtime_prefetch_adjust(_mc_08000200, _a_08000200, 0x08000200u, 0u);"));
}

}  // namespace
