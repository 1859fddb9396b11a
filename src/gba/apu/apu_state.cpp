// The AUD0 savestate payload. One field list (`transfer`) serves both
// directions, so the writer and the reader cannot drift apart. A load parses
// the whole payload into a separate record and checks every field against
// the values the unit can produce before anything is applied.

#include <cstring>
#include <memory>
#include <type_traits>

#include "gba/apu/gba_apu.h"

namespace gba {
namespace {

// Largest periods and clock limits a running unit can reach; a saved phase or
// timer at or above them was not written by this unit.
constexpr uint32_t kSquarePhaseLimit = 2048u * 16u;
constexpr uint32_t kWavePhaseLimit = 2048u * 8u;
// Comes to 112 * 32,768 * 4 = 14,680,064, which fits in 32 bits; channel 4's shift and divisor
// code are checked apart from it.
constexpr uint32_t kNoisePhaseLimit = (112u << 15) << 2;
// The timer limits below are worked out at this fastest rate, so they are the widest at any rate
// and a state saved at a slower one passes too.
constexpr uint32_t kFastestRate = kApuCpuHz / 64;  // samples per second at 262,144 Hz
// 262,144 / 64 * 7 = 28,672, so a saved timer of 28,671 passes and 28,672 is refused.
constexpr uint32_t kEnvelopeTimerLimit = (kFastestRate / 64) * 7;
constexpr uint32_t kLengthTimerLimit = kFastestRate / 256;
constexpr uint32_t kSweepTimerLimit = 7 * (kFastestRate / 128);

// The saving side of `transfer`. It has the same member names as PayloadReader, so one field list
// compiles against either; a member that `transfer` calls must exist in both.
class PayloadWriter {
public:
    explicit PayloadWriter(SnapshotWriter& out) : out_(out) {}

    template <typename T>
    void scalar(const T& v) {
        // A bool passes this assertion but make_unsigned rejects it, so on/off fields must be
        // byte-sized integers.
        static_assert(std::is_integral_v<T>);
        auto u = static_cast<uint64_t>(static_cast<std::make_unsigned_t<T>>(v));
        // Writes the low byte first whatever the host's byte order: a 32-bit 0x12345678 is stored
        // as 78 56 34 12. The field's type sets its stored width, so changing a type changes the
        // layout.
        for (size_t i = 0; i < sizeof(T); ++i) out_.push_back(static_cast<uint8_t>(u >> (8 * i)));
    }
    void flag(const uint8_t& v) { scalar(v); }
    template <typename T, size_t N>
    void array(const T (&a)[N]) {
        for (const T& v : a) scalar(v);
    }
    template <typename T, size_t N>
    void array(const std::array<T, N>& a) {
        for (const T& v : a) scalar(v);
    }
    // Stores the ring size as four bytes ahead of the samples, so that a build with another size
    // refuses the payload instead of misreading what follows.
    void ring_length() { scalar(static_cast<uint32_t>(kApuOutputRingSize)); }
    // Appending has no refusal to report; this exists for the early return that `transfer` makes
    // for the reader.
    bool failed() const { return false; }

private:
    SnapshotWriter& out_;
};

// Reads fields from a byte range it does not own. Failure is sticky: after the first one the
// cursor stays put, further fields read as zero and later messages are dropped, so callers may run
// on and ask failed() once at the end.
class PayloadReader {
public:
    // A null `data` with size 0 is allowed: the range is empty and the first scalar read fails as
    // truncated. `error` may be null when only the outcome matters.
    PayloadReader(const uint8_t* data, size_t size, std::string* error)
        : cur_(data), end_(data + size), size_(size), error_(error) {}

    template <typename T>
    void scalar(T& v) {
        static_assert(std::is_integral_v<T>);
        // Cleared before the checks, so a refused read still leaves the field with a defined
        // value.
        v = 0;
        if (failed_) return;
        // Compares the bytes left rather than moving the cursor first, so no pointer past the end
        // is formed. A field that does not fit whole takes none of the remaining bytes.
        if (static_cast<size_t>(end_ - cur_) < sizeof(T)) {
            fail("AUD0: payload truncated (" + std::to_string(size_) + " bytes, expected " +
                 std::to_string(GbaApu::kStateBytes) + ")");
            return;
        }
        uint64_t u = 0;
        for (size_t i = 0; i < sizeof(T); ++i) u |= uint64_t{cur_[i]} << (8 * i);
        cur_ += sizeof(T);
        // Narrows through the unsigned type of the same width so that signed fields get their sign
        // back: a stored byte FF becomes 255, then -1 in an int8_t.
        v = static_cast<T>(static_cast<std::make_unsigned_t<T>>(u));
    }
    // Mixer flags: any non-zero byte means set.
    void flag(uint8_t& v) {
        scalar(v);
        v = v != 0;
    }
    template <typename T, size_t N>
    void array(T (&a)[N]) {
        for (T& v : a) scalar(v);
    }
    template <typename T, size_t N>
    void array(std::array<T, N>& a) {
        for (T& v : a) scalar(v);
    }
    void ring_length() {
        uint32_t n = 0;
        scalar(n);
        // After an earlier failure n is just the zero that scalar leaves, not a stored length, so
        // it is not compared.
        if (!failed_ && n != kApuOutputRingSize) {
            fail("AUD0: output ring length " + std::to_string(n) + ", expected " +
                 std::to_string(kApuOutputRingSize));
        }
    }
    bool failed() const { return failed_; }
    size_t left() const { return static_cast<size_t>(end_ - cur_); }
    // Keeps the first reason only, since later ones may merely follow from it.
    void fail(const std::string& message) {
        if (failed_) return;
        failed_ = true;
        if (error_) *error_ = message;
    }

private:
    const uint8_t* cur_;
    const uint8_t* end_;
    size_t size_;
    std::string* error_;
    bool failed_ = false;
};

// The part that both square channels share. A template because it must accept either channel's
// record, const when saving; channel 1's sweep fields come after it in `transfer`. Reserved fields
// are stored and restored like the others, but check_square does not look at them.
template <typename Io, typename Square>
void transfer_square(Io& io, Square& ch) {
    io.scalar(ch.enabled);
    io.scalar(ch.duty);
    io.scalar(ch.length);
    io.scalar(ch.length_enable);
    io.scalar(ch.env_initial);
    io.scalar(ch.env_increase);
    io.scalar(ch.env_step);
    io.scalar(ch.volume);
    io.scalar(ch.frequency);
    io.array(ch.reserved0);
    io.scalar(ch.phase);
    io.scalar(ch.duty_step);
    io.array(ch.reserved1);
    io.scalar(ch.env_timer);
    io.scalar(ch.length_timer);
}

template <typename Io, typename Fifo>
void transfer_fifo(Io& io, Fifo& f) {
    io.array(f.words);
    io.scalar(f.write);
    io.scalar(f.read);
    io.scalar(f.count);
    io.scalar(f.reserved0);
    io.scalar(f.shift_word);
    io.scalar(f.bytes_remaining);
    io.array(f.samples);
    io.array(f.reserved1);
}

// The payload, field by field, in stored order. State is ApuState or const
// ApuState depending on the direction.
template <typename Io, typename State>
void transfer(Io& io, State& s) {
    transfer_square(io, s.ch1);
    // These must stay directly behind channel 1's shared part and ahead of channel 2: the payload
    // has no tags or offsets, so a field's place in this list is its only identity.
    io.scalar(s.ch1.sweep_shift);
    io.scalar(s.ch1.sweep_decrease);
    io.scalar(s.ch1.sweep_time);
    io.scalar(s.ch1.reserved2);
    io.scalar(s.ch1.sweep_timer);

    transfer_square(io, s.ch2);

    auto& c3 = s.ch3;
    io.scalar(c3.enabled);
    io.scalar(c3.dac_on);
    io.scalar(c3.two_banks);
    io.scalar(c3.bank_select);
    io.scalar(c3.length);
    io.scalar(c3.length_enable);
    io.scalar(c3.volume_code);
    io.scalar(c3.force_75);
    io.scalar(c3.reserved0);
    io.scalar(c3.frequency);
    io.scalar(c3.phase);
    io.scalar(c3.position);
    io.array(c3.reserved1);
    io.scalar(c3.length_timer);

    auto& c4 = s.ch4;
    io.scalar(c4.enabled);
    io.scalar(c4.length);
    io.scalar(c4.length_enable);
    io.scalar(c4.env_initial);
    io.scalar(c4.env_increase);
    io.scalar(c4.env_step);
    io.scalar(c4.volume);
    io.scalar(c4.divisor_code);
    io.scalar(c4.width7);
    io.scalar(c4.shift);
    io.scalar(c4.lfsr);
    io.scalar(c4.phase);
    io.scalar(c4.env_timer);
    io.scalar(c4.length_timer);

    io.array(s.wave_ram);

    auto& m = s.mixer;
    io.flag(m.master_enable);
    io.scalar(m.psg_volume_left);
    io.scalar(m.psg_volume_right);
    for (auto& route : m.psg_routing) {
        io.flag(route.left);
        io.flag(route.right);
    }
    io.scalar(m.psg_volume_code);

    // The mixer is stored in two parts with the FIFOs between them. Moving the flags below up to
    // the rest of the mixer would read existing payloads wrongly.
    transfer_fifo(io, s.fifo_a);
    transfer_fifo(io, s.fifo_b);

    io.flag(m.fifo_a_left);
    io.flag(m.fifo_a_right);
    io.flag(m.fifo_a_timer);
    io.flag(m.fifo_a_full);
    io.flag(m.fifo_b_left);
    io.flag(m.fifo_b_right);
    io.flag(m.fifo_b_timer);
    io.flag(m.fifo_b_full);
    io.scalar(m.soundbias);

    io.scalar(s.cycles_per_sample);
    io.scalar(s.cycle_accumulator);
    io.ring_length();
    if (io.failed()) return;  // do not walk the ring of a payload already refused
    io.array(s.output_ring.samples);
    io.scalar(s.output_ring.write_pos);
    io.scalar(s.output_ring.read_pos);
    io.scalar(s.samples_generated);
    io.array(s.event_samples);
    // The rate codes of the ring and of the current event are not in the list; load_state clears
    // them. A change to the list needs kStateBytes changed with it, which sizes the reservation
    // and the truncation message, while the length check itself follows from the reads.
    io.scalar(s.event_produced);
}

// Range checks on a parsed payload; the first value out of range is the error.
class RangeCheck {
public:
    // Reports into the reader's sticky failure, so a run of checks needs no test after each: all
    // of them run and the first bad value gives the message.
    explicit RangeCheck(PayloadReader& reader) : reader_(reader) {}

    // The maximum itself is allowed, unlike the limit of `below`.
    void at_most(const char* field, uint64_t value, uint64_t max) {
        if (value > max) {
            reader_.fail(std::string("AUD0: ") + field + " out of range: " + std::to_string(value));
        }
    }
    void below(const char* field, uint64_t value, uint64_t limit) {
        if (value >= limit) {
            reader_.fail(std::string("AUD0: ") + field + " out of range: " + std::to_string(value));
        }
    }
    void require(bool condition, const std::string& message) {
        if (!condition) reader_.fail("AUD0: " + message);
    }

private:
    PayloadReader& reader_;
};

template <typename Square>
void check_square(RangeCheck& c, const Square& ch, const char* name) {
    const std::string n = name;
    // The joined name is a temporary that lives until the call ends, which is enough because
    // at_most copies it into the message and does not keep the pointer.
    c.at_most((n + " enabled").c_str(), ch.enabled, 1);
    c.at_most((n + " duty").c_str(), ch.duty, 3);
    c.at_most((n + " length").c_str(), ch.length, 64);
    c.at_most((n + " length_enable").c_str(), ch.length_enable, 1);
    c.at_most((n + " env_initial").c_str(), ch.env_initial, 15);
    c.at_most((n + " env_increase").c_str(), ch.env_increase, 1);
    c.at_most((n + " env_step").c_str(), ch.env_step, 7);
    c.at_most((n + " volume").c_str(), ch.volume, 15);
    c.at_most((n + " frequency").c_str(), ch.frequency, 2047);
    c.below((n + " phase").c_str(), ch.phase, kSquarePhaseLimit);
    c.at_most((n + " duty_step").c_str(), ch.duty_step, 7);
    c.below((n + " env_timer").c_str(), ch.env_timer, kEnvelopeTimerLimit);
    c.below((n + " length_timer").c_str(), ch.length_timer, kLengthTimerLimit);
}

// Checks that the queue's positions, count and partly played word fit together, as push_fifo_word
// and the pops index with them unchecked.
void check_fifo(RangeCheck& c, const ApuFifo& f, const char* name) {
    const std::string n = name;
    c.at_most((n + " write").c_str(), f.write, kApuFifoWords - 1);
    c.at_most((n + " read").c_str(), f.read, kApuFifoWords - 1);
    c.at_most((n + " count").c_str(), f.count, kApuFifoWords);
    // Example with eight places: read 6 and count 3 give 9 % 8 = 1, so write must be 1. A count of
    // 0 needs equal positions, which is how push_fifo_word leaves a queue that its eighth word
    // emptied.
    c.require((f.read + f.count) % kApuFifoWords == f.write,
              n + " positions disagree with its word count");
    c.at_most((n + " bytes_remaining").c_str(), f.bytes_remaining, 4);
    // Played bytes are shifted out, so only the bytes still to play can be set.
    c.require(f.bytes_remaining >= 4 || (f.shift_word >> (8 * f.bytes_remaining)) == 0,
              n + " shift_word holds more bytes than remain");
}

// Kept apart from check_ranges because apu_channels_in_range applies these rules without the FIFO,
// clock and ring checks. The mixer's flags need no check here, as the reader has already made them
// 0 or 1.
void check_channels(RangeCheck& c, const ApuState& s) {
    check_square(c, s.ch1, "channel 1");
    c.at_most("channel 1 sweep_shift", s.ch1.sweep_shift, 7);
    c.at_most("channel 1 sweep_decrease", s.ch1.sweep_decrease, 1);
    c.at_most("channel 1 sweep_time", s.ch1.sweep_time, 7);
    c.below("channel 1 sweep_timer", s.ch1.sweep_timer, kSweepTimerLimit);
    check_square(c, s.ch2, "channel 2");

    const ApuChannel3& c3 = s.ch3;
    c.at_most("channel 3 enabled", c3.enabled, 1);
    c.at_most("channel 3 dac_on", c3.dac_on, 1);
    c.at_most("channel 3 two_banks", c3.two_banks, 1);
    c.at_most("channel 3 bank_select", c3.bank_select, 1);
    c.at_most("channel 3 length", c3.length, 256);
    c.at_most("channel 3 length_enable", c3.length_enable, 1);
    c.at_most("channel 3 volume_code", c3.volume_code, 3);
    c.at_most("channel 3 force_75", c3.force_75, 1);
    c.at_most("channel 3 frequency", c3.frequency, 2047);
    c.below("channel 3 phase", c3.phase, kWavePhaseLimit);
    // Channel 3 steps through up to 64 four-bit samples, two banks of 32, so 63 is the last
    // position.
    c.at_most("channel 3 position", c3.position, 63);
    c.below("channel 3 length_timer", c3.length_timer, kLengthTimerLimit);

    const ApuChannel4& c4 = s.ch4;
    c.at_most("channel 4 enabled", c4.enabled, 1);
    c.at_most("channel 4 length", c4.length, 64);
    c.at_most("channel 4 length_enable", c4.length_enable, 1);
    c.at_most("channel 4 env_initial", c4.env_initial, 15);
    c.at_most("channel 4 env_increase", c4.env_increase, 1);
    c.at_most("channel 4 env_step", c4.env_step, 7);
    c.at_most("channel 4 volume", c4.volume, 15);
    c.at_most("channel 4 divisor_code", c4.divisor_code, 7);
    c.at_most("channel 4 width7", c4.width7, 1);
    c.at_most("channel 4 shift", c4.shift, 15);
    // The noise shift register has 15 bits, so bit 15 must be clear.
    c.at_most("channel 4 lfsr", c4.lfsr, 0x7FFF);
    c.below("channel 4 phase", c4.phase, kNoisePhaseLimit);
    c.below("channel 4 env_timer", c4.env_timer, kEnvelopeTimerLimit);
    c.below("channel 4 length_timer", c4.length_timer, kLengthTimerLimit);

    c.at_most("psg_volume_left", s.mixer.psg_volume_left, 7);
    c.at_most("psg_volume_right", s.mixer.psg_volume_right, 7);
    c.at_most("psg_volume_code", s.mixer.psg_volume_code, 3);
}

void check_ranges(PayloadReader& reader, const ApuState& s) {
    RangeCheck c(reader);
    check_channels(c, s);
    check_fifo(c, s.fifo_a, "FIFO A");
    check_fifo(c, s.fifo_b, "FIFO B");

    // The cycle count must follow from SOUNDBIAS bits 14-15, because other code relies on either
    // one: 0x4200 >> 14 is 1, so 512 >> 1 = 256 cycles per sample, the value shadow_makes_samples
    // tests for.
    c.require(s.cycles_per_sample == (512u >> (s.mixer.soundbias >> 14)),
              "cycles_per_sample does not match the SOUNDBIAS rate");
    // A full 1,024 is accepted: cycles_until_event answers 1 for it and the next `advance` runs
    // the event, even with 0 cycles.
    c.at_most("cycle_accumulator", s.cycle_accumulator, kApuCyclesPerEvent);
    c.below("output ring write_pos", s.output_ring.write_pos, kApuOutputRingSize);
    c.below("output ring read_pos", s.output_ring.read_pos, kApuOutputRingSize);
    // Both count the samples pushed, one of them wrapped, so they must agree modulo the ring size.
    c.require(s.output_ring.write_pos == s.samples_generated % kApuOutputRingSize,
              "output ring write_pos disagrees with samples_generated");
    c.at_most("event_produced", s.event_produced, kApuMaxSamplesPerEvent);
}

// Parses and checks a payload into `out`; false with the reason in *error.
bool parse_payload(const SnapshotReader& r, ApuState& out, size_t* consumed, std::string* error) {
    // A null cursor counts as an empty payload, which the first field then refuses as truncated.
    const size_t size = r.cur ? r.remaining() : 0;
    PayloadReader reader(r.cur, size, error);
    // Failing before the transfer keeps any byte from being read and makes this the reported
    // reason.
    if (!r.ok) reader.fail("AUD0: section reader already failed");
    transfer(reader, out);
    // The payload must fill the section exactly; bytes left over mean another layout, even if each
    // field parsed.
    if (!reader.failed() && reader.left() != 0) {
        reader.fail("AUD0: " + std::to_string(reader.left()) + " bytes after the payload");
    }
    // Values are checked only after a complete parse, since a failed one leaves zeros that were
    // never stored.
    if (!reader.failed()) check_ranges(reader, out);
    if (reader.failed()) return false;
    *consumed = size;
    return true;
}

}  // namespace

bool apu_fifo_in_range(const ApuFifo& fifo) {
    // A reader without data or error string serves only to collect the failure flag, so the rules
    // are shared with the savestate path and the message is dropped.
    PayloadReader sink(nullptr, 0, nullptr);
    RangeCheck c(sink);
    check_fifo(c, fifo, "FIFO");
    return !sink.failed();
}

bool apu_channels_in_range(const ApuState& state) {
    PayloadReader sink(nullptr, 0, nullptr);
    RangeCheck c(sink);
    check_channels(c, state);
    return !sink.failed();
}

void GbaApu::save_state(SnapshotWriter& w) const {
    // Counts what the writer already holds, as the payload is appended to it; reserving once
    // avoids regrowing over thousands of single-byte appends.
    w.reserve(w.size() + kStateBytes);
    PayloadWriter writer(w);
    transfer(writer, state_);
}

// The reader is taken by value, so the caller's position and ok flag stay as they were and the
// same section can be loaded afterwards.
bool GbaApu::check_state(SnapshotReader r, std::string* error) {
    // On the heap because the record holds the whole output ring, which is large for a stack
    // frame.
    auto staged = std::make_unique<ApuState>();
    size_t consumed = 0;
    return parse_payload(r, *staged, &consumed, error);
}

bool GbaApu::load_state(SnapshotReader& r, std::string* error) {
    auto staged = std::make_unique<ApuState>();
    size_t consumed = 0;
    if (!parse_payload(r, *staged, &consumed, error)) {
        // Tells the container's reader of the refusal; state_ has not been touched and the cursor
        // has not moved.
        r.ok = false;
        return false;
    }
    r.cur += consumed;
    // Restored samples carry no rate: the host feed skips them, so a load is
    // silent until new samples are made.
    staged->output_ring.codes.fill(0);
    staged->event_codes.fill(0);
    // The one point at which the unit changes. The memo of FIFO weights needs no reset, since
    // fifo_mix_memo compares the mixer's bytes at each call and remakes it when they differ.
    state_ = *staged;
    return true;
}

}  // namespace gba
