// Runs of quiet instructions (ones that touch only the registers, plain
// memory and the cycle count) fetch from a page of plain code whose check
// they share. Through the bridge and through a run of forced steps, such a
// run must still see code written ahead of it past the prefetch queue, leave
// its page at the page's end and on a jump to other memory, and keep the
// prefetch queue's two opcodes, exactly as one instruction at a time does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "../exceptions/exec_fixture.h"
#include "gba/bus/plain_rom_bytes.h"
#include "runtime/bridge/dispatch_miss_log.h"
#include "runtime/bridge/interp_step.h"

namespace {

using gbaostrel::exec::force_interp_steps;

enum class Runner { Bridge, ForcedRun, OneStepAtATime };

const char* runner_name(Runner r) {
    switch (r) {
        case Runner::Bridge:
            return "bridge";
        case Runner::ForcedRun:
            return "forced run";
        case Runner::OneStepAtATime:
            return "one forced step at a time";
    }
    return "";
}

struct Placed {
    uint32_t at;
    std::initializer_list<uint32_t> arm;
    std::initializer_list<uint16_t> thumb;
};

struct Case {
    const char* what;
    uint32_t entry;  // bit 0: Thumb
    std::initializer_list<Placed> code;
    uint32_t steps;  // instructions up to the stop
    uint32_t stop;
    uint32_t r0, r1;  // r0 points at what the stores write; r1 the value
    uint32_t want_r3, want_r4, want_r5;
};

// mov r3/r4/r5,#1 and movs r3/r4/r5,#1.
constexpr uint32_t kMovR3 = 0xE3A03001, kMovR4 = 0xE3A04001, kMovR5 = 0xE3A05001;
constexpr uint16_t kMovsR3 = 0x2301, kMovsR4 = 0x2401, kMovsR5 = 0x2501;
constexpr uint32_t kNop = 0xE1A00000;   // mov r0,r0
constexpr uint16_t kThumbNop = 0x46C0;  // mov r8,r8

const Case kCases[] = {
    {"a store two ahead is already in the queue",
     0x03000100,
     {{0x03000100, {0xE5801000 /* str r1,[r0] */, kMovR3, kMovR4, kMovR5}, {}}},
     4,
     0x03000110,
     0x03000108,
     kNop,
     1,
     1,
     1},
    {"a store three ahead changes what runs",
     0x03000100,
     {{0x03000100, {0xE5801000, kMovR3, kMovR4, kMovR5}, {}}},
     4,
     0x03000110,
     0x0300010C,
     kNop,
     1,
     1,
     0},
    {"a store well ahead in the same page changes what runs",
     0x03000100,
     {{0x03000100, {0xE5801000, kMovR3, kNop, kNop, kNop, kMovR4, kMovR5}, {}}},
     7,
     0x0300011C,
     0x03000114,
     kNop,
     1,
     0,
     1},
    {"Thumb: a store three ahead changes what runs",
     0x03000101,
     {{0x03000100, {}, {0x8001 /* strh r1,[r0] */, kMovsR3, kMovsR4, kMovsR5}}},
     4,
     0x03000108,
     0x03000106,
     kThumbNop,
     1,
     1,
     0},
    {"ARM across a page end, with a store into the next page",
     0x03000FF8,
     {{0x03000FF8, {0xE5801000, kMovR3, kMovR4, kNop, kMovR5}, {}}},
     5,
     0x0300100C,
     0x03001008,
     kNop,
     1,
     1,
     0},
    {"Thumb across a page end",
     0x03000FFB,
     {{0x03000FFA, {}, {kMovsR3, kMovsR4, kMovsR5}}},
     3,
     0x03001000,
     0,
     0,
     1,
     1,
     1},
    {"a jump from IWRAM to the same place in an EWRAM page",
     0x03000200,
     {{0x03000200, {kNop, 0xE1A0F000 /* mov pc,r0 */, kMovR3}, {}},
      {0x02000208, {kMovR4, kMovR5}, {}}},
     4,
     0x02000210,
     0x02000208,
     0,
     0,
     1,
     1},
    {"past the end of IWRAM into its mirror",
     0x03007FF4,
     {{0x03007FF4, {kNop, kMovR3, kMovR4}, {}}, {0x03000000, {kMovR5}, {}}},
     4,
     0x03008004,
     0,
     0,
     1,
     1,
     1},
    {"a jump within the page, then a store into the code ahead of it",
     0x03000300,
     {{0x03000300,
       {0xEA000001 /* b 0x0300030C */, kMovR3, kMovR3, 0xE5801000, kNop, kNop, kMovR4, kMovR5},
       {}}},
     6,
     0x03000320,
     0x03000318,
     kNop,
     0,
     0,
     1},
};

class QuietRun : public ExecMachineTest {
protected:
    void SetUp() override {
        ExecMachineTest::SetUp();
        miss_log_reset();
    }
    void place(const Case& c) {
        for (const Placed& p : c.code) {
            uint32_t at = p.at;
            for (uint32_t w : p.arm) {
                bus_write_u32(at, w);
                at += 4;
            }
            for (uint16_t h : p.thumb) {
                bus_write_u16(at, h);
                at += 2;
            }
        }
    }
    void run(const Case& c, Runner how) {
        std::memset(&g_cpu, 0, sizeof g_cpu);
        g_cpu.cpsr = 0x9F | ((c.entry & 1) ? CPSR_T_BIT : 0u);  // interrupts masked
        g_cpu.R[0] = c.r0;
        g_cpu.R[1] = c.r1;
        g_cpu.R[14] = c.stop;
        g_cpu.R[15] = c.entry & ~1u;
        gbaostrel::exec::flush_prefetch();
        switch (how) {
            case Runner::Bridge:
                EXPECT_EQ(runtime_interp_bridge(c.entry & ~1u, c.entry & 1, c.stop, 1000), 1);
                break;
            case Runner::ForcedRun: {
                // The first step takes the work that setting up left for the
                // tick; the rest run as one run.
                uint64_t ran = force_interp_steps(1).ran;
                while (ran < c.steps) ran += force_interp_steps(c.steps - ran).ran;
                break;
            }
            case Runner::OneStepAtATime:
                for (uint32_t i = 0; i < c.steps; ++i) runtime_force_interp_step();
                break;
        }
    }
};

TEST_F(QuietRun, FetchesWhatOneInstructionAtATimeFetches) {
    for (const Case& c : kCases) {
        for (Runner how : {Runner::Bridge, Runner::ForcedRun, Runner::OneStepAtATime}) {
            SCOPED_TRACE(std::string(c.what) + ", " + runner_name(how));
            place(c);
            run(c, how);
            EXPECT_EQ(g_cpu.R[15], c.stop);
            EXPECT_EQ(g_cpu.R[3], c.want_r3);
            EXPECT_EQ(g_cpu.R[4], c.want_r4);
            EXPECT_EQ(g_cpu.R[5], c.want_r5);
        }
    }
}

// Cartridge code in the first page of the image, past its head (the first
// 256 bytes, where the GPIO port may answer instead of the image): a loop
// there runs through the part of the page that holds plain code, in both
// states and in a mirror, as one instruction at a time runs it.
TEST_F(QuietRun, CartridgeCodePastTheHeadOfItsFirstPage) {
    struct Where {
        const char* what;
        uint32_t entry;  // bit 0: Thumb
        uint32_t stop;
    } const places[] = {
        {"ARM", 0x08000100, 0x08000114},
        {"Thumb", 0x08000101, 0x0800010A},
        {"ARM in a mirror", 0x0A000100, 0x0A000114},
    };
    std::vector<uint8_t> rom(0x2000, 0);
    const auto put = [&](uint32_t at, uint32_t value, uint32_t size) {
        std::memcpy(&rom[at], &value, size);
    };
    for (const Where& w : places) {
        std::fill(rom.begin(), rom.end(), 0);
        if (w.entry & 1) {
            // movs r3,#1 ; adds r4,#1 ; cmp r4,#3 ; bne 0x102 ; movs r5,#1
            const uint16_t code[] = {kMovsR3, 0x3401, 0x2C03, 0xD1FC, kMovsR5};
            for (uint32_t i = 0; i < 5; ++i) put(0x100 + 2 * i, code[i], 2);
        } else {
            // mov r3,#1 ; add r4,r4,#1 ; cmp r4,#3 ; bne 0x104 ; mov r5,#1
            const uint32_t code[] = {kMovR3, 0xE2844001, 0xE3540003, 0x1AFFFFFC, kMovR5};
            for (uint32_t i = 0; i < 5; ++i) put(0x100 + 4 * i, code[i], 4);
        }
        bus().load_rom(rom.data(), rom.size());
        const Case c{w.what, w.entry, {}, 11, w.stop, 0, 0, 1, 3, 1};
        for (Runner how : {Runner::Bridge, Runner::ForcedRun, Runner::OneStepAtATime}) {
            SCOPED_TRACE(std::string(w.what) + ", " + runner_name(how));
            run(c, how);
            EXPECT_EQ(g_cpu.R[15], c.stop);
            EXPECT_EQ(g_cpu.R[3], c.want_r3);
            EXPECT_EQ(g_cpu.R[4], c.want_r4);
            EXPECT_EQ(g_cpu.R[5], c.want_r5);
        }
        bus().load_rom(nullptr, 0);
    }
}

// A bridge run's first instruction takes its opcode from the prefetch queue
// only where the queue was filled for it at this very moment: after a step
// leaves the queue holding the opcodes at the entry pc, a store over the
// next instruction still finds it queued at the same moment, and runs after
// time passed.
TEST_F(QuietRun, TheBridgeEntryTakesTheQueueOnlyAtTheSameMoment) {
    constexpr uint32_t kAt = 0x03000500;
    struct Row {
        const char* what;
        uint32_t passed;  // cycles between the step and the bridge entry
        uint32_t want_r4;
    } const rows[] = {
        {"the same moment", 0, 1},
        {"a cycle later", 1, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const uint32_t code[] = {kMovR3, kMovR4, kMovR5, kNop, kNop};
        for (uint32_t i = 0; i < 5; ++i) bus_write_u32(kAt + 4 * i, code[i]);
        std::memset(&g_cpu, 0, sizeof g_cpu);
        g_cpu.cpsr = 0x9F;  // ARM, interrupts masked
        g_cpu.R[15] = kAt;
        gbaostrel::exec::flush_prefetch();
        runtime_force_interp_step();
        ASSERT_EQ(g_cpu.R[15], kAt + 4);
        bus_write_u32(kAt + 4, kNop);
        if (row.passed != 0) runtime_tick(row.passed);
        EXPECT_EQ(runtime_interp_bridge(kAt + 4, 0, kAt + 12, 1000), 1);
        EXPECT_EQ(g_cpu.R[15], kAt + 12);
        EXPECT_EQ(g_cpu.R[3], 1u);
        EXPECT_EQ(g_cpu.R[4], row.want_r4);
        EXPECT_EQ(g_cpu.R[5], 1u);
    }
}

// Every writer of what decides plain cartridge bytes moves the generation
// word that a held page of code is checked against.
TEST_F(QuietRun, EveryWriterOfThePlainCodeCheckMovesItsGeneration) {
    std::vector<uint8_t> rom(0x2000, 0);
    struct Writer {
        const char* what;
        void (*write)(gba::GbaBus& bus, std::vector<uint8_t>& rom);
    } const writers[] = {
        {"an image loaded",
         [](gba::GbaBus& b, std::vector<uint8_t>& r) { b.load_rom(r.data(), r.size()); }},
        {"the image taken away",
         [](gba::GbaBus& b, std::vector<uint8_t>&) { b.load_rom(nullptr, 0); }},
        {"read hooks set",
         [](gba::GbaBus&, std::vector<uint8_t>&) {
             gba::set_rom_read_hooks(
                 +[](uint32_t, uint32_t, uint16_t*) { return 0; },
                 +[](uint32_t, uint32_t, uint32_t*) { return 0; });
         }},
        {"read hooks cleared",
         [](gba::GbaBus&, std::vector<uint8_t>&) { gba::set_rom_read_hooks(nullptr, nullptr); }},
        {"the page mapper set up",
         [](gba::GbaBus& b, std::vector<uint8_t>& r) { b.matrix.configure(r.data(), r.size()); }},
        {"the page mapper reset", [](gba::GbaBus& b, std::vector<uint8_t>&) { b.matrix.reset(); }},
    };
    for (const Writer& w : writers) {
        SCOPED_TRACE(w.what);
        const uint32_t before = gba::g_plain_code_generation;
        w.write(bus(), rom);
        EXPECT_NE(gba::g_plain_code_generation, before);
    }
    gba::set_rom_read_hooks(nullptr, nullptr);
    bus().load_rom(nullptr, 0);
}

// A page of cartridge code held across an instruction that was not quiet
// serves the next fetch only while its check stands: read hooks set in
// between replace what the fetch reads, as they do for a fetch that checks
// its own bytes.
TEST_F(QuietRun, AHeldPageIsCheckedAgainAfterTheReadHooksChange) {
    constexpr uint32_t kPc = 0x08001000;
    std::vector<uint8_t> rom(0x4000, 0);
    for (uint32_t i = 0; i < 4; ++i) std::memcpy(&rom[0x1000 + 4 * i], &kMovR3, 4);
    bus().load_rom(rom.data(), rom.size());
    gbaostrel::exec::flush_prefetch();
    gbaostrel::exec::CodeWindow window;
    EXPECT_EQ(gbaostrel::exec::fetch_checked(bus(), kPc, false, window).insn.raw, kMovR3);
    gba::set_rom_read_hooks(
        nullptr, +[](uint32_t, uint32_t, uint32_t* out) {
            *out = kMovR5;
            return 1;
        });
    gbaostrel::exec::flush_prefetch();
    EXPECT_EQ(gbaostrel::exec::fetch_checked(bus(), kPc, false, window).insn.raw, kMovR5);
    gba::set_rom_read_hooks(nullptr, nullptr);
    gbaostrel::exec::flush_prefetch();
    EXPECT_EQ(gbaostrel::exec::fetch_checked(bus(), kPc, false, window).insn.raw, kMovR3);
    bus().load_rom(nullptr, 0);
}

}  // namespace
