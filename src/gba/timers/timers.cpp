// The four hardware timers: prescaled counting, count-up cascade, overflow
// interrupts and the sound FIFO clocks of timers 0 and 1. Timers are advanced
// in bulk: one division per prescaled timer and one loop step per overflow.
#include <algorithm>
#include <bit>

#include "gba/apu/gba_apu.h"
#include "gba/io/gba_io.h"
#include "gba/io/mmio_capture.h"

namespace gba {

namespace {

constexpr uint16_t kPrescalers[4] = {1, 64, 256, 1024};
// log2 of kPrescalers: the bulk advance and the next-event bound shift
// instead of dividing and multiplying.
constexpr const uint32_t (&kPrescalerShifts)[4] = GbaIo::kTimerPrescalerShifts;
static_assert(kPrescalers[1] == 1u << kPrescalerShifts[1] &&
              kPrescalers[2] == 1u << kPrescalerShifts[2] &&
              kPrescalers[3] == 1u << kPrescalerShifts[3]);
constexpr uint16_t kCountUp = 0x0004;
constexpr uint16_t kIrqOnOverflow = 0x0040;
constexpr uint16_t kEnable = 0x0080;
constexpr uint32_t kNoTimerEvent = 0xFFFFFFFFu;

uint32_t counter_offset(int i) { return io_reg::kTimer0 + 4 * static_cast<uint32_t>(i); }

bool counts_up(int i, uint16_t control) { return i > 0 && (control & kCountUp) != 0; }

// The prescalers share one divider that runs with the device clock from
// power-on (device cycle 0, the picture unit at line 0, dot 0): a timer at
// prescaler 64 ticks where the divider passes a multiple of 64, whenever it
// was started. The divider's count at power-on is measured: a timer at
// prescaler 64 started by the cartridge's first instructions and read ten
// times in its first 200 cycles reads 0, 0, 1, 1, 1, 2, 2, 2, 2, 3 at this
// count only, with either BIOS backend (their boots take different cycles).
constexpr uint64_t kDividerAtPowerOn = GbaIo::kTimerDividerAtPowerOn;

// The cycles a timer under `control` has gathered towards its next tick at
// device cycle `at`.
uint32_t divider_phase(uint64_t at, uint16_t control) {
    return static_cast<uint32_t>((at + kDividerAtPowerOn) & (kPrescalers[control & 3] - 1u));
}

}  // namespace

void GbaIo::write_timer(uint32_t o, uint16_t value) {
    const int i = static_cast<int>((o - io_reg::kTimer0) / 4);
    forget_timer_event();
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
                // A stopped timer still counts the cycle of the write (and
                // the cycle the write reaches it later, cpu_store_late), and
                // an overflow in them reloads and interrupts as usual; one
                // stopped before its start delay passed never counted.
                if (timer_start_wait[i] == 0) {
                    run_timer_cycle(i, old);
                    if (cpu_store_late != 0) run_timer_cycle(i, old);
                }
                timer_start_wait[i] = 0;
            } else if (!was_on && is_on) {
                // The old count ticks once under the new control before the
                // reload value takes its place when the divider ticks in the
                // write's cycle (always under a prescaler of 1): a timer
                // started at 0xFFFF overflows and can interrupt. The reload
                // value then takes the count's place; the first cycle counts
                // kTimerStartDelay cycles after the write.
                timer_accum[i] = divider_phase(device_cycles, value);
                run_timer_cycle(i, value);
                timer_counter[i] = timer_reload[i];
                timer_accum[i] = divider_phase(device_cycles + kTimerStartDelay, value);
                timer_start_wait[i] = counts_up(i, value) ? 0 : kTimerStartDelay;
                store16(counter_offset(i), timer_reload[i]);
            } else if (is_on && ((old ^ value) & (kCountUp | 3)) != 0) {
                // A running timer given another prescaler (or taken off
                // count-up) ticks where the shared divider does.
                timer_accum[i] = divider_phase(device_cycles + timer_start_wait[i], value);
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
        timer_overflowed(i, control);
    }
    store16(counter_offset(i), timer_counter[i]);
    return overflows;
}

// count_ticks(i, control, 1) with its common case, no overflow, in line:
// the carry a count-up timer takes from the timer below it.
[[gnu::always_inline]] inline uint32_t GbaIo::count_one_tick(int i, uint16_t control) {
    if (timer_counter[i] == 0xFFFFu) return count_ticks(i, control, 1);
    timer_counter[i] = static_cast<uint16_t>(timer_counter[i] + 1);
    store16(counter_offset(i), timer_counter[i]);
    return 0;
}

void GbaIo::timer_overflowed(int i, uint16_t control) {
    if ((control & kIrqOnOverflow) != 0) {
        // The flag reads as set from the cycle after the overflow (the line
        // rises at the overflow itself).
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

// The kept answers drop the first request when the stretch reaches it; the
// overflows short of it were counted in it.
void GbaIo::lower_timer_request(uint32_t cycles) {
    if (timer_request_ > cycles) {
        if (timer_request_ != kNoTimerEvent) timer_request_ -= cycles;
    } else {
        timer_request_ = 0;
    }
}

// lower_timer_request for a stretch that ends at overflows with their
// effects still to come. Where they are the kept request, the answer after
// them follows from the parts: a FIFO that wants at this overflow still
// wants after its pop, so its next request is its timer's next overflow, a
// period on (the timer starts it afresh); an interrupting timer's next own
// request is likewise its next overflow; the other parts keep their
// distances, and the answer is the least of them. A part reached that has
// no period to go by (a count-up timer's overflow) drops the answer. In
// line in advance_timers_reaching and advance_timers_together, where most
// stretches end at an overflow that is not the request.
[[gnu::always_inline]] inline void GbaIo::reach_timer_request(uint32_t cycles) {
    constexpr uint64_t kFar = kNoTimerEvent - 1;
    constexpr uint64_t kUnbounded = ~uint64_t{0};
    // Most stretches end short of the request: lower_timer_request's first case.
    if (timer_request_ > cycles) [[likely]] {
        if (timer_request_ != kNoTimerEvent) timer_request_ -= cycles;
        return;
    }
    if (timer_request_ != cycles || !timer_request_parts_) {
        timer_request_ = 0;
        return;
    }
    uint64_t rest = timer_request_rest_;
    if (rest == 0) {
        // The timers' own parts (those that bring a request), each past the
        // reached one; a part reached moves on by its period.
        rest = kUnbounded;
        for (uint32_t m = timer_request_own_timers_; m != 0; m &= m - 1) {
            const int i = std::countr_zero(m);
            if (timer_request_own_[i] == 0) {
                if (timer_request_own_step_[i] == 0) {
                    timer_request_ = 0;
                    return;
                }
                timer_request_own_[i] = timer_request_own_step_[i];
            }
            rest = std::min(rest, timer_request_own_[i]);
        }
        for (uint32_t m = timer_request_own_timers_; m != 0; m &= m - 1)
            timer_request_own_[std::countr_zero(m)] -= rest;
    }
    uint64_t fifo[2];
    for (int f = 0; f < 2; ++f) {
        fifo[f] = timer_request_fifo_[f];
        if (fifo[f] != 0) continue;
        // (A timer whose overflows come at once has no period to go by.)
        if (timer_request_fifo_step_[f] == 0) {
            timer_request_ = 0;
            return;
        }
        fifo[f] = timer_request_fifo_step_[f];
    }
    const uint64_t next = std::min(rest, std::min(fifo[0], fifo[1]));
    if (next >= kFar) {
        timer_request_ = 0;
        return;
    }
    timer_request_ = static_cast<uint32_t>(next);
    timer_request_rest_ = rest == kUnbounded ? kUnbounded : rest - next;
    for (int f = 0; f < 2; ++f)
        timer_request_fifo_[f] = fifo[f] == kUnbounded ? kUnbounded : fifo[f] - next;
}

// A timer counting cycles through a stretch short of its overflow. In line
// in advance_timers_reaching, its only caller: at every overflow it moves
// each other timer counting cycles.
[[gnu::always_inline]] inline void GbaIo::count_on(int i, uint32_t cycles) {
    const uint32_t shift = kPrescalerShifts[timer_control[i] & 3];
    const uint32_t waited = timer_start_wait[i] < cycles ? timer_start_wait[i] : cycles;
    timer_start_wait[i] = static_cast<uint8_t>(timer_start_wait[i] - waited);
    const uint64_t gathered = static_cast<uint64_t>(timer_accum[i]) + (cycles - waited);
    const uint32_t ticks = static_cast<uint32_t>(gathered >> shift);
    timer_accum[i] = static_cast<uint32_t>(gathered & ((uint64_t{1} << shift) - 1));
    if (ticks == 0) return;
    timer_counter[i] = static_cast<uint16_t>(timer_counter[i] + ticks);
    store16(counter_offset(i), timer_counter[i]);
}

void GbaIo::advance_timers_reaching(uint32_t cycles) {
    const uint32_t counting = timer_counting_;
    if (cycles == 0 || timer_next_ != cycles || timer_exact_ == 0 || counting == 0) {
        advance_timers_through(cycles);
        return;
    }
    // The stretch ends at the next overflow. When it is one timer's alone,
    // the others count on short of theirs, in advance_timers_through's
    // order: the timers below first, then the overflow and its effects, then
    // the timers above, where a count-up timer takes the carry.
    // The distances move on by the stretch in one pass that also finds the
    // timers whose overflows it reaches (their distances fall to 0). Should
    // none reach it, advance_timers_through drops the kept answers, these
    // distances with them; should two or more, advance_timers_together takes
    // them and keeps the distances.
    uint32_t overs = 0;
    uint32_t next = kNoTimerEvent;
    for (uint32_t m = counting; m != 0; m &= m - 1) {
        const int i = std::countr_zero(m);
        const uint32_t d = timer_due_[i] - cycles;
        timer_due_[i] = d;
        if (d == 0) {
            overs |= 1u << i;
        } else {
            next = std::min(next, d);
        }
    }
    if (overs == 0) {
        advance_timers_through(cycles);
        return;
    }
    if ((overs & (overs - 1)) != 0) {
        advance_timers_together(cycles, overs, next);
        return;
    }
    const int over = std::countr_zero(overs);
    reach_timer_request(cycles);
    // The overflowing timer's start delay has passed and its prescaler holds
    // nothing (the stretch met the overflow exactly): its next period starts
    // from the reload value. The distances are kept before the effects, so
    // that a writer among them (a DMA run at once) drops them.
    const uint16_t control = timer_control[over];
    const uint32_t period = (0x10000u - timer_reload[over]) << kPrescalerShifts[control & 3];
    timer_due_[over] = period;
    next = std::min(next, period);
    for (uint32_t m = counting & ((1u << over) - 1); m != 0; m &= m - 1) {
        count_on(std::countr_zero(m), cycles);
    }
    timer_start_wait[over] = 0;
    timer_accum[over] = 0;
    timer_counter[over] = timer_reload[over];
    timer_next_ = next;
    timer_quiet_ = 0;
    timer_overflowed(over, control);
    store16(counter_offset(over), timer_counter[over]);
    // A timer write among the effects dropped the kept answer: the timers
    // above take advance_timers_through's road. Else they are as the
    // distances were worked out for: the carry goes up through the count-up
    // timers right above (an overflow among them has effects too), and
    // once it is taken, only the timers counting cycles move, with no
    // effects.
    uint32_t carry = 1;
    int i = over + 1;
    for (; i < 4 && carry != 0; ++i) {
        if (timer_next_ == 0) {
            advance_timers_from(i, cycles, carry);
            return;
        }
        // A timer off ignores the carry; one counting cycles counts on below.
        const uint16_t above = timer_control[i];
        if ((above & kEnable) == 0 || !counts_up(i, above)) break;
        carry = count_one_tick(i, above);
    }
    for (uint32_t m = counting & (0xFu << i); m != 0; m &= m - 1) {
        count_on(std::countr_zero(m), cycles);
    }
}

// The overflows in the same cycle (timers started together on one
// prescaler, say) are taken in timer order, each with its effects, as
// advance_timers_from takes them. Each overflowing timer starts its next
// period from the reload value with an empty prescaler, the others are as
// far from theirs as the distances say, so the next overflow is kept, before
// the effects, so that a writer among them (a DMA run at once) drops it, and
// so is the first request (reach_timer_request). With the kept
// answers exact, the timers counting cycles that do not overflow only count
// on, and an overflowing one meets its overflow once with nothing left over;
// once an effect drops the kept answer, the rest take advance_timers_from.
[[gnu::noinline]] void GbaIo::advance_timers_together(uint32_t cycles, uint32_t overs,
                                                      uint32_t next) {
    for (uint32_t m = overs; m != 0; m &= m - 1) {
        const int i = std::countr_zero(m);
        const uint32_t period = (0x10000u - timer_reload[i])
                                << kPrescalerShifts[timer_control[i] & 3];
        timer_due_[i] = period;
        next = std::min(next, period);
    }
    const uint32_t counting = timer_counting_;
    timer_next_ = next;
    timer_quiet_ = 0;
    reach_timer_request(cycles);
    uint32_t carry = 0;
    for (int i = 0; i < 4; ++i) {
        if (timer_next_ == 0) {
            advance_timers_from(i, cycles, carry);
            return;
        }
        const uint16_t control = timer_control[i];
        if ((overs >> i) & 1u) {
            timer_start_wait[i] = 0;
            timer_accum[i] = 0;
            timer_counter[i] = timer_reload[i];
            timer_overflowed(i, control);
            store16(counter_offset(i), timer_counter[i]);
            carry = 1;
        } else if ((counting >> i) & 1u) {
            count_on(i, cycles);
            carry = 0;
        } else if (carry != 0 && (control & kEnable) != 0 && counts_up(i, control)) {
            carry = count_one_tick(i, control);
        } else {
            carry = 0;
        }
    }
}

void GbaIo::advance_timers_through(uint32_t cycles) {
    timer_next_ = 0;
    timer_quiet_ = 0;
    lower_timer_request(cycles);
    advance_timers_from(0, cycles, 0);
}

// Timers first..3 through the stretch, in order; `below` is the overflows of
// timer first - 1 in it (0 when it is off).
void GbaIo::advance_timers_from(int first, uint32_t cycles, uint32_t below) {
    for (int i = first; i < 4; ++i) {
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

// FIFO A is fed by DMA channel 1, FIFO B by channel 2.
[[gnu::always_inline]] inline bool GbaIo::fifo_dma_on_timer(int fifo, uint32_t timer,
                                                            uint16_t soundcnt_h) const {
    const int channel = 1 + fifo;
    return ((soundcnt_h >> (10 + 4 * fifo)) & 1u) == timer &&
           DmaController::answers_sound_fifo(channel,
                                             load16(DmaController::control_offset(channel)));
}

uint32_t GbaIo::advance_one_timers_quiet_overflows(uint32_t cycles) {
    // The kept answers give the overflow's distance (an overflow falls
    // inside) and one timer, 0 or 1, counts cycles.
    if (timer_exact_ == 0 || apu == nullptr || apu->fifo_trace_on()) return 0;
    const int i = timer_counting_ == 1u ? 0 : 1;
    const uint16_t control = timer_control[i];
    if ((control & kIrqOnOverflow) != 0) return 0;
    const uint32_t first = timer_due_[i];
    const uint32_t period = (0x10000u - timer_reload[i]) << kPrescalerShifts[control & 3];
    uint32_t count = 1 + (cycles - 1 - first) / period;
    // A count-up timer above takes one carry per overflow; the one that
    // would overflow it is a request.
    const uint16_t above = timer_control[i + 1];
    const bool carries = (above & kEnable) != 0 && counts_up(i + 1, above);
    if (carries) count = std::min(count, 0xFFFFu - timer_counter[i + 1]);
    // A FIFO of this timer wanting a DMA that answers is a request; one that
    // does not answer ignores the want.
    const uint16_t soundcnt_h = load16(io_reg::kSoundcntH);
    for (int fifo = 0; fifo < 2; ++fifo) {
        if (fifo_dma_on_timer(fifo, static_cast<uint32_t>(i), soundcnt_h))
            count = std::min(count, apu->fifo_pops_before_want(fifo));
    }
    if (count == 0) return 0;
    apu->advance_popping(first, period, count, i);
    const uint32_t walked = first + (count - 1) * period;
    lower_timer_request(walked);
    // The last overflow leaves the timer at its reload value with an empty
    // prescaler and its start delay passed: the next is a period away.
    timer_counter[i] = timer_reload[i];
    timer_accum[i] = 0;
    timer_start_wait[i] = 0;
    timer_due_[i] = period;
    timer_next_ = period;
    timer_quiet_ = 0;
    store16(counter_offset(i), timer_counter[i]);
    if (carries) {
        timer_counter[i + 1] = static_cast<uint16_t>(timer_counter[i + 1] + count);
        store16(counter_offset(i + 1), timer_counter[i + 1]);
    }
    return walked;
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

uint32_t GbaIo::find_next_timer_event() const {
    uint32_t next = kNoTimerEvent;
    uint32_t quiet = kNoTimerEvent;
    uint32_t counting = 0;
    bool exact = true;
    // With every timer off there is no event.
    if (any_timer_on()) {
        for (int i = 0; i < 4; ++i) {
            const uint16_t control = timer_control[i];
            if ((control & kEnable) == 0 || counts_up(i, control)) continue;
            counting |= 1u << i;
            // The cycles to the overflow: the ticks left, prescaled (at most
            // 0x10000 << 10, so 32 bits hold it), less what the prescaler has
            // gathered (at least 1), after a start delay still to pass.
            const uint32_t product = (0x10000u - timer_counter[i]) << kPrescalerShifts[control & 3];
            if (timer_accum[i] >= product) exact = false;
            const uint32_t d =
                (timer_accum[i] >= product ? 1 : product - timer_accum[i]) + timer_start_wait[i];
            timer_due_[i] = d;
            next = d < next ? d : next;
            // The cycles before the timer's next tick (none while it waits).
            const uint32_t prescaler = 1u << kPrescalerShifts[control & 3];
            const uint32_t to_tick = timer_start_wait[i] != 0 || timer_accum[i] >= prescaler
                                         ? 0
                                         : prescaler - timer_accum[i];
            quiet = to_tick < quiet ? to_tick : quiet;
        }
    }
    timer_quiet_ = quiet;
    timer_counting_ = counting;
    for (int i = 0; i < 4; ++i) timer_counting_lanes_[i] = (counting >> i & 1u) != 0 ? ~0u : 0u;
    timer_exact_ = exact ? 1 : 0;
    return timer_next_ = next;
}

uint32_t GbaIo::find_next_timer_request() const {
    // Past the largest answer that is not "none": an answer that early is
    // only a step ended at an overflow that raises nothing.
    constexpr uint64_t kFar = kNoTimerEvent - 1;
    constexpr uint64_t kUnbounded = ~uint64_t{0};
    // The first request is the earliest of: each counting timer's first
    // overflow that interrupts or overflows a count-up timer above (`rest`),
    // and each FIFO's first overflow that wants a DMA that answers (`fifo`).
    // An overflow's cycle grows with the quiet overflows before it, so the
    // earliest of these is the one the smallest quiet count of each timer
    // gives.
    uint64_t rest = kUnbounded;
    uint64_t fifo[2] = {kUnbounded, kUnbounded};
    uint32_t fifo_step[2] = {};
    uint64_t own[4] = {kUnbounded, kUnbounded, kUnbounded, kUnbounded};
    uint32_t own_step[4] = {};
    if (any_timer_on()) {
        // The timer (0 or 1) whose overflows ask each FIFO for a DMA that
        // answers, -1 for a FIFO that none asks.
        const uint16_t soundcnt_h = load16(io_reg::kSoundcntH);
        int fifo_timer[2] = {-1, -1};
        if (apu != nullptr) {
            for (int f = 0; f < 2; ++f) {
                const int timer = (soundcnt_h >> (10 + 4 * f)) & 1;
                if (fifo_dma_on_timer(f, static_cast<uint32_t>(timer), soundcnt_h))
                    fifo_timer[f] = timer;
            }
        }
        for (int i = 0; i < 4; ++i) {
            const uint16_t control = timer_control[i];
            if ((control & kEnable) == 0 || counts_up(i, control)) {
                continue;
            }
            const uint32_t shift = kPrescalerShifts[control & 3];
            const uint64_t product = uint64_t{0x10000u - timer_counter[i]} << shift;
            const uint64_t period = uint64_t{0x10000u - timer_reload[i]} << shift;
            // A remainder past the first overflow (a prescaler made faster
            // while running) may bring several at once: the first answers,
            // whatever the quiet count.
            const bool running = timer_accum[i] < product;
            const uint64_t first = running ? product - timer_accum[i] : 1;
            const uint64_t step = running ? period : 0;
            const uint64_t wait = timer_start_wait[i];
            // Overflows that pass before the first that raises a request of
            // this timer's own or of a count-up timer above.
            uint64_t quiet = (control & kIrqOnOverflow) != 0 ? 0 : kUnbounded;
            if (i < 3) {
                const uint16_t above = timer_control[i + 1];
                // The carry that overflows a count-up timer above.
                if ((above & kEnable) != 0 && counts_up(i + 1, above)) {
                    quiet = std::min<uint64_t>(quiet, 0xFFFFu - timer_counter[i + 1]);
                }
            }
            own[i] = quiet == kUnbounded ? kUnbounded : first + quiet * step + wait;
            own_step[i] = (control & kIrqOnOverflow) != 0 ? static_cast<uint32_t>(step) : 0;
            rest = std::min(rest, own[i]);
            for (int f = 0; f < 2; ++f) {
                if (fifo_timer[f] == i) {
                    fifo[f] = first + uint64_t{apu->fifo_pops_before_want(f)} * step + wait;
                    fifo_step[f] = static_cast<uint32_t>(step);
                }
            }
        }
    }
    const uint64_t next = std::min(rest, std::min(fifo[0], fifo[1]));
    timer_request_key_ = sound_dma_controls();
    // The parts' distances past the answer, kept while the answer is exact
    // (not "none" and not cut to kFar): the walk lowers them all alike.
    timer_request_parts_ = next < kFar;
    if (timer_request_parts_) {
        timer_request_rest_ = rest == kUnbounded ? kUnbounded : rest - next;
        timer_request_own_timers_ = 0;
        for (int i = 0; i < 4; ++i) {
            if (own[i] != kUnbounded) timer_request_own_timers_ |= 1u << i;
            timer_request_own_[i] = own[i] == kUnbounded ? kUnbounded : own[i] - rest;
            timer_request_own_step_[i] = own_step[i];
        }
        for (int f = 0; f < 2; ++f) {
            timer_request_fifo_[f] = fifo[f] == kUnbounded ? kUnbounded : fifo[f] - next;
            timer_request_fifo_step_[f] = fifo_step[f];
        }
    }
    return timer_request_ =
               next == kUnbounded ? kNoTimerEvent : static_cast<uint32_t>(std::min(next, kFar));
}

// In line in both writers of FIFO words.
[[gnu::always_inline]] inline void GbaIo::move_fifo_want(int fifo, uint32_t before,
                                                         uint32_t after) {
    constexpr uint64_t kUnbounded = ~uint64_t{0};
    if (timer_request_fifo_[fifo] == kUnbounded) return;  // no DMA answers this FIFO
    if (after < before) {
        timer_request_ = 0;
        return;
    }
    timer_request_fifo_[fifo] += uint64_t{after - before} * timer_request_fifo_step_[fifo];
    const uint64_t rise =
        std::min(timer_request_rest_, std::min(timer_request_fifo_[0], timer_request_fifo_[1]));
    if (rise == 0) return;
    const uint64_t next = uint64_t{timer_request_} + rise;
    if (next >= kNoTimerEvent - 1) {
        timer_request_ = 0;
        return;
    }
    timer_request_ = static_cast<uint32_t>(next);
    if (timer_request_rest_ != kUnbounded) timer_request_rest_ -= rise;
    for (uint64_t& part : timer_request_fifo_)
        if (part != kUnbounded) part -= rise;
}

// Pushing a word only adds pops before the FIFO's want (none for a push that
// fills the queue and empties it), so only the FIFO's own part of the
// answer moves, by the pops it gained times its timer's period; the other
// parts stand.
void GbaIo::push_sound_fifo(int fifo, uint32_t word) {
    const uint32_t before = apu->fifo_pops_before_want(fifo);
    apu->push_fifo_word(fifo, word);
    if (timer_request_ == 0 || !timer_request_parts_ ||
        sound_dma_controls() != timer_request_key_) {
        timer_request_ = 0;
        return;
    }
    move_fifo_want(fifo, before, apu->fifo_pops_before_want(fifo));
}

// With the kept request in place, the words' moves of its parts only add
// the pops each word adds (none is lost while the FIFO does not fill), and
// each lowers the parts by their least, so one move by the four words' pops
// ends where four leave them (a request pushed that far off that it is
// dropped stays dropped, the next answer working it out again).
bool GbaIo::write_sound_fifo_words(uint32_t o, const uint32_t (&words)[4]) {
    const int fifo = o == 0xA0 ? 0 : 1;
    const ApuFifo& queue = fifo == 0 ? apu->state().fifo_a : apu->state().fifo_b;
    if (mmio_capture_enabled() || queue.count + 4u > kApuFifoWords - 1 || timer_request_ == 0 ||
        !timer_request_parts_ || sound_dma_controls() != timer_request_key_)
        return false;
    // Holding three words or fewer, the FIFO wants DMA before the push.
    move_fifo_want(fifo, 0, apu->push_four_fifo_words(fifo, words));
    store32(o, words[3]);
    return true;
}

}  // namespace gba
