#pragma once
// The console's sound unit: four tone channels (two squares, one with a
// frequency sweep; a wave channel; a noise channel), the two DMA sound FIFOs,
// the mixer, the sample clock and the output ring drained by the audio pump.
//
// Timing rules:
// - The sample clock counts console cycles; every 1,024 cycles a sample event
//   produces `samples_per_event` output samples (2 at 32,768 Hz ... 16 at
//   262,144 Hz, chosen by SOUNDBIAS bits 14-15) and pushes them into the ring.
// - A sound register write first produces the samples of the current event
//   that are due before it (catch-up), so they use the old settings.
// - A FIFO pop at a timer overflow sets the FIFO's value from the output
//   sample during which the overflow happened to the end of the event.
// The scheduler calls `advance` first in each of its steps; a step may hold
// sample events, which `advance` runs in place, because nothing reads the
// unit inside a step and the timer overflows that pop the FIFOs come at a
// step's end. `cycles_until_event` is part of the devices' next-event answer,
// `cycles_until_timed_event` of the bound of a CPU that catches the devices
// up before its I/O accesses.
// Everything runs on the guest thread; no lock, no allocation after
// construction.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "gba/apu/apu_records.h"
#include "gba/apu/mp2k/mp2k_driver_match.h"
#include "gba/state/snapshot_stream.h"

namespace gba {

class Mp2kShadowMixer;

// The two FIFOs' part of a mixed sample, before the clamp: each FIFO's value
// times its weight, scaled to the output's range. A weight is the FIFO's
// gain once per side it is routed to, halved for the mono mix: 1 at half
// volume and 2 at full per side, so the halving never drops a remainder.
inline int32_t apu_fifo_part(int32_t weight_a, int32_t weight_b, int32_t a, int32_t b) {
    return (a * weight_a + b * weight_b) * 48;
}

// A FIFO's weight in the mono mix (apu_fifo_part): its gain, 2 at full volume
// and 1 at half, once per side it is routed to.
inline int32_t apu_fifo_weight(uint8_t full, uint8_t left, uint8_t right) {
    return (full != 0 ? 2 : 1) * ((left != 0 ? 1 : 0) + (right != 0 ? 1 : 0));
}

class GbaApu {
public:
    GbaApu();
    ~GbaApu();
    GbaApu(const GbaApu&) = delete;
    GbaApu& operator=(const GbaApu&) = delete;

    // --- Sample clock --------------------------------------------------------
    // Adds the cycles to the sample clock and runs one sample event per 1,024.
    void advance(uint32_t cycles) {
        uint64_t acc = uint64_t{state_.cycle_accumulator} + cycles;
        while (acc >= kApuCyclesPerEvent) {
            acc -= kApuCyclesPerEvent;
            run_sample_event();
        }
        state_.cycle_accumulator = static_cast<uint32_t>(acc);
    }
    // Cycles until the next sample event, at least 1.
    uint32_t cycles_until_event() const {
        return state_.cycle_accumulator >= kApuCyclesPerEvent
                   ? 1
                   : kApuCyclesPerEvent - state_.cycle_accumulator;
    }
    // Cycles until the next sample event that must run at its own cycle,
    // 0xFFFFFFFF when none must. The plain mixer's events make samples from
    // the unit's own state and change nothing outside it (the length, sweep
    // and envelope steps included, which nothing outside reads before a
    // catch-up); every register write catches the unit up first, a walk runs
    // the events due in a step before the timer overflows at its end pop the
    // FIFOs, and every reader of the output outside the walk catches up
    // first, so those events may wait for the next catch-up. The shadow mixer
    // reads guest memory and counts driver ticks against the samples it made,
    // so while it makes the samples every event is timed.
    uint32_t cycles_until_timed_event() const {
        return shadow_makes_samples() ? cycles_until_event() : 0xFFFFFFFFu;
    }
    uint32_t samples_per_event() const;

    // --- Registers (I/O offsets 0x60-0xAF) ----------------------------------
    // The I/O block keeps the written bytes for reads; the sound unit has no
    // read path.
    void write8(uint32_t offset, uint8_t value);
    void write16(uint32_t offset, uint16_t value);
    // At 0xA0 / 0xA4 pushes the word into FIFO A / B.
    void write32(uint32_t offset, uint32_t value);

    // --- DMA sound FIFOs ----------------------------------------------------
    // A word pushed into FIFO A (0) or B (1). The queue keeps at most seven
    // words: its read and write positions go round eight places, so the
    // eighth word written without a pop brings the write position back onto
    // the read position and the FIFO reads as empty (the next timer overflow
    // then asks for sound DMA, as on the console). In line: the I/O block
    // pushes every FIFO word the CPU or DMA writes.
    void push_fifo_word(int fifo, uint32_t word) {
        ApuFifo& f = fifo == 0 ? state_.fifo_a : state_.fifo_b;
        f.words[f.write] = word;
        f.write = static_cast<uint8_t>((f.write + 1) % kApuFifoWords);
        if (f.count >= kApuFifoWords - 1) {
            f.read = f.write;
            f.count = 0;
        } else {
            ++f.count;
        }
    }
    // Four words pushed into a FIFO holding three or fewer, so that none
    // empties it: what four push_fifo_word calls leave. Returns the FIFO's
    // pops before its want after them (before them it wants DMA: none).
    // In line: a sound DMA transfer pushes its four words so.
    uint32_t push_four_fifo_words(int fifo, const uint32_t (&words)[4]) {
        ApuFifo& f = fifo == 0 ? state_.fifo_a : state_.fifo_b;
        const uint32_t write = f.write;
        for (uint32_t i = 0; i < 4; ++i) f.words[(write + i) % kApuFifoWords] = words[i];
        f.write = static_cast<uint8_t>((write + 4) % kApuFifoWords);
        const uint32_t held = f.count;
        f.count = static_cast<uint8_t>(held + 4);
        // fifo_pops_before_want at held + 4 words.
        return f.bytes_remaining + 1 + 4 * held;
    }
    // True when the FIFO (0 = A, 1 = B) holds 3 words or fewer.
    bool fifo_wants_dma(int fifo) const {
        return (fifo == 0 ? state_.fifo_a : state_.fifo_b).count <= 3;
    }
    // Timer overflows the FIFO takes, each popping a sample, before the first
    // at which it wants DMA (0 when it wants it now).
    // In line: every FIFO word the CPU or DMA writes asks it twice.
    uint32_t fifo_pops_before_want(int fifo) const {
        const ApuFifo& f = fifo == 0 ? state_.fifo_a : state_.fifo_b;
        if (f.count <= 3) return 0;
        // Wanting is asked before each pop. pop_fifo takes a word (the count
        // drops by one) when the shifted word is used up: at the pop after the
        // `bytes_remaining` that finish it, then at every fourth. The take that
        // leaves 3 words is take count - 3, at pop bytes_remaining + 1 +
        // 4 (count - 4); the pop after it is the first that wants.
        return f.bytes_remaining + 1 + 4 * (static_cast<uint32_t>(f.count) - 4);
    }
    // Pops the next sample of each FIFO that SOUNDCNT_H assigns to the timer.
    void on_timer_overflow(int timer);
    // The sample clock through `count` (at least 1) overflows of `timer`,
    // the first `first` cycles on, the others `period` apart, popping at
    // each: what advance(first), on_timer_overflow(timer), then
    // advance(period), on_timer_overflow(timer) and so on leave, the sample
    // events up to and at an overflow's cycle run before its pop.
    void advance_popping(uint32_t first, uint32_t period, uint32_t count, int timer);
    bool fifo_trace_on() const { return trace_ != nullptr; }
    ApuFifoStatus fifo_status(int fifo) const;
    // i = 0 is the oldest entry; all zero when there is none.
    ApuFifoTraceEntry fifo_trace_entry(uint32_t i) const;
    uint32_t fifo_trace_count() const { return trace_count_; }

    // --- Mixing ---------------------------------------------------------------
    // Steps the four channels by one output sample and returns the mixed
    // sample; `index` (0-15) selects the FIFO sample slot of the current event.
    int16_t mix_psg(uint32_t index, bool include_fifos, ApuSampleCapture* components);

    // --- Output ---------------------------------------------------------------
    // Host feed: copies one run of samples of a single rate (skipping samples
    // without a rate); returns the count and, when non-zero, the rate in Hz.
    size_t drain_output(int16_t* dest, size_t max, uint32_t* rate_hz);
    // Copies and consumes up to max samples whatever their rate codes.
    size_t drain_samples(int16_t* dest, size_t max);
    // Copies capture records from sequence number `from`; returns the count and
    // the first sequence number copied in *first.
    size_t read_sample_capture(uint64_t from, size_t max, ApuSampleCapture* dest,
                               uint64_t* first) const;

    // --- Savestate (AUD0 payload) ----------------------------------------------
    void save_state(SnapshotWriter& w) const;
    // Validates the whole payload before anything changes. A payload that is
    // short, long or holds a value the unit never produces is refused: the unit
    // is left as it was, the reader's ok flag is cleared, *error says why and
    // the result is false. On success the reader is at the payload's end.
    bool load_state(SnapshotReader& r, std::string* error = nullptr);
    // The same checks without loading (for a container's check phase).
    static bool check_state(SnapshotReader r, std::string* error = nullptr);
    static constexpr size_t kStateBytes = 354 + 2 * kApuOutputRingSize + 4;

    // --- MP2K sound-driver enhancement ----------------------------------------
    // While armed and SOUNDBIAS selects 65,536 Hz, the shadow mixer's float mix
    // replaces the two FIFO streams whenever its quality check holds.
    // Stores the driver matches and the guest memory views, takes the watch
    // list from the matches and arms as GBAOSTREL_AUDIO_SHADOW (read once per
    // process) or, without it, `default_on` says.
    void arm_mp2k_shadow(std::span<const Mp2kDriverMatch> matches, const uint8_t* rom,
                         size_t rom_size, const uint8_t* ewram, size_t ewram_size,
                         const uint8_t* iwram, size_t iwram_size, bool default_on);
    // Copies the watched driver routine addresses (bit 0 cleared), at most max.
    size_t mp2k_watch_pcs(uint32_t* dest, size_t max) const;
    // The execution core saw a watched routine run.
    void on_mp2k_driver_tick(uint32_t pc, bool thumb);
    // The player's switch; switching on rebuilds the mixer.
    void set_mp2k_shadow_enabled(bool on);
    // The statistics line on standard error.
    void report_mp2k_shadow(const char* label) const;
    bool mp2k_shadow_default_on() const { return shadow_default_on_; }
    bool mp2k_shadow_armed() const { return shadow_armed_; }
    const Mp2kShadowMixer& mp2k_shadow() const { return *shadow_; }
    uint64_t mp2k_shadow_samples() const { return shadow_samples_; }
    uint64_t mp2k_shadow_live_samples() const { return shadow_live_samples_; }

    // --- Inspection -------------------------------------------------------------
    const ApuState& state() const { return state_; }
    // The fields for a state record's reader, which checks what it stores
    // (see the range rules below); nothing is re-derived afterwards.
    ApuState& state_for_restore() { return state_; }

private:
    void run_sample_event();
    // run_sample_event for every event but a FIFO-only one at two samples;
    // out of line, so that event saves no registers it does not use.
    void run_other_sample_event();
    // on_timer_overflow at any rate but two samples an event or with the
    // trace, popping FIFO A when `a`, B when `b`; out of line, as
    // run_other_sample_event.
    void on_other_timer_overflow(bool a, bool b);
    // Pushes samples [0, n) of the event, with capture(i) as the records of
    // what they were made of, to the capture and output rings. capture(i) is
    // called first for each sample, so it may make the sample too.
    template <typename Capture>
    void push_event(uint32_t n, Capture capture);
    // Whether the shadow mixer makes the samples (armed, at 65,536 Hz).
    bool shadow_makes_samples() const { return shadow_armed_ && state_.cycles_per_sample == 256; }
    void catch_up();
    // Makes samples [from, to) of the current event (no-op when from >= to).
    void produce_samples(uint32_t from, uint32_t to);
    // The same for the plain mixer: the channels stepped a channel at a time
    // over the run, then mixed per sample exactly as mix_psg mixes one.
    void mix_run(uint32_t from, uint32_t to);
    // Whether a tone channel runs (is on, channel 3 with its DAC on too).
    bool tone_channels_run() const {
        const ApuState& s = state_;
        return (s.ch1.enabled != 0) | (s.ch2.enabled != 0) |
               ((s.ch3.enabled != 0) & (s.ch3.dac_on != 0)) | (s.ch4.enabled != 0);
    }
    // The FIFOs' weights in the mix and the rate code of the samples, for a
    // mix of the FIFOs alone; they change only by register writes.
    struct FifoMix {
        int32_t weight_a = 0;
        int32_t weight_b = 0;
        uint8_t code = 0;
    };
    // In line: every FIFO-only sample event outside a stretch asks for it.
    FifoMix fifo_mix() const {
        const ApuMixer& m = state_.mixer;
        return {apu_fifo_weight(m.fifo_a_full, m.fifo_a_left, m.fifo_a_right),
                apu_fifo_weight(m.fifo_b_full, m.fifo_b_left, m.fifo_b_right),
                static_cast<uint8_t>((m.soundbias >> 14) + 1)};
    }
    // fifo_mix and whether its weights reach the output's limit, with the
    // mixer bytes they were made from: FIFO A's and B's routing, gain and
    // timer bytes as one word, and SOUNDBIAS. Nearly every sample event asks
    // for them and only a register write or a loaded state changes those
    // bytes, so fifo_mix_memo makes them again only when the bytes differ.
    struct FifoMixMemo {
        uint64_t fifo_bytes = 0;
        uint16_t soundbias = 0;
        bool reaches_limit = false;
        FifoMix mix;
    };
    // In line: the event of nearly every sample asks it.
    const FifoMixMemo& fifo_mix_memo() {
        static_assert(offsetof(ApuMixer, fifo_b_full) - offsetof(ApuMixer, fifo_a_left) == 7);
        uint64_t bytes;
        std::memcpy(&bytes, &state_.mixer.fifo_a_left, sizeof bytes);
        if (bytes != fifo_mix_memo_.fifo_bytes ||
            state_.mixer.soundbias != fifo_mix_memo_.soundbias) [[unlikely]]
            remake_fifo_mix_memo();
        return fifo_mix_memo_;
    }
    void remake_fifo_mix_memo();
    // Whether the mixer, on, makes every sample of the coming events from the
    // FIFOs alone: no tone channel runs (none starts but by a register
    // write) and the shadow mixer does not make them.
    bool mixes_fifos_only() const {
        return state_.mixer.master_enable && !tone_channels_run() && !shadow_makes_samples();
    }
    // A sample event with nothing made yet, while mixes_fifos_only holds:
    // what mix_run of the whole event and its push give, in one pass and
    // without the event's capture records in between.
    // kHeldB: FIFO B's slots all hold `held_b`, which end_event's fill
    // would write over itself.
    template <bool kHeldB = false>
    void run_fifo_event(const FifoMix& mix, uint32_t n, int8_t held_b = 0);
    // The same at kN samples an event; kClamps: whether a sample of the mix
    // can fall outside the output's range.
    template <uint32_t kN, bool kClamps>
    void run_fifo_event_n(const FifoMix& mix);
    // The end of every sample event: the last value of the event holds until
    // the next pop.
    void end_event(uint32_t n, bool fill_b = true);
    int16_t produce_shadow_sample(uint32_t i, ApuSampleCapture* components);
    int16_t low_pass(int16_t x);
    void rederive_rate();
    // The event's sample slots a pop fills, [start, n), with the cycles
    // until the event (for the trace).
    struct PopSlots {
        uint32_t start = 0;
        uint32_t n = 0;
        uint32_t until = 0;
    };
    PopSlots pop_slots(uint32_t n) const;
    // advance_popping of any stretch but the two-sample one of a FIFO-only
    // mix, popping FIFO A when `a`, B when `b`.
    void advance_other_popping(uint32_t first, uint32_t period, uint32_t count, bool a, bool b);
    // advance_popping while mixes_fifos_only holds, without the trace, at a
    // rate whose n samples make an event exactly.
    void advance_popping_fifos(uint32_t first, uint32_t period, uint32_t count, bool a, bool b,
                               uint32_t n);
    // Whether advance_popping_fifos_two runs the stretch: its own loop keeps
    // an event's two samples side by side in each ring, which an even count
    // of samples made and an even write position give (both move by two an
    // event). Any other parity, which only a loaded state can hold, takes
    // advance_popping_fifos' own loop.
    bool two_sample_stretch_fits() const {
        return ((state_.samples_generated | state_.output_ring.write_pos) & 1) == 0;
    }
    // Its stretch at two samples an event, with an even count of samples made
    // and an even write position; kClamps: whether a sample of the mix can
    // fall outside the output's range; kPopA / kPopB: whether the overflows
    // pop FIFO A / B (one whose pops change nothing counts as not popped);
    // kSteady: one FIFO is popped, the other holds one value in both slots
    // and the stretch's first event has no samples made before it, so that
    // value stands through the stretch.
    void advance_popping_fifos_two(uint32_t first, uint32_t period, uint32_t count, bool a, bool b);
    template <bool kClamps, bool kPopA, bool kPopB, bool kSteady = false>
    void advance_popping_fifos_two(const FifoMix& mix, uint32_t first, uint32_t period,
                                   uint32_t count);
    void pop_fifo(ApuFifo& fifo, int which, const PopSlots& slots);
    void trace_pop(const ApuFifo& fifo, int which, uint32_t until, uint32_t start, uint32_t slots,
                   uint8_t remaining, int8_t sample);
    void write_register(uint32_t offset, uint8_t value);

    ApuState state_;
    std::array<ApuSampleCapture, kApuMaxSamplesPerEvent> event_components_{};
    // The capture ring is taken zeroed from calloc, whose fresh pages are
    // zero already: no 3.5 MB clear at start-up. All-zero bytes are the
    // record's defaults, and only records written since are ever read.
    struct CaptureRingFree {
        void operator()(ApuSampleCapture* p) const { std::free(p); }
    };
    std::unique_ptr<ApuSampleCapture[], CaptureRingFree> capture_ring_;
    std::unique_ptr<ApuFifoTraceEntry[]> trace_;  // allocated when the trace switch is on
    uint32_t trace_write_ = 0;
    uint32_t trace_count_ = 0;

    // The 8 kHz second-order low-pass applied to the tone channels while the
    // shadow output is live.
    struct LowPass {
        uint32_t rate = 0;
        float b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
        float x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        bool primed = false;
    };

    std::vector<Mp2kDriverMatch> mp2k_matches_;
    GuestMemoryViews guest_views_;
    std::unique_ptr<Mp2kShadowMixer> shadow_;
    bool shadow_default_on_ = false;
    bool shadow_armed_ = false;
    uint64_t shadow_tick_clock_ = 0;
    uint64_t shadow_samples_ = 0;
    uint64_t shadow_live_samples_ = 0;
    LowPass low_pass_;
    FifoMixMemo fifo_mix_memo_;  // made in the constructor, so always of some bytes
};

// The range rules of the AUD0 reader, for other readers of the same fields:
// a FIFO's indexes, count and remaining bytes agree; every channel's codes,
// volumes, counters and timers and the mixer's volumes lie where a running
// unit keeps them.
bool apu_fifo_in_range(const ApuFifo& fifo);
bool apu_channels_in_range(const ApuState& state);

}  // namespace gba

// The scheduler's bound: cycles until the sound unit's next sample event.
inline uint32_t apu_cycles_to_next_event(const gba::GbaApu& apu) {
    return apu.cycles_until_event();
}

// The CPU's bound: cycles until the sound unit's next sample event that must
// run at its own cycle (see GbaApu::cycles_until_timed_event).
inline uint32_t apu_cycles_to_next_timed_event(const gba::GbaApu& apu) {
    return apu.cycles_until_timed_event();
}

// GBAOSTREL_AUDIO_FIFO_TRACE, read once per process.
bool audio_fifo_trace_enabled();

// Whether arming turns the shadow mixer on: `env` is GBAOSTREL_AUDIO_SHADOW's
// value (null when unset); any value but exactly "0" arms, unset follows
// default_on; never without a watched routine.
bool mp2k_shadow_arms(const char* env, size_t watch_count, bool default_on);
