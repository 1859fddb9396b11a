/*
 * Compares a row P that was played with the actual row A and checks the code that says whether the
 * difference can be excused. A result of 0 means no excuse was found, and the other numbers name
 * the rule that applied. The full classifier runs first with its built-in rules and then with
 * hooks that can excuse or veto; its stick helpers and a simpler classifier with its own codes are
 * tested apart. Rows are compact literals, and a null threshold pointer selects the defaults.
 */
#include "netplay/rollback/mispredict_classifier.h"

#include <gtest/gtest.h>

namespace {

// The predicted mark is 0 unless given, so a row with four arguments is a confirmed one. That
// matters for the closeness rules, which treat predicted rows more strictly.
RbeCompactRow row(uint32_t tick, uint16_t buttons, int8_t x, int8_t y, uint8_t predicted = 0) {
    RbeCompactRow r{};
    r.tick = tick;
    r.buttons = buttons;
    r.stick_x = x;
    r.stick_y = y;
    r.predicted = predicted;
    return r;
}

RbeMispredictThresholds defaults() {
    RbeMispredictThresholds t;
    rbe_thresholds_default(&t);
    return t;
}

TEST(MispredictClassifier, DefaultThresholds) {
    const RbeMispredictThresholds t = defaults();
    EXPECT_EQ(t.dead_zone, 12);
    EXPECT_EQ(t.newly_deflected, 14);
    EXPECT_EQ(t.fine, 3);
    EXPECT_EQ(t.coarse, 12);
    EXPECT_EQ(t.deflected, 12);
    EXPECT_EQ(t.direction, 8);
    EXPECT_EQ(t.reversal, 4);
    EXPECT_EQ(t.max_delta, 40);
    EXPECT_EQ(t.strong, 56);
    EXPECT_EQ(t.rim, 85);
}

TEST(MispredictClassifier, ClassesWithoutHooks) {
    // A rim of 0 switches the rim rule off. With it on, a stick at 85 against 80 is refused
    // outright; with it off, the difference of 5 is within coarse and gives 6.
    RbeMispredictThresholds no_rim = defaults();
    no_rim.rim = 0;
    struct Case {
        const char* what;
        RbeCompactRow p, a;
        int flag;
        const RbeMispredictThresholds* t;  // null: defaults
        int expected;
    };
    // Distances decide the confirmed stick cases: 30 to 32 is within fine (3), 30 to 40 within
    // coarse (12), and 30 to 50 beyond both. 60 against 50 is also within coarse but still gives
    // 0, because 60 passes the strong limit of 56 and 50 does not.
    const Case cases[] = {
        {"identical rows", row(7, 0x21, 0, 0), row(7, 0x21, 0, 0), 1, nullptr, 2},
        {"identical, P predicted", row(7, 0x21, 0, 0, 1), row(7, 0x21, 0, 0), 1, nullptr, 2},
        {"one button differs", row(7, 0x21, 0, 0, 1), row(7, 0x23, 0, 0), 1, nullptr, 0},
        {"buttons only, other tick", row(7, 0x21, 0, 0), row(8, 0x21, 0, 0), 1, nullptr, 0},
        {"stick within fine", row(7, 0, 30, 0), row(7, 0, 32, 0), 1, nullptr, 5},
        {"stick within coarse", row(7, 0, 30, 0), row(7, 0, 40, 0), 1, nullptr, 6},
        {"predicted, within fine", row(7, 0, 30, 0, 1), row(7, 0, 32, 0), 1, nullptr, 0},
        {"predicted, within coarse", row(7, 0, 30, 0, 1), row(7, 0, 40, 0), 1, nullptr, 0},
        {"P at the rim", row(7, 0, 85, 0), row(7, 0, 80, 0), 1, nullptr, 0},
        {"P at the rim, rim off", row(7, 0, 85, 0), row(7, 0, 80, 0), 1, &no_rim, 6},
        {"beyond coarse", row(7, 0, 30, 0), row(7, 0, 50, 0), 1, nullptr, 0},
        {"x reversed", row(7, 0, 30, 0), row(7, 0, -30, 0), 1, nullptr, 0},
        {"stick released", row(7, 0, 60, 0), row(7, 0, 5, 0), 1, nullptr, 0},
        {"strong against weak", row(7, 0, 60, 0), row(7, 0, 50, 0), 1, nullptr, 0},
        {"flag clear, leaving centre", row(7, 0, 0, 0), row(7, 0, 20, 0), 0, nullptr, 0},
        {"flag clear, close", row(7, 0, 20, 0), row(7, 0, 25, 0), 0, nullptr, 9},
        {"flag clear, buttons differ", row(7, 1, 20, 0), row(7, 2, 20, 0), 0, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(rbe_classify(&c.p, &c.a, c.flag, c.t, nullptr), c.expected);
    }
}

struct HookAnswers {
    // All answers start at 0, so a case names just the hook it turns on and its result can be
    // traced to that hook.
    int identical = 0, buttons_equal = 0, delta = 0, veto = 0, coarse = 0, unflagged = 0;
};

RbeClassifierHooks hooks_for(HookAnswers* answers) {
    RbeClassifierHooks h{};
    // The hooks reach the answers through this pointer and capture nothing themselves, so the
    // answers must stay alive for as long as the hooks are used.
    h.user = answers;
    h.identical = [](void* u, const RbeCompactRow*, uint32_t, const RbeMispredictThresholds*,
                     const RbeClassifierHooks*) { return static_cast<HookAnswers*>(u)->identical; };
    h.buttons_equal = [](void* u, const RbeCompactRow*, uint32_t, const RbeMispredictThresholds*,
                         const RbeClassifierHooks*) {
        return static_cast<HookAnswers*>(u)->buttons_equal;
    };
    h.delta = [](void* u, int32_t, int32_t, int32_t, int) {
        return static_cast<HookAnswers*>(u)->delta;
    };
    h.veto = [](void* u) { return static_cast<HookAnswers*>(u)->veto; };
    h.coarse = [](void* u) { return static_cast<HookAnswers*>(u)->coarse; };
    h.unflagged = [](void* u) { return static_cast<HookAnswers*>(u)->unflagged; };
    return h;
}

TEST(MispredictClassifier, HooksExcuseOrFlag) {
    struct Case {
        const char* what;
        HookAnswers answers;
        // Removes the button hook while the other five stay installed, so the stick cases are not
        // steered by its answer of 0.
        bool no_buttons_hook;
        RbeCompactRow p, a;
        int flag;
        int expected;
    };
    // Several pairs repeat ones from the table without hooks, which shows what a hook changes: 30
    // to 40 goes from 6 to 4 with delta, and for a predicted P from 0 to 7 with coarse. Veto turns
    // 30 to 32 from 5 into 0. A released stick stays at 0 even when the unflagged hook would
    // excuse it.
    const Case cases[] = {
        {"identical flagged", {.identical = 1}, false, row(1, 0, 0, 0, 1), row(1, 0, 0, 0), 1, 1},
        {"identical, P confirmed", {.identical = 1}, false, row(1, 0, 0, 0), row(1, 0, 0, 0), 1, 2},
        {"buttons equal excused",
         {.buttons_equal = 1},
         false,
         row(1, 4, 0, 0),
         row(2, 4, 0, 0),
         1,
         3},
        {"delta excused", {.delta = 1}, true, row(1, 0, 30, 0), row(1, 0, 40, 0), 1, 4},
        {"veto", {.veto = 1}, true, row(1, 0, 30, 0), row(1, 0, 32, 0), 1, 0},
        {"coarse excuses predicted",
         {.coarse = 1},
         true,
         row(1, 0, 30, 0, 1),
         row(1, 0, 40, 0),
         1,
         7},
        {"coarse hook silent", {}, true, row(1, 0, 30, 0, 1), row(1, 0, 40, 0), 1, 0},
        {"unflagged excused", {.unflagged = 1}, true, row(1, 0, 20, 0), row(1, 0, 60, 0), 0, 8},
        {"unflagged, released first",
         {.unflagged = 1},
         true,
         row(1, 0, 60, 0),
         row(1, 0, 5, 0),
         0,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The table is const and the hooks take a plain pointer, so each case works on its own
        // copy.
        HookAnswers answers = c.answers;
        RbeClassifierHooks hooks = hooks_for(&answers);
        if (c.no_buttons_hook) hooks.buttons_equal = nullptr;
        EXPECT_EQ(rbe_classify(&c.p, &c.a, c.flag, nullptr, &hooks), c.expected);
    }
}

TEST(MispredictClassifier, StickTests) {
    const RbeMispredictThresholds t = defaults();
    const RbeCompactRow centre = row(0, 0, 0, 0), right = row(0, 0, 40, 0),
                        left = row(0, 0, -40, 0), up = row(0, 0, 0, 40), rim = row(0, 0, 85, 0);
    EXPECT_EQ(rbe_stick_released(&centre, &right, 12), 0) << "P centred is never released";
    EXPECT_EQ(rbe_stick_released(&right, &centre, 12), 1);
    const RbeCompactRow small = row(0, 0, 20, 0);
    EXPECT_EQ(rbe_stick_released(&right, &small, 12), 1) << "40 > 20 + 12";
    const RbeCompactRow near = row(0, 0, 35, 0);
    const int32_t dz = 12;
    EXPECT_EQ(rbe_stick_released_p(&right, &near, &dz), 0) << "40 > 35 + 12 fails";
    EXPECT_EQ(rbe_stick_released_p(&right, &small, nullptr), 1) << "no pointer: dead zone 12";

    EXPECT_EQ(rbe_same_direction(&right, &right, &t), 1);
    EXPECT_EQ(rbe_same_direction(&right, &left, &t), 0);
    EXPECT_EQ(rbe_same_direction(&centre, &right, &t), 0);
    // Both sticks point right, but P sits at the rim of 85, and that alone rules out a shared
    // direction.
    EXPECT_EQ(rbe_same_direction(&rim, &right, &t), 0);
    EXPECT_EQ(rbe_same_direction(&up, &up, &t), 1);

    EXPECT_EQ(rbe_stick_deflected(40, 0, &t), 1);
    // The limit must be exceeded on some axis: 12 and -12 both sit exactly on it and do not count.
    EXPECT_EQ(rbe_stick_deflected(12, -12, &t), 0);
    // The rim rule uses the size of the value, so -85 is excluded just as 85 would be.
    EXPECT_EQ(rbe_stick_deflected(-85, 0, &t), 0);

    // The axis pairs disagree when one value reaches 56 and the other does not, or when both do
    // with opposite signs. Two strong values on the same side, or two weak ones, do not.
    EXPECT_EQ(rbe_strong_axis_disagree(60, 50, &t), 1);
    EXPECT_EQ(rbe_strong_axis_disagree(60, -60, &t), 1);
    EXPECT_EQ(rbe_strong_axis_disagree(60, 70, &t), 0);
    EXPECT_EQ(rbe_strong_axis_disagree(20, 30, &t), 0);

    EXPECT_EQ(rbe_sticks_close(&small, &right, &t), 0) << "a 20 delta is beyond the dead zone";
}

TEST(MispredictClassifier, SimpleClassifier) {
    // Release and new deflection are decided before distance. 50 to 0 and 0 to 30 are both beyond
    // coarse, yet they give 1 and 2 instead of 5. Unlike in the full classifier, a small
    // difference scores 3 or 4 here.
    const struct {
        const char* what;
        RbeCompactRow f, s;
        int expected;
    } cases[] = {
        {"buttons differ", row(0, 1, 0, 0), row(0, 2, 0, 0), 0},
        {"released", row(0, 0, 50, 0), row(0, 0, 0, 0), 1},
        {"newly deflected", row(0, 0, 0, 0), row(0, 0, 30, 0), 2},
        {"within fine", row(0, 0, 30, 0), row(0, 0, 31, 0), 3},
        {"within coarse", row(0, 0, 30, 0), row(0, 0, 40, 0), 4},
        {"far apart", row(0, 0, 30, 0), row(0, 0, 70, 0), 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(rbe_classify_simple(&c.f, &c.s, nullptr), c.expected);
    }
}

}  // namespace
