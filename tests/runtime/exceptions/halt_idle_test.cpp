// Time passing while the CPU is halted: the halt ends at the cycle of the
// request that ends it, whichever device raises it.
#include <array>
#include <vector>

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
        // 8-bit transfer on the 2 MHz internal clock: 6 cycles to the first
        // shift, 64 of shifts, the interrupt at the end.
        {"serial transfer", 0x0080, 0x04000128, 0x4083, 6 + 64},
        // Timer 0 from 0xFFC0 at one tick per cycle after its 2-cycle start
        // delay, interrupt on overflow.
        {"timer overflow", 0x0008, 0x04000102, 0x00C0, 2 + 64},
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
    EXPECT_EQ(gbaostrel::exec::idle_while_halted(gbaostrel::exec::kFrameCycles), 6u + 64 - 3);
    EXPECT_EQ(bus().io.halted, 0);
}

// Idling through many device events must end the halt at the cycle a
// cycle-by-cycle walk ends it: the idle loop carries each event's answer for
// the next one over, and a stale answer steps past a request.
class HaltIdleAgainstWalk : public HaltIdle {
protected:
    void fresh_machine() {
        console_ = std::make_unique<gba::GbaConsole>();
        runtime_set_active_console(console_.get());
        runtime_reset_stacks_for_bus(&console_->bus);
        RuntimeClockState zero{};
        runtime_clock_restore_and_reset(&zero);
    }
};

TEST_F(HaltIdleAgainstWalk, TheHaltEndsWhereTheWalkEndsIt) {
    struct Write {
        uint32_t addr;
        uint16_t value;
    };
    struct Case {
        const char* what;
        std::vector<Write> setup;
    };
    const Case cases[] = {
        // Prescaler 1024 from 0xFFF0: 16 ticks, across many lines and samples.
        {"slow timer overflow", {{0x04000200, 0x0008}, {0x04000100, 0xFFF0}, {0x04000102, 0x00C3}}},
        {"VBlank request", {{0x04000200, 0x0001}, {0x04000004, 0x0008}}},
        {"VCOUNT match on line 37", {{0x04000200, 0x0004}, {0x04000004, 0x2520}}},
        // A DMA at the first HBlank, while halted, reprograms timer 0 from
        // prescaler 1024 to one tick per cycle.
        {"HBlank DMA speeds a timer up",
         {{0x03000000, 0x00C0},
          {0x04000200, 0x0008},
          {0x04000100, 0xFF00},
          {0x04000102, 0x00C3},
          {0x040000B0, 0x0000},
          {0x040000B2, 0x0300},
          {0x040000B4, 0x0102},
          {0x040000B6, 0x0400},
          {0x040000B8, 0x0001},
          {0x040000BA, 0xA140}}},
        // Sound FIFO A fed by DMA 1 at timer 0's overflows every 256 cycles;
        // timer 1 counts 64 of them and interrupts. The transfers run while
        // halted, between events the idle loop takes in one run.
        {"sound DMA while halted",
         {{0x04000084, 0x0080},
          {0x04000082, 0x0B04},
          {0x040000BC, 0x0000},
          {0x040000BE, 0x0300},
          {0x040000C0, 0x00A0},
          {0x040000C2, 0x0400},
          {0x040000C6, 0xB600},
          {0x04000200, 0x0010},
          {0x04000100, 0xFF00},
          {0x04000104, 0xFFC0},
          {0x04000106, 0x00C4},
          {0x04000102, 0x0080}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The end cycle, and what the devices did on the way there.
        std::array<uint64_t, 5> ends[2] = {};
        for (int walk = 0; walk < 2; ++walk) {
            fresh_machine();
            for (const Write& w : c.setup) bus_write_u16(w.addr, w.value);
            bus().io.halted = 1;
            if (walk == 0) {
                gbaostrel::exec::idle_while_halted(gbaostrel::exec::kFrameCycles);
            } else {
                for (uint64_t i = 0; i < gbaostrel::exec::kFrameCycles && bus().io.halted; ++i) {
                    runtime_tick(1);
                }
            }
            EXPECT_EQ(bus().io.halted, 0) << (walk ? "walk" : "idle");
            ends[walk] = {g_runtime_cycles, bus().apu.state().samples_generated,
                          g_runtime_vblank_count, bus().io.load16(0x104),
                          bus().apu.fifo_status(0).count};
        }
        EXPECT_EQ(ends[0][0], ends[1][0]) << "end cycle";
        EXPECT_EQ(ends[0][1], ends[1][1]) << "samples made";
        EXPECT_EQ(ends[0][2], ends[1][2]) << "VBlanks";
        EXPECT_EQ(ends[0][3], ends[1][3]) << "timer 1";
        EXPECT_EQ(ends[0][4], ends[1][4]) << "FIFO A words";
    }
}

}  // namespace
