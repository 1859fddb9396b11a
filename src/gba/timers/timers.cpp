// The four hardware timers: prescaled counting, count-up cascade, overflow
// interrupts and the sound FIFO clocks of timers 0 and 1. Timers are advanced
// in bulk: one division per prescaled timer and one loop step per overflow.
#include "gba/apu/gba_apu.h"
#include "gba/io/gba_io.h"

namespace gba {

namespace {

constexpr uint16_t kPrescalers[4] = {1, 64, 256, 1024};
// log2 of kPrescalers: the bulk advance and the next-event bound shift
// instead of dividing and multiplying.
constexpr uint32_t kPrescalerShifts[4] = {0, 6, 8, 10};
static_assert(kPrescalers[1] == 1u << kPrescalerShifts[1] &&
              kPrescalers[2] == 1u << kPrescalerShifts[2] &&
              kPrescalers[3] == 1u << kPrescalerShifts[3]);
constexpr uint16_t kCountUp = 0x0004;
constexpr uint16_t kIrqOnOverflow = 0x0040;
constexpr uint16_t kEnable = 0x0080;

uint32_t counter_offset(int i) { return io_reg::kTimer0 + 4 * static_cast<uint32_t>(i); }

bool counts_up(int i, uint16_t control) { return i > 0 && (control & kCountUp) != 0; }

}  // namespace

void GbaIo::write_timer(uint32_t o, uint16_t value) {
    const int i = static_cast<int>((o - io_reg::kTimer0) / 4);
    switch (o & 3) {
        case 0:
            timer_reload[i] = value;
            store16(o, value);
            break;
        case 2: {
            const uint16_t old = timer_control[i];
            timer_control[i] = value;
            store16(o, value);
            const bool was_on = (old & kEnable) != 0, is_on = (value & kEnable) != 0;
            if (was_on && !is_on) {
                // A stopped timer still counts the cycle of the write, and an
                // overflow in it reloads and interrupts as usual; one stopped
                // before its start delay passed never counted.
                if (timer_start_wait[i] == 0) run_timer_cycle(i, old);
                timer_start_wait[i] = 0;
            } else if (!was_on && is_on) {
                // The old count ticks once under the new control before the
                // reload value takes its place: a timer started at 0xFFFF
                // overflows and can interrupt. The prescaler starts afresh, so
                // only a timer counting every cycle ticks in it. The reload
                // value then takes the count's place; the first cycle counts
                // kTimerStartDelay cycles after the write.
                timer_accum[i] = 0;
                run_timer_cycle(i, value);
                timer_counter[i] = timer_reload[i];
                timer_accum[i] = 0;
                timer_start_wait[i] = counts_up(i, value) ? 0 : kTimerStartDelay;
                store16(counter_offset(i), timer_reload[i]);
            }
            break;
        }
        default:
            store16(o, value);
            break;
    }
}

// One cycle of timer i under the given control, outside the bulk advance:
// the prescaler gathers it, a tick counts, and its overflows cascade into
// the count-up timers above.
void GbaIo::run_timer_cycle(int i, uint16_t control) {
    if (counts_up(i, control)) {
        return;
    }
    const uint32_t prescaler = kPrescalers[control & 3];
    if (++timer_accum[i] < prescaler) {
        return;
    }
    timer_accum[i] = 0;
    uint32_t overflows = count_ticks(i, control, 1);
    for (int j = i + 1; j < 4 && overflows > 0; ++j) {
        const uint16_t next = timer_control[j];
        if ((next & kEnable) == 0 || !counts_up(j, next)) {
            break;
        }
        overflows = count_ticks(j, next, overflows);
    }
}

// Adds ticks to timer i's counter: every overflow reloads it, raises its
// interrupt when asked and clocks the sound FIFOs of timers 0 and 1.
// Returns the number of overflows.
uint32_t GbaIo::count_ticks(int i, uint16_t control, uint64_t ticks) {
    uint32_t overflows = 0;
    while (ticks > 0) {
        const uint32_t room = 0x10000u - timer_counter[i];
        if (ticks < room) {
            timer_counter[i] = static_cast<uint16_t>(timer_counter[i] + ticks);
            break;
        }
        ticks -= room;
        ++overflows;
        timer_counter[i] = timer_reload[i];
        if ((control & kIrqOnOverflow) != 0) {
            // The flag reads as set from the cycle after the overflow (the
            // line rises at the overflow itself).
            const uint16_t bit = static_cast<uint16_t>(kIrqTimer0 << i);
            if (timer_irq_cycle != device_cycles) timer_irq_fresh = 0;
            timer_irq_cycle = device_cycles;
            timer_irq_fresh = static_cast<uint16_t>(timer_irq_fresh | bit);
            raise_irq(bit);
        }
        if (i <= 1 && apu != nullptr) {
            service_sound_fifos(i);
        }
    }
    store16(counter_offset(i), timer_counter[i]);
    return overflows;
}

void GbaIo::advance_timers(uint32_t cycles) {
    // Overflows of the timer below in this advance (0 when it is off).
    uint32_t below = 0;
    for (int i = 0; i < 4; ++i) {
        const uint16_t control = timer_control[i];
        if ((control & kEnable) == 0) {
            below = 0;
            continue;
        }
        uint64_t ticks = 0;
        if (counts_up(i, control)) {
            ticks = below;
        } else {
            // A timer just started lets its start delay pass first.
            const uint32_t waited = timer_start_wait[i] < cycles ? timer_start_wait[i] : cycles;
            timer_start_wait[i] = static_cast<uint8_t>(timer_start_wait[i] - waited);
            const uint64_t gathered = static_cast<uint64_t>(timer_accum[i]) + (cycles - waited);
            const uint32_t shift = kPrescalerShifts[control & 3];
            ticks = gathered >> shift;
            timer_accum[i] = static_cast<uint32_t>(gathered & ((uint64_t{1} << shift) - 1));
        }
        if (ticks == 0) {
            below = 0;
            continue;
        }
        // Most advances end short of an overflow: the count moves on, and
        // only an overflow takes count_ticks' loop.
        if (ticks < 0x10000u - timer_counter[i]) {
            timer_counter[i] = static_cast<uint16_t>(timer_counter[i] + ticks);
            store16(counter_offset(i), timer_counter[i]);
            below = 0;
            continue;
        }
        below = count_ticks(i, control, ticks);
    }
}

// SOUNDCNT_H bit 10 names FIFO A's timer, bit 14 FIFO B's. Both FIFOs are
// asked for their need before the overflow pops their samples.
void GbaIo::service_sound_fifos(int timer) {
    const uint16_t soundcnt_h = load16(io_reg::kSoundcntH);
    const int timer_a = (soundcnt_h >> 10) & 1;
    const int timer_b = (soundcnt_h >> 14) & 1;
    const bool want_a = timer_a == timer && apu->fifo_wants_dma(0);
    const bool want_b = timer_b == timer && apu->fifo_wants_dma(1);
    apu->on_timer_overflow(timer);
    if (want_a) {
        dma().request_sound_fifo(1);
    }
    if (want_b) {
        dma().request_sound_fifo(2);
    }
}

uint32_t GbaIo::cycles_to_next_timer_event() const {
    uint64_t next = 0xFFFFFFFFu;
    // With every timer off there is no event.
    if (!any_timer_on()) return static_cast<uint32_t>(next);
    for (int i = 0; i < 4; ++i) {
        const uint16_t control = timer_control[i];
        if ((control & kEnable) == 0 || counts_up(i, control)) {
            continue;
        }
        // The cycles to the overflow: the ticks left, prescaled, less what
        // the prescaler has gathered (at least 1).
        const uint64_t product = static_cast<uint64_t>(0x10000u - timer_counter[i])
                                 << kPrescalerShifts[control & 3];
        const uint64_t d =
            (timer_accum[i] >= product ? 1 : product - timer_accum[i]) + timer_start_wait[i];
        next = d < next ? d : next;
    }
    return static_cast<uint32_t>(next);
}

}  // namespace gba
