// Quality check of the shadow mixer.
//
// Envelope: each input's absolute value is smoothed by 0.0075 per sample; every
// 64th sample the four levels become one entry. At 1,024 entries: the means
// give hw = (A + B) / 2 and ratio = canon mean / hw. Below hw 0.002 the second
// is silence and decides nothing. A hardware envelope that does not move
// (variance at most 1e-10 on both sides) correlates as 1; otherwise the score
// of lag d (56, 54, ..., 0) is the mean Pearson correlation of hardware entries
// 56..1023 against canon entries d..d+967, per side where both sides vary.

#include "gba/apu/mp2k/mp2k_check.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace gba {

namespace {

constexpr float kSmoothing = 0.0075f;
constexpr double kSilence = 0.002;
constexpr uint32_t kSpan = Mp2kShadowCheck::kEntries - Mp2kShadowCheck::kMaxLag;  // 968

double mean(const float* x, uint32_t n) {
    double sum = 0.0;
    for (uint32_t i = 0; i < n; ++i) sum += x[i];
    return sum / n;
}

double squared_deviations(const float* x, uint32_t n, double m) {
    double sum = 0.0;
    for (uint32_t i = 0; i < n; ++i) sum += (x[i] - m) * (x[i] - m);
    return sum;
}

// Pearson correlation of x and y over n entries; false when either side is
// flat (sum of squared deviations 1e-12 or less).
bool pearson(const float* x, const float* y, uint32_t n, double* r) {
    const double mx = mean(x, n);
    const double my = mean(y, n);
    double sxy = 0.0;
    double sxx = 0.0;
    double syy = 0.0;
    for (uint32_t i = 0; i < n; ++i) {
        const double dx = x[i] - mx;
        const double dy = y[i] - my;
        sxy += dx * dy;
        sxx += dx * dx;
        syy += dy * dy;
    }
    if (sxx <= 1e-12 || syy <= 1e-12) return false;
    *r = sxy / std::sqrt(sxx * syy);
    return true;
}

}  // namespace

float Mp2kShadowCheck::correlate() const {
    const auto& ha = history_[0];
    const auto& hb = history_[1];
    const double va = squared_deviations(ha.data(), kEntries, mean(ha.data(), kEntries));
    const double vb = squared_deviations(hb.data(), kEntries, mean(hb.data(), kEntries));
    if (va / kEntries <= 1e-10 && vb / kEntries <= 1e-10) return 1.0f;

    bool any = false;
    double best = 0.0;
    for (int d = static_cast<int>(kMaxLag); d >= 0; d -= 2) {
        double sum = 0.0;
        int counted = 0;
        for (int side = 0; side < 2; ++side) {
            double r = 0.0;
            if (pearson(history_[side].data() + kMaxLag, history_[2 + side].data() + d, kSpan,
                        &r)) {
                sum += r;
                ++counted;
            }
        }
        if (counted == 0) continue;
        const double score = sum / counted;
        if (!any || score > best) best = score;
        any = true;
    }
    return any ? static_cast<float>(best) : 0.0f;
}

bool Mp2kShadowCheck::evaluate(float hw_a, float hw_b, float canon_right, float canon_left,
                               float* corr, float* ratio) {
    const float in[4] = {hw_a, hw_b, canon_right, canon_left};
    for (int i = 0; i < 4; ++i) levels_[i] += (std::fabs(in[i]) - levels_[i]) * kSmoothing;
    if (samples_since_entry_ + 1 <= kSamplesPerEntry - 1) {
        ++samples_since_entry_;
        return false;
    }
    samples_since_entry_ = 0;
    for (int i = 0; i < 4; ++i) history_[i][entries_] = levels_[i];
    if (++entries_ < kEntries) return false;

    entries_ = 0;  // the second's entries are used up whatever comes of them
    const double ha = mean(history_[0].data(), kEntries);
    const double hb = mean(history_[1].data(), kEntries);
    const double cr = mean(history_[2].data(), kEntries);
    const double cl = mean(history_[3].data(), kEntries);
    const double hw = (ha + hb) / 2.0;
    if (hw < kSilence) return false;
    *ratio = static_cast<float>(((cr + cl) / 2.0) / hw);
    *corr = correlate();
    return true;
}

int Mp2kShadowCheck::judge(float hw_a, float hw_b, float canon_right, float canon_left) {
    float corr = 0.0f;
    float ratio = 0.0f;
    if (!evaluate(hw_a, hw_b, canon_right, canon_left, &corr, &ratio)) return kNone;
    return decide(corr, ratio);
}

int Mp2kShadowCheck::decide(float corr, float ratio) {
    last_corr_ = corr;
    last_ratio_ = ratio;

    // Calibration: a well-correlated mix at a steady wrong level sets the level
    // factor after three agreeing seconds; six tries at most.
    if (!calibrated_ && corr >= 0.7f && (ratio < 0.85f || ratio > 1.15f) && ratio >= 0.2f &&
        ratio <= 5.0f && calib_count_ <= 5) {
        calib_[calib_count_ % 3] = ratio;
        ++calib_count_;
        if (calib_count_ >= 3) {
            const float avg = (calib_[0] + calib_[1] + calib_[2]) / 3.0f;
            const bool steady = std::all_of(std::begin(calib_), std::end(calib_), [&](float c) {
                return std::fabs(c / avg - 1.0f) < 0.1f;
            });
            if (steady) {
                level_ = std::clamp(level_ / avg, 0.25f, 4.0f);
                calibrated_ = true;
                bad_streak_ = 0;
            }
        }
        return kNone;
    }

    const bool plausible = ratio >= 0.55f && ratio <= 1.6f;
    if (plausible && corr >= 0.5f) {
        if (locked_) {
            if (bad_streak_ > 0) --bad_streak_;
        } else if (++good_streak_ >= needed_) {
            locked_ = true;
            bad_streak_ = 0;
        }
        weak_ = false;
        return kGood;
    }
    if (locked_) {
        if (++bad_streak_ >= 3) {
            char reason[sizeof message_];
            std::snprintf(reason, sizeof reason,
                          "shadow/canon correlation %.2f, level ratio %.2f (driver variant or "
                          "unsupported feature)",
                          static_cast<double>(corr), static_cast<double>(ratio));
            revert(reason);
        }
    } else {
        good_streak_ = 0;
    }
    weak_ = plausible;
    return kBad;
}

void Mp2kShadowCheck::revert(const char* reason) {
    needed_ = std::min(2 * needed_, 16u);
    locked_ = false;
    bad_streak_ = 0;
    good_streak_ = 0;
    ++reverts_;
    std::snprintf(message_, sizeof message_, "%s", reason);
}

}  // namespace gba
