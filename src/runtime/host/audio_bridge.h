// The resampling bridge between the console's sound output and the audio
// device: a ring of buffered input frames, a polyphase windowed-sinc filter
// that converts the game's rate to the device's, a latency control that keeps
// the buffered input near a target by nudging the resampling ratio, and time
// stretching (repeating the last pitch period) that hides short underruns.
// Rates are in Hz. Not thread-safe: the owner serialises every call.
#pragma once

#include <cstdint>
#include <vector>

struct AudioBridgeConfig {
    int32_t channels = 2;
    double in_rate = 48000.0;
    double out_rate = 48000.0;
    int32_t taps = 32;
    int32_t phases = 512;
    double target_ms = 50.0;
    double max_ms = 150.0;
    double gain = 0.02;
    double max_correction = 0.005;
    double smooth_ms = 75.0;
    double slew_pct_per_s = 0.75;
    double deadband_ms = 1.0;
    double prefill_ms = 0.0;
    int32_t stretch_enabled = 1;
    double min_period_ms = 5.0;
    double max_period_ms = 25.0;
    double crossfade_ms = 4.0;
    double max_stretch_ms = 80.0;
};

void audio_bridge_default_config(AudioBridgeConfig* config);

struct AudioBridgeStats {
    uint64_t pushed = 0;
    uint64_t pulled = 0;
    uint64_t underrun_samples = 0;
    uint64_t overflow_drops = 0;
    uint64_t stretch_samples = 0;
    uint64_t stretch_events = 0;
    double fill_ms = 0.0;
    double correction = 0.0;
};

struct AudioBridge {
    enum InitStatus : int {
        kInitOk = 0,
        kInitNullPointer = 1,
        kInitBadChannels = 2,
        kInitBadTaps = 3,
        kInitBadPhases = 4,
        kInitBadRate = 5,
        kInitTableAllocation = 6,
        kInitRingAllocation = 7,
    };

    AudioBridgeConfig config;
    int32_t half = 0;
    std::vector<float> table;  // phases rows of taps coefficients
    std::vector<float> ring;   // capacity frames of channels samples in -1..1
    int64_t capacity = 0;
    uint64_t write_pos = 0;
    double read_pos = 0.0;
    double step = 1.0;
    double smoothed_error = 0.0;
    double correction = 0.0;
    double gain_level = 0.0;
    int32_t started = 0;
    double start_threshold_ms = 0.0;
    float last_sample[2] = {0.0f, 0.0f};
    int32_t stretching = 0;
    double segment_start = 0.0;
    double period = 0.0;
    double cursor = 0.0;
    uint64_t stretch_run = 0;
    uint64_t pushed = 0;
    uint64_t pulled = 0;
    uint64_t underrun_samples = 0;
    uint64_t overflow_drops = 0;
    uint64_t stretch_samples = 0;
    uint64_t stretch_events = 0;
    double last_fill_ms = 0.0;
    double last_correction = 0.0;

    // Builds the filter table and the ring for `config`; see InitStatus. The
    // ring holds the buffered span at the larger of the input and the device
    // rate, so an input rate taken over later without a rebuild (any rate up
    // to the device's) still fits the prefill.
    int init(const AudioBridgeConfig* config);
    void release();
    // Appends n frames (channels interleaved samples each); the oldest frames
    // are dropped when the ring is full.
    void write(const int16_t* frames, int n);
    // Produces n output frames.
    void read(int16_t* out, int n);
    // Filtered value at a fractional input position (out[1] is 0 for mono).
    void sample_at(float* out, double position) const;
    double fill_ms() const;
    void stats(AudioBridgeStats* out) const;

    enum RateChange : int {
        kRateFailed = -1,  // the rebuild failed; the bridge holds no buffers
        kRateUnchanged = 0,
        kRateTakenOver = 1,  // only in_rate changed; buffered audio kept
        kRateRebuilt = 2,    // rebuilt for the new rate; buffered audio lost
    };
    // A new input rate (Hz; 0 keeps the current one). When the old or the
    // new rate is above the device rate the bridge is rebuilt (the filter's
    // cutoff depends on it), otherwise only the step follows the new rate.
    RateChange change_in_rate(unsigned rate);

    // The ring size init chooses for a configuration, in frames.
    static int64_t ring_frames(const AudioBridgeConfig& config);

private:
    double find_period() const;
};
