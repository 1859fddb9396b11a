/*
 * Checks the functions that turn a view name into a number from 0 to 4, validate that number
 * against a policy, list the views a policy permits and compute the picture width. The views are
 * native, three fixed shapes and one that follows a given size. The widths 284, 373 and 569 recur
 * throughout: a fixed view is permitted only if its width fits the policy's maximum, while the
 * adaptive width is cut to the maximum instead.
 */
#include "netplay/match/netplay_view.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

using gbaostrel::GbaNetplayView;
using gbaostrel::GbaNetplayViewPolicy;

GbaNetplayViewPolicy policy(bool wide, bool adaptive, uint32_t max_width) {
    GbaNetplayViewPolicy p;
    p.wide_views = wide;
    p.adaptive_view = adaptive;
    p.max_width = max_width;
    return p;
}

// Gives an empty string for an accepted view. Any other exception type passes through and fails
// the test.
std::string refusal(GbaNetplayView view, const GbaNetplayViewPolicy& p) {
    try {
        gbaostrel::validate_netplay_view(view, p);
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "";
}

TEST(NetplayView, NamesMatchWholeTextExactly) {
    EXPECT_EQ(gbaostrel::netplay_view_from_name("native"), 0u);
    EXPECT_EQ(gbaostrel::netplay_view_from_name("16:9"), 1u);
    EXPECT_EQ(gbaostrel::netplay_view_from_name("21:9"), 2u);
    EXPECT_EQ(gbaostrel::netplay_view_from_name("32:9"), 3u);
    EXPECT_EQ(gbaostrel::netplay_view_from_name("adaptive"), 4u);
    for (const char* bad : {"16:10", "Native", "native ", ""}) {
        try {
            gbaostrel::netplay_view_from_name(bad);
            ADD_FAILURE() << bad;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "netplay view must be native, 16:9, 21:9, 32:9 or adaptive");
        }
    }
}

TEST(NetplayView, ValidationRefusesInRuleOrder) {
    const char* kNotAuthorised = "this game does not authorize that netplay view";
    const char* kRange = "netplay view policy maximum width is out of range";
    const char* kTooWide = "this game does not authorize a netplay view that wide";
    struct Case {
        GbaNetplayView view;
        GbaNetplayViewPolicy policy;
        const char* text;
    };
    // Rows sit on both sides of a limit: view 1 passes at 284 and fails at 283, view 3 at 569 and
    // 568. The maximum must be in range even for native, so 200 and 1281 are refused there.
    // Adaptive needs both flags but no fixed width, so a maximum of 240 is enough.
    const Case cases[] = {
        {0, policy(false, false, 240), ""},
        {0, policy(false, false, 200), kRange},
        {0, policy(true, true, 1281), kRange},
        {1, policy(false, true, 576), kNotAuthorised},
        {1, policy(true, false, 284), ""},
        {1, policy(true, false, 283), kTooWide},
        {2, policy(true, false, 372), kTooWide},
        {2, policy(true, false, 1281), kRange},
        {3, policy(true, false, 569), ""},
        {3, policy(true, false, 568), kTooWide},
        {4, policy(true, false, 576), kNotAuthorised},
        {4, policy(false, true, 576), kNotAuthorised},
        {4, policy(true, true, 239), kRange},
        {4, policy(true, true, 240), ""},
        {5, policy(true, true, 576), kNotAuthorised},
    };
    for (const Case& c : cases)
        EXPECT_EQ(refusal(c.view, c.policy), c.text)
            << "view " << c.view << " max " << c.policy.max_width;
}

TEST(NetplayView, ChoicesFollowPolicy) {
    using V = std::vector<GbaNetplayView>;
    // With wide views off, the adaptive flag and a maximum of 1280 still leave native alone. At
    // 372 view 2, which needs 373, drops out while adaptive stays.
    EXPECT_EQ(gbaostrel::netplay_view_choices(policy(false, true, 1280)), V({0}));
    EXPECT_EQ(gbaostrel::netplay_view_choices(policy(true, true, 372)), V({0, 1, 4}));
    EXPECT_EQ(gbaostrel::netplay_view_choices(policy(true, false, 569)), V({0, 1, 2, 3}));
    EXPECT_EQ(gbaostrel::netplay_view_choices(policy(true, false, 283)), V({0}));
}

TEST(NetplayView, Widths) {
    struct Case {
        GbaNetplayView view;
        int64_t w, h;
        uint32_t max;
        uint32_t width;
    };
    // Widths are 160 lines times the shape, rounded to nearest: 160 * 16 / 9 = 284.4 gives 284,
    // and 160 * 2560 / 1080 = 379.3 gives 379. The sizes 0x0 and -5x1080 fall back to 284 before
    // the maximum applies, 100x1080 is raised from 15 to 240, and 3840x1080 with maximum 400 is
    // cut from 569.
    const Case cases[] = {
        {0, 0, 0, 576, 240},           {1, 0, 0, 576, 284},        {2, 0, 0, 576, 373},
        {3, 0, 0, 576, 569},           {4, 0, 0, 1000, 284},       {4, 0, 0, 250, 250},
        {4, 1920, 1080, 1280, 284},    {4, 2560, 1080, 1280, 379}, {4, 100, 1080, 1280, 240},
        {4, 3840, 1080, 400, 400},     {4, 3840, 1080, 5000, 569}, {4, -5, 1080, 1280, 284},
        {4, 7680, 1080, 100000, 1138},
    };
    for (const Case& c : cases)
        EXPECT_EQ(gbaostrel::netplay_view_width(c.view, c.w, c.h, c.max), c.width)
            << c.view << " " << c.w << "x" << c.h << " max " << c.max;
    EXPECT_THROW(gbaostrel::netplay_view_width(5, 0, 0, 576), std::invalid_argument);
}

}  // namespace
