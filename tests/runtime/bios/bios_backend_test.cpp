// Backend selection and the start state of a direct boot.
#include <cstring>

#include "bios_fixture.h"
#include "runtime/core/pending_services.h"

namespace {

TEST_F(HleBiosTest, BackendSelectsTheSwiHook) {
    struct Case {
        int backend;
        bool hooked;
        const char* name;
    };
    const Case cases[] = {
        {1, true, "HLE (with LLE fallback)"},
        {0, false, "LLE (recompiled BIOS)"},
        {2, false, "unknown"},
        {-1, false, "unknown"},
    };
    for (const Case& c : cases) {
        runtime_set_bios_backend(c.backend);
        EXPECT_EQ(runtime_bios_backend(), c.backend);
        EXPECT_EQ(g_runtime_swi_hook, c.hooked ? &hle_swi : nullptr) << c.backend;
        EXPECT_STREQ(runtime_bios_backend_name(c.backend), c.name);
    }
    runtime_set_bios_backend(0);
}

TEST_F(HleBiosTest, DirectBootLeavesTheBiosHandOverState) {
    std::memset(&g_cpu, 0xA5, sizeof g_cpu);
    bus_write_u32(0x03007FFC, 0xDEADBEEF);
    const GuestCpuState before = g_cpu;
    runtime_direct_boot(0x08000000);
    for (int i = 0; i < 13; ++i) EXPECT_EQ(g_cpu.R[i], 0u) << "R" << i;
    EXPECT_EQ(g_cpu.R[13], 0x03007F00u);
    EXPECT_EQ(g_cpu.R[14], 0u);
    EXPECT_EQ(g_cpu.R[15], 0x08000000u);
    EXPECT_EQ(g_cpu.cpsr, 0x1Fu) << "System mode, ARM state, interrupts enabled";
    EXPECT_EQ(g_cpu.banked_sp[0], 0x03007F00u);
    EXPECT_EQ(g_cpu.banked_sp[2], 0x03007FA0u);
    EXPECT_EQ(g_cpu.banked_sp[3], 0x03007FE0u);
    EXPECT_EQ(g_cpu.banked_lr[2], 0u);
    EXPECT_EQ(g_cpu.banked_lr[3], 0u);
    EXPECT_EQ(bus_read_u32(0x03007FFC), 0u) << "no IRQ handler installed";
    const auto io16 = [this](uint32_t reg) {
        uint16_t v;
        std::memcpy(&v, bus().io.regs + reg, 2);
        return v;
    };
    for (uint32_t reg : {0x20u, 0x26u, 0x30u, 0x36u})
        EXPECT_EQ(io16(reg), 0x0100u) << "background transform at 0x" << std::hex << reg;
    EXPECT_EQ(io16(0x22), 0u) << "PB stays 0";
    // Everything else stays as it was.
    for (int bank : {1, 4, 5}) {
        EXPECT_EQ(g_cpu.banked_sp[bank], before.banked_sp[bank]) << bank;
        EXPECT_EQ(g_cpu.banked_lr[bank], before.banked_lr[bank]) << bank;
    }
    EXPECT_EQ(g_cpu.banked_lr[0], before.banked_lr[0]);
    EXPECT_EQ(std::memcmp(g_cpu.spsr, before.spsr, sizeof g_cpu.spsr), 0);
    EXPECT_EQ(std::memcmp(g_cpu.usr_r8_r12, before.usr_r8_r12, sizeof g_cpu.usr_r8_r12), 0);
    EXPECT_EQ(std::memcmp(g_cpu.fiq_r8_r12, before.fiq_r8_r12, sizeof g_cpu.fiq_r8_r12), 0);
}

// The picture unit starts where the retail BIOS leaves it (line 126, dot 212):
// the HBlank flag rises 40 dots later and the first VBlank comes 34 lines
// after line 126 began.
TEST_F(HleBiosTest, DirectBootStartsThePictureUnitAtTheBiosHandOverPoint) {
    runtime_direct_boot(0x08000000);
    EXPECT_EQ(bus_read_u16(0x04000006), 126u) << "VCOUNT";
    EXPECT_EQ(bus_read_u16(0x04000004) & 3u, 0u) << "neither blank";
    constexpr uint32_t kToHBlank = (252 - 212) * 4;
    constexpr uint32_t kToLine127 = (308 - 212) * 4;
    constexpr uint32_t kToVBlank = kToLine127 + (160 - 127) * 308 * 4;
    struct Step {
        uint32_t cycles;  // run before the read
        uint16_t vcount;
        uint16_t flags;  // DISPSTAT bits 0-1
    };
    const Step steps[] = {
        {kToHBlank - 1, 126, 0},
        {1, 126, 2},
        {kToLine127 - kToHBlank, 127, 0},
        {kToVBlank - kToLine127 - 1, 159, 2},
        {1, 160, 1},
    };
    uint32_t at = 0;
    for (const Step& step : steps) {
        runtime_tick(step.cycles);
        at += step.cycles;
        EXPECT_EQ(bus_read_u16(0x04000006), step.vcount) << at << " cycles after the start";
        EXPECT_EQ(bus_read_u16(0x04000004) & 3u, step.flags) << at << " cycles after the start";
    }
}

// The device clock starts as after a boot from power-on, where the picture
// unit stood at line 0, dot 0: the timers' shared prescaler divider has the
// phase the BIOS's boot leaves it, and a timer at prescaler 64 ticks where
// that clock passes a multiple of 64.
TEST_F(HleBiosTest, DirectBootStartsTheDeviceClockAtTheHandOverPointsCycleSincePowerOn) {
    runtime_direct_boot(0x08000000);
    constexpr uint64_t kSincePowerOn = 126 * 308 * 4 + 212 * 4;
    EXPECT_EQ(bus().io.device_cycles, kSincePowerOn);
    bus_write_u32(0x04000100, 0x00810000);  // timer 0, prescaler 64, from 0
    const uint64_t start = kSincePowerOn + gba::GbaIo::kTimerStartDelay;
    const uint64_t first_tick = start + 64 - ((start + gba::GbaIo::kTimerDividerAtPowerOn) & 63);
    runtime_tick(static_cast<uint32_t>(first_tick - kSincePowerOn - 1));
    EXPECT_EQ(bus_read_u16(0x04000100), 0u);
    runtime_tick(1);
    EXPECT_EQ(bus_read_u16(0x04000100), 1u);
}

}  // namespace
