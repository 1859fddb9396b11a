// Single loads and stores and the swaps: addressing modes, write-back, the
// unaligned forms, stored pc values, loads into r15 and their cycles.
#include <gtest/gtest.h>

#include "codegen_test_support.h"

namespace {

using namespace codegen_test;

// The data cost is added at run time because it depends on the address. The address is aligned
// down except where address >> 25 is 7 (0x0E and 0x0F, SRAM), which receives it unchanged. An
// unaligned load rotates the word: offset 1 turns 0x44332211 into 0x11443322. A rotation of 0 is
// handled apart, since a C shift by 32 is undefined. Write-back comes before the destination is
// set and is guarded by base != destination, here 1 != 0.
TEST(CodegenLoadStore, PreIndexedLoadWithWriteBack) {
    EXPECT_EQ(emit_arm(0xE5B10004u, 0x03000000u),  // ldr r0, [r1, #4]!
              "    g_cpu.R[15] = 0x03000000u;\n"
              "    if (runtime_should_yield()) return;\n"
              "    if (g_runtime_insn_trace) runtime_insn_fp();\n"
              "    uint32_t _cyc_03000000 = 2u;\n"
              "    uint32_t _base_03000000 = g_cpu.R[1];\n"
              "    uint32_t _off_03000000;\n"
              "    _off_03000000 = 0x00000004u;\n"
              "    uint32_t _ea_03000000 = _base_03000000 + _off_03000000;\n"
              "    uint32_t _post_03000000 = _base_03000000 + _off_03000000;\n"
              "    uint32_t _mc_03000000 = runtime_mem_cycles(_ea_03000000, 4u, 0u);\n"
              "    _cyc_03000000 += _mc_03000000;\n"
              "    uint32_t _v_03000000;\n"
              "    { uint32_t _w = bus_read_u32((_ea_03000000 >> 25) == 7u ? _ea_03000000 : "
              "_ea_03000000 & ~3u); uint32_t _rot = (_ea_03000000 & 3u) * 8u; "
              "_v_03000000 = (_rot == 0u) ? _w : ((_w >> _rot) | (_w << (32u - _rot))); }\n"
              "    if (1u != 0u) g_cpu.R[1] = _ea_03000000;\n"
              "    g_cpu.R[0] = _v_03000000;\n"
              "    g_cpu.R[15] = 0x03000004u;\n"
              "    runtime_tick_tail(_cyc_03000000, 257u);\n");
}

// r1 is both the value and the base, so the bus write must come before the write-back, or the
// stored word would be the updated address. The count starts at 1 without a wait, and n32[8] is
// added only after the write: a store may itself change the wait-state control, and the closing
// fetch then has to be charged from the new table.
TEST(CodegenLoadStore, PostIndexedStoreFromCartridgeCode) {
    EXPECT_EQ(emit_arm(0xE4811004u, 0x08000000u),  // str r1, [r1], #4
              "    g_cpu.R[15] = 0x08000000u;\n"
              "    if (runtime_should_yield()) return;\n"
              "    if (g_runtime_insn_trace) runtime_insn_fp();\n"
              "    uint32_t _cyc_08000000 = 1u;\n"
              "    uint32_t _base_08000000 = g_cpu.R[1];\n"
              "    uint32_t _off_08000000;\n"
              "    _off_08000000 = 0x00000004u;\n"
              "    uint32_t _ea_08000000 = _base_08000000;\n"
              "    uint32_t _post_08000000 = _base_08000000 + _off_08000000;\n"
              "    uint32_t _mc_08000000 = runtime_mem_cycles(_ea_08000000, 4u, 0u);\n"
              "    _cyc_08000000 += _mc_08000000;\n"
              "    _cyc_08000000 += runtime_prefetch_adjust(_mc_08000000, _ea_08000000, "
              "0x08000000u, 0u);\n"
              "    if (runtime_trace_enabled()) runtime_trace_event(RUNTIME_TRACE_MEM_WRITE, "
              "0x08000000u, "
              "_ea_08000000 & ~3u, g_cpu.R[1], 4u);\n"
              "    bus_write_u32((_ea_08000000 >> 25) == 7u ? _ea_08000000 : _ea_08000000 & ~3u, "
              "g_cpu.R[1]);\n"
              "    g_cpu.R[1] = _post_08000000;\n"
              "    _cyc_08000000 += (uint32_t)g_runtime_waits.n32[8];\n"
              "    g_cpu.R[15] = 0x08000004u;\n"
              "    runtime_tick_fetch_tail(_cyc_08000000, 0x08000000u, 0u, 0u, "
              "(0u | ((1u + (uint32_t)g_runtime_waits.n32[8]) << 8)));\n");
}

// The jump's refill call charges the fetch after it at the target, in place
// of the fetch after the load at its own address.
TEST(CodegenLoadStore, LoadIntoPcIsAJumpInTheSameState) {
    const std::string text = emit_arm(0xE49DF004u, 0x08000000u);  // ldr pc, [sp], #4
    // The 2 cycles of any load plus 2 for the refill. No wait term is folded in, because the
    // target is known only once the word has been read.
    EXPECT_TRUE(contains(text, "_cyc_08000000 = 4u;\n"));
    // The buffer gets the data cycles plus the load's internal cycle, during which it can go on
    // fetching; a store passes its data cycles alone.
    EXPECT_TRUE(contains(
        text, "runtime_prefetch_adjust(_mc_08000000 + 1u, _ea_08000000, 0x08000000u, 0u);\n"));
    // The guard compares base 13 with destination 15, so write-back takes place before the jump.
    // Only bit 0 of the loaded value is cleared, and the refill is asked for with the Thumb
    // argument at 0: bit 0 does not switch the state. The tick comes before the dispatch, so the
    // target starts with this load's cycles already counted.
    EXPECT_TRUE(contains(text,
                         "    if (13u != 15u) g_cpu.R[13] = _post_08000000;\n"
                         "    g_cpu.R[15] = _v_08000000 & ~1u;\n"
                         "    _cyc_08000000 += runtime_refill_cycles(_v_08000000 & ~1u, 0u);\n"
                         "    runtime_tick(_cyc_08000000);\n"
                         "    GBAOSTREL_TAIL_DISPATCH(_v_08000000 & ~1u);\n"));
}

// Each entry pins just the fragment that its form changes, so edits elsewhere in the frame do not
// disturb this table.
TEST(CodegenLoadStore, AddressAndValueForms) {
    struct Case {
        bool thumb;
        uint32_t encoding;
        uint32_t address;
        const char* piece;
    };
    // Worked values: the Thumb load at 0x08000102 reads pc as 0x08000106, aligned to 0x08000104,
    // and with offset 8 loads from 0x0800010C. An odd halfword load rotates, so 0x2211 becomes
    // 0x11000022. An odd signed halfword load reads just the byte at that address and extends its
    // sign: 0x80 gives 0xFFFFFF80. The last entry has the up bit clear, so its offset is
    // subtracted.
    const Case cases[] = {
        // Thumb pc-relative load: the word-aligned pc.
        {true, 0x4802u, 0x08000102u,
         "uint32_t _base_08000102 = 0x08000106u & ~3u;\n    uint32_t _off_08000102;\n"
         "    _off_08000102 = 0x00000008u;\n"},
        // A stored pc reads 12 ahead.
        {false, 0xE580F000u, 0x08000000u,
         "bus_write_u32((_ea_08000000 >> 25) == 7u ? _ea_08000000 : _ea_08000000 & ~3u, "
         "0x0800000Cu);"},
        // lsr #0 offset is a shift by 32.
        {false, 0xE7D10022u, 0x03000000u, "_off_03000000 = 0u;"},
        {false, 0xE7910102u, 0x03000000u,
         "uint32_t _morm_03000000 = g_cpu.R[2];\n    _off_03000000 = _morm_03000000 << 2;"},
        {false, 0xE5C10000u, 0x03000000u,
         "runtime_trace_event(RUNTIME_TRACE_MEM_WRITE, 0x03000000u, _ea_03000000, "
         "(uint32_t)(g_cpu.R[0] & 0xFFu), 1u);\n"
         "    bus_write_u8(_ea_03000000, (uint8_t)(g_cpu.R[0] & 0xFFu));"},
        {false, 0xE1C100B0u, 0x03000000u,
         "runtime_trace_event(RUNTIME_TRACE_MEM_WRITE, 0x03000000u, _ea_03000000 & ~1u, "
         "(uint32_t)(g_cpu.R[0] & 0xFFFFu), 2u);\n"
         "    bus_write_u16((_ea_03000000 >> 25) == 7u ? _ea_03000000 : _ea_03000000 & ~1u, "
         "(uint16_t)(g_cpu.R[0] & 0xFFFFu));"},
        {false, 0xE1D100B0u, 0x03000000u,
         "{ uint32_t _h = bus_read_u16((_ea_03000000 >> 25) == 7u ? _ea_03000000 : _ea_03000000 & "
         "~1u); if (_ea_03000000 & 1u) _v_03000000 = ((_h >> 8) | "
         "(_h << 24)); else _v_03000000 = _h; }"},
        {false, 0xE1D100F0u, 0x03000000u,
         "    if (_ea_03000000 & 1u) _v_03000000 = "
         "(uint32_t)(int32_t)(int8_t)bus_read_u8(_ea_03000000);\n"
         "    else _v_03000000 = (uint32_t)(int32_t)(int16_t)bus_read_u16(_ea_03000000);\n"},
        {false, 0xE1D100D0u, 0x03000000u,
         "_v_03000000 = (uint32_t)(int32_t)(int8_t)bus_read_u8(_ea_03000000);"},
        // ldr r1, [r1], #4: the loaded value wins over the write-back.
        {false, 0xE4911004u, 0x03000000u, "if (1u != 1u) g_cpu.R[1] = _post_03000000;"},
        {false, 0xE5110004u, 0x03000000u,
         "uint32_t _ea_03000000 = _base_03000000 - _off_03000000;"},
    };
    for (const Case& c : cases) {
        const std::string text = c.thumb ? emit_thumb(static_cast<uint16_t>(c.encoding), c.address)
                                         : emit_arm(c.encoding, c.address);
        EXPECT_TRUE(contains(text, c.piece)) << c.piece << "\n" << text;
    }
    // A store without write-back leaves the base alone.
    EXPECT_FALSE(contains(emit_arm(0xE5810004u, 0x03000000u), "g_cpu.R[1] ="));
}

// The order matters: the old word is read, r1 is written to memory, and only then is the
// destination set, so a swap with the same register on both sides still stores its old value. Both
// accesses cost the same, so one lookup is doubled. The buffer is asked once per access, and the
// first call includes the internal cycle. The address is aligned with no SRAM exception, unlike
// ldr, and only the value read is rotated. The closing fetch is sequential and its wait is added
// after the write.
TEST(CodegenLoadStore, SwapReadsBeforeItWritesAndChargesBothAccesses) {
    EXPECT_EQ(emit_arm(0xE1020091u, 0x08000000u),  // swp r0, r1, [r2]
              "    g_cpu.R[15] = 0x08000000u;\n"
              "    if (runtime_should_yield()) return;\n"
              "    if (g_runtime_insn_trace) runtime_insn_fp();\n"
              "    uint32_t _cyc_08000000 = 2u;\n"
              "    uint32_t _a_08000000 = g_cpu.R[2];\n"
              "    uint32_t _sa_08000000 = runtime_mem_cycles(_a_08000000 & ~3u, 4u, 0u);\n"
              "    _cyc_08000000 += 2u * _sa_08000000;\n"
              "    _cyc_08000000 += runtime_prefetch_adjust(_sa_08000000 + 1u, _a_08000000, "
              "0x08000000u, 0u);\n"
              "    _cyc_08000000 += runtime_prefetch_adjust(_sa_08000000, _a_08000000, "
              "0x08000000u, 0u);\n"
              "    uint32_t _o_08000000 = bus_read_u32(_a_08000000 & ~3u);\n"
              "    { uint32_t _rot = (_a_08000000 & 3u) * 8u; if (_rot) _o_08000000 = (_o_08000000 "
              ">> _rot) | "
              "(_o_08000000 << (32u - _rot)); }\n"
              "    if (runtime_trace_enabled()) runtime_trace_event(RUNTIME_TRACE_MEM_WRITE, "
              "0x08000000u, "
              "_a_08000000 & ~3u, g_cpu.R[1], 4u);\n"
              "    bus_write_u32(_a_08000000 & ~3u, g_cpu.R[1]);\n"
              "    g_cpu.R[0] = _o_08000000;\n"
              "    _cyc_08000000 += (uint32_t)g_runtime_waits.s32[8];\n"
              "    g_cpu.R[15] = 0x08000004u;\n"
              "    runtime_tick_fetch_tail(_cyc_08000000, 0x08000000u, 0u, 1u, (1u | ((1u + "
              "(uint32_t)g_runtime_waits.s32[8]) << 8)));\n");
    // The byte form passes the address unaligned, charges a width of 1 and needs no rotation; the
    // uint8_t local leaves the upper 24 bits of the result zero. This code runs from IWRAM, so no
    // prefetch call may appear.
    const std::string swpb = emit_arm(0xE1420091u, 0x03000000u);  // swpb r0, r1, [r2]
    EXPECT_TRUE(contains(swpb, "runtime_mem_cycles(_a_03000000, 1u, 0u);"));
    EXPECT_TRUE(contains(swpb, "uint8_t _o_03000000 = bus_read_u8(_a_03000000);"));
    EXPECT_FALSE(contains(swpb, "runtime_prefetch_adjust"));
}

}  // namespace
