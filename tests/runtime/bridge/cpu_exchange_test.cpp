// The register exchange between g_cpu and the reference interpreter: a round
// trip in every mode keeps every register, bank and saved status word, and
// after the exchange both sides agree which bank belongs to the current mode.
#include "runtime/bridge/cpu_exchange.h"

#include <gtest/gtest.h>

#include <cstring>

#include "armv4t/decoded_instruction.h"
#include "no_memory_bus.h"
#include "runtime/core/guest_cpu.h"

namespace {

struct Mode {
    const char* name;
    uint32_t bits;
};
// The seven modes, and a mode value the CPU does not have: nothing checks the
// mode, so it too must cross unchanged (it uses bank 0).
const Mode kModes[] = {{"user", 0x10},  {"fiq", 0x11},   {"irq", 0x12},    {"supervisor", 0x13},
                       {"abort", 0x17}, {"undef", 0x1B}, {"system", 0x1F}, {"unlisted", 0x03}};

// Every word of the record different, so a register copied to the wrong
// place shows.
GuestCpuState distinct_state(uint32_t cpsr) {
    GuestCpuState s{};
    for (uint32_t i = 0; i < 16; ++i) s.R[i] = 0x01000000u + i;
    s.R[15] = 0x03000100u;
    s.cpsr = cpsr;
    for (uint32_t b = 0; b < GUEST_BANK_COUNT; ++b) {
        s.banked_sp[b] = 0x02000000u + b;
        s.banked_lr[b] = 0x03000000u + b;
        s.spsr[b] = 0x40000010u | (b << 8) | b;  // distinct, valid-looking words
    }
    for (uint32_t i = 0; i < 5; ++i) {
        s.usr_r8_r12[i] = 0x05000000u + i;
        s.fiq_r8_r12[i] = 0x06000000u + i;
    }
    return s;
}

TEST(CpuExchange, RoundTripInEveryModeKeepsRegistersBanksAndSavedStatus) {
    for (const Mode& m : kModes) {
        for (uint32_t extra : {0u, CPSR_T_BIT, CPSR_N_BIT | CPSR_C_BIT | CPSR_I_BIT,
                               CPSR_Z_BIT | CPSR_V_BIT | CPSR_F_BIT | CPSR_T_BIT}) {
            SCOPED_TRACE(testing::Message() << m.name << " cpsr extra 0x" << std::hex << extra);
            const GuestCpuState a = distinct_state(extra | m.bits);
            armv4t::CpuState s{};
            runtime_cpu_to_interp(a, s);
            EXPECT_EQ(s.mode(), m.bits);
            EXPECT_EQ(s.cpsr(), a.cpsr);
            EXPECT_EQ(s.thumb, (a.cpsr & CPSR_T_BIT) ? 1 : 0);
            GuestCpuState b;
            std::memset(&b, 0xA5, sizeof b);
            runtime_cpu_from_interp(s, b);
            EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
        }
    }
}

// The interpreter reads the SPSR of the mode the exchange put it in, and a
// mode change it makes leaves the same record as the runtime's own MSR.
TEST(CpuExchange, BothSidesBankTheCurrentModeAlike) {
    const GuestCpuState saved = g_cpu;
    gbaostrel::test::NoMemoryBus bus;
    for (const Mode& m : kModes) {
        SCOPED_TRACE(m.name);
        const GuestCpuState a = distinct_state(CPSR_C_BIT | m.bits);
        armv4t::CpuState s{};
        uint32_t cycles = 0;
        if (m.bits != 0x10 && m.bits != 0x1F) {
            runtime_cpu_to_interp(a, s);
            s.execute(bus, armv4t::decode_arm(0xE14F0000u /* mrs r0, spsr */, a.R[15]), &cycles);
            g_cpu = a;
            EXPECT_EQ(s.R[0], runtime_mrs_spsr());
            EXPECT_EQ(s.R[0], a.spsr[runtime_mode_bank(m.bits)]);
        }
        for (uint32_t to : {0xD1u /* fiq */, 0xD2u /* irq */, 0xDFu /* system */}) {
            SCOPED_TRACE(testing::Message() << "to 0x" << std::hex << to);
            runtime_cpu_to_interp(a, s);
            // msr cpsr_c, #to
            s.execute(bus, armv4t::decode_arm(0xE321F000u | to, a.R[15]), &cycles);
            GuestCpuState interpreted;
            runtime_cpu_from_interp(s, interpreted);
            g_cpu = a;
            runtime_msr_cpsr(to, 1);
            g_cpu.R[15] += 4;  // the interpreter also stepped past the instruction
            EXPECT_EQ(std::memcmp(&interpreted, &g_cpu, sizeof g_cpu), 0);
        }
    }
    g_cpu = saved;
}

}  // namespace
