// The console's device clock: how its devices (sound unit, timers, serial
// port, picture unit) and what they trigger (line drawing, HBlank and VBlank
// DMA, display interrupts) advance through a stretch of cycles.
//
// Rules:
// - A stretch is walked in steps that never cross a request event: each step
//   is the smallest of the cycles left and the next event of the picture
//   unit, the timers (their first overflow that interrupts, arms a sound DMA
//   channel or overflows a count-up timer) and the serial port, at least 1.
//   So every HBlank, line end, VBlank and such overflow is handled at its own
//   cycle.
// - The sound unit's sample events and the timer overflows before the first
//   request (they only move counts and pop the sound FIFOs) raise no request,
//   and nothing but those overflows reads the unit inside a step, so they do
//   not end steps: the step is cut at each such overflow, where the unit
//   advances first, running the sample events up to and at that cycle, then
//   the timers pop the FIFOs. The result is the one of steps ending at every
//   sample event and overflow.
// - Within a step, in this order: the sound unit and the timers (as above),
//   and the serial port advance; the picture unit advances with DISPSTAT's VCOUNT setting
//   and reports its events; then
//   1. HBlank on lines 0-159: the line is drawn, then HBlank DMA is requested
//      (lines 160-227 draw nothing and request no DMA);
//   2. VBlank: the frame ends, VBlank DMA is requested, then the listener's
//      `vblank` runs;
//   3. frame wrap (line 227 to 0): the listener's `frame_start` runs;
//   4. the interrupt requests VBlank, HBlank, VCOUNT match, each as DISPSTAT
//      (read after the picture unit advanced) enables it.
// - The listener belongs to the clock's owner (the runtime, a test); its
//   slots are plain function pointers, called only at VBlank and at the frame
//   wrap, so the per-line path makes no indirect call. A listener that throws
//   leaves the rest of that step undone, like any interruption of a stretch.
#pragma once

#include <cstdint>

#include "gba/apu/gba_apu.h"
#include "gba/bus/gba_bus.h"
#include "gba/ppu/gba_ppu.h"

namespace gba {

struct GbaDeviceListener {
    void* context = nullptr;
    void (*vblank)(void* context) = nullptr;
    void (*frame_start)(void* context) = nullptr;
    // When set (both or neither), the steady-clock nanoseconds spent drawing
    // lines and the number of lines drawn are added here.
    uint64_t* render_line_ns = nullptr;
    uint64_t* render_line_calls = nullptr;
};

// Cycles until the earliest event that can draw a line, request DMA or an
// interrupt: of the picture unit, the timers and the serial port;
// 0xFFFFFFFF when none is scheduled. `timers` is the timers' part.
inline uint32_t cycles_to_next_request_event(const GbaBus& bus, const GbaPpu& ppu,
                                             uint32_t timers) {
    uint32_t next = ppu.cycles_to_next_event();
    if (timers < next) next = timers;
    if (bus.io.serial_quiet()) return next;
    const uint32_t serial = bus.io.cycles_to_next_serial_event();
    if (serial < next) next = serial;
    return next;
}
inline uint32_t cycles_to_next_request_event(const GbaBus& bus, const GbaPpu& ppu) {
    return cycles_to_next_request_event(bus, ppu, bus.io.cycles_to_next_timer_request());
}
// The picture unit's and the serial port's part of the answers here (the
// above without the timers'). Neither moves but with the device clock, so a
// caller that keeps it while the clock stands asks the rest alone (the
// *_beside forms below).
inline uint32_t cycles_to_next_picture_or_serial_event(const GbaBus& bus, const GbaPpu& ppu) {
    return cycles_to_next_request_event(bus, ppu, 0xFFFFFFFFu);
}
// cycles_to_next_request_event from `others`, that part as it stands now.
inline uint32_t cycles_to_next_request_event_beside(const GbaBus& bus, uint32_t others) {
    const uint32_t timers = bus.io.cycles_to_next_timer_request();
    return timers < others ? timers : others;
}

// Cycles until the earliest event of the picture unit, the timers, the sound
// unit and the serial port; 0xFFFFFFFF when none is scheduled.
// Inline: the runtime asks it after every device catch-up.
inline uint32_t cycles_to_next_device_event(const GbaBus& bus, const GbaPpu& ppu) {
    const uint32_t next = cycles_to_next_request_event(bus, ppu);
    const uint32_t sound = apu_cycles_to_next_event(bus.apu);
    return sound < next ? sound : next;
}

// The same for a CPU that catches the devices up before every I/O access it
// makes (the runtime's own clock): of the sound unit's events only those that
// must run at their own cycle count (apu_cycles_to_next_timed_event), as the
// others run in place in the next catch-up's walk.
inline uint32_t cycles_to_next_cpu_event(const GbaBus& bus, const GbaPpu& ppu) {
    const uint32_t next = cycles_to_next_request_event(bus, ppu);
    const uint32_t sound = apu_cycles_to_next_timed_event(bus.apu);
    return sound < next ? sound : next;
}
inline uint32_t cycles_to_next_cpu_event_beside(const GbaBus& bus, uint32_t others) {
    const uint32_t next = cycles_to_next_request_event_beside(bus, others);
    const uint32_t sound = apu_cycles_to_next_timed_event(bus.apu);
    return sound < next ? sound : next;
}

// The same with the timers' next overflow in place of their next request,
// which comes at an overflow: no bound cycles_to_next_cpu_event gives after
// any FIFO word is written comes before it. It leaves the timers' kept
// request as it finds it.
inline uint32_t cycles_to_next_cpu_event_or_overflow(const GbaBus& bus, const GbaPpu& ppu) {
    const uint32_t next =
        cycles_to_next_request_event(bus, ppu, bus.io.cycles_to_next_timer_event());
    const uint32_t sound = apu_cycles_to_next_timed_event(bus.apu);
    return sound < next ? sound : next;
}
inline uint32_t cycles_to_next_cpu_event_or_overflow_beside(const GbaBus& bus, uint32_t others) {
    const uint32_t timers = bus.io.cycles_to_next_timer_event();
    const uint32_t next = timers < others ? timers : others;
    const uint32_t sound = apu_cycles_to_next_timed_event(bus.apu);
    return sound < next ? sound : next;
}

// Runs the devices of the console made of `bus` and `ppu` through `cycles`.
void advance_devices(GbaBus& bus, GbaPpu& ppu, uint32_t cycles, const GbaDeviceListener& listener);

// The same walk for a caller that already holds `next`, what
// cycles_to_next_cpu_event answers for the devices as they are now.
// Returns what it answers after the stretch (and after the listener's calls),
// so one answer per step serves both the walk and the caller's next bound.
uint32_t advance_devices_from(GbaBus& bus, GbaPpu& ppu, uint32_t cycles, uint32_t next,
                              const GbaDeviceListener& listener);

// The walk itself, for a caller that holds `request`, what
// cycles_to_next_request_event answers now; returns its answer after.
uint32_t advance_devices_to_request(GbaBus& bus, GbaPpu& ppu, uint32_t cycles, uint32_t request,
                                    const GbaDeviceListener& listener);

// The same walk for a halted CPU's idle run, which takes many quiet steps in
// a row: it walks at most `cycles` (of the `room` the run has left, at least
// `cycles`) in the same steps, from the request answer `request`, and stops
// after the first step that
// - leaves DMA work or an enabled interrupt request (what ends the halt or
//   needs the CPU's side),
// - reaches `soft` cycles, or
// - leaves less of the room than the CPU's next event
//   (cycles_to_next_cpu_event), where the run takes the rest as one tick.
// It sets `walked` and `steps`, and `request` to the walk's answer after.
struct QuietRun {
    uint32_t cycles = 0;
    uint32_t room = 0;
    uint32_t soft = 0;
    uint32_t request = 0;
    uint32_t walked = 0;
    uint32_t steps = 0;
};
void advance_devices_while_quiet(GbaBus& bus, GbaPpu& ppu, QuietRun& run,
                                 const GbaDeviceListener& listener);

// Cycles until the picture unit's next line event that runs the listener:
// the start of VBlank or the frame's wrap; at least 1.
inline uint32_t cycles_to_next_listener_event(const GbaPpu& ppu) {
    const uint32_t last =
        ppu.line < GbaPpu::kVBlankLine ? GbaPpu::kVBlankLine : GbaPpu::kLinesPerFrame;
    const uint32_t dots = (last - ppu.line) * GbaPpu::kDotsPerLine - ppu.dot;
    return GbaPpu::kCyclesPerDot * dots - ppu.cycle_remainder;
}

}  // namespace gba
