// The console's device clock: events at their own cycle and in their fixed
// order however a stretch of time is cut, and the owner's listener called
// where the rules say.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "gba/console/gba_console.h"

namespace {

using gba::GbaPpu;

// What the listener saw, as "vblank@<line>" and "frame_start@<line>".
struct EventLog {
    gba::GbaConsole* console = nullptr;
    std::vector<std::string> events;
    uint64_t render_ns = 0;
    uint64_t render_calls = 0;

    gba::GbaDeviceListener listener() {
        gba::GbaDeviceListener l;
        l.context = this;
        l.vblank = [](void* c) { static_cast<EventLog*>(c)->note("vblank"); };
        l.frame_start = [](void* c) { static_cast<EventLog*>(c)->note("frame_start"); };
        l.render_line_ns = &render_ns;
        l.render_line_calls = &render_calls;
        return l;
    }
    void note(const char* what) {
        events.push_back(std::string(what) + "@" + std::to_string(console->ppu.line));
    }
};

struct Outcome {
    std::vector<std::string> events;
    uint64_t lines_drawn = 0;
    uint16_t interrupt_flags = 0;
    uint32_t line = 0;
    uint32_t dot = 0;
    uint64_t frames = 0;
    uint16_t timer0 = 0;
};

// One frame, cut into stretches of `chunk` cycles (the last one shorter),
// with the three display interrupts enabled, the VCOUNT match set to line
// 100 and timer 0 overflowing every 256 cycles.
Outcome run_cut(uint32_t chunk) {
    auto console = std::make_unique<gba::GbaConsole>();
    console->bus.io.store16(gba::io_reg::kDispstat, (100u << 8) | 0x38u);
    console->bus.write16(0x04000100, 0xFF00);
    console->bus.write16(0x04000102, 0x00C0);  // on, overflow interrupt, prescaler 1
    EventLog log;
    log.console = console.get();
    const gba::GbaDeviceListener listener = log.listener();
    uint32_t left = GbaPpu::kCyclesPerFrame;
    while (left > 0) {
        const uint32_t n = left < chunk ? left : chunk;
        console->advance(n, listener);
        left -= n;
    }
    return {log.events,        log.render_calls, console->bus.io.interrupt_flags(),
            console->ppu.line, console->ppu.dot, console->ppu.frame_count};
}

TEST(DeviceClock, EventsAreTheSameHoweverTheStretchIsCut) {
    const Outcome whole = run_cut(GbaPpu::kCyclesPerFrame);
    const std::vector<std::string> expected = {"vblank@160", "frame_start@0"};
    EXPECT_EQ(whole.events, expected) << "VBlank at line 160, then the wrap to line 0";
    EXPECT_EQ(whole.lines_drawn, 160u) << "every visible line drawn once, no other";
    EXPECT_EQ(whole.frames, 1u);
    EXPECT_EQ(whole.interrupt_flags,
              gba::kIrqVBlank | gba::kIrqHBlank | gba::kIrqVCount | gba::kIrqTimer0);
    EXPECT_EQ(whole.line, 0u);
    EXPECT_EQ(whole.dot, 0u);
    for (const uint32_t chunk : {1u, 3u, 7u, 1232u, 1007u, 65536u}) {
        SCOPED_TRACE("stretches of " + std::to_string(chunk) + " cycles");
        const Outcome cut = run_cut(chunk);
        EXPECT_EQ(cut.events, whole.events);
        EXPECT_EQ(cut.lines_drawn, whole.lines_drawn);
        EXPECT_EQ(cut.interrupt_flags, whole.interrupt_flags);
        EXPECT_EQ(cut.line, whole.line);
        EXPECT_EQ(cut.dot, whole.dot);
        EXPECT_EQ(cut.timer0, whole.timer0) << "the timer counted every cycle";
    }
}

TEST(DeviceClock, DisplayInterruptsFollowDispstatEnables) {
    struct Case {
        const char* what;
        uint16_t dispstat;
        uint16_t expected_if;
    };
    const Case cases[] = {
        {"none enabled", 0x0000, 0},
        {"VBlank only", 0x0008, gba::kIrqVBlank},
        {"HBlank only (lines 160-227 too)", 0x0010, gba::kIrqHBlank},
        {"VCOUNT match on line 100", (100u << 8) | 0x0020, gba::kIrqVCount},
        {"VCOUNT match on a line that never comes", (230u << 8) | 0x0020, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto console = std::make_unique<gba::GbaConsole>();
        console->bus.io.store16(gba::io_reg::kDispstat, c.dispstat);
        console->advance(GbaPpu::kCyclesPerFrame);
        EXPECT_EQ(console->bus.io.interrupt_flags(), c.expected_if);
    }
}

TEST(DeviceClock, HBlankInVerticalBlankingRaisesItsInterruptButDrawsNothing) {
    auto console = std::make_unique<gba::GbaConsole>();
    EventLog log;
    log.console = console.get();
    // Up to line 200, then enable the HBlank interrupt and run that line's HBlank.
    console->advance(200 * GbaPpu::kCyclesPerLine, log.listener());
    const uint64_t drawn = log.render_calls;
    console->bus.io.store16(gba::io_reg::kDispstat, 0x0010);
    console->bus.io.store16(gba::io_reg::kIf, 0);
    console->advance(GbaPpu::kHBlankDot * GbaPpu::kCyclesPerDot + 1, log.listener());
    EXPECT_EQ(console->ppu.line, 200u);
    EXPECT_EQ(log.render_calls, drawn);
    EXPECT_EQ(console->bus.io.interrupt_flags(), gba::kIrqHBlank);
}

TEST(Console, TheIoBlockReachesItsOwnPictureUnitAndBus) {
    auto a = std::make_unique<gba::GbaConsole>();
    auto b = std::make_unique<gba::GbaConsole>();
    EXPECT_EQ(a->bus.io.ppu, &a->ppu);
    EXPECT_EQ(a->bus.io.bus, &a->bus);
    EXPECT_EQ(b->bus.io.ppu, &b->ppu);
    a->advance(50 * GbaPpu::kCyclesPerLine);
    EXPECT_EQ(a->bus.read16(0x04000006), 50u) << "VCOUNT of console a";
    EXPECT_EQ(b->bus.read16(0x04000006), 0u) << "console b has not run";
}

TEST(Console, LoadCartridgeSetsUpTheDevicesItNames) {
    std::vector<uint8_t> rom(0x200, 0);
    auto console = std::make_unique<gba::GbaConsole>();
    gba::GbaCartridge cartridge;
    cartridge.rom = rom.data();
    cartridge.size = rom.size();
    cartridge.solar_sensor = true;
    console->load_cartridge(cartridge);
    EXPECT_EQ(console->bus.rom, rom.data());
    EXPECT_EQ(console->bus.rom_size, rom.size());
    EXPECT_TRUE(console->bus.solar.enabled());

    auto plain = std::make_unique<gba::GbaConsole>();
    cartridge.solar_sensor = false;
    plain->load_cartridge(cartridge);
    EXPECT_FALSE(plain->bus.solar.enabled());
}

}  // namespace
