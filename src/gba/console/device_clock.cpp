// The device clock of one console; the rules are in device_clock.h.
#include "gba/console/device_clock.h"

#include <chrono>

#include "gba/apu/gba_apu.h"
#include "gba/bus/gba_bus.h"
#include "gba/io/gba_io.h"
#include "gba/ppu/gba_ppu.h"

namespace gba {

namespace {

inline uint32_t min_u32(uint32_t a, uint32_t b) { return a < b ? a : b; }

constexpr uint32_t kLastVisibleLine = GbaPpu::kVBlankLine - 1;
constexpr uint16_t kDispstatVBlankIrq = 1u << 3;
constexpr uint16_t kDispstatHBlankIrq = 1u << 4;
constexpr uint16_t kDispstatVCountIrq = 1u << 5;
constexpr uint16_t kTimerCountUp = 0x0004;
constexpr uint16_t kTimerIrq = 0x0040;
constexpr uint16_t kTimerEnable = 0x0080;
constexpr uint32_t kNever = 0xFFFFFFFFu;

// The overflows of timer i (on, with `control`) that come before the first
// that can raise a request; kNever when none can.
uint32_t quiet_overflows(const GbaBus& bus, int i, uint16_t control) {
    const GbaIo& io = bus.io;
    if ((control & kTimerIrq) != 0) return 0;
    if (i < 3) {
        const uint16_t above = io.timer_control[i + 1];
        if ((above & kTimerEnable) != 0 && (above & kTimerCountUp) != 0) return 0;
    }
    if (i > 1 || io.apu == nullptr) return kNever;
    // The timers ask a FIFO for its need where SOUNDCNT_H names their timer;
    // the sound unit pops the FIFOs its mixer assigns. Where the two differ
    // the count may move under another timer, so the next overflow counts.
    const uint16_t soundcnt_h = io.load16(io_reg::kSoundcntH);
    const ApuMixer& mix = io.apu->state().mixer;
    uint32_t quiet = kNever;
    for (int fifo = 0; fifo < 2; ++fifo) {
        const int asked = (soundcnt_h >> (fifo == 0 ? 10 : 14)) & 1;
        if (asked != i) continue;
        const int popped = fifo == 0 ? mix.fifo_a_timer : mix.fifo_b_timer;
        const uint32_t q = popped == i ? io.apu->pops_before_dma_want(fifo) : 0;
        quiet = min_u32(quiet, q);
    }
    return quiet;
}

// Advances the sound unit and the timers through a step in which no timer
// overflow raises a request, cut at every overflow of a timer that pops a
// FIFO: the pop then finds the sample clock at its own cycle, as a step
// ending there would, with the sample events before it run.
void advance_sound_and_timers(GbaBus& bus, uint32_t step) {
    const ApuMixer& mix = bus.apu.state().mixer;
    const int a = mix.fifo_a_timer;
    const int b = mix.fifo_b_timer;
    for (;;) {
        uint64_t pop = bus.io.cycles_to_timer_overflow(a, 0);
        if (b != a) {
            const uint64_t pop_b = bus.io.cycles_to_timer_overflow(b, 0);
            if (pop_b < pop) pop = pop_b;
        }
        if (pop >= step) break;
        const auto cut = static_cast<uint32_t>(pop);
        bus.apu.advance(cut);
        bus.io.advance_timers(cut);
        step -= cut;
    }
    bus.apu.advance(step);
    bus.io.advance_timers(step);
}

inline void draw_line(GbaBus& bus, GbaPpu& ppu) {
    const uint16_t dispcnt = bus.io.read16(io_reg::kDispcnt);
    ppu.render_line(ppu.line, dispcnt, bus.io.regs, bus.vram, bus.oam, bus.palette);
}

void draw_line_timed(GbaBus& bus, GbaPpu& ppu, const GbaDeviceListener& listener) {
    const auto start = std::chrono::steady_clock::now();
    draw_line(bus, ppu);
    *listener.render_line_ns +=
        static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                  std::chrono::steady_clock::now() - start)
                                  .count());
    *listener.render_line_calls += 1;
}

}  // namespace

uint32_t cycles_to_next_timer_request(const GbaBus& bus) {
    uint64_t next = kNever;
    for (int i = 0; i < 4; ++i) {
        const uint16_t control = bus.io.timer_control[i];
        if ((control & kTimerEnable) == 0) continue;
        const uint32_t quiet = quiet_overflows(bus, i, control);
        if (quiet == kNever) continue;
        const uint64_t d = bus.io.cycles_to_timer_overflow(i, quiet);
        if (d < next) next = d;
    }
    return static_cast<uint32_t>(next);
}

void advance_devices(GbaBus& bus, GbaPpu& ppu, uint32_t cycles, const GbaDeviceListener& listener) {
    if (cycles == 0) return;
    advance_devices_to_request(bus, ppu, cycles, cycles_to_next_request_event(bus, ppu), listener);
}

uint32_t advance_devices_from(GbaBus& bus, GbaPpu& ppu, uint32_t cycles, uint32_t next,
                              const GbaDeviceListener& listener) {
    // `next` is the request events' answer unless the sound event is as near.
    const uint32_t sound = apu_cycles_to_next_event(bus.apu);
    const uint32_t request = next < sound ? next : cycles_to_next_request_event(bus, ppu);
    if (cycles == 0) return next;
    const uint32_t after = advance_devices_to_request(bus, ppu, cycles, request, listener);
    return min_u32(after, apu_cycles_to_next_event(bus.apu));
}

uint32_t advance_devices_to_request(GbaBus& bus, GbaPpu& ppu, uint32_t cycles, uint32_t request,
                                    const GbaDeviceListener& listener) {
    // Each source's own bound, counted down while none of its events comes
    // and worked out afresh after one did, after the listener ran and, for a
    // serial device (whose answer is its own), at every step; 0 = not known.
    uint32_t to_ppu = 0;
    uint32_t to_timers = 0;
    uint32_t to_serial = 0;
    const bool serial_counts = bus.io.serial_device == nullptr;
    uint32_t n = cycles;
    while (n > 0) {
        uint32_t step = min_u32(n, request);
        if (step == 0) step = 1;
        advance_sound_and_timers(bus, step);
        bus.io.advance_serial(step);
        const uint32_t ev = ppu.advance(step, static_cast<uint16_t>(bus.io.dispstat() >> 8));
        n -= step;
        to_ppu = to_ppu > step ? to_ppu - step : 0;
        to_timers = to_timers > step ? to_timers - step : 0;
        to_serial = serial_counts && to_serial > step ? to_serial - step : 0;
        if (ev != 0) {
            const uint16_t d = bus.io.dispstat();
            const bool vblank = (ev & GbaPpu::kEventVBlank) != 0;
            const bool hblank = (ev & GbaPpu::kEventHBlank) != 0;
            const bool vcount = (ev & GbaPpu::kEventVCountMatch) != 0;
            const bool wrap = (ev & GbaPpu::kEventFrameWrap) != 0;
            if (hblank && ppu.line <= kLastVisibleLine) {
                if (listener.render_line_ns != nullptr)
                    draw_line_timed(bus, ppu, listener);
                else
                    draw_line(bus, ppu);
                bus.io.dma().request_hblank();
            }
            if (vblank) {
                ppu.end_frame();
                bus.io.dma().request_vblank();
                if (listener.vblank != nullptr) listener.vblank(listener.context);
            }
            if (wrap && listener.frame_start != nullptr) listener.frame_start(listener.context);
            if (vblank && (d & kDispstatVBlankIrq)) bus.io.raise_irq(kIrqVBlank);
            if (hblank && (d & kDispstatHBlankIrq)) bus.io.raise_irq(kIrqHBlank);
            if (vcount && (d & kDispstatVCountIrq)) bus.io.raise_irq(kIrqVCount);
            // The listener may have touched any device.
            to_ppu = 0;
            if (vblank || wrap) to_timers = to_serial = 0;
        }
        if (to_ppu == 0) to_ppu = ppu.cycles_to_next_event();
        if (to_timers == 0) to_timers = cycles_to_next_timer_request(bus);
        if (to_serial == 0) to_serial = bus.io.cycles_to_next_serial_event();
        request = min_u32(min_u32(to_ppu, to_timers), to_serial);
    }
    return request;
}

}  // namespace gba
