/*
 * Input frames enter through write at the whole-numbered write_pos and leave through read, which
 * moves the fractional read_pos on by step; both positions keep growing and are reduced modulo
 * capacity just where the ring is indexed. A successful init has to come first, because read and
 * write depend on the table and ring it builds. Each read call turns the fill level into a small
 * change of step, then makes its frames with sample_at, either at read_pos or, when input runs
 * short, in a loop over the period that find_period measured.
 */
#include "runtime/host/audio_bridge.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace {
constexpr double kPi = 3.14159265358979323846;
}

void audio_bridge_default_config(AudioBridgeConfig* config) {
    if (config) *config = AudioBridgeConfig{};
}

int64_t AudioBridge::ring_frames(const AudioBridgeConfig& config) {
    // The defaults give max(40, 90, 150) = 150 ms, so at 48,000 Hz the ring holds 7,200 + 32 + 2 =
    // 7,234 frames.
    const double span_ms =
        std::max({40.0 + config.prefill_ms, config.target_ms + 40.0, config.max_ms});
    const double rate = std::max(config.in_rate, config.out_rate);
    return static_cast<int64_t>(span_ms * rate / 1000.0) + config.taps + 2;
}

int AudioBridge::init(const AudioBridgeConfig* wanted) {
    if (!wanted) return kInitNullPointer;
    if (wanted->channels != 1 && wanted->channels != 2) return kInitBadChannels;
    if (wanted->taps < 4 || wanted->taps % 2 != 0) return kInitBadTaps;
    if (wanted->phases < 16) return kInitBadPhases;
    // Written as negated comparisons so that a NaN rate is refused too.
    if (!(wanted->in_rate > 0.0) || !(wanted->out_rate > 0.0)) return kInitBadRate;

    config = *wanted;
    half = config.taps / 2;
    // When the device rate is lower, the cutoff shrinks with it so that content the device cannot
    // represent is filtered out instead of aliasing: 65,536 to 48,000 Hz gives 0.92 * 48000 /
    // 65536, about 0.674.
    const double cutoff =
        config.out_rate < config.in_rate ? 0.92 * config.out_rate / config.in_rate : 0.92;
    try {
        table.assign(static_cast<size_t>(config.phases) * config.taps, 0.0f);
    } catch (const std::bad_alloc&) {
        table.clear();
        return kInitTableAllocation;
    }
    for (int p = 0; p < config.phases; ++p) {
        float* row = &table[static_cast<size_t>(p) * config.taps];
        double sum = 0.0;
        for (int j = 0; j < config.taps; ++j) {
            // t is the distance of tap j from the wanted point, which lies p / phases past an
            // input frame. With 32 taps and p = 0 it runs from -15 to 16 and is zero at j = 15,
            // the layout sample_at relies on.
            const double t = (1.0 - half + j) - static_cast<double>(p) / config.phases;
            const double u = t / half;
            double window = 0.0;
            if (u > -1.0 && u < 1.0) {
                // A Blackman window: u = 0 maps to a = pi and weight 1, and the weight falls to
                // zero at both ends.
                const double a = (u + 1.0) * kPi;
                window = 0.42 - 0.5 * std::cos(a) + 0.08 * std::cos(2.0 * a);
            }
            const double x = kPi * t * cutoff;
            // At t = 0 the sinc quotient would be 0 / 0, so its limit, the cutoff itself, is used.
            const double kernel = std::fabs(t * cutoff) < 1e-9 ? cutoff : std::sin(x) / x * cutoff;
            row[j] = static_cast<float>(kernel * window);
            sum += row[j];
        }
        // Scaling each row to a sum of 1 keeps a constant input at its level in whichever phase is
        // picked.
        if (sum > 1e-12) {
            const double scale = 1.0 / sum;
            for (int j = 0; j < config.taps; ++j) row[j] = static_cast<float>(row[j] * scale);
        }
    }

    capacity = ring_frames(config);
    try {
        ring.assign(static_cast<size_t>(capacity) * config.channels, 0.0f);
    } catch (const std::bad_alloc&) {
        table.clear();
        table.shrink_to_fit();
        ring.clear();
        return kInitRingAllocation;
    }
    // Sound starts only after this much is buffered; a prefill below the target has no effect
    // here.
    start_threshold_ms = std::max(config.prefill_ms, config.target_ms);
    // The first filter window starts at i - half + 1, so this position makes it begin exactly at
    // frame 0.
    read_pos = half - 1;
    step = config.in_rate / config.out_rate;
    write_pos = 0;
    smoothed_error = correction = gain_level = 0.0;
    started = 0;
    last_sample[0] = last_sample[1] = 0.0f;
    stretching = 0;
    segment_start = period = cursor = 0.0;
    stretch_run = 0;
    pushed = pulled = underrun_samples = overflow_drops = stretch_samples = stretch_events = 0;
    last_fill_ms = last_correction = 0.0;
    return kInitOk;
}

void AudioBridge::release() {
    table.clear();
    table.shrink_to_fit();
    ring.clear();
    ring.shrink_to_fit();
    // A capacity of zero is what write, read and sample_at test for, so the emptied vectors are
    // not indexed after this.
    capacity = 0;
}

void AudioBridge::write(const int16_t* frames, int n) {
    if (!frames || n <= 0 || capacity <= 0) return;
    const int channels = config.channels;
    for (int i = 0; i < n; ++i) {
        const uint64_t wp = write_pos + static_cast<uint64_t>(i);
        // A full ring moves the reader on by one frame for each new one, so the newest audio wins.
        // With capacity 7,234 and read_pos 15, the first drop comes at wp 7,248.
        if (static_cast<double>(wp) - read_pos >= static_cast<double>(capacity - 1)) {
            read_pos += 1.0;
            ++overflow_drops;
        }
        const size_t slot = static_cast<size_t>(wp % static_cast<uint64_t>(capacity)) * channels;
        for (int c = 0; c < channels; ++c) {
            ring[slot + c] = static_cast<float>(frames[static_cast<size_t>(i) * channels + c]) *
                             (1.0f / 32768.0f);
        }
    }
    write_pos += static_cast<uint64_t>(n);
    pushed += static_cast<uint64_t>(n);
}

AudioBridge::RateChange AudioBridge::change_in_rate(unsigned rate) {
    if (rate == 0 || rate == static_cast<unsigned>(config.in_rate)) return kRateUnchanged;
    if (config.in_rate > config.out_rate || rate > config.out_rate) {
        // Rates at or below the device's share one cutoff: 32,000 to 44,100 Hz on a 48,000 Hz
        // device skips this branch, while 65,536 to 32,000 Hz takes it.
        AudioBridgeConfig rebuilt = config;
        rebuilt.in_rate = rate;
        release();
        return init(&rebuilt) == kInitOk ? kRateRebuilt : kRateFailed;
    }
    // No step is set here because read derives it from in_rate on each call.
    config.in_rate = rate;
    return kRateTakenOver;
}

double AudioBridge::fill_ms() const {
    if (config.in_rate <= 0.0) return 0.0;
    // The result is in input time: 2,400 waiting frames are 50 ms at 48,000 Hz but 75 ms at 32,000
    // Hz. The lower bound covers the state after init, where read_pos lies ahead of write_pos.
    return std::max(0.0, static_cast<double>(write_pos) - read_pos) * 1000.0 / config.in_rate;
}

void AudioBridge::sample_at(float* out, double position) const {
    out[0] = out[1] = 0.0f;
    if (capacity <= 0) return;
    // Splits the position into a whole frame and a table row: 100.25 with 512 phases gives i = 100
    // and p = 128, and 32 taps then cover frames 85 to 116. The caller must make sure the last of
    // these has been written.
    const int64_t i = static_cast<int64_t>(std::floor(position));
    int p = static_cast<int>((position - static_cast<double>(i)) * config.phases);
    p = std::clamp(p, 0, config.phases - 1);
    const float* row = &table[static_cast<size_t>(p) * config.taps];
    const int channels = config.channels;
    for (int c = 0; c < channels; ++c) {
        float sum = 0.0f;
        for (int k = 0; k < config.taps; ++k) {
            // Clamping comes before the modulo because % on a negative index would stay negative.
            const int64_t index = std::max<int64_t>(0, i - half + 1 + k) % capacity;
            sum += row[k] * ring[static_cast<size_t>(index) * channels + c];
        }
        out[c] = sum;
    }
}

double AudioBridge::find_period() const {
    const double rate = config.in_rate;
    const int64_t min_lag =
        std::max<int64_t>(1, static_cast<int64_t>(config.min_period_ms * rate / 1000.0));
    int64_t max_lag =
        std::max<int64_t>(min_lag, static_cast<int64_t>(rate * config.max_period_ms / 1000.0));
    const int64_t written = static_cast<int64_t>(write_pos);
    // The newest centre whose filter window is complete: with 10,000 frames written and half = 16
    // it is 9,983, whose window ends at 9,999.
    int64_t anchor = written - half - 1;
    if (half + 1 >= written - half - 1) anchor = half + 2;
    // Frames older than written - capacity have been overwritten, so the search must stay above
    // this bound; max_lag is shortened until it does.
    const int64_t low = std::max<int64_t>(half, written - capacity + half + 2);
    while (max_lag > min_lag && anchor - max_lag - min_lag < low) --max_lag;
    if (anchor - max_lag - min_lag < low) return static_cast<double>(min_lag);

    const int channels = config.channels;
    // Only the first channel is compared, so both channels of a stereo stream loop with the same
    // period.
    auto x = [&](int64_t m) {
        return static_cast<double>(ring[static_cast<size_t>(m % capacity) * channels]);
    };
    double best_score = -1e300;
    int64_t best_lag = min_lag;
    for (int64_t lag = min_lag; lag <= max_lag; ++lag) {
        double xx = 0.0, yy = 0.0, xy = 0.0;
        // Compares the newest min_lag frames with the same span lag frames earlier.
        for (int64_t l = anchor; l > anchor - min_lag; --l) {
            const double a = x(l);
            const double b = x(l - lag);
            xx += a * a;
            yy += b * b;
            xy += a * b;
        }
        // Dividing by the energies makes the score independent of loudness. The small term keeps
        // silence from dividing by zero: each lag then scores 0 and the shortest is kept.
        const double score = xy / (std::sqrt(xx * yy) + 1e-9);
        // The strict comparison keeps the shorter lag on a tie.
        if (score > best_score) {
            best_score = score;
            best_lag = lag;
        }
    }
    return static_cast<double>(best_lag);
}

void AudioBridge::read(int16_t* out, int n) {
    if (!out || n <= 0) return;
    const int channels = config.channels;
    if (capacity <= 0) {
        std::fill(out, out + static_cast<size_t>(n) * channels, int16_t{0});
        return;
    }
    const double fill = fill_ms();
    last_fill_ms = fill;
    if (!started && fill >= start_threshold_ms) started = 1;

    double error = 0.0;
    if (!(config.target_ms - config.deadband_ms < fill &&
          fill < config.target_ms + config.deadband_ms)) {
        // The error is a fraction of the target: 66 ms against a target of 60 gives 0.1, and a
        // gain of 0.02 then asks for a correction of 0.002. A positive correction enlarges step,
        // which drains the ring faster.
        error = (fill - config.target_ms) / config.target_ms;
    }
    smoothed_error += 12.0 / (config.smooth_ms + 12.0) * (error - smoothed_error);
    const double wanted =
        std::clamp(smoothed_error * config.gain, -config.max_correction, config.max_correction);
    // Each call counts as 12 ms here and in the smoothing, whatever n is. At 0.75 % per second the
    // correction moves by at most 0.00009 per call, so the ratio cannot jump audibly.
    const double slew = config.slew_pct_per_s / 100.0 * 0.012;
    correction += std::clamp(wanted - correction, -slew, slew);
    last_correction = correction;
    step = config.in_rate / config.out_rate * (1.0 + correction);
    const double crossfade = std::max(1.0, config.crossfade_ms * config.in_rate / 1000.0);
    const double fade_step = 1.0 / (0.003 * config.out_rate);
    const uint64_t stretch_limit =
        static_cast<uint64_t>(config.max_stretch_ms * config.out_rate / 1000.0);
    const int64_t written = static_cast<int64_t>(write_pos);

    for (int frame = 0; frame < n; ++frame) {
        // Starting from the last sample lets an underrun fade out from the held value instead of
        // clicking to zero.
        float value[2] = {last_sample[0], last_sample[1]};
        double fade_target = 0.0;
        if (started) {
            const int64_t i = static_cast<int64_t>(std::floor(read_pos));
            // The filter needs frames i - half + 1 to i + half, all written and none before frame
            // 0.
            if (i + half < written && i - half >= -1) {
                stretching = 0;
                stretch_run = 0;
                sample_at(value, read_pos);
                read_pos += step;
                last_sample[0] = value[0];
                last_sample[1] = value[1];
                fade_target = 1.0;
            } else if (config.stretch_enabled &&
                       (config.max_stretch_ms <= 0.0 || stretch_run < stretch_limit) &&
                       written > 2 * half + 4) {
                // The period is measured once per stretch. read_pos stands still meanwhile, so
                // fresh input continues where playback left off.
                if (!stretching) {
                    const double lag = find_period();
                    stretching = 1;
                    ++stretch_events;
                    period = lag;
                    int64_t anchor = written - half - 1;
                    if (half + 1 >= written - half - 1) anchor = half + 2;
                    segment_start = cursor = std::max(static_cast<double>(half), anchor - lag);
                }
                sample_at(value, cursor);
                if (cursor > segment_start + period - crossfade && period > crossfade) {
                    // The end of the loop blends into the audio one period earlier, which hides
                    // the jump back. With a segment start of 9,503, a period of 480 and a
                    // crossfade of 192, q rises from 0 at 9,791 towards 1 at 9,983, where the
                    // cursor wraps to 9,503.
                    const double q =
                        std::min(1.0, (cursor - (segment_start + period - crossfade)) / crossfade);
                    float earlier[2];
                    sample_at(earlier, cursor - period);
                    for (int c = 0; c < 2; ++c) {
                        value[c] = static_cast<float>(value[c] * (1.0 - q) + earlier[c] * q);
                    }
                }
                ++stretch_samples;
                ++stretch_run;
                const double next = cursor + step;
                cursor = next >= segment_start + period ? next - period : next;
                last_sample[0] = value[0];
                last_sample[1] = value[1];
                fade_target = 1.0;
            } else if (i + half >= written) {
                // With no input and no stretching left, fade_target stays 0 and the held sample
                // fades out over 3 ms.
                ++underrun_samples;
            }
        }
        if (gain_level < fade_target) {
            gain_level = std::min(fade_target, gain_level + fade_step);
        } else if (gain_level > fade_target) {
            gain_level = std::max(fade_target, gain_level - fade_step);
        }
        for (int c = 0; c < channels; ++c) {
            // Filter overshoot can pass full scale, so the value is limited before the narrowing
            // cast.
            const double scaled =
                std::clamp(static_cast<double>(value[c]) * gain_level * 32768.0, -32768.0, 32767.0);
            out[static_cast<size_t>(frame) * channels + c] =
                static_cast<int16_t>(std::lrint(scaled));
        }
    }
    pulled += static_cast<uint64_t>(n);
}

void AudioBridge::stats(AudioBridgeStats* out) const {
    if (!out) return;
    out->pushed = pushed;
    out->pulled = pulled;
    out->underrun_samples = underrun_samples;
    out->overflow_drops = overflow_drops;
    out->stretch_samples = stretch_samples;
    out->stretch_events = stretch_events;
    out->fill_ms = fill_ms();
    out->correction = correction;
}
