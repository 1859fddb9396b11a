// CPU0 and TIME byte for byte: stored savestates rely on these two payloads,
// so the expected bytes are spelled out here word by word, independently of
// the code that writes them, and a load followed by a save must give them
// back unchanged.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "runtime/core/dispatch.h"
#include "runtime/core/guest_cpu.h"
#include "runtime/core/runtime_clock.h"
#include "runtime/exceptions/exception_state.h"
#include "savestate_machine.h"

namespace savestate_test {
namespace {

// The value the test gives the register-file word at `index` (0 = R0, 16 =
// cpsr, 17 = banked_sp[0], ... 44 = fiq_r8_r12[4]); cpsr keeps System mode;
// the PC is an ARM address in the cartridge (its loop), as a load demands.
uint32_t register_word(uint32_t index) {
    if (index == 15) return 0x08000078u;
    return index == 16 ? 0x6000001Fu : 0xA0000000u | index << 8 | index;
}

void fill_registers() {
    uint32_t i = 0;
    for (uint32_t& r : g_cpu.R) r = register_word(i++);
    g_cpu.cpsr = register_word(i++);
    for (uint32_t& r : g_cpu.banked_sp) r = register_word(i++);
    for (uint32_t& r : g_cpu.banked_lr) r = register_word(i++);
    for (uint32_t& r : g_cpu.spsr) r = register_word(i++);
    for (uint32_t& r : g_cpu.usr_r8_r12) r = register_word(i++);
    for (uint32_t& r : g_cpu.fiq_r8_r12) r = register_word(i++);
    ASSERT_EQ(45u, i);
}

struct Bytes {
    std::vector<uint8_t> b;
    void u32(uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    void u64(uint64_t v) {
        u32(static_cast<uint32_t>(v));
        u32(static_cast<uint32_t>(v >> 32));
    }
};

constexpr uint32_t kCalls[] = {0x08000120, 0x08000340, 0x03000010};
const std::vector<uint64_t> kLedger = {0x0000000408000200ull, 0x0800100403000000ull};

// The CPU0 payload: 45 register words, n and the call-return entries
// (bottom first), m and the ledger (return_pc, then swi_pc, oldest first).
std::vector<uint8_t> expected_cpu0() {
    Bytes e;
    for (uint32_t i = 0; i < 45; ++i) e.u32(register_word(i));
    e.u32(3);
    for (uint32_t c : kCalls) e.u32(c);
    e.u32(2);
    e.u32(0x08000200);
    e.u32(0x00000004);
    e.u32(0x03000000);
    e.u32(0x08001004);
    return e.b;
}

// The TIME payload: cycles, vblank_count, last_yield_vblank, pending_cycles,
// event_budget (its 64-bit pattern).
std::vector<uint8_t> expected_time(int64_t budget) {
    Bytes e;
    e.u64(0x0102030405060708ull);
    e.u64(0x1111);
    e.u64(0x1110);
    e.u64(1234);
    e.u64(static_cast<uint64_t>(budget));
    return e.b;
}

void set_core_state(int64_t budget) {
    fill_registers();
    runtime_call_restore(kCalls, 3);
    runtime_swi_ledger_restore(kLedger);
    g_runtime_cycles = 0x0102030405060708ull;
    g_runtime_vblank_count = 0x1111;
    g_runtime_last_yield_vblank = 0x1110;
    g_runtime_pending_cycles = 1234;
    g_runtime_event_budget = budget;
}

TEST(SavestateCpuAndClockLayout, PayloadsAreTheDocumentedBytesAndSurviveALoad) {
    Machine m;
    m.run_frames(1);

    set_core_state(-5);
    Container negative = Container::parse(m.save());
    EXPECT_EQ(expected_time(-5), negative.find(kSectionTime).payload)
        << "a negative budget is stored as its bit pattern";

    set_core_state(77);
    const std::vector<uint8_t> saved = m.save();
    Container c = Container::parse(saved);
    EXPECT_EQ(188u + 4 * 3 + 8 * 2, c.find(kSectionCpu).payload.size());
    EXPECT_EQ(expected_cpu0(), c.find(kSectionCpu).payload);
    EXPECT_EQ(expected_time(77), c.find(kSectionTime).payload);

    m.run_frames(1);
    runtime_call_restore(nullptr, 0);
    runtime_swi_ledger_restore({});
    std::string error;
    ASSERT_TRUE(read_snapshot(saved.data(), saved.size(), m.context(), &error)) << error;
    EXPECT_EQ("", first_difference(saved, m.save()));
    EXPECT_EQ(expected_cpu0(), Container::parse(m.save()).find(kSectionCpu).payload);
}

}  // namespace
}  // namespace savestate_test
