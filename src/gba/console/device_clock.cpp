// The device clock of one console; the rules are in device_clock.h.
#include "gba/console/device_clock.h"

#include <algorithm>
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
// Below this the timers' request answer is exact: the kept answer lowered by
// a stretch short of it is what they answer after the stretch (answers from
// kFar up are cut or "none").
constexpr uint32_t kExactTimerRequest = 0x80000000u;

static_assert(GbaPpu::kVramBlocks == GbaBus::kVramBlocks &&
                  GbaPpu::kVramBlockShift == GbaBus::kVramBlockShift,
              "the picture unit reads the bus's VRAM generations by block");

// The line is drawn from DISPCNT as stored (the CPU's read rule lets all of
// it through anyway).
inline void draw_line(GbaBus& bus, GbaPpu& ppu) {
    const uint16_t dispcnt = bus.io.load16(io_reg::kDispcnt);
    ppu.render_line(ppu.line, dispcnt, bus.io.regs, bus.vram, bus.oam, bus.palette,
                    bus.video_writes, bus.vram_writes);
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

// The line drawn at its HBlank, timed when the listener asks.
[[gnu::always_inline]] inline void draw_line_for(GbaBus& bus, GbaPpu& ppu,
                                                 const GbaDeviceListener& listener) {
    if (listener.render_line_ns != nullptr)
        draw_line_timed(bus, ppu, listener);
    else
        draw_line(bus, ppu);
}

// What the picture unit's events of one step trigger, in the walk's order
// (device_clock.h).
[[gnu::always_inline]] inline void run_line_events(GbaBus& bus, GbaPpu& ppu, uint32_t ev,
                                                   const GbaDeviceListener& listener) {
    const uint16_t d = bus.io.dispstat();
    const bool vblank = (ev & GbaPpu::kEventVBlank) != 0;
    const bool hblank = (ev & GbaPpu::kEventHBlank) != 0;
    const bool vcount = (ev & GbaPpu::kEventVCountMatch) != 0;
    const bool wrap = (ev & GbaPpu::kEventFrameWrap) != 0;
    if (hblank && ppu.line <= kLastVisibleLine) {
        draw_line_for(bus, ppu, listener);
        if (DmaController::hblank_channel_enabled(bus.io.regs)) bus.io.dma().request_hblank();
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
}

// Whether a step left the CPU's side something to do: DMA work, or an
// enabled interrupt request (which ends a halt).
inline bool awake(const GbaIo& io) {
    return io.dma_armed != 0 || io.dma_stolen_cycles != 0 ||
           (io.interrupt_enable() & io.interrupt_flags()) != 0;
}

// Whether a quiet run stops after a step that walked `done` of its cycles,
// with `next` the cycles to the devices' next event after it (a request or
// a timed sound event).
inline bool quiet_run_ends_before(const GbaBus& bus, uint32_t done, uint32_t next,
                                  const QuietRun& run) {
    if (done >= run.soft || awake(bus.io)) return true;
    // The idle run takes the rest of its room as one tick once the CPU's
    // next event lies beyond it (its budget, at least 1, above the stretch).
    return next == 0 || run.room - done < next;
}

// quiet_run_ends_before with `request` the walk's answer after the step
// (advance_devices_while_quiet).
inline bool quiet_run_ends(const GbaBus& bus, uint32_t done, uint32_t request,
                           const QuietRun& run) {
    return quiet_run_ends_before(bus, done,
                                 min_u32(apu_cycles_to_next_timed_event(bus.apu), request), run);
}

// Which of the picture unit's events of a step trigger more than the line's
// drawing in run_line_events (a listener, a DMA request or an interrupt
// request), with `d` DISPSTAT as the step leaves it and `regs` the DMA
// controls.
struct RaisingEvents {
    // The events that raise something on any line.
    uint32_t always = 0;
    // An HBlank on lines 0-159 requests HBlank DMA.
    bool hblank_dma = false;
    RaisingEvents(uint16_t d, const uint8_t* regs)
        : always(GbaPpu::kEventVBlank | GbaPpu::kEventFrameWrap |
                 ((d & kDispstatHBlankIrq) != 0 ? GbaPpu::kEventHBlank : 0) |
                 ((d & kDispstatVCountIrq) != 0 ? GbaPpu::kEventVCountMatch : 0)),
          hblank_dma(DmaController::hblank_channel_enabled(regs)) {}
    // `draws`: the events hold an HBlank on lines 0-159.
    bool raise(uint32_t ev, bool draws) const {
        return (ev & always) != 0 || (hblank_dma && draws);
    }
};

// A step's advance of every device but the picture unit: the sound unit and
// the timers (each overflow inside at its own cycle, after the sound unit
// has reached it) and the serial port.
[[gnu::always_inline]] inline void advance_beside_picture(GbaBus& bus, uint32_t step) {
    bus.io.device_cycles += step;
    // With every timer off the timers' advance has nothing to do.
    if (bus.io.any_timer_on()) {
        // A single timer's quiet overflows are walked arithmetically; the
        // rest (others, or the overflow at the step's end) one by one.
        uint32_t left = step - bus.io.advance_quiet_overflows(step);
        for (uint32_t t; (t = bus.io.cycles_to_next_timer_event()) < left; left -= t) {
            bus.apu.advance(t);
            bus.io.advance_timers(t);
        }
        bus.apu.advance(left);
        bus.io.advance_timers(left);
    } else {
        bus.apu.advance(step);
    }
    if (!bus.io.serial_quiet()) bus.io.advance_serial(step);
}

// The quiet lane's step onto a line event that raises something, `owed`
// the cycles the devices beside the picture unit are owed and `done` the
// run's cycles after the step: a request reads the clock and the devices,
// so they catch up first; then the line's events run. Sets `request` to the
// walk's answer after and returns whether the run ends there. Out of line:
// it ends the lane, and the lane's loop stays short without it.
[[gnu::noinline]] bool quiet_lane_raises(GbaBus& bus, GbaPpu& ppu, uint32_t ev, uint32_t owed,
                                         uint32_t done, uint32_t& request,
                                         const GbaDeviceListener& listener, const QuietRun& run) {
    advance_beside_picture(bus, owed);
    run_line_events(bus, ppu, ev, listener);
    request = cycles_to_next_request_event(bus, ppu);
    return quiet_run_ends(bus, done, request, run);
}

// A quiet run's steps that end at a line event raising nothing
// (RaisingEvents), taken one after another while the serial
// port is idle and no timer request or timed sound event falls inside:
// the picture unit walks and draws each line as the steps taken alone do,
// and the other devices are owed those cycles, walked in one advance when
// the lane ends. No device reads another's state in between (the sound unit
// and the timers never read the picture unit, and a quiet line event reads
// neither), and their advance gives the same result however it is cut, so
// the devices end as the steps taken alone leave them. Each step's stop
// test (quiet_run_ends) uses the owed devices' answers as they will be:
// their distances less the owed cycles.
// Such a step writes no register and raises nothing, so DISPSTAT, the HBlank
// DMA enables and whether the CPU's side has work (awake) stay as the lane
// found them: they are read once. Each step ends exactly on a line event
// (advance_onto_hblank, advance_onto_next_line), and the owed distances stay
// above 0, so the step's next event is never 0 cycles away.
// Returns true when the run ends after the lane's last step; `n` and
// `request` are left as the steps taken alone leave them.
// Where the run goes on, `carried` is left at the cycles the devices beside
// the picture unit are still owed, for the walk's next step to take with it.
[[gnu::always_inline]] inline bool quiet_lane(GbaBus& bus, GbaPpu& ppu, uint32_t cycles,
                                              uint32_t& n, uint32_t& request, uint32_t& carried,
                                              const GbaDeviceListener& listener, QuietRun& run) {
    if (!bus.io.serial_quiet()) return false;
    const uint32_t timers = bus.io.cycles_to_next_timer_request();
    const uint32_t sound = apu_cycles_to_next_timed_event(bus.apu);
    const uint32_t others = min_u32(timers, sound);
    const uint16_t d = bus.io.dispstat();
    const auto vcount_compare = static_cast<uint16_t>(d >> 8);
    const RaisingEvents raising(d, bus.io.regs);
    // Work on the CPU's side ends the run after the first step, as the soft
    // bound reached does.
    const uint32_t soft = awake(bus.io) ? 0 : run.soft;
    const uint32_t room = run.room;
    // The lane counts its cycles from its start as `owed`: the steps stop
    // short of the walk's end and of the owed devices' next event (`limit`),
    // and the run ends once the soft bound is reached, or once the room left
    // is short of both the line's next step and the owed devices' event. The
    // room is at least the walk's cycles, so the room left at the lane's
    // start is at or above `owed`, and the devices' half of that test holds
    // for the whole lane or for none of it: `room_end` is where the line's
    // next event ends the run.
    const uint32_t done0 = cycles - n;
    const uint32_t n0 = n;
    const uint32_t limit = min_u32(n0, others);
    const uint32_t room_left = room - done0;
    const uint64_t room_end = room_left < others ? room_left : UINT64_MAX;
    const uint32_t soft_left = soft > done0 ? soft - done0 : 0;
    uint32_t owed = 0;
    uint32_t steps = 0;
    bool ends = false;
    // The lane goes on while the next step would end short of both `limit`
    // and room_end (`stop`) and the soft bound is not reached. Past the
    // first step the steps are an HBlank and a line's end in turn, each of
    // its fixed length, so each kind's two tests are one of the owed cycles
    // against a bound worked out here, and which bound stopped it is worked
    // out only where it stops. (A room_end below `limit` is finite, so
    // room_end + 1 does not wrap.)
    const uint64_t stop = room_end < limit ? room_end + 1 : uint64_t{limit};
    const auto bound_before = [stop, soft_left](uint32_t length) {
        return std::min(stop > length ? stop - length : 0, uint64_t{soft_left});
    };
    const uint64_t after_hblank = bound_before(GbaPpu::kHBlankCycles);
    const uint64_t after_line = bound_before(GbaPpu::kCyclesToHBlank);
    // One step onto a line event ending `owed` cycles in, with `ev` its
    // events: true where the lane stops after it, else `owed` moves on to
    // the end of the next step, `length` cycles later.
    const auto stops_after = [&](uint32_t ev, bool draws, uint32_t length, uint64_t bound)
        __attribute__((always_inline)) {
        steps += 1;
        if (raising.raise(ev, draws)) {
            n = n0 - owed;
            run.steps += steps;
            steps = 0;
            ends = quiet_lane_raises(bus, ppu, ev, owed, cycles - n, request, listener, run);
            owed = 0;
            return true;
        }
        if (draws) draw_line_for(bus, ppu, listener);
        if (owed < bound) [[likely]] {
            owed += length;
            return false;
        }
        // Past `limit` alone the lane hands over and the run goes on.
        ends = owed >= soft_left || uint64_t{owed} + length > room_end;
        return true;
    };
    const uint32_t first = ppu.cycles_to_next_event();
    if (first < limit) {
        owed = first;
        for (bool to_hblank = ppu.dot < GbaPpu::kHBlankDot;; to_hblank = true) {
            if (to_hblank && stops_after(ppu.advance_onto_hblank(), ppu.line <= kLastVisibleLine,
                                         GbaPpu::kHBlankCycles, after_hblank))
                break;
            if (stops_after(ppu.advance_onto_next_line(vcount_compare), false,
                            GbaPpu::kCyclesToHBlank, after_line))
                break;
        }
    }
    run.steps += steps;
    if (owed != 0) {
        n = n0 - owed;
        if (!ends && n != 0 && timers < kExactTimerRequest) {
            // The run goes on with the walk's next step, which ends short of
            // the owed devices' next event: they are walked through both in
            // one advance. Their request after the owed cycles is the
            // timers' less those cycles (the serial port is idle), and the
            // picture unit's next event is its own.
            carried = owed;
            request = min_u32(ppu.cycles_to_next_event(), timers - owed);
        } else {
            advance_beside_picture(bus, owed);
            request = cycles_to_next_request_event(bus, ppu);
        }
    }
    return ends;
}

// The walk of advance_devices_to_request, in line in every entry point: most
// walks are a step or two, where a call's own cost counts. With a quiet run
// it stops after the step that ends it (quiet_run_ends), `run->walked` the
// cycles it walked and `run->steps` its steps. Without kAnswer its caller
// drops the answer, so the walk asks for the next request only between
// steps (the timers keep no other answer than one they could work out again
// later).
template <bool kQuietRun = false, bool kAnswer = true>
[[gnu::always_inline]] inline uint32_t walk(GbaBus& bus, GbaPpu& ppu, uint32_t cycles,
                                            uint32_t request, const GbaDeviceListener& listener,
                                            QuietRun* run = nullptr) {
    uint32_t n = cycles;
    while (n > 0) {
        uint32_t carried = 0;
        if constexpr (kQuietRun) {
            if (quiet_lane(bus, ppu, cycles, n, request, carried, listener, *run)) break;
        }
        uint32_t step = min_u32(n, request);
        if (step == 0) step = 1;
        // The overflows inside the step raise no request. Most steps of the
        // running CPU's walks hold none before their end: one advance each.
        if (!kQuietRun && bus.io.cycles_to_next_timer_event() >= step) {
            bus.io.device_cycles += step;
            bus.apu.advance(step);
            if (bus.io.any_timer_on()) bus.io.advance_timers(step);
            if (!bus.io.serial_quiet()) bus.io.advance_serial(step);
        } else {
            advance_beside_picture(bus, carried + step);
        }
        // A step short of the request is short of the picture unit's event.
        if (!kQuietRun && step < request) {
            ppu.advance_short_of_event(step);
        } else {
            const uint32_t ev = ppu.advance(step, static_cast<uint16_t>(bus.io.dispstat() >> 8));
            if (ev != 0) run_line_events(bus, ppu, ev, listener);
        }
        n -= step;
        if constexpr (!kAnswer) {
            if (n == 0) break;
        }
        // A step short of the request reaches no event: the picture unit's
        // next one and the timers' request (the first below
        // kExactTimerRequest is exact, and an answer from there up is no
        // nearer than the picture unit's) are each that much nearer. An idle
        // serial port after the step was idle through it: its transfer's end
        // is an event. (Only the walk's last step can be short, and the
        // walks that drop the answer or stop on it take no such shortcut.)
        if (!kQuietRun && kAnswer && step < request && bus.io.serial_quiet())
            request -= step;
        else
            request = cycles_to_next_request_event(bus, ppu);
        if constexpr (kQuietRun) {
            run->steps += 1;
            if (n != 0 && quiet_run_ends(bus, cycles - n, request, *run)) break;
        }
    }
    if constexpr (kQuietRun) run->walked = cycles - n;
    return request;
}

}  // namespace

void advance_devices(GbaBus& bus, GbaPpu& ppu, uint32_t cycles, const GbaDeviceListener& listener) {
    if (cycles == 0) return;
    walk<false, false>(bus, ppu, cycles, cycles_to_next_request_event(bus, ppu), listener);
}

uint32_t advance_devices_from(GbaBus& bus, GbaPpu& ppu, uint32_t cycles, uint32_t next,
                              const GbaDeviceListener& listener) {
    // `next` is the request events' answer unless the sound event is as near.
    const uint32_t sound = apu_cycles_to_next_timed_event(bus.apu);
    const uint32_t request = next < sound ? next : cycles_to_next_request_event(bus, ppu);
    if (cycles == 0) return next;
    const uint32_t after = walk(bus, ppu, cycles, request, listener);
    return min_u32(after, apu_cycles_to_next_timed_event(bus.apu));
}

uint32_t advance_devices_to_request(GbaBus& bus, GbaPpu& ppu, uint32_t cycles, uint32_t request,
                                    const GbaDeviceListener& listener) {
    return walk(bus, ppu, cycles, request, listener);
}

void advance_devices_while_quiet(GbaBus& bus, GbaPpu& ppu, QuietRun& run,
                                 const GbaDeviceListener& listener) {
    run.walked = 0;
    run.steps = 0;
    run.request = walk<true>(bus, ppu, run.cycles, run.request, listener, &run);
}
}  // namespace gba
