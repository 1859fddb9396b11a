#pragma once
// The shadow mixer's quality check: once a second of output (1,024 entries,
// one per 64 samples at 65,536 Hz) it compares the loudness envelope of what
// the sound driver really streams through the FIFOs with that of the shadow
// mixer's driver-accurate ("canon") mix, by the best Pearson correlation over
// 29 lags and by their level ratio. Good seconds lock the shadow output live,
// three bad ones while locked revert it, and each revert doubles the good
// seconds the next lock needs (up to 16). It also calibrates one level factor
// for the mixer's voices. Fixed storage; nothing allocates.

#include <array>
#include <cstdint>

namespace gba {

class Mp2kShadowCheck {
public:
    static constexpr uint32_t kEntries = 1024;
    static constexpr uint32_t kSamplesPerEntry = 64;
    static constexpr uint32_t kMaxLag = 56;

    enum Verdict : int { kNone = 0, kGood = 1, kBad = 2 };

    // One output sample: hardware FIFO A and B samples / 128 and the clamped
    // canon sums. Returns a verdict once a second with a plausible level.
    int judge(float hw_a, float hw_b, float canon_right, float canon_left);
    // The measurement behind `judge`: true with (corr, ratio) when a second of
    // entries with audible hardware output has been gathered.
    bool evaluate(float hw_a, float hw_b, float canon_right, float canon_left, float* corr,
                  float* ratio);
    // Ends live use with the reason kept in `message`.
    void revert(const char* reason);

    float level() const { return level_; }
    bool locked() const { return locked_; }
    bool calibrated() const { return calibrated_; }
    bool weak() const { return weak_; }
    uint32_t needed() const { return needed_; }
    uint64_t reverts() const { return reverts_; }
    float last_corr() const { return last_corr_; }
    float last_ratio() const { return last_ratio_; }
    // The latest revert reason, empty when none is pending.
    const char* message() const { return message_; }
    void clear_message() { message_[0] = '\0'; }

private:
    int decide(float corr, float ratio);
    float correlate() const;

    float levels_[4] = {};
    std::array<std::array<float, kEntries>, 4> history_{};
    uint32_t entries_ = 0;
    uint32_t samples_since_entry_ = 0;
    uint32_t bad_streak_ = 0;
    uint32_t good_streak_ = 0;
    float level_ = 1.0f;
    bool calibrated_ = false;
    float calib_[3] = {};
    uint32_t calib_count_ = 0;
    bool locked_ = false;
    uint32_t needed_ = 1;
    uint64_t reverts_ = 0;
    char message_[192] = {};
    float last_corr_ = 0.0f;
    float last_ratio_ = 0.0f;
    bool weak_ = false;
};

}  // namespace gba
