// The sample clock: sample events every 1,024 cycles, catch-up before register
// writes, and the DMA sound FIFOs that timer overflows empty.

#include <emmintrin.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

#include "gba/apu/gba_apu.h"
#include "gba/apu/mp2k/mp2k_shadow_mixer.h"

bool audio_fifo_trace_enabled() {
    static const bool enabled = [] {
        const char* v = std::getenv("GBAOSTREL_AUDIO_FIFO_TRACE");
        return v != nullptr && v[0] != '\0' && v[0] != '0';
    }();
    return enabled;
}

namespace gba {

namespace {

// calloc makes the records (an aggregate of integers, whose defaults are
// all zero bytes); the ring frees them with std::free.
ApuSampleCapture* zeroed_capture_ring() {
    static_assert(std::is_aggregate_v<ApuSampleCapture> &&
                  std::is_trivially_copyable_v<ApuSampleCapture> &&
                  std::is_trivially_destructible_v<ApuSampleCapture>);
    void* ring = std::calloc(kApuCaptureRingSize, sizeof(ApuSampleCapture));
    if (ring == nullptr) throw std::bad_alloc();
    return static_cast<ApuSampleCapture*>(ring);
}

}  // namespace

GbaApu::GbaApu()
    : capture_ring_(zeroed_capture_ring()), shadow_(std::make_unique<Mp2kShadowMixer>()) {
    // The trace ring is taken once here rather than at the first pop, so that
    // the pop path never allocates.
    if (audio_fifo_trace_enabled()) {
        trace_ = std::make_unique<ApuFifoTraceEntry[]>(kApuFifoTraceSize);
    }
    remake_fifo_mix_memo();
}

namespace {

// x / cps rounded down; every SOUNDBIAS rate is a power of two, so a shift
// (the division stays for any other value).
inline uint32_t per_sample(uint32_t x, uint32_t cps) {
    // (not std::has_single_bit: without a popcount instruction in the target
    // that is a library call)
    return cps != 0 && (cps & (cps - 1)) == 0 ? x >> std::countr_zero(cps) : x / cps;
}

// Bytes 16-31 set: 16 bytes read at (kSlotMask + 16 - start) are set from
// index `start` on, at (kSlotMask + 32 - end) below index `end`.
alignas(16) constexpr uint8_t kSlotMask[48] = {
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0};

inline __m128i byte_mask_from(uint32_t start) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(kSlotMask + 16 - start));
}
inline __m128i byte_mask_below(uint32_t end) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(kSlotMask + 32 - end));
}

// The slots where `mask` is set = value, as one 16-byte select (no fill of
// a variable length, which is a library call).
inline void fill_masked(int8_t* slots, __m128i mask, int8_t value) {
    static_assert(kApuMaxSamplesPerEvent == 16);
    const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i*>(slots));
    const __m128i fill = _mm_and_si128(mask, _mm_set1_epi8(value));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(slots),
                     _mm_or_si128(fill, _mm_andnot_si128(mask, old)));
}

// slots[start, end) = value; start <= end <= 16.
inline void fill_slots(int8_t* slots, uint32_t start, uint32_t end, int8_t value) {
    fill_masked(slots, _mm_and_si128(byte_mask_from(start), byte_mask_below(end)), value);
}

// The value a pop gives: the next byte of the word being played, a queued
// word taken first once that one is used up. An exhausted word has been
// shifted down to 0, so an empty FIFO plays 0.
[[gnu::always_inline]] inline int8_t pop_value(ApuFifo& fifo) {
    if (fifo.bytes_remaining == 0 && fifo.count > 0) {
        fifo.shift_word = fifo.words[fifo.read];
        fifo.read = static_cast<uint8_t>((fifo.read + 1) % kApuFifoWords);
        --fifo.count;
        fifo.bytes_remaining = 4;
    }
    return static_cast<int8_t>(fifo.shift_word & 0xFF);
}

// After a pop: the byte it gave is shifted out of the word.
[[gnu::always_inline]] inline void pop_done(ApuFifo& fifo) {
    if (fifo.bytes_remaining > 0) {
        --fifo.bytes_remaining;
        fifo.shift_word >>= 8;
    }
}

// A pop without the trace into the slots `mask` selects.
[[gnu::always_inline]] inline void pop_into(ApuFifo& fifo, __m128i mask) {
    fill_masked(fifo.samples, mask, pop_value(fifo));
    pop_done(fifo);
}

// A pop without the trace into slots [start, 2) of an event of two samples
// (start 0 or 1).
[[gnu::always_inline]] inline void pop_into_two(ApuFifo& fifo, uint32_t start) {
    const int8_t value = pop_value(fifo);
    fifo.samples[start] = value;
    fifo.samples[1] = value;
    pop_done(fifo);
}

// Whether every pop of the FIFO leaves it as it is: it is exhausted (each
// pop gives the held low byte of the shifted word and shifts nothing) and
// the event's n slots hold that byte, so the pop's fill writes the same.
inline bool pops_hold(const ApuFifo& fifo, uint32_t n) {
    if (fifo.count != 0 || fifo.bytes_remaining != 0) return false;
    const __m128i held = _mm_set1_epi8(static_cast<int8_t>(fifo.shift_word & 0xFF));
    const __m128i slots = _mm_loadu_si128(reinterpret_cast<const __m128i*>(fifo.samples));
    const int same = _mm_movemask_epi8(_mm_cmpeq_epi8(slots, held));
    const uint32_t below = (1u << n) - 1;
    return (static_cast<uint32_t>(same) & below) == below;
}

// All 16 slots = value.
inline void fill_all_slots(int8_t* slots, int8_t value) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(slots), _mm_set1_epi8(value));
}

// Whether all 16 slots hold the first one's value.
inline bool slots_hold_one(const int8_t* slots) {
    const __m128i all = _mm_loadu_si128(reinterpret_cast<const __m128i*>(slots));
    return _mm_movemask_epi8(_mm_cmpeq_epi8(all, _mm_set1_epi8(slots[0]))) == 0xFFFF;
}

}  // namespace

uint32_t GbaApu::samples_per_event() const {
    const uint32_t cps = state_.cycles_per_sample;
    if (cps > kApuCyclesPerEvent) return 1;
    return std::min(kApuMaxSamplesPerEvent, per_sample(kApuCyclesPerEvent, cps));
}

namespace {

// The shadow mixer's samples [from, to) of the event; out of line, as it
// makes the samples of few events.
[[gnu::noinline]] void produce_shadow_samples(uint32_t from, uint32_t to, const auto& make_sample) {
    for (uint32_t i = from; i < to; ++i) make_sample(i);
}

}  // namespace

// In line in its callers (a sample event, a catch-up): the plain mixer makes
// the samples of nearly every event, where a call's own cost counts.
[[gnu::always_inline]] inline void GbaApu::produce_samples(uint32_t from, uint32_t to) {
    if (from >= to) return;
    if (shadow_makes_samples()) {
        produce_shadow_samples(from, to, [this](uint32_t i) {
            ApuSampleCapture components{};
            const int16_t out = produce_shadow_sample(i, &components);
            components.mixed = out;
            state_.event_samples[i] = out;
            state_.event_codes[i] = static_cast<uint8_t>((state_.mixer.soundbias >> 14) + 1);
            event_components_[i] = components;
        });
        return;
    }
    mix_run(from, to);
    low_pass_.primed = false;
}

namespace {

// Whether a mix of the FIFOs at these weights can reach the output's limit:
// weights that sum to 5 at most keep every sample within its range
// (128 * 5 * 48 = 30,720), with no clamp to make.
inline bool fifo_weights_reach_limit(int32_t weight_a, int32_t weight_b) {
    return weight_a + weight_b > 5;
}

// After n samples were pushed onto a ring that held `unread`: a push onto a
// full ring drops the oldest sample, so after one the read position is just
// after the write position.
[[gnu::always_inline]] inline void drop_overrun(ApuOutputRing& ring, size_t unread, uint32_t n) {
    if (unread + n > kApuOutputRingSize - 1)
        ring.read_pos = (ring.write_pos + 1) % kApuOutputRingSize;
}

}  // namespace

// In line in every sample event: two to sixteen samples, where a call's own
// cost counts.
template <typename Capture>
[[gnu::always_inline]] inline void GbaApu::push_event(uint32_t n, Capture capture) {
    ApuState& s = state_;
    ApuOutputRing& ring = s.output_ring;
    const size_t unread = ring.unread();
    uint64_t w = ring.write_pos;
    const uint64_t generated = s.samples_generated;
    for (uint32_t i = 0; i < n; ++i) {
        capture_ring_[(generated + i) % kApuCaptureRingSize] = capture(i);
        ring.samples[w] = s.event_samples[i];
        ring.codes[w] = s.event_codes[i];
        w = (w + 1) % kApuOutputRingSize;
    }
    ring.write_pos = w;
    drop_overrun(ring, unread, n);
    s.samples_generated = generated + n;
}

[[gnu::always_inline]] inline void GbaApu::end_event(uint32_t n, bool fill_b) {
    ApuState& s = state_;
    s.event_produced = 0;
    fill_all_slots(s.fifo_a.samples, s.fifo_a.samples[n - 1]);
    if (fill_b) fill_all_slots(s.fifo_b.samples, s.fifo_b.samples[n - 1]);
}

// In line in advance_popping too, where most events of a stretch are made.
template <bool kHeldB>
[[gnu::always_inline]] inline void GbaApu::run_fifo_event(const FifoMix& mix, uint32_t n,
                                                          int8_t held_b) {
    ApuState& s = state_;
    // Each sample made as it is pushed, with the capture record mix_run
    // makes of the FIFOs alone.
    push_event(n, [&s, &mix, held_b](uint32_t k) {
        ApuSampleCapture c{};
        c.direct_a = s.fifo_a.samples[k];
        c.direct_b = kHeldB ? held_b : s.fifo_b.samples[k];
        c.mixed = static_cast<int16_t>(
            std::clamp(apu_fifo_part(mix.weight_a, mix.weight_b, c.direct_a, c.direct_b),
                       -kApuOutputLimit, kApuOutputLimit));
        s.event_samples[k] = c.mixed;
        s.event_codes[k] = mix.code;
        return c;
    });
    low_pass_.primed = false;
    end_event(n, !kHeldB);
}

// run_fifo_event at kN samples an event, known to the compiler: each
// sample is made in registers from the slots loaded first, and written once
// to each place that keeps it (nothing read back after a store). kClamps as
// in advance_popping_fifos_two.
template <uint32_t kN, bool kClamps>
[[gnu::always_inline]] inline void GbaApu::run_fifo_event_n(const FifoMix& mix) {
    static_assert(kN >= 1 && kN <= kApuMaxSamplesPerEvent);
    ApuState& s = state_;
    ApuOutputRing& ring = s.output_ring;
    int8_t a[kN];
    int8_t b[kN];
    int16_t mixed[kN];
#pragma GCC unroll 16
    for (uint32_t k = 0; k < kN; ++k) {
        a[k] = s.fifo_a.samples[k];
        b[k] = s.fifo_b.samples[k];
        const int32_t part = apu_fifo_part(mix.weight_a, mix.weight_b, a[k], b[k]);
        mixed[k] = static_cast<int16_t>(
            kClamps ? std::clamp(part, -kApuOutputLimit, kApuOutputLimit) : part);
    }
    const size_t unread = ring.unread();
    const uint64_t w = ring.write_pos;
    const uint64_t generated = s.samples_generated;
    ApuSampleCapture* const records = capture_ring_.get();
    const auto record = [&](uint32_t k) {
        ApuSampleCapture c{};
        c.direct_a = a[k];
        c.direct_b = b[k];
        c.mixed = mixed[k];
        return c;
    };
    // Two samples at even counts (any but a loaded state's: both move by two
    // an event) lie side by side in each ring, no end between them: each
    // pair of values goes out in one store.
    static_assert(kApuOutputRingSize % 2 == 0 && kApuCaptureRingSize % 2 == 0);
    if (kN == 2 && ((generated | w) & 1) == 0) [[likely]] {
        ApuSampleCapture* const at = records + generated % kApuCaptureRingSize;
        at[0] = record(0);
        at[1] = record(kN - 1);
        const uint32_t pair =
            static_cast<uint16_t>(mixed[0]) | uint32_t{static_cast<uint16_t>(mixed[kN - 1])} << 16;
        const uint16_t codes = static_cast<uint16_t>(mix.code | mix.code << 8);
        std::memcpy(&ring.samples[w], &pair, sizeof pair);
        std::memcpy(&ring.codes[w], &codes, sizeof codes);
        std::memcpy(s.event_samples.data(), &pair, sizeof pair);
        std::memcpy(s.event_codes.data(), &codes, sizeof codes);
    } else {
#pragma GCC unroll 16
        for (uint32_t k = 0; k < kN; ++k) {
            records[(generated + k) % kApuCaptureRingSize] = record(k);
            ring.samples[(w + k) % kApuOutputRingSize] = mixed[k];
            ring.codes[(w + k) % kApuOutputRingSize] = mix.code;
            s.event_samples[k] = mixed[k];
            s.event_codes[k] = mix.code;
        }
    }
    ring.write_pos = (w + kN) % kApuOutputRingSize;
    drop_overrun(ring, unread, kN);
    s.samples_generated = generated + kN;
    low_pass_.primed = false;
    end_event(kN);
}

[[gnu::noinline]] void GbaApu::remake_fifo_mix_memo() {
    FifoMixMemo& memo = fifo_mix_memo_;
    std::memcpy(&memo.fifo_bytes, &state_.mixer.fifo_a_left, sizeof memo.fifo_bytes);
    memo.soundbias = state_.mixer.soundbias;
    memo.mix = fifo_mix();
    memo.reaches_limit = fifo_weights_reach_limit(memo.mix.weight_a, memo.mix.weight_b);
}

// The event of nearly every sample: a FIFO-only mix at two samples (512
// cycles each) made in line, any other handed on.
void GbaApu::run_sample_event() {
    if (state_.cycles_per_sample == 512 && state_.event_produced == 0 && mixes_fifos_only())
        [[likely]] {
        const FifoMixMemo& memo = fifo_mix_memo();
        const FifoMix mix = memo.mix;
        if (memo.reaches_limit)
            run_fifo_event_n<2, true>(mix);
        else
            run_fifo_event_n<2, false>(mix);
        return;
    }
    run_other_sample_event();
}

void GbaApu::run_other_sample_event() {
    ApuState& s = state_;
    const uint32_t n = samples_per_event();
    if (!s.mixer.master_enable && s.event_produced == 0 && !shadow_makes_samples()) {
        // What mix_run makes of a powered-off unit, written straight out:
        // every sample 0 and made of nothing.
        const uint8_t code = static_cast<uint8_t>((s.mixer.soundbias >> 14) + 1);
        for (uint32_t i = 0; i < n; ++i) {
            s.event_samples[i] = 0;
            s.event_codes[i] = code;
        }
        push_event(n, [](uint32_t) { return ApuSampleCapture{}; });
        low_pass_.primed = false;
    } else if (s.event_produced == 0 && mixes_fifos_only()) {
        if (n == 2) {
            const FifoMix mix = fifo_mix();
            if (fifo_weights_reach_limit(mix.weight_a, mix.weight_b))
                run_fifo_event_n<2, true>(mix);
            else
                run_fifo_event_n<2, false>(mix);
        } else {
            run_fifo_event(fifo_mix(), n);
        }
        return;
    } else {
        produce_samples(s.event_produced, n);
        // After a rate change more samples may have been made than this
        // event holds now; only the first n go out.
        push_event(n, [this](uint32_t i) { return event_components_[i]; });
    }
    end_event(n);
}

void GbaApu::catch_up() {
    ApuState& s = state_;
    const uint32_t target =
        std::min(samples_per_event(), per_sample(s.cycle_accumulator, s.cycles_per_sample));
    if (s.event_produced < target) {
        produce_samples(s.event_produced, target);
        s.event_produced = target;
    }
}

// In line in on_timer_overflow, its only caller: an overflow pops both FIFOs
// as a rule, and a call's own cost counts at one overflow per sample event.
[[gnu::always_inline]] inline void GbaApu::pop_fifo(ApuFifo& fifo, int which,
                                                    const PopSlots& slots) {
    const int8_t sample = pop_value(fifo);
    fill_slots(fifo.samples, slots.start, slots.n, sample);
    if (trace_) {
        trace_pop(fifo, which, slots.until, slots.start, slots.n, fifo.bytes_remaining, sample);
    }
    pop_done(fifo);
}

// The event's slots that a pop at the sample clock's present cycle fills:
// the popped values hold from the output sample in which the overflow fell
// to the end of the event, the same slots for both FIFOs.
[[gnu::always_inline]] inline GbaApu::PopSlots GbaApu::pop_slots(uint32_t n) const {
    PopSlots slots;
    slots.n = n;
    slots.until = cycles_until_event();
    const uint32_t cps = state_.cycles_per_sample;
    slots.start = n - std::min(n, per_sample(slots.until + cps - 1, cps));
    return slots;
}

void GbaApu::on_timer_overflow(int timer) {
    const ApuMixer& mix = state_.mixer;
    const bool a = timer == mix.fifo_a_timer;
    const bool b = timer == mix.fifo_b_timer;
    if (!a && !b) return;
    if (state_.cycles_per_sample == 512 && trace_ == nullptr) [[likely]] {
        // Two samples an event: the overflow falls in the second one when at
        // most one sample's cycles are left (pop_slots at n = 2), which is
        // all this needs of the slots.
        const uint32_t start = cycles_until_event() <= 512 ? 1 : 0;
        if (a) pop_into_two(state_.fifo_a, start);
        if (b) pop_into_two(state_.fifo_b, start);
        return;
    }
    on_other_timer_overflow(a, b);
}

[[gnu::noinline]] void GbaApu::on_other_timer_overflow(bool a, bool b) {
    const PopSlots slots = pop_slots(samples_per_event());
    if (trace_) [[unlikely]] {
        if (a) pop_fifo(state_.fifo_a, 0, slots);
        if (b) pop_fifo(state_.fifo_b, 1, slots);
        return;
    }
    // pop_fifo without the trace, the slots' mask made once for both FIFOs.
    const __m128i mask = _mm_and_si128(byte_mask_from(slots.start), byte_mask_below(slots.n));
    if (a) pop_into(state_.fifo_a, mask);
    if (b) pop_into(state_.fifo_b, mask);
}

// The stretch of nearly every overflow, two samples an event, is asked for
// first and handed on with no frame of its own here; any other goes out of
// line.
void GbaApu::advance_popping(uint32_t first, uint32_t period, uint32_t count, int timer) {
    const ApuMixer& mix = state_.mixer;
    const bool a = timer == mix.fifo_a_timer;
    const bool b = timer == mix.fifo_b_timer;
    // The rate and the timer choices change only by register writes, never
    // inside the stretch.
    if ((a || b) && state_.cycles_per_sample == 512 && trace_ == nullptr &&
        two_sample_stretch_fits() && mixes_fifos_only()) [[likely]] {
        advance_popping_fifos_two(first, period, count, a, b);
        return;
    }
    advance_other_popping(first, period, count, a, b);
}

[[gnu::noinline]] void GbaApu::advance_other_popping(uint32_t first, uint32_t period,
                                                     uint32_t count, bool a, bool b) {
    // With neither FIFO on the timer its overflows pop nothing.
    if (!a && !b) {
        advance(first + (count - 1) * period);
        return;
    }
    const uint32_t n = samples_per_event();
    // What a FIFO-only mix needs is worked out once for the stretch.
    const bool fifos_only = mixes_fifos_only();
    if (fifos_only && trace_ == nullptr && n * state_.cycles_per_sample == kApuCyclesPerEvent) {
        advance_popping_fifos(first, period, count, a, b, n);
        return;
    }
    const FifoMix fifo_weights = fifos_only ? fifo_mix() : FifoMix{};
    uint32_t step = first;
    for (uint32_t k = 0; k < count; ++k, step = period) {
        // advance(step), with the FIFO-only events in line.
        uint64_t acc = uint64_t{state_.cycle_accumulator} + step;
        while (acc >= kApuCyclesPerEvent) {
            acc -= kApuCyclesPerEvent;
            if (fifos_only && state_.event_produced == 0) {
                run_fifo_event(fifo_weights, n);
            } else {
                run_sample_event();
            }
        }
        state_.cycle_accumulator = static_cast<uint32_t>(acc);
        const PopSlots slots = pop_slots(n);
        if (a) pop_fifo(state_.fifo_a, 0, slots);
        if (b) pop_fifo(state_.fifo_b, 1, slots);
    }
}

void GbaApu::advance_popping_fifos(uint32_t first, uint32_t period, uint32_t count, bool a, bool b,
                                   uint32_t n) {
    if (n == 2 && two_sample_stretch_fits()) {
        advance_popping_fifos_two(first, period, count, a, b);
        return;
    }
    ApuState& s = state_;
    const FifoMix weights = fifo_mix();
    // The events' slots are the rate's samples end to end (n of
    // cycles_per_sample, a power of two, make the event), so an overflow
    // `acc` cycles into the event falls in slot acc / cycles_per_sample:
    // pop_slots' first slot, as n less the slots left before the event.
    const int shift = std::countr_zero(s.cycles_per_sample);
    const __m128i below_n = byte_mask_below(n);
    // A FIFO with no word queued or in play gives its held byte at every pop;
    // with the event's slots all holding it already, its pops change nothing.
    a = a && !pops_hold(s.fifo_a, n);
    b = b && !pops_hold(s.fifo_b, n);
    // FIFO B unpopped, with its slots all one value, keeps them through
    // every event's end.
    const bool held_b = !b && slots_hold_one(s.fifo_b.samples);
    uint64_t acc = s.cycle_accumulator;
    // Only the stretch's first event can hold samples made before it.
    bool fresh = s.event_produced == 0;
    // The loop counts the overflows down and adds the period after each, one
    // past the last, which the accumulator drops at the end; a stretch of no
    // overflows moves nothing.
    if (count == 0) return;
    acc += first;
    for (uint32_t left = count; left != 0; --left, acc += period) {
        while (acc >= kApuCyclesPerEvent) {
            acc -= kApuCyclesPerEvent;
            if (fresh) {
                if (held_b)
                    run_fifo_event<true>(weights, n, s.fifo_b.samples[0]);
                else
                    run_fifo_event(weights, n);
            } else {
                run_sample_event();
                fresh = true;
            }
        }
        const __m128i mask =
            _mm_and_si128(byte_mask_from(static_cast<uint32_t>(acc >> shift)), below_n);
        if (a) pop_into(s.fifo_a, mask);
        if (b) pop_into(s.fifo_b, mask);
    }
    s.cycle_accumulator = static_cast<uint32_t>(acc - period);
}

// In line in advance_popping, which hands it nearly every stretch.
[[gnu::always_inline]] inline void GbaApu::advance_popping_fifos_two(uint32_t first,
                                                                     uint32_t period,
                                                                     uint32_t count, bool a,
                                                                     bool b) {
    if (count == 0) return;
    // As in advance_popping_fifos: such a FIFO's pops change nothing.
    a = a && !pops_hold(state_.fifo_a, 2);
    b = b && !pops_hold(state_.fifo_b, 2);
    const FifoMixMemo& memo = fifo_mix_memo();
    const FifoMix& mix = memo.mix;
    const bool clamps = memo.reaches_limit;
    const auto run = [&]<bool kPopA, bool kPopB>() {
        if constexpr (kPopA != kPopB) {
            // The FIFO left alone keeps its slots from event to event: one
            // value in both, with no event begun before the stretch, stays.
            const ApuFifo& held = kPopA ? state_.fifo_b : state_.fifo_a;
            if (state_.event_produced == 0 && held.samples[0] == held.samples[1] &&
                period <= kApuCyclesPerEvent) {
                if (clamps)
                    advance_popping_fifos_two<true, kPopA, kPopB, true>(mix, first, period, count);
                else
                    advance_popping_fifos_two<false, kPopA, kPopB, true>(mix, first, period, count);
                return;
            }
        }
        if (clamps)
            advance_popping_fifos_two<true, kPopA, kPopB>(mix, first, period, count);
        else
            advance_popping_fifos_two<false, kPopA, kPopB>(mix, first, period, count);
    };
    if (a && b)
        run.template operator()<true, true>();
    else if (a)
        run.template operator()<true, false>();
    else if (b)
        run.template operator()<false, true>();
    else
        run.template operator()<false, false>();
}

// The stretch at two samples an event (32,768 Hz, the rate at power-on and
// the one most cartridges keep). What its events and pops change is kept in
// locals and written back once at the end: each FIFO's two slots and the
// word it plays with its bytes left, the output ring's write position and
// the count of samples made; whether an event ended and the ring overran
// follow from that count, and the value an event's end leaves in every slot
// from the last capture record. A FIFO the overflows do not pop keeps its
// word in place. In the unit's fields, among bytes, every store of a sample
// would have them all read again. A steady stretch takes the held FIFO's
// value and its share of each sample as constants, and counts its samples
// from the cycles its loop leaves.
template <bool kClamps, bool kPopA, bool kPopB, bool kSteady>
void GbaApu::advance_popping_fifos_two(const FifoMix& mix, uint32_t first, uint32_t period,
                                       uint32_t count) {
    static_assert(!kSteady || kPopA != kPopB);
    constexpr bool kHoldA = kSteady && !kPopA;
    constexpr bool kHoldB = kSteady && !kPopB;
    ApuState& s = state_;
    ApuOutputRing& ring = s.output_ring;
    ApuSampleCapture* const records = capture_ring_.get();
    // An overflow `acc` cycles into the event falls in slot acc / 512.
    constexpr int kShift = 9;
    static_assert(kApuCyclesPerEvent >> kShift == 2);
    // With both counts even an event's samples never straddle a ring's end.
    static_assert(kApuOutputRingSize % 2 == 0 && kApuCaptureRingSize % 2 == 0);

    // The slot values, sign-extended once, as the mix and the capture
    // records take them.
    int32_t a0, a1, b0, b1;  // slots 0 and 1
    // The word being played and its bytes left, for each FIFO.
    uint32_t word_a = 0, word_b = 0;
    uint32_t left_a = 0, left_b = 0;
    uint64_t w, generated;
    ApuSampleCapture* at;  // the records of the next event's two samples
    ApuSampleCapture* const records_end = records + kApuCaptureRingSize;
    uint64_t taken;  // the count of samples made when the slots were taken
    const auto take = [&] {
        a0 = s.fifo_a.samples[0];
        a1 = s.fifo_a.samples[1];
        b0 = s.fifo_b.samples[0];
        b1 = s.fifo_b.samples[1];
        if constexpr (kPopA) {
            word_a = s.fifo_a.shift_word;
            left_a = s.fifo_a.bytes_remaining;
        }
        if constexpr (kPopB) {
            word_b = s.fifo_b.shift_word;
            left_b = s.fifo_b.bytes_remaining;
        }
        w = ring.write_pos;
        generated = s.samples_generated;
        taken = generated;
        at = records + generated % kApuCaptureRingSize;
    };
    const auto put = [&] {
        const uint64_t pushed = generated - taken;
        if (pushed != 0) {
            // Every slot holds the last event's values until the next pop:
            // its last record's, just before the next event's place.
            const ApuSampleCapture& last = (at == records ? records_end : at)[-1];
            fill_all_slots(s.fifo_a.samples, static_cast<int8_t>(last.direct_a));
            fill_all_slots(s.fifo_b.samples, static_cast<int8_t>(last.direct_b));
            // The last event's two samples, as the output ring holds them.
            std::memcpy(s.event_samples.data(),
                        &ring.samples[(w + kApuOutputRingSize - 2) % kApuOutputRingSize],
                        2 * sizeof(int16_t));
            s.event_codes[0] = mix.code;
            s.event_codes[1] = mix.code;
            low_pass_.primed = false;
        }
        s.fifo_a.samples[0] = static_cast<int8_t>(a0);
        s.fifo_a.samples[1] = static_cast<int8_t>(a1);
        s.fifo_b.samples[0] = static_cast<int8_t>(b0);
        s.fifo_b.samples[1] = static_cast<int8_t>(b1);
        if constexpr (kPopA) {
            s.fifo_a.shift_word = word_a;
            s.fifo_a.bytes_remaining = static_cast<uint8_t>(left_a);
        }
        if constexpr (kPopB) {
            s.fifo_b.shift_word = word_b;
            s.fifo_b.bytes_remaining = static_cast<uint8_t>(left_b);
        }
        // After a push onto a full ring the read position is just after the
        // write position (drop_overrun); nothing reads in between, so it
        // stays full from the first overrun on. The unread count when the
        // slots were taken follows from the write position then, `pushed`
        // back from the present one, as the read position stays put (the
        // ring's size divides 2^64, so the wrapped difference is exact).
        static_assert(std::has_single_bit(kApuOutputRingSize));
        const size_t unread_taken =
            static_cast<size_t>((w - pushed - ring.read_pos) % kApuOutputRingSize);
        ring.write_pos = w;
        if (unread_taken + pushed > kApuOutputRingSize - 1)
            ring.read_pos = (w + 1) % kApuOutputRingSize;
        s.samples_generated = generated;
    };
    // pop_value and pop_done on the kept word: a queued word is taken once
    // the one in play is used up; three pops of four take the next byte of
    // the word in play.
    const auto pop = [](ApuFifo& fifo, uint32_t& word, uint32_t& left) {
        if (left == 0) [[unlikely]] {
            // An exhausted FIFO gives its held byte and shifts nothing.
            if (fifo.count == 0) return static_cast<int32_t>(static_cast<int8_t>(word & 0xFF));
            word = fifo.words[fifo.read];
            fifo.read = static_cast<uint8_t>((fifo.read + 1) % kApuFifoWords);
            --fifo.count;
            left = 4;
        }
        const int32_t value = static_cast<int8_t>(word & 0xFF);
        --left;
        word >>= 8;
        return value;
    };
    const int32_t weight_a = mix.weight_a;
    const int32_t weight_b = mix.weight_b;
    const uint16_t codes = static_cast<uint16_t>(mix.code | mix.code << 8);  // one a sample
    // The held FIFO's share of every sample of a steady stretch, set once
    // its value is taken.
    int32_t held_part = 0;
    // The popped FIFO's factor of a steady stretch, one multiply a sample.
    const int32_t scale_a = weight_a * 48;
    const int32_t scale_b = weight_b * 48;
    const auto mixed = [weight_a, weight_b, scale_a, scale_b, &held_part](int32_t x, int32_t y) {
        int32_t part;
        if constexpr (kHoldA)
            part = held_part + y * scale_b;
        else if constexpr (kHoldB)
            part = x * scale_a + held_part;
        else
            part = (x * weight_a + y * weight_b) * 48;  // apu_fifo_part
        return static_cast<int16_t>(kClamps ? std::clamp(part, -kApuOutputLimit, kApuOutputLimit)
                                            : part);
    };
    const auto record = [](int16_t m, int32_t x, int32_t y) {
        ApuSampleCapture c{};
        c.mixed = m;
        c.direct_a = static_cast<int16_t>(x);
        c.direct_b = static_cast<int16_t>(y);
        return c;
    };
    take();
    // (apu_fifo_part's product, one side at a time: the values are small.)
    if constexpr (kHoldA) held_part = a1 * weight_a * 48;
    if constexpr (kHoldB) held_part = b1 * weight_b * 48;
    // run_fifo_event_n<2> and end_event, with the slots kept here; the
    // event's samples reach event_samples from the output ring in put().
    const auto event = [&] {
        // (A held FIFO's slot 0 is its slot 1.)
        const int32_t x0 = kHoldA ? a1 : a0;
        const int32_t y0 = kHoldB ? b1 : b0;
        const int16_t m0 = mixed(x0, y0);
        const int16_t m1 = mixed(a1, b1);
        at[0] = record(m0, x0, y0);
        at[1] = record(m1, a1, b1);
        at += 2;
        if (at == records_end) [[unlikely]]
            at = records;
        const uint32_t pair = static_cast<uint16_t>(m0) | uint32_t{static_cast<uint16_t>(m1)} << 16;
        std::memcpy(&ring.samples[w], &pair, sizeof pair);
        std::memcpy(&ring.codes[w], &codes, sizeof codes);
        w = (w + 2) % kApuOutputRingSize;
        // (A steady stretch counts its samples at the end.)
        if constexpr (!kSteady) generated += 2;
        // The last sample's values hold in every slot until the next pop
        // (a held FIFO's are one value already).
        if constexpr (!kHoldA) a0 = a1;
        if constexpr (!kHoldB) b0 = b1;
    };
    uint64_t acc = s.cycle_accumulator;
    // Only the stretch's first event can hold samples made before it.
    bool fresh = s.event_produced == 0;
    acc += first;
    // A pop fills slots [acc / 512, 2).
    const auto pop_both = [&] {
        const bool from_first = acc < (1u << kShift);
        if constexpr (kPopA) {
            const int32_t v = pop(s.fifo_a, word_a, left_a);
            if (from_first) a0 = v;
            a1 = v;
        }
        if constexpr (kPopB) {
            const int32_t v = pop(s.fifo_b, word_b, left_b);
            if (from_first) b0 = v;
            b1 = v;
        }
    };
    if constexpr (kSteady) {
        // The cycles the loop adds up: each event takes one event's cycles
        // off, so what it leaves counts the events.
        const uint64_t through = acc + uint64_t{count} * period;
        // Any number of events before the first overflow; with a period of
        // one event at most, at most one before each later one.
        while (acc >= kApuCyclesPerEvent) {
            acc -= kApuCyclesPerEvent;
            event();
        }
        pop_both();
        acc += period;
        for (uint32_t n = count - 1; n != 0; --n, acc += period) {
            if (acc >= kApuCyclesPerEvent) {
                acc -= kApuCyclesPerEvent;
                event();
            }
            pop_both();
        }
        generated = taken + 2 * ((through - acc) / kApuCyclesPerEvent);
    } else {
        for (uint32_t n = count; n != 0; --n, acc += period) {
            while (acc >= kApuCyclesPerEvent) {
                acc -= kApuCyclesPerEvent;
                if (!fresh) [[unlikely]] {
                    put();
                    run_sample_event();
                    take();
                    fresh = true;
                    continue;
                }
                event();
            }
            pop_both();
        }
    }
    put();
    s.cycle_accumulator = static_cast<uint32_t>(acc - period);
}

void GbaApu::trace_pop(const ApuFifo& fifo, int which, uint32_t until, uint32_t start,
                       uint32_t slots, uint8_t remaining, int8_t sample) {
    ApuFifoTraceEntry& e = trace_[trace_write_];
    e.base = state_.samples_generated;
    e.fifo = static_cast<uint8_t>(which);
    e.until = until;
    e.start = start;
    e.slots = slots;
    e.count = fifo.count;
    e.remaining = remaining;
    e.sample = sample;
    trace_write_ = (trace_write_ + 1) % kApuFifoTraceSize;
    if (trace_count_ < kApuFifoTraceSize) ++trace_count_;
}

ApuFifoStatus GbaApu::fifo_status(int fifo) const {
    const ApuFifo& f = fifo == 0 ? state_.fifo_a : state_.fifo_b;
    ApuFifoStatus st;
    st.write = f.write;
    st.read = f.read;
    st.count = f.count;
    st.shift_word = f.shift_word;
    st.bytes_remaining = f.bytes_remaining;
    std::copy_n(f.samples, kApuMaxSamplesPerEvent, st.samples);
    return st;
}

ApuFifoTraceEntry GbaApu::fifo_trace_entry(uint32_t i) const {
    if (!trace_ || i >= trace_count_) return {};
    const uint32_t oldest = (trace_write_ + kApuFifoTraceSize - trace_count_) % kApuFifoTraceSize;
    return trace_[(oldest + i) % kApuFifoTraceSize];
}

}  // namespace gba
