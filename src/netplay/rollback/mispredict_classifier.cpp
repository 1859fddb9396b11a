// The rules, with |v| the magnitude of an axis, "inside t" meaning |x| <= t
// and |y| <= t, dx = |P.x - A.x| and dy = |P.y - A.y|:
// - released: P outside the dead zone and A inside it, or P's largest axis
//   beyond A's by more than the dead zone;
// - same direction: both sticks deflected and not pointing apart on either
//   axis once both pass the direction threshold;
// - close (flag clear): same buttons, no reversal past the reversal bound,
//   no delta above the maximum, largest delta within the dead zone.
#include "netplay/rollback/mispredict_classifier.h"

#include <algorithm>
#include <cstdlib>

namespace {

// Filled by position, so reordering the fields of RbeMispredictThresholds would silently change
// the rules.
const RbeMispredictThresholds kDefaults = {12, 14, 3, 12, 12, 8, 14, 4, 40, 56, 85};
// Stands in for a null row: tick 0, no buttons, stick at rest. Being static, it can safely be
// handed on by reference and to hooks by address.
const RbeCompactRow kZeroRow = {};

const RbeCompactRow& row_or_zero(const RbeCompactRow* row) { return row ? *row : kZeroRow; }
const RbeMispredictThresholds& thresholds_or_default(const RbeMispredictThresholds* t) {
    return t ? *t : kDefaults;
}

// Works in 32 bits, so an int8_t axis of -128 gives 128 without overflow.
int32_t mag(int32_t v) { return v < 0 ? -v : v; }
bool inside(int32_t x, int32_t y, int32_t t) { return mag(x) <= t && mag(y) <= t; }
bool inside(const RbeCompactRow& r, int32_t t) { return inside(r.stick_x, r.stick_y, t); }
int32_t largest(const RbeCompactRow& r) { return std::max(mag(r.stick_x), mag(r.stick_y)); }
// A rim of 0 turns the rim rules off. Otherwise the match is exact, not "at or beyond", and the
// sign of either value is ignored.
bool at_rim(int32_t v, int32_t rim) { return rim != 0 && mag(v) == mag(rim); }
bool row_at_rim(const RbeCompactRow& r, int32_t rim) {
    return at_rim(r.stick_x, rim) || at_rim(r.stick_y, rim);
}
// Zero opposes nothing, so a centred axis is not a reversal.
bool opposite(int32_t a, int32_t b) { return (a > 0 && b < 0) || (a < 0 && b > 0); }

// With a dead zone of 12, P at (40, 0) against A at (20, 5) is released, since 40 > 32; against A
// at (30, 0) it is not, since 40 is below 42.
bool released(const RbeCompactRow& p, const RbeCompactRow& a, int32_t dz) {
    if (inside(p, dz)) return false;
    if (inside(a, dz)) return true;
    return largest(p) > largest(a) + dz;
}

bool same_direction(const RbeCompactRow& p, const RbeCompactRow& a,
                    const RbeMispredictThresholds& t) {
    const int32_t dir = t.direction;
    if (inside(p, t.deflected)) return false;
    // Cleared once the branches below have compared x against A's side, so the general x test runs
    // only where they did not settle it.
    bool check_x = true;
    if (t.rim == 0) {
        // With a deflected bound of 10 and a direction threshold of 14, P at (30, 5) against A at
        // (-20, 0) fails here: both pass 14 and P points the other way.
        if (a.stick_x < -t.deflected) {
            if (mag(p.stick_x) >= dir && mag(a.stick_x) >= dir && p.stick_x >= 0) return false;
            check_x = false;
        } else if (a.stick_x > t.deflected) {
            if (mag(p.stick_x) >= dir && a.stick_x >= dir && p.stick_x <= 0) return false;
            check_x = false;
        } else if (mag(a.stick_y) <= t.deflected) {
            return false;
        }
    } else {
        if (row_at_rim(p, t.rim) || row_at_rim(a, t.rim) || inside(a, t.deflected)) return false;
    }
    if (check_x && mag(p.stick_x) >= dir && mag(a.stick_x) >= dir && opposite(p.stick_x, a.stick_x))
        return false;
    // An axis below the direction threshold in either row is too weak to contradict the other, so
    // the sticks count as agreeing.
    if (mag(p.stick_y) < dir || mag(a.stick_y) < dir) return true;
    return (p.stick_y > 0) == (a.stick_y > 0);
}

bool sticks_close(const RbeCompactRow& p, const RbeCompactRow& a,
                  const RbeMispredictThresholds& t) {
    if (p.buttons != a.buttons) return false;
    // Leaving the dead zone is a new input however small the step: with a dead zone of 12, P at
    // (12, 0) and A at (13, 0) differ by 1 and are still not close.
    if (inside(p, t.dead_zone) && !inside(a, t.dead_zone)) return false;
    if ((p.stick_x > t.reversal && a.stick_x < -t.reversal) ||
        (p.stick_x < -t.reversal && a.stick_x > t.reversal))
        return false;
    const int32_t dx = mag(p.stick_x - a.stick_x);
    const int32_t dy = mag(p.stick_y - a.stick_y);
    if (dx > t.max_delta || dy > t.max_delta) return false;
    if (t.dead_zone == 0) return dx == 0 && dy == 0;
    // Both limits apply, so the smaller of max_delta and dead_zone decides.
    return std::max(dx, dy) <= t.dead_zone;
}

// With a strong bound of 40, 45 against 35 disagrees because only one is strong, 45 against -50
// disagrees by sign, and 45 against 50 agrees. A bound of 0 or less disables the test.
bool strong_disagree(int32_t p, int32_t a, const RbeMispredictThresholds& t) {
    if (t.strong <= 0) return false;
    const bool p_strong = mag(p) >= t.strong;
    if (p_strong != (mag(a) >= t.strong)) return true;
    return p_strong && opposite(p, a);
}

// Flag clear: released sticks always need a correction; the unflagged hook
// may excuse the rest, else closeness decides.
int classify_unflagged(const RbeCompactRow& p, const RbeCompactRow& a,
                       const RbeMispredictThresholds& t, const RbeClassifierHooks* hooks,
                       bool check_released) {
    // rbe_classify passes false when it has just run this same test itself.
    if (check_released && released(p, a, t.dead_zone)) return RBE_CLASS_MISPREDICT;
    if (hooks && hooks->unflagged && hooks->unflagged(hooks->user))
        return RBE_CLASS_UNFLAGGED_EXCUSED;
    return sticks_close(p, a, t) ? RBE_CLASS_CLOSE : RBE_CLASS_MISPREDICT;
}

// The checks up to the strong one are absolute: no hook is asked before they pass. After that the
// delta hook may excuse the difference, and it comes before the veto, so an excuse wins over a
// veto.
int classify_flagged(const RbeCompactRow& p, const RbeCompactRow& a,
                     const RbeMispredictThresholds& t, const RbeClassifierHooks* hooks) {
    if (p.buttons != a.buttons) return RBE_CLASS_MISPREDICT;
    if (released(p, a, t.dead_zone)) return RBE_CLASS_MISPREDICT;
    if (inside(p, t.deflected) || row_at_rim(p, t.rim)) return RBE_CLASS_MISPREDICT;
    if (inside(a, t.deflected) || row_at_rim(a, t.rim)) return RBE_CLASS_MISPREDICT;
    if (!same_direction(p, a, t)) return RBE_CLASS_MISPREDICT;
    if (strong_disagree(p.stick_x, a.stick_x, t)) return RBE_CLASS_MISPREDICT;

    const int32_t dx = mag(p.stick_x - a.stick_x);
    const int32_t dy = mag(p.stick_y - a.stick_y);
    if (hooks) {
        if (hooks->delta && hooks->delta(hooks->user, dx, dy, t.fine, p.predicted))
            return RBE_CLASS_DELTA_EXCUSED;
        if (hooks->veto && hooks->veto(hooks->user)) return RBE_CLASS_MISPREDICT;
    }
    // A predicted row cannot reach the fine and coarse bands below; past the delta hook, only the
    // coarse hook can excuse it.
    if (p.predicted) {
        if (hooks && std::max(dx, dy) <= t.coarse && hooks->coarse && hooks->coarse(hooks->user))
            return RBE_CLASS_COARSE_EXCUSED;
        return RBE_CLASS_MISPREDICT;
    }
    // With fine 4 and coarse 8, deltas of (4, 2) are fine, (6, 2) coarse and (9, 0) a mispredict.
    // Both axes must fit the band.
    if (t.fine != 0 && dx <= t.fine && dy <= t.fine) return RBE_CLASS_FINE;
    if (t.fine < t.coarse && dx <= t.coarse && dy <= t.coarse) return RBE_CLASS_COARSE;
    return RBE_CLASS_MISPREDICT;
}

}  // namespace

void rbe_thresholds_default(RbeMispredictThresholds* thresholds) {
    if (thresholds) *thresholds = kDefaults;
}

// Settles identical rows first, then lets the buttons_equal hook excuse rows with the same
// buttons, and only then picks the flagged or unflagged rules. Null rows and thresholds are
// replaced up front, so the hooks receive valid pointers to them.
int rbe_classify(const RbeCompactRow* predicted, const RbeCompactRow* actual, int flag,
                 const RbeMispredictThresholds* thresholds, const RbeClassifierHooks* hooks) {
    const RbeCompactRow& p = row_or_zero(predicted);
    const RbeCompactRow& a = row_or_zero(actual);
    const RbeMispredictThresholds& t = thresholds_or_default(thresholds);

    // The tick is part of identity: equal inputs for different ticks go on to the rules below.
    if (p.tick == a.tick && p.buttons == a.buttons && p.stick_x == a.stick_x &&
        p.stick_y == a.stick_y) {
        if (hooks && p.predicted && hooks->identical &&
            hooks->identical(hooks->user, &a, a.tick, &t, hooks))
            return RBE_CLASS_IDENTICAL_FLAGGED;
        return RBE_CLASS_IDENTICAL;
    }
    if (hooks && p.buttons == a.buttons) {
        // When this hook is installed but declines, control falls through to the flag choice at
        // the end.
        if (hooks->buttons_equal) {
            if (hooks->buttons_equal(hooks->user, &a, a.tick, &t, hooks))
                return RBE_CLASS_BUTTONS_EXCUSED;
        } else if (!flag) {
            if (released(p, a, t.dead_zone)) return RBE_CLASS_MISPREDICT;
            return classify_unflagged(p, a, t, hooks, false);
        }
    }
    if (!flag) return classify_unflagged(p, a, t, hooks, true);
    return classify_flagged(p, a, t, hooks);
}

// Returns the first rule that matches: 0 buttons differ, 1 released, 2 newly deflected, 3 fine, 4
// coarse, 5 none of these. Ticks, the predicted mark and hooks play no part.
int rbe_classify_simple(const RbeCompactRow* first, const RbeCompactRow* second,
                        const RbeMispredictThresholds* thresholds) {
    const RbeCompactRow& f = row_or_zero(first);
    const RbeCompactRow& s = row_or_zero(second);
    const RbeMispredictThresholds& t = thresholds_or_default(thresholds);
    if (f.buttons != s.buttons) return 0;
    if (!inside(f, t.dead_zone) &&
        (inside(s, t.dead_zone) || largest(f) > largest(s) + t.dead_zone))
        return 1;
    if (inside(f, t.newly_deflected) && !inside(s, t.newly_deflected)) return 2;
    // Both sticks must be deflected and off the rim to reach the bands, so two identical rows at
    // rest give 5, not 3.
    if (!inside(f, t.deflected) && !inside(s, t.deflected) && !row_at_rim(f, t.rim) &&
        !row_at_rim(s, t.rim)) {
        const int32_t dx = mag(f.stick_x - s.stick_x);
        const int32_t dy = mag(f.stick_y - s.stick_y);
        if (t.fine != 0 && dx <= t.fine && dy <= t.fine) return 3;
        if (t.fine < t.coarse && dx <= t.coarse && dy <= t.coarse) return 4;
    }
    return 5;
}

int rbe_stick_released(const RbeCompactRow* predicted, const RbeCompactRow* actual,
                       int32_t dead_zone) {
    return released(row_or_zero(predicted), row_or_zero(actual), dead_zone) ? 1 : 0;
}

int rbe_stick_released_p(const RbeCompactRow* predicted, const RbeCompactRow* actual,
                         const int32_t* dead_zone) {
    return rbe_stick_released(predicted, actual, dead_zone ? *dead_zone : kDefaults.dead_zone);
}

int rbe_same_direction(const RbeCompactRow* predicted, const RbeCompactRow* actual,
                       const RbeMispredictThresholds* thresholds) {
    return same_direction(row_or_zero(predicted), row_or_zero(actual),
                          thresholds_or_default(thresholds))
               ? 1
               : 0;
}

int rbe_sticks_close(const RbeCompactRow* predicted, const RbeCompactRow* actual,
                     const RbeMispredictThresholds* thresholds) {
    return sticks_close(row_or_zero(predicted), row_or_zero(actual),
                        thresholds_or_default(thresholds))
               ? 1
               : 0;
}

// A stick with an axis exactly on the rim answers 0, the same as one inside the deflected bound.
int rbe_stick_deflected(int32_t x, int32_t y, const RbeMispredictThresholds* thresholds) {
    const RbeMispredictThresholds& t = thresholds_or_default(thresholds);
    if (inside(x, y, t.deflected)) return 0;
    return at_rim(x, t.rim) || at_rim(y, t.rim) ? 0 : 1;
}

int rbe_strong_axis_disagree(int32_t predicted, int32_t actual,
                             const RbeMispredictThresholds* thresholds) {
    return strong_disagree(predicted, actual, thresholds_or_default(thresholds)) ? 1 : 0;
}
