// The quality check on synthetic loudness envelopes: seconds of hardware and
// canon levels with a chosen level ratio and shape.

#include "gba/apu/mp2k/mp2k_check.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using gba::Mp2kShadowCheck;

constexpr int kSecond = 65536;

enum class Canon { Follow, Flat };

// Feeds one second: the hardware level swells three times a second; the canon
// follows it at `ratio` or stays flat at `ratio` x the mean. Returns every
// verdict other than "none" given during the second.
std::vector<int> second(Mp2kShadowCheck& check, float ratio, Canon canon = Canon::Follow,
                        float hw_scale = 1.0f) {
    std::vector<int> verdicts;
    for (int n = 0; n < kSecond; ++n) {
        const float hw = hw_scale * (0.3f + 0.2f * std::sin(6.2831853f * 3.0f * n / kSecond));
        const float c = canon == Canon::Follow ? hw * ratio : 0.3f * hw_scale * ratio;
        const int v = check.judge(hw, hw, c, c);
        if (v != Mp2kShadowCheck::kNone) verdicts.push_back(v);
    }
    return verdicts;
}

const std::vector<int> kGood{Mp2kShadowCheck::kGood};
const std::vector<int> kBad{Mp2kShadowCheck::kBad};

TEST(Mp2kShadowCheck, SilenceNeverDecides) {
    Mp2kShadowCheck check;
    for (int s = 0; s < 4; ++s) EXPECT_TRUE(second(check, 1.0f, Canon::Follow, 0.003f).empty());
    EXPECT_FALSE(check.locked());
}

TEST(Mp2kShadowCheck, MeasuresRatioAndCorrelation) {
    Mp2kShadowCheck check;
    second(check, 1.0f);
    EXPECT_NEAR(check.last_ratio(), 1.0f, 1e-4);
    EXPECT_GT(check.last_corr(), 0.99f);
    EXPECT_TRUE(check.locked()) << "the first good second locks";
}

TEST(Mp2kShadowCheck, ConstantHardwareLevelCorrelatesAsOne) {
    Mp2kShadowCheck check;
    std::vector<float> corr;
    for (int s = 0; s < 2; ++s) {
        for (int n = 0; n < kSecond; ++n) {
            const float c = 0.3f + 0.2f * std::sin(6.2831853f * 5.0f * n / kSecond);
            float r = 0.0f;
            float q = 0.0f;
            if (check.evaluate(0.3f, 0.3f, c, c, &r, &q)) corr.push_back(r);
        }
    }
    ASSERT_EQ(corr.size(), 2u);
    EXPECT_EQ(corr[1], 1.0f) << "the second second, once the smoothed level has settled";
}

TEST(Mp2kShadowCheck, TwiceAsLoudCalibratesWithoutAVerdict) {
    Mp2kShadowCheck check;
    for (int s = 0; s < 3; ++s) {
        SCOPED_TRACE(s);
        EXPECT_TRUE(second(check, 2.0f).empty());
    }
    EXPECT_TRUE(check.calibrated());
    EXPECT_NEAR(check.level(), 0.5f, 1e-3);
    EXPECT_FALSE(check.locked());
    // Calibration is done: the same second now is an ordinary bad one.
    EXPECT_EQ(second(check, 2.0f), kBad);
}

TEST(Mp2kShadowCheck, RevertsDoubleTheSecondsNeeded) {
    Mp2kShadowCheck check;
    // A ratio below 0.2 is neither calibration material nor good.
    const float bad = 0.1f;
    EXPECT_EQ(second(check, 1.0f), kGood);
    ASSERT_TRUE(check.locked());
    for (uint32_t revert = 1; revert <= 4; ++revert) {
        SCOPED_TRACE(revert);
        EXPECT_EQ(second(check, bad), kBad);
        EXPECT_EQ(second(check, bad), kBad);
        EXPECT_STREQ(check.message(), "");
        EXPECT_EQ(second(check, bad), kBad);
        EXPECT_FALSE(check.locked());
        EXPECT_EQ(check.reverts(), revert);
        EXPECT_EQ(check.needed(), std::min(1u << revert, 16u));
        EXPECT_EQ(std::string(check.message()).rfind("shadow/canon correlation ", 0), 0u)
            << check.message();
        check.clear_message();
        // The lock comes back after `needed` good seconds in a row, not before.
        for (uint32_t k = 1; k < check.needed(); ++k) {
            EXPECT_EQ(second(check, 1.0f), kGood);
            EXPECT_FALSE(check.locked());
        }
        EXPECT_EQ(second(check, 1.0f), kGood);
        EXPECT_TRUE(check.locked());
    }
    EXPECT_EQ(check.needed(), 16u);
}

TEST(Mp2kShadowCheck, BadSecondWhileUnlockedRestartsTheGoodStreak) {
    Mp2kShadowCheck check;
    check.revert("test");  // needs two now
    EXPECT_EQ(second(check, 1.0f), kGood);
    EXPECT_EQ(second(check, 0.1f), kBad);
    EXPECT_EQ(second(check, 1.0f), kGood);
    EXPECT_FALSE(check.locked());
    EXPECT_EQ(second(check, 1.0f), kGood);
    EXPECT_TRUE(check.locked());
}

TEST(Mp2kShadowCheck, GoodSecondCancelsABadOne) {
    Mp2kShadowCheck check;
    second(check, 1.0f);
    ASSERT_TRUE(check.locked());
    for (float r : {0.1f, 0.1f, 1.0f, 0.1f}) second(check, r);
    EXPECT_TRUE(check.locked()) << "bad, bad, good, bad is two bad seconds";
    EXPECT_EQ(check.reverts(), 0u);
    second(check, 0.1f);
    EXPECT_FALSE(check.locked());
    EXPECT_EQ(check.reverts(), 1u);
}

TEST(Mp2kShadowCheck, PlausibleLevelWithWeakCorrelationIsWeak) {
    Mp2kShadowCheck check;
    // A flat canon against a swelling hardware level: level ratio near 1, no
    // correlation.
    EXPECT_EQ(second(check, 1.0f, Canon::Flat), kBad);
    EXPECT_TRUE(check.weak());
    EXPECT_EQ(second(check, 0.1f), kBad);
    EXPECT_FALSE(check.weak());
}

}  // namespace
