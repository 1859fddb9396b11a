#pragma once
// Plain state records of the sound unit: the four tone channels, the two DMA
// sound FIFOs, the mixer control, the output ring and the per-sample capture
// and trace records. Nothing here allocates; the channel and FIFO records are
// laid out exactly as the AUD0 savestate section stores them.

#include <array>
#include <cstddef>
#include <cstdint>

namespace gba {

inline constexpr uint32_t kApuCpuHz = 16'777'216;       // console cycles per second
inline constexpr int32_t kApuOutputLimit = 32'767;      // largest output sample magnitude
inline constexpr uint32_t kApuCyclesPerEvent = 1024;    // one sample event per 1,024 cycles
inline constexpr uint32_t kApuMaxSamplesPerEvent = 16;  // at 262,144 Hz
inline constexpr size_t kApuOutputRingSize = 16'384;    // mono samples
inline constexpr size_t kApuCaptureRingSize = 262'144;  // capture records
inline constexpr size_t kApuFifoTraceSize = 1'024;      // trace entries
inline constexpr size_t kApuWaveRamSize = 32;           // two banks of 16 bytes
inline constexpr uint32_t kApuFifoWords = 8;

// 1 = high, per duty code and step.
inline constexpr uint8_t kApuDutyTable[4][8] = {
    {0, 0, 0, 0, 0, 0, 0, 1},
    {1, 0, 0, 0, 0, 0, 0, 1},
    {1, 0, 0, 0, 0, 1, 1, 1},
    {0, 1, 1, 1, 1, 1, 1, 0},
};

inline constexpr uint32_t kApuNoiseDivisors[8] = {8, 16, 32, 48, 64, 80, 96, 112};

// Square channel without sweep (channel 2); channel 1 adds the sweep fields
// after these, at the same offsets.
struct ApuChannel2 {
    uint8_t enabled = 0;
    uint8_t duty = 2;
    uint8_t length = 64;
    uint8_t length_enable = 0;
    uint8_t env_initial = 0;
    uint8_t env_increase = 0;
    uint8_t env_step = 0;
    uint8_t volume = 0;
    uint16_t frequency = 0;
    uint8_t reserved0[2] = {};
    uint32_t phase = 0;
    uint8_t duty_step = 0;
    uint8_t reserved1[3] = {};
    uint32_t env_timer = 0;
    uint32_t length_timer = 0;
};
static_assert(sizeof(ApuChannel2) == 28);
static_assert(offsetof(ApuChannel2, phase) == 12 && offsetof(ApuChannel2, length_timer) == 24);

// Square channel with frequency sweep (channel 1).
struct ApuChannel1 : ApuChannel2 {
    uint8_t sweep_shift = 0;
    uint8_t sweep_decrease = 0;
    uint8_t sweep_time = 0;
    uint8_t reserved2 = 0;
    uint32_t sweep_timer = 0;
};
static_assert(sizeof(ApuChannel1) == 36);

// Wave channel playing 4-bit samples from wave RAM.
struct ApuChannel3 {
    uint8_t enabled = 0;
    uint8_t dac_on = 0;
    uint8_t two_banks = 0;
    uint8_t bank_select = 0;
    uint16_t length = 256;
    uint8_t length_enable = 0;
    uint8_t volume_code = 0;
    uint8_t force_75 = 0;
    uint8_t reserved0 = 0;
    uint16_t frequency = 0;
    uint32_t phase = 0;
    uint8_t position = 0;
    uint8_t reserved1[3] = {};
    uint32_t length_timer = 0;
};
static_assert(sizeof(ApuChannel3) == 24);
static_assert(offsetof(ApuChannel3, frequency) == 10 && offsetof(ApuChannel3, length_timer) == 20);

// Noise channel driven by a 15- or 7-stage shift register.
struct ApuChannel4 {
    uint8_t enabled = 0;
    uint8_t length = 64;
    uint8_t length_enable = 0;
    uint8_t env_initial = 0;
    uint8_t env_increase = 0;
    uint8_t env_step = 0;
    uint8_t volume = 0;
    uint8_t divisor_code = 0;
    uint8_t width7 = 0;
    uint8_t shift = 0;
    uint16_t lfsr = 0x7FFF;
    uint32_t phase = 0;
    uint32_t env_timer = 0;
    uint32_t length_timer = 0;
};
static_assert(sizeof(ApuChannel4) == 24);
static_assert(offsetof(ApuChannel4, lfsr) == 10 && offsetof(ApuChannel4, phase) == 12);

// One DMA sound FIFO: a ring of eight places holding up to seven queued words
// (see push_fifo_word), the word being played and
// the FIFO's sample value for every output sample of the current event.
struct ApuFifo {
    uint32_t words[kApuFifoWords] = {};
    uint8_t write = 0;
    uint8_t read = 0;
    uint8_t count = 0;
    uint8_t reserved0 = 0;
    uint32_t shift_word = 0;
    uint8_t bytes_remaining = 0;
    int8_t samples[kApuMaxSamplesPerEvent] = {};
    uint8_t reserved1[3] = {};
};
static_assert(sizeof(ApuFifo) == 60);
static_assert(offsetof(ApuFifo, shift_word) == 36 && offsetof(ApuFifo, samples) == 41);

struct ApuRouting {
    uint8_t left = 0;
    uint8_t right = 0;
};

// Mixer control: SOUNDCNT_L/H/X and SOUNDBIAS as the sound unit keeps them.
struct ApuMixer {
    uint8_t master_enable = 0;
    uint8_t psg_volume_left = 7;
    uint8_t psg_volume_right = 7;
    ApuRouting psg_routing[4] = {};  // channels 1-4
    uint8_t psg_volume_code = 1;
    uint8_t fifo_a_left = 0;
    uint8_t fifo_a_right = 0;
    uint8_t fifo_a_timer = 0;
    uint8_t fifo_a_full = 0;
    uint8_t fifo_b_left = 0;
    uint8_t fifo_b_right = 0;
    uint8_t fifo_b_timer = 0;
    uint8_t fifo_b_full = 0;
    uint16_t soundbias = 0x0200;
};

// The output ring: mono samples with their rate codes (1-4 = 32,768 << (code
// - 1) Hz, 0 = no rate). Empty when the positions are equal; holds at most
// kApuOutputRingSize - 1 unread samples. Fixed storage, never reallocated.
struct ApuOutputRing {
    std::array<int16_t, kApuOutputRingSize> samples{};
    std::array<uint8_t, kApuOutputRingSize> codes{};
    uint64_t write_pos = 0;
    uint64_t read_pos = 0;

    bool empty() const { return write_pos == read_pos; }
    size_t unread() const {
        return static_cast<size_t>((write_pos + kApuOutputRingSize - read_pos) %
                                   kApuOutputRingSize);
    }
};

// What one output sample was made of.
struct ApuSampleCapture {
    int16_t mixed = 0;
    int16_t ch1 = 0;
    int16_t ch2 = 0;
    int16_t ch3 = 0;
    int16_t ch4 = 0;
    int16_t direct_a = 0;
    int16_t direct_b = 0;
};

struct ApuFifoTraceEntry {
    uint64_t base = 0;      // samples_generated at the pop
    uint8_t fifo = 0;       // 0 = A, 1 = B
    uint32_t until = 0;     // cycles until the sample event
    uint32_t start = 0;     // first sample slot the popped value filled
    uint32_t slots = 0;     // samples per event
    uint8_t count = 0;      // queued words after a word was taken
    uint8_t remaining = 0;  // bytes_remaining before this pop used its byte
    int8_t sample = 0;
};

struct ApuFifoStatus {
    uint8_t write = 0;
    uint8_t read = 0;
    uint8_t count = 0;
    uint32_t shift_word = 0;
    uint8_t bytes_remaining = 0;
    int8_t samples[kApuMaxSamplesPerEvent] = {};
};

// Everything the AUD0 savestate section carries, plus the rate codes of the
// ring and of the current event (not saved: a loaded state carries code 0).
struct ApuState {
    ApuChannel1 ch1;
    ApuChannel2 ch2;
    ApuChannel3 ch3;
    ApuChannel4 ch4;
    std::array<uint8_t, kApuWaveRamSize> wave_ram{};  // bank 0, then bank 1
    ApuMixer mixer;
    ApuFifo fifo_a;
    ApuFifo fifo_b;
    uint32_t cycles_per_sample = 512;
    uint32_t cycle_accumulator = kApuCyclesPerEvent;  // first advance runs an event at once
    ApuOutputRing output_ring;
    uint64_t samples_generated = 0;
    std::array<int16_t, kApuMaxSamplesPerEvent> event_samples{};
    std::array<uint8_t, kApuMaxSamplesPerEvent> event_codes{};
    uint32_t event_produced = 0;
};

}  // namespace gba
