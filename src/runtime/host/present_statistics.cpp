/*
 * Keeps two kinds of frame timing: running totals for a session, and a ring of recent presents for
 * detailed cadence reports. FrameStatistics holds a measured gap back until the next present
 * confirms it, so that log_session_health can discard a gap that ends in a session break.
 * PresentCadence does nothing until start has allocated its ring; record then fills it and prints
 * periodic summaries, and write_csv dumps what the ring still holds. Times come in as raw counter
 * values with their frequency and are turned into microseconds.
 */
#include "runtime/host/present_statistics.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

namespace gbaostrel::host {
namespace {
constexpr uint64_t kLateGapUs = 25000;
constexpr uint64_t kHitchGapUs = 100000;
// A longer gap is not held back at all, so it reaches neither the counts nor the maximum.
constexpr uint64_t kLongestCountedGapUs = 1999999;
constexpr uint32_t kHitchLinesLogged = 20;
}  // namespace

// Settles the gap held from the previous call, then measures the new one. It reads
// last_present_counter and frames without advancing them. The result says whether the present
// before this one was at most 100 ms ago.
bool FrameStatistics::count_present(uint64_t now, uint64_t frequency) {
    if (pending_gap_us != 0) {
        const uint64_t gap = pending_gap_us;
        pending_gap_us = 0;
        if (gap > kLateGapUs) ++late_frames;
        // A hitch has already been counted as late: a gap of 120 ms raises both totals.
        if (gap > kHitchGapUs) {
            ++hitches;
            // The limit applies to log lines; hitches themselves go on being counted.
            if (hitches_logged < kHitchLinesLogged) {
                ++hitches_logged;
                const double seconds =
                    frequency ? static_cast<double>(pending_gap_counter - first_present_counter) /
                                    frequency
                              : 0.0;
                std::fprintf(
                    stderr, "host_window: hitch %.1f ms at frame %llu, %.1f s into the session\n",
                    gap / 1000.0, static_cast<unsigned long long>(pending_gap_frame), seconds);
            }
        }
        max_gap_us = std::max(max_gap_us, gap);
    }
    bool recent = false;
    if (last_present_counter != 0 && frequency != 0) {
        // With a 10 MHz counter a difference of 300000 gives 30000 us, which is late but no hitch.
        // Zero marks an unset counter, so the first present measures nothing.
        const uint64_t gap = (now - last_present_counter) * 1000000ull / frequency;
        if (gap <= kLongestCountedGapUs) {
            pending_gap_us = gap;
            // The frame number and time are stored with the gap, because the log line is written
            // one present later.
            pending_gap_frame = frames;
            pending_gap_counter = now;
        }
        recent = gap <= kHitchGapUs;
    }
    if (first_present_counter == 0) first_present_counter = now;
    return recent;
}

// Turns cumulative counters into session totals by adding what grew since the last call: baseline
// 100 and a reading of 130 add 30. With add false the baselines move and nothing is added.
void FrameStatistics::count_audio(bool add, uint64_t underruns, uint64_t overflow_drops) {
    if (add) {
        // A reading below its baseline means the counter restarted; subtracting would wrap to a
        // huge number.
        if (underruns >= underrun_baseline) audio_dry_samples += underruns - underrun_baseline;
        if (overflow_drops >= overflow_baseline)
            audio_dropped_frames += overflow_drops - overflow_baseline;
    }
    underrun_baseline = underruns;
    overflow_baseline = overflow_drops;
}

void FrameStatistics::log_session_health(const char* reason, double out_rate, double in_rate,
                                         bool bridge_ready) {
    if (pending_gap_us > kHitchGapUs) {
        std::fprintf(stderr, "host_window: %.1f ms before the last frame (%s), not counted\n",
                     pending_gap_us / 1000.0, reason);
    }
    // Cleared so that the next count_present does not charge the break to the session. The totals
    // are left as they are.
    pending_gap_us = 0;
    double dry_ms = 0.0;
    double dropped_ms = 0.0;
    if (bridge_ready && out_rate > 0.0 && in_rate > 0.0) {
        // Underruns are converted at the output rate and drops at the input rate: 4800 samples at
        // 48000 Hz are 100 ms.
        dry_ms = audio_dry_samples * 1000.0 / out_rate;
        dropped_ms = audio_dropped_frames * 1000.0 / in_rate;
    }
    std::fprintf(stderr,
                 "host_window: session_health (%s) frames=%llu late_frames=%llu hitches=%llu "
                 "max_gap_ms=%.1f audio_dry_ms=%.1f audio_dropped_ms=%.1f\n",
                 reason, static_cast<unsigned long long>(frames),
                 static_cast<unsigned long long>(late_frames),
                 static_cast<unsigned long long>(hitches), max_gap_us / 1000.0, dry_ms, dropped_ms);
    std::fflush(stderr);
}

// b must not be earlier than a, since the subtraction is unsigned. Long spans stop at UINT32_MAX
// instead of wrapping.
uint32_t counter_span_us(uint64_t a, uint64_t b, uint64_t frequency) {
    if (frequency == 0) return 0;
    const uint64_t us = (b - a) * 1000000ull / frequency;
    return us > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(us);
}

// Reorders the caller's vector and takes an actual element, rounding the index down: 10 values at
// 0.95 give 9 * 0.95 = 8.55, so index 8. q must lie between 0 and 1.
uint32_t percentile_u32(std::vector<uint32_t>& values, double q) {
    if (values.empty()) return 0;
    const size_t index = static_cast<size_t>((values.size() - 1) * q);
    std::partial_sort(values.begin(), values.begin() + index + 1, values.end());
    return values[index];
}

void PresentCadence::start(uint64_t frequency, std::string csv_path) {
    on_ = true;
    ring_.assign(kRingSize, PresentCadenceRecord{});
    frequency_ = frequency;
    csv_path_ = std::move(csv_path);
}

void PresentCadence::record(uint64_t s, uint64_t e, bool fullscreen) {
    if (!on_) return;
    // presents_ keeps growing and the remainder picks the slot, so a full ring overwrites its
    // oldest record.
    PresentCadenceRecord& entry = ring_[presents_ % kRingSize];
    entry.start_counter = s;
    entry.dwm_refresh = 0;
    entry.block_us = counter_span_us(s, e, frequency_);
    // The gap runs from start to start and so includes the previous call's blocking time. It is 0
    // for the first present.
    entry.gap_us = last_start_ ? counter_span_us(last_start_, s, frequency_) : 0;
    entry.fullscreen = fullscreen ? 1 : 0;
    ++presents_;
    last_start_ = s;
    // Checked after the increment, so the summary includes the present just stored.
    if (presents_ % kSummaryEvery == 0) print_summary();
}

void PresentCadence::print_summary() {
    const uint64_t examined = std::min<uint64_t>(presents_, kSummaryEvery);
    if (examined < 2) return;
    std::vector<uint32_t> blocks;
    std::vector<uint32_t> gaps;
    uint64_t gap_sum = 0;
    int fullscreen = 0;
    int no_refresh = 0;
    int rdel[6] = {};
    uint64_t previous_refresh = 0;
    for (uint64_t n = presents_ - examined; n < presents_; ++n) {
        const PresentCadenceRecord& entry = at(n);
        blocks.push_back(entry.block_us);
        // A zero gap means that none was measured, and it would distort the median and the frame
        // rate.
        if (entry.gap_us != 0) {
            gaps.push_back(entry.gap_us);
            gap_sum += entry.gap_us;
        }
        if (entry.fullscreen) ++fullscreen;
        if (entry.dwm_refresh == 0) {
            ++no_refresh;
            // Forgetting the previous value prevents a difference from being taken across a record
            // without a refresh count.
            previous_refresh = 0;
        } else {
            if (previous_refresh != 0)
                ++rdel[std::min<uint64_t>(entry.dwm_refresh - previous_refresh, 5)];
            previous_refresh = entry.dwm_refresh;
        }
    }
    // Average rate over the measured gaps: four gaps of 16667 us give about 60 fps.
    const double fps = gap_sum ? static_cast<double>(gaps.size()) * 1000000.0 / gap_sum : 0.0;
    const uint32_t largest = *std::max_element(blocks.begin(), blocks.end());
    const uint32_t p50 = percentile_u32(blocks, 0.5);
    const uint32_t p95 = percentile_u32(blocks, 0.95);
    const uint32_t gap_p50 = percentile_u32(gaps, 0.5);
    std::fprintf(stderr,
                 "[present-cadence] n=%llu fps=%.2f block_us p50=%u p95=%u max=%u gap_us p50=%u "
                 "rdel{0:%d 1:%d 2:%d 3:%d 4:%d 5+:%d na:%d} dwm_hz=%.2f fs=%d/%d\n",
                 static_cast<unsigned long long>(presents_), fps, p50, p95, largest, gap_p50,
                 rdel[0], rdel[1], rdel[2], rdel[3], rdel[4], rdel[5], no_refresh, 0.0, fullscreen,
                 static_cast<int>(examined));
}

void PresentCadence::write_csv() const {
    if (!on_ || presents_ == 0) return;
    FILE* file = std::fopen(csv_path_.c_str(), "w");
    if (!file) {
        std::fprintf(stderr, "[present-cadence] cannot write %s\n", csv_path_.c_str());
        return;
    }
    const uint64_t count = std::min<uint64_t>(presents_, kRingSize);
    // Starts at the oldest present still in the ring. idx is the running present number, so it
    // need not begin at 0, while t_ms counts from this record.
    const uint64_t first = presents_ - count;
    const uint64_t origin = at(first).start_counter;
    std::fputs("idx,t_ms,gap_us,block_us,dwm_refresh,rdelta,fullscreen\n", file);
    uint64_t previous_refresh = 0;
    for (uint64_t n = first; n < presents_; ++n) {
        const PresentCadenceRecord& entry = at(n);
        const double t_ms =
            frequency_ ? static_cast<double>(entry.start_counter - origin) * 1000.0 / frequency_
                       : 0.0;
        // -1 marks a row that has no earlier refresh count to compare with.
        long long rdelta = -1;
        if (entry.dwm_refresh != 0) {
            if (previous_refresh != 0)
                rdelta = static_cast<long long>(entry.dwm_refresh - previous_refresh);
            previous_refresh = entry.dwm_refresh;
        }
        std::fprintf(file, "%llu,%.3f,%u,%u,%llu,%lld,%u\n", static_cast<unsigned long long>(n),
                     t_ms, entry.gap_us, entry.block_us,
                     static_cast<unsigned long long>(entry.dwm_refresh), rdelta,
                     static_cast<unsigned>(entry.fullscreen));
    }
    std::fclose(file);
    std::fprintf(stderr, "[present-cadence] dumped %llu presents -> %s\n",
                 static_cast<unsigned long long>(count), csv_path_.c_str());
}

}  // namespace gbaostrel::host
