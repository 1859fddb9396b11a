/*
 * Checks the I/O block register by register, mostly on a bare GbaIo, with a GbaPpu or a whole
 * GbaBus attached where the result depends on one. Calls on GbaIo take offsets, while calls on the
 * bus take full addresses from 0x04000000. regs and the load methods show what is stored; the read
 * methods show what the guest sees, which can come from live state instead. Tests move time
 * themselves, through device_cycles, advance_timers or the picture unit's position.
 */
#include <gtest/gtest.h>

#include <memory>

#include "gba/bus/gba_bus.h"
#include "gba/io/gba_io.h"
#include "gba/ppu/gba_ppu.h"

namespace {

using gba::GbaIo;

TEST(IoDisplay, DispstatKeepsItsLiveBits) {
    GbaIo io;
    io.write16(0x004, 0xFFFF, true);
    EXPECT_EQ(io.load16(0x004), 0xFFF8u) << "halfword writes keep bits 0-2";
    io.write8(0x004, 0xFF);
    EXPECT_EQ(io.regs[0x004], 0xFF) << "byte writes store them";

    gba::GbaPpu ppu;
    io.ppu = &ppu;
    io.write16(0x004, 0x6400, true);  // VCOUNT setting 100
    ppu.line = 160;
    ppu.vcount = 160;
    ppu.dot = 10;
    EXPECT_EQ(io.read16(0x004) & 7, 1);
    // Now outside VBlank, but in HBlank (bit 1) and on the matching line (bit 2): 2 + 4 = 6.
    ppu.line = 100;
    ppu.vcount = 100;
    ppu.dot = 252;
    EXPECT_EQ(io.read16(0x004) & 7, 6);
    EXPECT_EQ(io.read8(0x004) & 7, 6);
    EXPECT_EQ(io.read16(0x006), 100u);
    EXPECT_EQ(io.read8(0x006), 100);
}

TEST(IoDisplay, VcountWithoutAPpu) {
    GbaIo io;
    io.write8(0x006, 0x42);
    // The count comes from the picture unit and is 0 without one; the stored 0x42 stays out of the
    // guest's sight.
    EXPECT_EQ(io.read16(0x006), 0u);
    EXPECT_EQ(io.regs[0x006], 0x42);
    EXPECT_EQ(io.read8(0x006), 0u) << "a byte read of VCOUNT agrees with the halfword read";
    io.write16(0x006, 0x1234, true);
    EXPECT_EQ(io.regs[0x006], 0x42) << "halfword writes to VCOUNT are ignored";
}

TEST(IoDisplay, AffineReferenceWritesAreNoted) {
    GbaIo io;
    gba::GbaPpu ppu;
    io.ppu = &ppu;
    // 0x028 starts the first background reference register and 0x03F is the top byte of the last,
    // so both ends of the range are written, in two widths.
    io.write32(0x028, 0x00001000);
    io.write8(0x03F, 0x01);
    EXPECT_EQ(io.load32(0x028), 0x1000u);
    EXPECT_EQ(io.regs[0x03F], 0x01);
}

TEST(IoInterrupts, AcknowledgeClearsOnlyTheWrittenBits) {
    GbaIo io;
    // Writing a 1 to a flag clears it and a 0 leaves it: 0x0005 with 0x0001 written becomes
    // 0x0004.
    io.raise_irq(0x0005);
    io.write16(0x202, 0x0001, true);
    EXPECT_EQ(io.interrupt_flags(), 0x0004u);
    io.write8(0x202, 0x04);
    EXPECT_EQ(io.interrupt_flags(), 0u);

    io.raise_irq(0x0101);
    // The high byte reaches flags 8 to 15, so bit 8 goes and bit 0 stays.
    io.write8(0x203, 0x01);
    EXPECT_EQ(io.interrupt_flags(), 0x0001u);

    // One word covers both registers: the low half sets the enable bits, the high half
    // acknowledges flag 0.
    io.write32(0x200, 0x00010001);
    EXPECT_EQ(io.interrupt_enable(), 1u);
    EXPECT_EQ(io.interrupt_flags(), 0u);
}

TEST(IoInterrupts, PendingNeedsEnableFlagAndMaster) {
    GbaIo io;
    // The flag is raised before it is enabled and must be kept until the enable and IME are set.
    io.raise_irq(gba::kIrqVBlank);
    io.write16(0x200, gba::kIrqVBlank, true);
    EXPECT_FALSE(io.irq_pending());
    io.write16(0x208, 1, true);
    EXPECT_TRUE(io.irq_pending());
    EXPECT_EQ(io.master_enable(), 1u);
    // The VBlank flag still stands, but with only HBlank enabled it no longer counts.
    io.write16(0x200, gba::kIrqHBlank, true);
    EXPECT_FALSE(io.irq_pending());
}

// The line (an enabled request with IME set) rises at once for most
// requests and a cycle after the flag for the picture unit's.
TEST(IoInterrupts, PictureUnitRequestsReachTheLineACycleAfterTheirFlag) {
    struct Case {
        const char* what;
        uint16_t first;   // raised 10 cycles before, or 0
        uint16_t second;  // raised at cycle 100
        uint16_t third;   // raised at cycle 100 after `second`, or 0
        uint16_t master;
        uint64_t rise;  // 0: the line stays low
    };
    // When requests mix, the earliest rise wins. Timer 0 at cycle 100 beats VBlank's 101 in either
    // order, and a line that has been up since 90 is not moved by a later request.
    const Case cases[] = {
        {"VBlank", 0, gba::kIrqVBlank, 0, 1, 101},
        {"HBlank", 0, gba::kIrqHBlank, 0, 1, 101},
        {"VCount", 0, gba::kIrqVCount, 0, 1, 101},
        {"timer 0", 0, gba::kIrqTimer0, 0, 1, 100},
        {"VBlank and timer 0 together", 0, gba::kIrqVBlank | gba::kIrqTimer0, 0, 1, 100},
        {"VBlank, then timer 0 in its cycle", 0, gba::kIrqVBlank, gba::kIrqTimer0, 1, 100},
        {"timer 0, then VBlank in its cycle", 0, gba::kIrqTimer0, gba::kIrqVBlank, 1, 100},
        {"VBlank with the line up since cycle 90", gba::kIrqTimer0, gba::kIrqVBlank, 0, 1, 90},
        {"VBlank with IME off", 0, gba::kIrqVBlank, 0, 0, 0},
    };
    for (const Case& c : cases) {
        GbaIo io;
        // Enables all 14 sources, so IME alone decides whether the line can rise.
        io.write16(0x200, 0x3FFF, true);
        io.write16(0x208, c.master, true);
        io.device_cycles = 90;
        if (c.first != 0) io.raise_irq(c.first);
        io.device_cycles = 100;
        io.raise_irq(c.second);
        if (c.third != 0) io.raise_irq(c.third);
        // The flags are set at once, even where the line follows a cycle later.
        EXPECT_EQ(io.interrupt_flags(), c.first | c.second | c.third) << c.what;
        if (c.rise == 0) {
            EXPECT_FALSE(io.irq_line_at(200)) << c.what;
            continue;
        }
        EXPECT_EQ(io.irq_line_rise, c.rise) << c.what;
        // Looks on both sides of the edge: low one cycle before the rise, high on it.
        EXPECT_FALSE(io.irq_line_at(c.rise - 1)) << c.what;
        EXPECT_TRUE(io.irq_line_at(c.rise)) << c.what;
    }
}

TEST(IoHalt, EveryWriteThatCoversHaltcntHalts) {
    struct Case {
        const char* what;
        void (*write)(GbaIo&);
        bool halts;
    };
    // HALTCNT is the byte at 0x301, so a halfword or word at 0x300 reaches it as well. A byte at
    // 0x300 touches POSTFLG alone.
    const Case cases[] = {
        {"byte to 0x301", [](GbaIo& io) { io.write8(0x301, 0); }, true},
        {"halfword to 0x300", [](GbaIo& io) { io.write16(0x300, 0x0001, true); }, true},
        {"word to 0x300", [](GbaIo& io) { io.write32(0x300, 0); }, true},
        {"byte to 0x300", [](GbaIo& io) { io.write8(0x300, 1); }, false},
    };
    for (const Case& c : cases) {
        GbaIo io;
        c.write(io);
        EXPECT_EQ(io.halted != 0, c.halts) << c.what;
    }
    GbaIo io;
    io.write8(0x300, 0xFF);
    EXPECT_EQ(io.read8(0x300), 1) << "POSTFLG keeps bit 0";
}

// The CPU halts until an enabled request stands (IE & IF, whatever IME
// says); a HALTCNT write while one stands already leaves it running.
TEST(IoHalt, AWriteWhileAnEnabledRequestStandsLeavesTheCpuRunning) {
    struct Case {
        const char* what;
        uint16_t enable;
        uint16_t request;
        uint16_t master;
        bool halfword;
        bool halts;
    };
    const Case cases[] = {
        {"nothing requested", gba::kIrqTimer0, 0, 1, false, true},
        {"a request that is not enabled", gba::kIrqTimer0, gba::kIrqVBlank, 1, false, true},
        {"an enabled request, IME on", gba::kIrqTimer0, gba::kIrqTimer0, 1, false, false},
        {"an enabled request, IME off", gba::kIrqTimer0, gba::kIrqTimer0, 0, false, false},
        {"an enabled request among others", 0x3FFF, gba::kIrqVBlank | gba::kIrqTimer0, 0, false,
         false},
        {"the halfword write, an enabled request", gba::kIrqTimer0, gba::kIrqTimer0, 1, true,
         false},
        {"the halfword write, nothing requested", gba::kIrqTimer0, 0, 1, true, true},
    };
    for (const Case& c : cases) {
        GbaIo io;
        io.write16(0x200, c.enable, true);
        io.write16(0x208, c.master, true);
        // The request has to stand before the HALTCNT write, because that write is what tests IE &
        // IF. In the second row the two share no bit, so the CPU halts.
        if (c.request != 0) io.raise_irq(c.request);
        if (c.halfword) {
            io.write16(0x300, 0x0001, true);
        } else {
            io.write8(0x301, 0);
        }
        EXPECT_EQ(io.halted != 0, c.halts) << c.what;
    }
}

TEST(IoKeypad, KeyinputIsTheAndOfBothSources) {
    GbaIo io;
    io.set_keyinput(0x3FE);
    EXPECT_EQ(io.read16(0x130), 0x3FEu);
    // Keys are active low, so ANDing lets either source press a key: 0x3FE & 0x3F7 = 0x3F6, two
    // keys held.
    io.set_touch_keyinput(0x3F7);
    EXPECT_EQ(io.read16(0x130), 0x3F6u);
    io.write16(0x130, 0, true);
    io.write8(0x131, 0);
    EXPECT_EQ(io.read16(0x130), 0x3F6u) << "guest writes change nothing";
    // Kept to the ten key bits.
    io.set_keyinput(0xFFFF);
    EXPECT_EQ(io.key_player, 0x3FFu);
}

TEST(IoKeypad, InterruptWhenKeycntConditionHolds) {
    struct Case {
        const char* what;
        uint16_t keycnt;
        uint16_t keys;  // active low
        bool raised;
    };
    // Bit 14 of KEYCNT turns the interrupt on, bit 15 asks for all selected keys instead of one,
    // and the low bits select them. Keys 0x3FE hold just A, so 0xC003 is not met; 0x3FC holds A
    // and B and meets it. Selecting no key must not count as all held.
    const Case cases[] = {
        {"any of A|B, A held", 0x4003, 0x3FE, true},
        {"any of A|B, none held", 0x4003, 0x3FF, false},
        {"all of A|B, A held", 0xC003, 0x3FE, false},
        {"all of A|B, both held", 0xC003, 0x3FC, true},
        {"interrupt off", 0x0003, 0x3FC, false},
        {"all of nothing", 0xC000, 0x3FC, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GbaIo io;
        io.write16(0x132, c.keycnt, true);
        EXPECT_EQ(io.interrupt_flags(), 0u) << "no key held yet";
        io.set_keyinput(c.keys);
        EXPECT_EQ((io.interrupt_flags() & gba::kIrqKeypad) != 0, c.raised);
    }
    GbaIo io;
    io.set_keyinput(0x3FE);
    io.write16(0x132, 0x4001, true);
    EXPECT_NE(io.interrupt_flags() & gba::kIrqKeypad, 0) << "checked on a KEYCNT write too";
}

TEST(IoBlock, AccessesOutsideTheBlockAreCountedAndReadZero) {
    GbaIo io;
    // The width matters: a halfword at 0x3FF and a word at 0x3FD both reach 0x400. With the write
    // to 0x400 that makes three counted accesses; 0x410 adds none.
    EXPECT_EQ(io.read16(0x3FF), 0u);
    EXPECT_EQ(io.read32(0x3FD), 0u);
    io.write8(0x400, 1);
    io.write8(0x410, 1);  // the undocumented byte register: silently dropped
    EXPECT_EQ(io.unhandled_count, 3u);
    EXPECT_EQ(io.read8(0x3FF), 0);
}

TEST(IoSound, SoundcntHMasksWithAndWithoutTheSoundUnit) {
    GbaIo io;
    // Bits 11 and 15 are dropped from a halfword write, 0xFFFF becoming 0x77FF, whereas the byte
    // write below is stored as it is.
    io.write16(0x082, 0xFFFF, true);
    EXPECT_EQ(io.load16(0x082), 0x77FFu);
    io.write8(0x083, 0x88);
    EXPECT_EQ(io.regs[0x083], 0x88);

    auto bus = std::make_unique<gba::GbaBus>();
    // The word splits into 0x0077 for 0x080 and 0x8800 for 0x082, and both bits of the latter are
    // dropped.
    bus->write32(0x04000080, 0x88000000u | 0x0077);
    EXPECT_EQ(bus->io.load16(0x082), 0x0000u);
    EXPECT_EQ(bus->io.load16(0x080), 0x0077u);
    bus->write16(0x04000082, 0x8FFF);
    EXPECT_EQ(bus->io.load16(0x082), 0x07FFu);
}

TEST(IoTimers, ByteReadsOfACounterSeeTheLiveCount) {
    GbaIo io;
    // The low half is the reload value 0xFF00, the high half the control with its enable bit 0x80
    // and no prescaling, so the timer counts once a cycle.
    io.write32(0x100, 0x0080FF00);
    // The count starts after the start delay, so 0x34 further cycles take it from 0xFF00 to
    // 0xFF34.
    io.advance_timers(GbaIo::kTimerStartDelay + 0x34);
    EXPECT_EQ(io.read16(0x100), 0xFF34u);
    EXPECT_EQ(io.read8(0x100), 0x34);
    EXPECT_EQ(io.read8(0x101), 0xFF);
    EXPECT_EQ(io.read8(0x102), 0x80) << "the control byte is the register";
}

}  // namespace
