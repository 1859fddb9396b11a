/*
 * Checks the emulated ARM processor state: flag results, condition codes, register-specified
 * shifts, and the register banking that goes with mode changes. The functions under test are free
 * functions acting on the global g_cpu, so a test seeds its fields, makes the calls and reads the
 * fields back. Flag, shift and mode-change behaviour is driven from tables of cases. Banking tests
 * call fill_registers first and then set the mode, because the distinct values show which slot a
 * register was loaded from or saved to.
 */
#include "runtime/core/guest_cpu.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

constexpr uint32_t N = CPSR_N_BIT, Z = CPSR_Z_BIT, C = CPSR_C_BIT, V = CPSR_V_BIT;
constexpr uint32_t kFlags = N | Z | C | V;

class GuestCpu : public ::testing::Test {
protected:
    // g_cpu outlives each test, so it is zeroed here to keep one test's mode and banks from
    // leaking into the next.
    void SetUp() override { std::memset(&g_cpu, 0, sizeof g_cpu); }
};

struct FlagCase {
    const char* what;
    int op;  // 0 add, 1 adc, 2 sub, 3 sbc, 4 logic, 5 nz
    // carry is the carry in for adc and sbc, but the shifter's carry out for logic; the other
    // operations do not receive it.
    uint32_t a, b, carry, result;
    // before mostly holds flags that must change, so a setter that only ORs bits in would fail:
    // "sub equal" starts with N and V and must end with just Z and C.
    uint32_t before, after;
};

TEST_F(GuestCpu, FlagSettersFollowTheirTable) {
    // For subtraction C means "no borrow": 5 - 5 sets it, 0 - 1 clears it. With sbc a carry in of
    // 0 takes one more, so 5 - 5 gives 0xFFFFFFFF with C clear.
    const FlagCase cases[] = {
        {"sub equal", 2, 5, 5, 0, 0, N | V, Z | C},
        {"sub borrow", 2, 0, 1, 0, 0xFFFFFFFF, Z | C, N},
        {"sub signed overflow", 2, 0x80000000, 1, 0, 0x7FFFFFFF, 0, C | V},
        {"add signed overflow", 0, 0x7FFFFFFF, 1, 0, 0x80000000, C | Z, N | V},
        {"add carry", 0, 0xFFFFFFFF, 1, 0, 0, 0, Z | C},
        {"adc carry in wraps", 1, 0xFFFFFFFF, 0, 1, 0, V | N, Z | C},
        {"adc carry in only", 1, 0x7FFFFFFF, 0, 1, 0x80000000, 0, N | V},
        {"sbc no borrow", 3, 5, 5, 1, 0, 0, Z | C},
        {"sbc borrow in", 3, 5, 5, 0, 0xFFFFFFFF, C, N},
        {"logic keeps V", 4, 0, 0, 1, 0, V, Z | C | V},
        {"logic clears C", 4, 0, 0, 0, 0x80000000, C, N},
        {"nz keeps C and V", 5, 0, 0, 0, 0, C | V | N, Z | C | V},
    };
    for (const auto& c : cases) {
        // The low bits are set so that the second check below can catch a setter that disturbs
        // anything outside the four flags.
        g_cpu.cpsr = c.before | 0x1F;
        switch (c.op) {
            case 0:
                arm_set_nzcv_add(c.a, c.b, c.result);
                break;
            case 1:
                arm_set_nzcv_adc(c.a, c.b, c.carry, c.result);
                break;
            case 2:
                arm_set_nzcv_sub(c.a, c.b, c.result);
                break;
            case 3:
                arm_set_nzcv_sbc(c.a, c.b, c.carry, c.result);
                break;
            case 4:
                arm_set_nzc_logic(c.result, c.carry);
                break;
            default:
                arm_set_nz(c.result);
                break;
        }
        EXPECT_EQ(g_cpu.cpsr & kFlags, c.after) << c.what;
        EXPECT_EQ(g_cpu.cpsr & ~kFlags, 0x1Fu) << c.what;
    }
}

TEST_F(GuestCpu, ConditionTableOverEveryFlagCombination) {
    for (uint32_t flags = 0; flags < 16; ++flags) {
        // Places the four-bit counter in bits 31 to 28, so bit 3 is N, bit 2 is Z, bit 1 is C and
        // bit 0 is V.
        g_cpu.cpsr = flags << 28;
        const bool n = flags & 8, z = flags & 4, c = flags & 2, v = flags & 1;
        // The position in this array is the ARM condition number. With flags 9 (N and V set),
        // entry 10 (n == v) is true and entry 11 is false. The last entry, 15, never passes.
        const bool expect[16] = {z,    !z,      c,       !c,     n,      !n,           v,
                                 !v,   c && !z, !c || z, n == v, n != v, !z && n == v, z || n != v,
                                 true, false};
        for (uint32_t cond = 0; cond < 16; ++cond) {
            // The extra high bits must make no difference: only the low four bits of the argument
            // select the condition.
            EXPECT_EQ(arm_cond_passes(cond | 0xF0), expect[cond] ? 1 : 0)
                << "cond " << cond << " flags " << flags;
        }
    }
}

struct ShiftCase {
    int kind;  // 0 lsl, 1 lsr, 2 asr, 3 ror
    uint32_t value, amount, result;
    int carry;  // -1 = kept
};

TEST_F(GuestCpu, RegisterShiftsAndCarryOut) {
    // The carry is the last bit shifted out: 0x40000001 left by 2 gives 4 and carries out the old
    // bit 30. Rotates use the amount mod 32, so 0x10 by 36 turns by 4 to give 1. A nonzero
    // multiple of 32 leaves the value alone but still copies bit 31 into C, while an amount of 0
    // keeps C.
    const ShiftCase cases[] = {
        {0, 0x80000001, 0, 0x80000001, -1},
        {1, 0x80000001, 0, 0x80000001, -1},
        {2, 0x80000001, 0, 0x80000001, -1},
        {3, 0x80000001, 0, 0x80000001, -1},
        {0, 0x40000001, 2, 0x00000004, 1},
        {0, 0x00000003, 32, 0, 1},
        {0, 0x00000002, 32, 0, 0},
        {0, 0xFFFFFFFF, 33, 0, 0},
        {1, 0x00000002, 2, 0x00000000, 1},
        {1, 0x80000000, 32, 0, 1},
        {1, 0xFFFFFFFF, 300, 0, 0},
        {2, 0x80000000, 4, 0xF8000000, 0},
        {2, 0x80000000, 32, 0xFFFFFFFF, 1},
        {2, 0x40000000, 100, 0, 0},
        {3, 0x00000001, 1, 0x80000000, 1},
        {3, 0x80000000, 32, 0x80000000, 1},
        {3, 0x7FFFFFFF, 64, 0x7FFFFFFF, 0},
        {3, 0x00000010, 36, 0x00000001, 0},
        {0, 0x1, 0x100, 0, 0},  // the full 32-bit amount counts
    };
    // Indexed by ShiftCase::kind, so the order must match it. The last int argument asks for C to
    // be updated.
    uint32_t (*const fns[4])(uint32_t, uint32_t, int) = {arm_shift_lsl, arm_shift_lsr,
                                                         arm_shift_asr, arm_shift_ror};
    for (const auto& c : cases) {
        // Both starting carries are needed to tell a kept carry from one that was set or cleared.
        for (uint32_t start_carry : {0u, C}) {
            g_cpu.cpsr = start_carry | N | 0x13;
            EXPECT_EQ(fns[c.kind](c.value, c.amount, 1), c.result)
                << c.kind << " " << c.value << " by " << c.amount;
            const uint32_t want_c = c.carry < 0 ? start_carry : (c.carry ? C : 0u);
            EXPECT_EQ(g_cpu.cpsr, want_c | N | 0x13) << c.kind << " by " << c.amount;
            g_cpu.cpsr = start_carry;
            fns[c.kind](c.value, c.amount, 0);
            EXPECT_EQ(g_cpu.cpsr, start_carry) << "no carry requested";
        }
    }
}

// Puts recognisable values in every register slot.
void fill_registers() {
    // The base of each value names its source: 0x10D is the live R13, 0x5003 is the stack pointer
    // in bank 3.
    for (uint32_t i = 0; i < 16; ++i) g_cpu.R[i] = 0x100 + i;
    for (uint32_t b = 0; b < GUEST_BANK_COUNT; ++b) {
        g_cpu.banked_sp[b] = 0x5000 + b;
        g_cpu.banked_lr[b] = 0x6000 + b;
        g_cpu.spsr[b] = 0x7000 + b;
    }
    // Slot i holds R8 + i, so User's R12 is 0x804 and FIQ's is 0x904.
    for (uint32_t i = 0; i < 5; ++i) {
        g_cpu.usr_r8_r12[i] = 0x800 + i;
        g_cpu.fiq_r8_r12[i] = 0x900 + i;
    }
}

TEST_F(GuestCpu, MsrCpsrInUserModeChangesOnlyTheFlagsByte) {
    fill_registers();
    g_cpu.cpsr = ARM_MODE_USER;
    // The low byte would select System mode and set the interrupt masks if it were let through.
    runtime_msr_cpsr(0xF00000DF, 0x1);  // control only: ignored
    EXPECT_EQ(g_cpu.cpsr, ARM_MODE_USER);
    runtime_msr_cpsr(0xF00000DF, 0x9);  // flags and control: flags only
    EXPECT_EQ(g_cpu.cpsr, 0xF0000000u | ARM_MODE_USER);
    EXPECT_EQ(g_cpu.R[13], 0x10Du);
}

struct BankCase {
    uint32_t from, to;
    uint32_t sp, lr;      // R13/R14 after the change
    bool r8_swapped;      // R8-R12 now hold FIQ's copies
    // A value not below GUEST_BANK_COUNT skips the saved-bank check, for rows where no bank swap
    // is expected.
    uint32_t saved_bank;  // bank that received the old R13/R14
};

TEST_F(GuestCpu, MsrCpsrModeChangesRebank) {
    // In the first row the live 0x10D is parked in bank 2 (IRQ) and R13 is loaded with 0x5003 from
    // bank 3 (Supervisor). User and System share bank 0, so moving between them leaves R13 and R14
    // alone.
    const BankCase cases[] = {
        {ARM_MODE_IRQ, ARM_MODE_SUPERVISOR, 0x5003, 0x6003, false, 2},
        {ARM_MODE_SYSTEM, ARM_MODE_FIQ, 0x5001, 0x6001, true, 0},
        {ARM_MODE_USER | 0, ARM_MODE_USER, 0x10D, 0x10E, false, 99},
        {ARM_MODE_SYSTEM, ARM_MODE_USER, 0x10D, 0x10E, false, 99},
        {0x00, ARM_MODE_SYSTEM, 0x10D, 0x10E, false, 99},  // both bank 0
    };
    for (const auto& c : cases) {
        fill_registers();
        g_cpu.cpsr = c.from | CPSR_I_BIT;
        runtime_msr_cpsr(c.to, 0x1);
        if (c.from == ARM_MODE_USER) {
            EXPECT_EQ(g_cpu.cpsr & CPSR_MODE_MASK, ARM_MODE_USER);
            continue;
        }
        EXPECT_EQ(g_cpu.cpsr, c.to) << std::hex << c.from << "->" << c.to;
        EXPECT_EQ(g_cpu.R[13], c.sp);
        EXPECT_EQ(g_cpu.R[14], c.lr);
        EXPECT_EQ(g_cpu.R[8], c.r8_swapped ? 0x900u : 0x108u);
        if (c.r8_swapped) {
            EXPECT_EQ(g_cpu.usr_r8_r12[4], 0x10Cu);
        }
        if (c.saved_bank < GUEST_BANK_COUNT) {
            EXPECT_EQ(g_cpu.banked_sp[c.saved_bank], 0x10Du);
            EXPECT_EQ(g_cpu.banked_lr[c.saved_bank], 0x10Eu);
        }
    }
}

TEST_F(GuestCpu, SpsrAccessByBank) {
    fill_registers();
    g_cpu.cpsr = ARM_MODE_SYSTEM;
    runtime_msr_spsr(0xFFFFFFFF, 0xF);
    EXPECT_EQ(g_cpu.spsr[0], 0x7000u) << "ignored in System mode";
    EXPECT_EQ(runtime_mrs_spsr(), ARM_MODE_SYSTEM) << "System mode has no SPSR: reads the CPSR";
    g_cpu.cpsr = 0x40000000u | ARM_MODE_USER;
    EXPECT_EQ(runtime_mrs_spsr(), 0x40000000u | ARM_MODE_USER);
    g_cpu.cpsr = ARM_MODE_IRQ;
    // Mask 0x9 selects the top and bottom bytes; the middle two keep the 0x0070 of the old 0x7002.
    runtime_msr_spsr(0xAABBCCDD, 0x9);
    EXPECT_EQ(g_cpu.spsr[2], 0xAA0070DDu);
    EXPECT_EQ(runtime_mrs_spsr(), 0xAA0070DDu);
    EXPECT_EQ(runtime_mrs_cpsr(), ARM_MODE_IRQ);
    g_cpu.cpsr = 0x05;  // unlisted mode uses bank 0
    EXPECT_EQ(runtime_mrs_spsr(), 0x7000u);
}

TEST_F(GuestCpu, UserBankView) {
    fill_registers();
    g_cpu.cpsr = ARM_MODE_IRQ;
    EXPECT_EQ(runtime_read_user_reg(13), 0x5000u);
    EXPECT_EQ(runtime_read_user_reg(14), 0x6000u);
    // Only FIQ has its own R8 to R12, so in IRQ mode User's R8 is the live one.
    EXPECT_EQ(runtime_read_user_reg(8), 0x108u);
    EXPECT_EQ(runtime_read_user_reg(15 + 16), 0x10Fu) << "index is taken mod 16";
    runtime_write_user_reg(13, 0xABC);
    EXPECT_EQ(g_cpu.banked_sp[0], 0xABCu);
    EXPECT_EQ(g_cpu.R[13], 0x10Du);

    // System runs on User's own registers, so the live R13 is read and not the 0xABC just stored
    // in bank 0.
    g_cpu.cpsr = ARM_MODE_SYSTEM;
    EXPECT_EQ(runtime_read_user_reg(13), 0x10Du);

    g_cpu.cpsr = ARM_MODE_FIQ;
    EXPECT_EQ(runtime_read_user_reg(12), 0x804u);
    // R9 maps to slot 1 of the saved User copies, and FIQ's live R9 must stay as it was.
    runtime_write_user_reg(9, 0x42);
    EXPECT_EQ(g_cpu.usr_r8_r12[1], 0x42u);
    EXPECT_EQ(g_cpu.R[9], 0x109u);
}

TEST_F(GuestCpu, RestoreCpsrFromSpsrRebanksAndKeepsPc) {
    fill_registers();
    g_cpu.cpsr = ARM_MODE_SUPERVISOR;
    g_cpu.spsr[3] = 0x6000003F;  // System, Thumb, Z and C
    runtime_restore_cpsr_from_spsr();
    EXPECT_EQ(g_cpu.cpsr, 0x6000003Fu);
    // Supervisor's live R13 goes to bank 3 and System's comes from bank 0. R15 has no banked copy,
    // so it carries across.
    EXPECT_EQ(g_cpu.R[13], 0x5000u);
    EXPECT_EQ(g_cpu.banked_sp[3], 0x10Du);
    EXPECT_EQ(g_cpu.R[15], 0x10Fu);
    EXPECT_EQ(runtime_current_pc(), 0x10Fu);

    // Relies on the first restore having left the CPU in System mode, which has no SPSR to restore
    // from.
    runtime_restore_cpsr_from_spsr();  // System: nothing happens
    EXPECT_EQ(g_cpu.cpsr, 0x6000003Fu);
}

TEST_F(GuestCpu, ModeBitFourAlwaysReadsOne) {
    fill_registers();
    g_cpu.cpsr = ARM_MODE_SUPERVISOR;
    // 0x03 becomes 0x13, which is Supervisor again.
    runtime_msr_cpsr(0x03, 0x1);
    EXPECT_EQ(g_cpu.cpsr, ARM_MODE_SUPERVISOR);
    EXPECT_EQ(g_cpu.R[13], 0x10Du) << "same mode: no re-banking";
    // The restore path applies the same rule: 0x0F becomes 0x1F, System.
    g_cpu.spsr[3] = 0x0F;
    runtime_restore_cpsr_from_spsr();
    EXPECT_EQ(g_cpu.cpsr, ARM_MODE_SYSTEM);
}

}  // namespace
