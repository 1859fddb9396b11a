// Time passing while the CPU is halted: the halt ends at the cycle of the
// request that ends it, whichever device raises it.
#include "exec_fixture.h"

namespace {

class HaltIdle : public ExecMachineTest {};

TEST_F(HaltIdle, TheHaltEndsAtTheCycleOfTheRequest) {
    struct Case {
        const char* what;
        uint16_t ie;
        uint32_t reg;  // register that starts the device
        uint16_t value;
        uint64_t idled;  // cycles until the request
    };
    const Case cases[] = {
        // 8-bit transfer on the 2 MHz internal clock, interrupt at the end.
        {"serial transfer", 0x0080, 0x04000128, 0x4083, 64},
        // Timer 0 from 0xFFC0 at one tick per cycle, interrupt on overflow.
        {"timer overflow", 0x0008, 0x04000102, 0x00C0, 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RuntimeClockState zero{};
        runtime_clock_restore_and_reset(&zero);
        bus_write_u16(0x04000202, 0xFFFF);
        bus_write_u16(0x04000200, c.ie);
        bus_write_u16(0x04000100, 0xFFC0);
        bus_write_u16(c.reg, c.value);
        bus().io.halted = 1;
        const uint64_t idled = gbaostrel::exec::idle_while_halted(gbaostrel::exec::kFrameCycles);
        EXPECT_EQ(idled, c.idled);
        EXPECT_EQ(bus().io.halted, 0);
        EXPECT_NE(bus().io.interrupt_flags() & c.ie, 0u);
        bus_write_u16(0x04000102, 0);
    }
}

TEST_F(HaltIdle, StepsCountFromTheCpuClock) {
    // A 2 MHz 8-bit transfer started, then CPU cycles the devices have not
    // seen yet: the request is due that much sooner.
    runtime_tick(10);  // past the sound unit's first event
    bus_write_u16(0x04000200, 0x0080);
    bus_write_u16(0x04000128, 0x4083);
    runtime_tick(3);
    ASSERT_EQ(g_runtime_pending_cycles, 3u);
    bus().io.halted = 1;
    EXPECT_EQ(gbaostrel::exec::idle_while_halted(gbaostrel::exec::kFrameCycles), 61u);
    EXPECT_EQ(bus().io.halted, 0);
}

}  // namespace
