// Presentation statistics of the host window: frame gaps, late frames and
// hitches, audio underruns and drops seen between presents, and the optional
// per-present cadence ring with its periodic summary and CSV dump.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace gbaostrel::host {

struct FrameStatistics {
    uint64_t frames = 0;
    uint64_t late_frames = 0;
    uint64_t hitches = 0;
    uint64_t max_gap_us = 0;
    uint64_t last_present_counter = 0;
    uint64_t first_present_counter = 0;
    uint32_t hitches_logged = 0;
    uint64_t pending_gap_us = 0;
    uint64_t pending_gap_frame = 0;
    uint64_t pending_gap_counter = 0;
    uint64_t underrun_baseline = 0;
    uint64_t overflow_baseline = 0;
    uint64_t audio_dry_samples = 0;
    uint64_t audio_dropped_frames = 0;

    // Counts the gap pending from the previous present and measures the new
    // one (the gap before a present is counted only at the next present, so
    // the last one before close never is). Returns whether audio counters
    // should be added for this present (a previous present within 100 ms).
    bool count_present(uint64_t now, uint64_t frequency);
    // Adds the increase of the bridge's counters (when `add`), then re-baselines.
    void count_audio(bool add, uint64_t underruns, uint64_t overflow_drops);
    // The session-health line (with the "not counted" line for a long final gap).
    void log_session_health(const char* reason, double out_rate, double in_rate, bool bridge_ready);
};

struct PresentCadenceRecord {
    uint64_t start_counter = 0;
    uint64_t dwm_refresh = 0;  // no compositor counter on this platform: always 0
    uint32_t block_us = 0;
    uint32_t gap_us = 0;
    uint8_t fullscreen = 0;
};

class PresentCadence {
public:
    static constexpr size_t kRingSize = 16384;
    static constexpr uint64_t kSummaryEvery = 360;

    void start(uint64_t frequency, std::string csv_path);
    bool on() const { return on_; }
    // Records one present whose SDL call ran from counter s to counter e.
    void record(uint64_t s, uint64_t e, bool fullscreen);
    uint64_t presents() const { return presents_; }
    // Writes the CSV of the last presents (oldest first); logs either way.
    void write_csv() const;
    const PresentCadenceRecord& at(uint64_t present) const { return ring_[present % kRingSize]; }

private:
    void print_summary();

    bool on_ = false;
    std::vector<PresentCadenceRecord> ring_;
    uint64_t presents_ = 0;
    uint64_t frequency_ = 0;
    uint64_t last_start_ = 0;
    std::string csv_path_;
};

// Element floor((n - 1) q) in ascending order (0 for an empty list); reorders.
uint32_t percentile_u32(std::vector<uint32_t>& values, double q);

// (b - a) * 1,000,000 / frequency, saturating at the 32-bit maximum; 0 when
// the frequency is 0.
uint32_t counter_span_us(uint64_t a, uint64_t b, uint64_t frequency);

}  // namespace gbaostrel::host
