// A block transfer on a bus that hands out its words as plain bytes
// (PlainBlockBus) leaves what the word-by-word transfer leaves: registers,
// memory, cycles, the prefetch queries, the last word read and the count of
// words written. Lists with R15 or the user bank, empty lists and blocks
// the bus does not hand out go word by word; bytes handed out for reading
// alone serve loads, never stores.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "armv4t/decoded_instruction.h"
#include "armv4t/interpreter/block_transfer.h"
#include "armv4t/interpreter/cpu_state.h"
#include "armv4t/interpreter/decode_cache.h"
#include "armv4t/interpreter/execute_on.h"
#include "recording_bus.h"

namespace {

using armv4t::test::BusEvent;
using armv4t::test::Call;
using armv4t::test::RecordingBus;

constexpr uint32_t kRam = 0x03000000;
constexpr uint32_t kRamSize = 0x100;
constexpr uint32_t kRom = 0x08001000;
constexpr uint32_t kRomSize = 0x100;

// RecordingBus with 0x03000000-0x030000FF also as plain bytes and
// 0x08001000-0x080010FF as plain bytes to read; the word accesses there
// still go through RecordingBus's map, so each machine keeps its memory in
// one place.
struct PlainBus : RecordingBus {
    std::array<uint8_t, kRamSize> ram{};
    std::array<uint8_t, kRomSize> rom{};
    uint32_t last_word = 0xDEADBEEF;
    uint32_t written = 0;
    int blocks = 0;

    uint8_t* plain_block(uint32_t a, uint32_t length) {
        if (a < kRam || a - kRam + length > kRamSize) return nullptr;
        ++blocks;
        return ram.data() + (a - kRam);
    }
    const uint8_t* plain_read_block(uint32_t a, uint32_t length) {
        if (a < kRom || a - kRom + length > kRomSize) return plain_block(a, length);
        ++blocks;
        return rom.data() + (a - kRom);
    }
    void note_block_read(uint32_t word, uint32_t, bool) { last_word = word; }
    void note_block_written(uint32_t words) { written += words; }
};
static_assert(armv4t::PlainBlockBus<PlainBus>);
static_assert(!armv4t::PlainBlockBus<RecordingBus>);

struct Case {
    const char* name;
    uint32_t opcode;
    bool thumb;
    uint32_t base;  // R0, R4 and R13
    bool plain;     // the transfer takes the plain bytes
};

const Case kCases[] = {
    {"ldmia_writeback", 0xE8B0000E, false, kRam + 0x10, true},
    {"ldmib", 0xE990000E, false, kRam + 0x10, true},
    {"ldmda_writeback", 0xE830000E, false, kRam + 0x40, true},
    {"ldmdb_base_in_list", 0xE9300007, false, kRam + 0x40, true},
    {"stmia_base_lowest", 0xE8A00003, false, kRam + 0x20, true},
    {"stmia_base_not_lowest", 0xE8A40016, false, kRam + 0x20, true},
    {"stmdb_with_pc", 0xE920C00F, false, kRam + 0x80, true},
    {"stmib_unaligned_base", 0xE98000F0, false, kRam + 0x22, true},
    {"thumb_push_lr", 0xB5F0, true, kRam + 0x80, true},
    {"thumb_pop", 0xBCF0, true, kRam + 0x40, true},
    {"thumb_stmia", 0xC00E, true, kRam + 0x30, true},
    {"thumb_ldmia_base_in_list", 0xC807, true, kRam + 0x30, true},
    {"ldm_with_pc", 0xE8B08006, false, kRam + 0x10, false},
    {"ldm_user_bank", 0xE8D00006, false, kRam + 0x10, false},
    {"stm_user_bank", 0xE8C00006, false, kRam + 0x10, false},
    {"ldm_empty_list", 0xE8B00000, false, kRam + 0x10, false},
    {"ldm_past_the_plain_bytes", 0xE8B0000E, false, kRam + kRamSize - 8, false},
    {"stm_before_the_plain_bytes", 0xE92000F0, false, kRam + 8, false},
    {"ldmdb_from_read_only_bytes", 0xE930000E, false, kRom + 0x40, true},
    {"thumb_ldmia_from_read_only_bytes", 0xC8F0, true, kRom + 0x20, true},
    {"ldm_with_pc_from_read_only_bytes", 0xE8B08006, false, kRom + 0x10, false},
    {"stmia_into_read_only_bytes", 0xE8A0000E, false, kRom + 0x10, false},
};

struct Machine {
    armv4t::CpuState cpu;
    PlainBus bus;

    Machine(const Case& c) {
        cpu.set_cpsr_bits(0x13 | 0x20000000u | (c.thumb ? 0x20u : 0u));  // Supervisor, C
        for (uint32_t r = 0; r < 15; ++r) cpu.R[r] = 0x1000 * r + 0x11;
        cpu.R[0] = c.base;
        cpu.R[4] = c.base;
        cpu.R[13] = c.base;
        cpu.R[15] = 0x08000100;
        for (uint32_t a = kRam - 0x10; a < kRam + kRamSize + 0x10; a += 4) bus.poke32(a, ~a);
        for (uint32_t i = 0; i < kRamSize; ++i) bus.ram[i] = bus.byte(kRam + i);
        for (uint32_t a = kRom; a < kRom + kRomSize; a += 4) bus.poke32(a, a * 0x9E3779B9u);
        for (uint32_t i = 0; i < kRomSize; ++i) bus.rom[i] = bus.byte(kRom + i);
        bus.mem_cycles_answer = [](uint32_t, uint8_t, bool sequential) {
            return sequential ? 2u : 5u;
        };
    }
    // The memory as the transfer left it: the plain bytes where it took them.
    uint8_t byte(uint32_t a) const {
        if (bus.blocks != 0 && a >= kRam && a - kRam < kRamSize) return bus.ram[a - kRam];
        return bus.byte(a);
    }
};

std::vector<BusEvent> queries(const RecordingBus& bus) {
    std::vector<BusEvent> out;
    for (const BusEvent& e : bus.events)
        if (e.call == Call::PrefetchAdjust || e.call == Call::FetchWaits) out.push_back(e);
    return out;
}

TEST(PlainBlock, LeavesWhatTheWordByWordTransferLeaves) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Machine want(c);
        Machine got(c);
        const armv4t::DecodedInstruction insn = armv4t::decode_fetch(c.opcode, 0x08000100, c.thumb);
        ASSERT_TRUE(insn.op == armv4t::Ldm || insn.op == armv4t::Stm);
        uint32_t want_cycles = 0;
        uint32_t got_cycles = 0;
        // The word-by-word transfer, on the same bus type with the plain
        // bytes withheld.
        const armv4t::ExecResult want_result =
            want.cpu.execute_on(static_cast<RecordingBus&>(want.bus), insn, &want_cycles);
        const armv4t::ExecResult got_result = got.cpu.execute_on(got.bus, insn, &got_cycles);

        EXPECT_EQ(got.bus.blocks != 0, c.plain);
        EXPECT_EQ(got_result, want_result);
        EXPECT_EQ(got_cycles, want_cycles);
        for (int r = 0; r < 16; ++r) EXPECT_EQ(got.cpu.R[r], want.cpu.R[r]) << "r" << r;
        EXPECT_EQ(got.cpu.cpsr(), want.cpu.cpsr());
        EXPECT_EQ(got.cpu.internal_tail, want.cpu.internal_tail);
        EXPECT_EQ(queries(got.bus), queries(want.bus));
        for (uint32_t a = kRam - 0x10; a < kRam + kRamSize + 0x10; ++a)
            ASSERT_EQ(got.byte(a), want.byte(a)) << std::hex << a;
        if (!c.plain) continue;
        const std::vector<BusEvent> reads = want.bus.of(Call::Read);
        const std::vector<BusEvent> writes = want.bus.of(Call::Write);
        EXPECT_EQ(got.bus.written, writes.size());
        if (!reads.empty()) {
            EXPECT_EQ(got.bus.last_word, reads.back().value);
        }
    }
}

}  // namespace
