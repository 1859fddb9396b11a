// The console's device clock: events at their own cycle and in their fixed
// order however a stretch of time is cut, and the owner's listener called
// where the rules say.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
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

// Sample events run inside a step, before the overflow that ends it pops the
// FIFOs: the sound made is the same however the stretch is cut, cycle by
// cycle included (every event at a step's end). The FIFOs are fed by sound
// DMA at timer overflows that fall between and on sample events, with tone
// channels playing and without (the FIFOs alone make the mix), at every
// SOUNDBIAS rate, for each way of clocking them: a step may walk many
// overflows of one timer at once.
struct FifoClocking {
    const char* what;
    uint16_t soundcnt_h;  // FIFO timers, sides, volumes
    uint16_t dma_b;       // DMA 2's CNT_H (0: FIFO B gets no DMA)
    uint32_t words_b;     // words the CPU writes to FIFO B first
    uint16_t reload[2];   // timers 0 and 1
    uint16_t control[2];
};

struct SoundCut {
    std::vector<gba::ApuSampleCapture> samples;
    SnapshotWriter io;
    SnapshotWriter apu;
};

SoundCut sound_cut(uint32_t chunk, uint16_t soundbias, const FifoClocking& clocking, bool tones) {
    auto console = std::make_unique<gba::GbaConsole>();
    gba::GbaBus& bus = console->bus;
    uint32_t seed = 12345;
    for (uint32_t a = 0; a < 0x4000; a += 4) {
        seed = seed * 1103515245u + 12345u;
        bus.write32(0x02000000 + a, seed);
    }
    bus.write16(0x04000084, 0x0080);     // sound on
    bus.write16(0x04000088, soundbias);  // rate
    bus.write16(0x04000080, 0xFF77);     // tone channels on both sides, full volume
    bus.write16(0x04000082, clocking.soundcnt_h);
    if (tones) {
        bus.write16(0x04000060, 0x0023);  // channel 1: sweep
        bus.write16(0x04000062, 0xF080);  // duty 50 %, volume 15
        bus.write16(0x04000064, 0x8600);  // frequency, start
        bus.write16(0x04000070, 0x0080);  // channel 3: DAC on
        bus.write16(0x04000072, 0x2000);  // full volume
        bus.write16(0x04000074, 0x8700);  // start
    }
    for (uint32_t ch = 0; ch < 2; ++ch) {
        const uint32_t base = 0x040000BC + 12 * ch;
        bus.write32(base, 0x02000000 + 0x2000 * ch);  // source
        bus.write32(base + 4, 0x040000A0 + 4 * ch);   // FIFO A / B
        bus.write16(base + 10, ch == 0 ? 0xB600 : clocking.dma_b);
    }
    // Bytes that are none of them 0, so the FIFO running dry is heard.
    for (uint32_t w = 0; w < clocking.words_b; ++w) bus.write32(0x040000A4, 0x7F3D5B19u + w);
    for (uint32_t t = 0; t < 2; ++t) {
        bus.write16(0x04000100 + 4 * t, clocking.reload[t]);
        bus.write16(0x04000102 + 4 * t, clocking.control[t]);
    }
    const gba::GbaDeviceListener listener;
    // Register writes inside sample events, each of which first makes the
    // event's samples due before it: channel 2's envelope (which leaves it
    // off), and the rate changed and put back.
    struct Write {
        uint32_t at;
        uint32_t address;
        uint16_t value;
    };
    const auto other_rate = static_cast<uint16_t>(soundbias ^ 0x4000);
    const Write writes[] = {{10'301, 0x04000068, 0x0000},    {33'333, 0x04000088, other_rate},
                            {38'100, 0x04000088, soundbias}, {45'500, 0x04000088, other_rate},
                            {50'000, 0x04000088, soundbias}, {55'900, 0x04000088, other_rate},
                            {60'000, 0x04000088, soundbias}};
    uint32_t at = 0;
    for (const Write& write : writes) {
        for (; at < write.at; at += std::min(write.at - at, chunk))
            console->advance(std::min(write.at - at, chunk), listener);
        bus.write16(write.address, write.value);
    }
    for (const uint32_t end = GbaPpu::kCyclesPerFrame / 4; at < end;
         at += std::min(end - at, chunk))
        console->advance(std::min(end - at, chunk), listener);
    SoundCut out;
    const uint64_t made = bus.apu.state().samples_generated;
    out.samples.resize(made);
    uint64_t first = 0;
    out.samples.resize(bus.apu.read_sample_capture(0, made, out.samples.data(), &first));
    bus.io.save_state(out.io);
    bus.apu.save_state(out.apu);
    return out;
}

TEST(DeviceClock, SoundIsTheSameHoweverTheStretchIsCut) {
    const FifoClocking clockings[] = {
        {"FIFO A on timer 0 (700 cycles), B on timer 1 (2,048)",
         0x7B0E,
         0xB600,
         0,
         {static_cast<uint16_t>(0x10000 - 700), static_cast<uint16_t>(0x10000 - 2048)},
         {0x0080, 0x0080}},
        {"both FIFOs on timer 0 at the sample events' 1,024 cycles, timer 1 counting its "
         "overflows up to its own",
         0x3B0E,
         0xB600,
         0,
         {static_cast<uint16_t>(0x10000 - 1024), 0xFFD0},
         {0x0080, 0x0084}},
        {"both FIFOs on timer 0 (700 cycles), B without DMA",
         0x3B0E,
         0x0000,
         0,
         {static_cast<uint16_t>(0x10000 - 700), 0},
         {0x0080, 0}},
        // B plays its words and then holds 0 from the pop after its last
        // byte on, in whichever stretch that pop falls.
        {"both FIFOs on timer 0 (700 cycles), B given three words and no DMA",
         0x3B0E,
         0x0000,
         3,
         {static_cast<uint16_t>(0x10000 - 700), 0},
         {0x0080, 0}},
        {"both FIFOs on timer 0 at the sample events' 1,024 cycles, B given five words and "
         "no DMA",
         0x3B0E,
         0x0000,
         5,
         {static_cast<uint16_t>(0x10000 - 1024), 0},
         {0x0080, 0}},
        // B pops only at every fifth overflow of timer 0, through timer 1:
        // the stretches between hold its last byte, which is not 0.
        {"FIFO A on timer 0 (700 cycles), B on timer 1 counting its overflows by five, B "
         "given five words and no DMA",
         0x7B0E,
         0x0000,
         5,
         {static_cast<uint16_t>(0x10000 - 700), 0xFFFB},
         {0x0080, 0x0084}},
        {"both FIFOs on timer 1 alone (13 ticks of 64 cycles)",
         0x7F0E,
         0xB600,
         0,
         {0, static_cast<uint16_t>(0x10000 - 13)},
         {0, 0x0081}},
    };
    for (const FifoClocking& clocking : clockings) {
        SCOPED_TRACE(clocking.what);
        for (const uint16_t soundbias : {0x0200, 0x4200, 0x8200, 0xC200}) {
            for (const bool tones : {true, false}) {
                SCOPED_TRACE("SOUNDBIAS " + std::to_string(soundbias) +
                             (tones ? ", tone channels playing" : ", the FIFOs alone"));
                const SoundCut by_cycle = sound_cut(1, soundbias, clocking, tones);
                ASSERT_GT(by_cycle.samples.size(), 100u);
                bool heard_a = false, heard_b = false;
                for (const auto& c : by_cycle.samples) {
                    heard_a = heard_a || c.direct_a != 0;
                    heard_b = heard_b || c.direct_b != 0;
                }
                ASSERT_TRUE(heard_a) << "FIFO A played";
                ASSERT_EQ(heard_b, clocking.dma_b != 0 || clocking.words_b != 0)
                    << "FIFO B played when fed";
                for (const uint32_t chunk : {7u, 1000u, 1232u, 4096u, 70000u}) {
                    SCOPED_TRACE("stretches of " + std::to_string(chunk) + " cycles");
                    const SoundCut cut = sound_cut(chunk, soundbias, clocking, tones);
                    ASSERT_EQ(cut.samples.size(), by_cycle.samples.size());
                    for (size_t i = 0; i < cut.samples.size(); ++i) {
                        const gba::ApuSampleCapture& got = cut.samples[i];
                        const gba::ApuSampleCapture& want = by_cycle.samples[i];
                        ASSERT_EQ(got.mixed, want.mixed) << "sample " << i;
                        ASSERT_EQ(got.direct_a, want.direct_a) << "sample " << i;
                        ASSERT_EQ(got.direct_b, want.direct_b) << "sample " << i;
                        ASSERT_EQ(got.ch1, want.ch1) << "sample " << i;
                        ASSERT_EQ(got.ch3, want.ch3) << "sample " << i;
                    }
                    EXPECT_EQ(cut.io, by_cycle.io) << "the I/O block: timers, DMA, interrupts";
                    EXPECT_EQ(cut.apu, by_cycle.apu) << "the sound unit: FIFOs, sample clock";
                }
            }
        }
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

// A halted CPU's run of quiet steps is the steps taken one by one, each to
// the next request event, stopping at the first step end that leaves DMA
// work or an enabled interrupt request, reaches the soft bound, or leaves
// less room than the CPU's next event: the same devices, the same stop, the
// same steps.
// Timer 0 overflowing every 700 cycles, with no interrupt.
void timer0_every_700(gba::GbaBus& b) {
    b.write16(0x04000100, static_cast<uint16_t>(0x10000 - 700));
    b.write16(0x04000102, 0x0080);
}

// The same with the sound unit on and two tone channels playing.
void tones_and_timer0(gba::GbaBus& b) {
    timer0_every_700(b);
    b.write16(0x04000084, 0x0080);  // sound on
    b.write16(0x04000080, 0xFF77);  // tone channels on both sides, full volume
    b.write16(0x04000062, 0xF080);  // channel 1: duty 50 %, volume 15
    b.write16(0x04000064, 0x8600);  // frequency, start
    b.write16(0x04000068, 0xF040);  // channel 2: duty 25 %, volume 15
    b.write16(0x0400006C, 0x8500);  // frequency, start
}

// The same with FIFO A on timer 0 holding seven words (an eighth would fill
// it, which empties it), fed by sound DMA 1: it wants the DMA at the
// 14th overflow, 9,802 cycles on.
void fifo_a_on_timer0(gba::GbaBus& b) {
    tones_and_timer0(b);
    b.write16(0x04000082, 0x0B0E);  // FIFO A on timer 0, both sides, reset
    for (uint32_t w = 0; w < 7; ++w) b.write32(0x040000A0, 0x01020304u * (w + 1));
    b.write32(0x040000BC, 0x02000000);  // DMA 1 from EWRAM
    b.write32(0x040000C0, 0x040000A0);  // to FIFO A
    b.write16(0x040000C6, 0xB600);      // sound DMA, repeat, 32-bit
}

TEST(DeviceClock, AQuietRunStopsWhereStepsTakenAloneStop) {
    struct Case {
        const char* what;
        void (*arrange)(gba::GbaBus&);
        uint32_t cycles;  // 0: up to the listener's next event
        uint32_t room;    // 0: as much as `cycles`
        uint32_t soft;
        uint32_t walked;  // expected; 0: as the model walks
    };
    constexpr uint32_t kToHBlank = GbaPpu::kHBlankDot * GbaPpu::kCyclesPerDot;
    const Case cases[] = {
        {"nothing wakes: up to VBlank", [](gba::GbaBus&) {}, 0, 0, UINT32_MAX,
         GbaPpu::kVBlankLine * GbaPpu::kCyclesPerLine},
        {"an HBlank interrupt",
         [](gba::GbaBus& b) {
             b.io.store16(gba::io_reg::kDispstat, 0x0010);
             b.io.store16(gba::io_reg::kIe, gba::kIrqHBlank);
         },
         0, 0, UINT32_MAX, kToHBlank},
        {"an HBlank interrupt not enabled in IE",
         [](gba::GbaBus& b) { b.io.store16(gba::io_reg::kDispstat, 0x0010); }, 0, 0, UINT32_MAX,
         GbaPpu::kVBlankLine * GbaPpu::kCyclesPerLine},
        {"a VCOUNT match on line 50",
         [](gba::GbaBus& b) {
             b.io.store16(gba::io_reg::kDispstat, (50u << 8) | 0x0020);
             b.io.store16(gba::io_reg::kIe, gba::kIrqVCount);
         },
         0, 0, UINT32_MAX, 50 * GbaPpu::kCyclesPerLine},
        {"a timer interrupt",
         [](gba::GbaBus& b) {
             b.write16(0x04000100, 0xFC18);  // every 1000 cycles
             b.write16(0x04000102, 0x00C0);
             b.io.store16(gba::io_reg::kIe, gba::kIrqTimer0);
         },
         0, 0, UINT32_MAX, 0},
        {"an HBlank DMA transfer (run at once on a console alone)",
         [](gba::GbaBus& b) {
             b.write32(0x040000B0, 0x02000000);
             b.write32(0x040000B4, 0x02001000);
             b.write16(0x040000B8, 4);
             b.write16(0x040000BA, 0xA000);  // enabled, HBlank timing
         },
         0, 0, UINT32_MAX, kToHBlank},
        {"the soft bound", [](gba::GbaBus&) {}, 0, 0, 5000, 4 * GbaPpu::kCyclesPerLine + kToHBlank},
        {"the soft bound just on a line event", [](gba::GbaBus&) {}, 0, 0,
         4 * GbaPpu::kCyclesPerLine + kToHBlank, 4 * GbaPpu::kCyclesPerLine + kToHBlank},
        {"the soft bound just on a line's end", [](gba::GbaBus&) {}, 0, 0,
         4 * GbaPpu::kCyclesPerLine, 4 * GbaPpu::kCyclesPerLine},
        {"the soft bound a cycle past a line's end", [](gba::GbaBus&) {}, 0, 0,
         4 * GbaPpu::kCyclesPerLine + 1, 4 * GbaPpu::kCyclesPerLine + kToHBlank},
        {"room shorter than the next event", [](gba::GbaBus&) {}, 2000, 2000, UINT32_MAX,
         GbaPpu::kCyclesPerLine},
        {"room that ends a cycle short of a line's end, timer 0 counting", timer0_every_700, 0,
         5 * GbaPpu::kCyclesPerLine - 1, UINT32_MAX, 0},
        // The run starts 3 cycles into line 5's HBlank: its first step is
        // that line's end, short by the remainder.
        {"from inside an HBlank with a remainder, timer 0 counting",
         [](gba::GbaBus& b) {
             timer0_every_700(b);
             gba::advance_devices(b, *b.io.ppu, 5 * GbaPpu::kCyclesPerLine + kToHBlank + 3, {});
         },
         0, 0, UINT32_MAX, 0},
        {"a VCOUNT match on line 50 with IME on, timer 0 counting",
         [](gba::GbaBus& b) {
             timer0_every_700(b);
             b.io.store16(gba::io_reg::kDispstat, (50u << 8) | 0x0020);
             b.io.store16(gba::io_reg::kIe, gba::kIrqVCount);
             b.io.store16(gba::io_reg::kIme, 1);
         },
         0, 0, UINT32_MAX, 50 * GbaPpu::kCyclesPerLine},
        {"room that ends between line events, timer 0 counting", timer0_every_700, 0, 7000,
         UINT32_MAX, 0},
        // Line 5's HBlank falls at 7,168: the room ends a cycle short of it.
        {"room that ends a cycle short of a line event, timer 0 counting", timer0_every_700, 0,
         5 * GbaPpu::kCyclesPerLine + kToHBlank - 1, UINT32_MAX, 0},
        {"an interrupt already waiting",
         [](gba::GbaBus& b) {
             b.io.store16(gba::io_reg::kIe, gba::kIrqVBlank);
             b.io.store16(gba::io_reg::kIf, gba::kIrqVBlank);
         },
         0, 0, UINT32_MAX, kToHBlank},
        {"an HBlank DMA transfer, timer 0 counting",
         [](gba::GbaBus& b) {
             timer0_every_700(b);
             b.write32(0x040000B0, 0x02000000);
             b.write32(0x040000B4, 0x02001000);
             b.write16(0x040000B8, 4);
             b.write16(0x040000BA, 0xA000);  // enabled, HBlank timing
         },
         0, 0, UINT32_MAX, kToHBlank},
        {"a VCOUNT match without its interrupt",
         [](gba::GbaBus& b) { b.io.store16(gba::io_reg::kDispstat, 50u << 8); }, 0, 0, UINT32_MAX,
         GbaPpu::kVBlankLine * GbaPpu::kCyclesPerLine},
        {"a bitmap picture drawn on every line, timer 0 counting",
         [](gba::GbaBus& b) {
             timer0_every_700(b);
             b.io.store16(gba::io_reg::kDispcnt, 0x0403);  // mode 3, BG2
             uint32_t seed = 77;
             for (uint32_t a = 0; a < 240 * 160 * 2; a += 4) {
                 seed = seed * 1103515245u + 12345u;
                 b.write32(0x06000000 + a, seed);
             }
         },
         0, 0, UINT32_MAX, GbaPpu::kVBlankLine * GbaPpu::kCyclesPerLine},
        {"tone channels playing and timer 0 counting", tones_and_timer0, 0, 0, UINT32_MAX,
         GbaPpu::kVBlankLine * GbaPpu::kCyclesPerLine},
        {"an HBlank interrupt flagged but not enabled, timer 0 counting",
         [](gba::GbaBus& b) {
             timer0_every_700(b);
             b.io.store16(gba::io_reg::kDispstat, 0x0010);
         },
         0, 0, UINT32_MAX, GbaPpu::kVBlankLine * GbaPpu::kCyclesPerLine},
        {"FIFO A popped by timer 0 until it wants its sound DMA", fifo_a_on_timer0, 0, 0,
         UINT32_MAX, 9802},
        // At line 7's HBlank (9,632) the want is 170 cycles away, nearer
        // than the line's end: the room's 198 cycles left hold it.
        {"FIFO A's want just inside the room", fifo_a_on_timer0, 0, 9830, UINT32_MAX, 9802},
        {"from inside line 200 across the frame's wrap, timer 0 counting",
         [](gba::GbaBus& b) {
             timer0_every_700(b);
             gba::advance_devices(b, *b.io.ppu, 200 * GbaPpu::kCyclesPerLine + 101, {});
         },
         40 * GbaPpu::kCyclesPerLine, 0, UINT32_MAX, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto quiet = std::make_unique<gba::GbaConsole>();
        auto alone = std::make_unique<gba::GbaConsole>();
        c.arrange(quiet->bus);
        c.arrange(alone->bus);
        EventLog quiet_log, alone_log;
        quiet_log.console = quiet.get();
        alone_log.console = alone.get();
        const uint32_t cycles =
            c.cycles != 0 ? c.cycles : gba::cycles_to_next_listener_event(quiet->ppu);
        const uint32_t room = c.room != 0 ? c.room : cycles;

        gba::QuietRun run{.cycles = cycles,
                          .room = room,
                          .soft = c.soft,
                          .request = gba::cycles_to_next_request_event(quiet->bus, quiet->ppu)};
        gba::advance_devices_while_quiet(quiet->bus, quiet->ppu, run, quiet_log.listener());

        // The model: one walk per step, as the idle run took them.
        uint32_t walked = 0, steps = 0;
        uint32_t request = gba::cycles_to_next_request_event(alone->bus, alone->ppu);
        while (walked < cycles) {
            const uint32_t step = std::min(cycles - walked, request);
            request = gba::advance_devices_to_request(alone->bus, alone->ppu, step, request,
                                                      alone_log.listener());
            walked += step;
            steps += 1;
            const gba::GbaIo& io = alone->bus.io;
            const uint32_t next =
                std::min(request, gba::cycles_to_next_cpu_event(alone->bus, alone->ppu));
            if (io.dma_armed != 0 || io.dma_stolen_cycles != 0 ||
                (io.interrupt_enable() & io.interrupt_flags()) != 0 || walked >= c.soft ||
                room - walked < next)
                break;
        }
        if (c.walked != 0) {
            EXPECT_EQ(walked, c.walked) << "the model";
        }
        EXPECT_EQ(run.walked, walked);
        EXPECT_EQ(run.steps, steps);
        EXPECT_EQ(run.request, request);
        EXPECT_EQ(quiet_log.events, alone_log.events);
        EXPECT_EQ(quiet_log.render_calls, alone_log.render_calls);
        EXPECT_EQ(quiet->ppu.line, alone->ppu.line);
        EXPECT_EQ(quiet->ppu.dot, alone->ppu.dot);
        EXPECT_EQ(quiet->ppu.cycle_remainder, alone->ppu.cycle_remainder);
        EXPECT_EQ(quiet->ppu.vcount, alone->ppu.vcount);
        EXPECT_EQ(quiet->ppu.frame_count, alone->ppu.frame_count);
        EXPECT_EQ(quiet->bus.io.device_cycles, alone->bus.io.device_cycles);
        EXPECT_EQ(0, std::memcmp(quiet->ppu.frame_buffer(), alone->ppu.frame_buffer(),
                                 GbaPpu::kNativeFrameBytes))
            << "the picture";
        SnapshotWriter a, b;
        quiet->bus.io.save_state(a);
        alone->bus.io.save_state(b);
        EXPECT_EQ(a, b) << "the I/O block";
        SnapshotWriter sa, sb;
        quiet->bus.apu.save_state(sa);
        alone->bus.apu.save_state(sb);
        EXPECT_EQ(sa, sb) << "the sound unit";
    }
}

// The walk hands its caller the next request's distance after the stretch,
// which the caller's next stretch stops at. It must be what the devices
// answer when asked afresh, for every device that can make the request:
// the picture unit, a timer interrupt, a count-up timer's overflow, a sound
// FIFO's want, the serial port. The stretches take every shape the caller's
// do: a cycle, short of the request by a cycle, half of it, onto it.
TEST(DeviceClock, TheWalksAnswerIsTheRequestAskedAfresh) {
    struct Case {
        const char* what;
        void (*arrange)(gba::GbaBus&);
    };
    const Case cases[] = {
        {"nothing but the picture unit", [](gba::GbaBus&) {}},
        {"timer 0 interrupting every 1,000 cycles",
         [](gba::GbaBus& b) {
             b.write16(0x04000100, 0xFC18);
             b.write16(0x04000102, 0x00C0);
         }},
        {"timer 1 counting timer 0's overflows up, interrupting every third",
         [](gba::GbaBus& b) {
             timer0_every_700(b);
             b.write16(0x04000104, 0xFFFD);
             b.write16(0x04000106, 0x00C4);
         }},
        {"FIFO A popped by timer 0 until it wants its sound DMA", fifo_a_on_timer0},
        {"a serial transfer on the internal clock, timer 0 counting",
         [](gba::GbaBus& b) {
             timer0_every_700(b);
             b.write16(0x04000128, 0x0083);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // `walked` is walked by the walk that answers; `plain` by the one
        // that answers nothing, then asked with its timers' kept answers
        // dropped.
        auto walked = std::make_unique<gba::GbaConsole>();
        auto plain = std::make_unique<gba::GbaConsole>();
        c.arrange(walked->bus);
        c.arrange(plain->bus);
        uint32_t request = gba::cycles_to_next_request_event(walked->bus, walked->ppu);
        uint32_t total = 0;
        for (uint32_t i = 0; i < 4000; ++i) {
            const uint32_t shapes[] = {1, request > 1 ? request - 1 : 1,
                                       request > 1 ? request / 2 : 1, request};
            const uint32_t stretch = std::max(1u, std::min(shapes[i % 4], 5000u));
            request =
                gba::advance_devices_to_request(walked->bus, walked->ppu, stretch, request, {});
            gba::advance_devices(plain->bus, plain->ppu, stretch, {});
            plain->bus.io.forget_timer_event();
            total += stretch;
            ASSERT_EQ(request, gba::cycles_to_next_request_event(plain->bus, plain->ppu))
                << "after " << total << " cycles, a stretch of " << stretch;
        }
        EXPECT_EQ(walked->bus.io.device_cycles, plain->bus.io.device_cycles);
    }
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
