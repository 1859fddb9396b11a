// Whether a confirmed row that arrived late differs from the prediction a
// tick was simulated with in a way that matters. Pure: two compact rows, the
// thresholds and optional hooks in, a class code out. Classes 0 and 1 need a
// correction; every other class is a difference the match can live with.
// Rows of buttons only (the GBA host's) either match exactly (class 2) or
// need a correction (class 0); the stick rules serve hosts with an analog
// stick of two signed 8-bit axes.
//
// Classes: 0 misprediction; 1 identical but flagged by the identical hook;
// 2 identical; 3 equal buttons excused by the buttons-equal hook; 4 stick
// difference excused by the delta hook; 5 within the fine threshold; 6 within
// the coarse threshold; 7 predicted row excused by the coarse hook; 8 excused
// by the unflagged hook; 9 flag clear and the sticks are close.
#pragma once

#include <cstdint>

#include "netplay/rollback/input_row.h"

struct RbeMispredictThresholds {
    int32_t dead_zone;        // a stick inside it counts as centred
    int32_t newly_deflected;  // the simple classifier's bound for a stick leaving the centre
    int32_t fine;             // class 5
    int32_t coarse;           // class 6, and the coarse hook's bound
    int32_t deflected;        // passed on some axis to be judged by direction
    int32_t direction;        // both deflections reach it before directions are compared
    int32_t spare;            // not used
    int32_t reversal;         // x-axis swing past it in opposite directions is a change
    int32_t max_delta;        // largest per-axis delta that can still be close
    int32_t strong;           // deflections beyond it must agree in strength and sign
    int32_t rim;              // a stick value of +-rim (when nonzero) is never excused
};

struct RbeClassifierHooks;
using RbeRowHook = int (*)(void* user, const RbeCompactRow* actual, uint32_t tick,
                           const RbeMispredictThresholds* thresholds,
                           const RbeClassifierHooks* hooks);

struct RbeClassifierHooks {
    void* user;
    RbeRowHook identical;
    RbeRowHook buttons_equal;
    int (*delta)(void* user, int32_t dx, int32_t dy, int32_t fine, int predicted);
    int (*veto)(void* user);
    int (*coarse)(void* user);
    int (*unflagged)(void* user);
};

enum RbeMispredictClass : int {
    RBE_CLASS_MISPREDICT = 0,
    RBE_CLASS_IDENTICAL_FLAGGED = 1,
    RBE_CLASS_IDENTICAL = 2,
    RBE_CLASS_BUTTONS_EXCUSED = 3,
    RBE_CLASS_DELTA_EXCUSED = 4,
    RBE_CLASS_FINE = 5,
    RBE_CLASS_COARSE = 6,
    RBE_CLASS_COARSE_EXCUSED = 7,
    RBE_CLASS_UNFLAGGED_EXCUSED = 8,
    RBE_CLASS_CLOSE = 9,
};

void rbe_thresholds_default(RbeMispredictThresholds* thresholds);

// Null rows count as all-zero rows and null thresholds as the defaults; a
// null hook table means no hooks.
int rbe_classify(const RbeCompactRow* predicted, const RbeCompactRow* actual, int flag,
                 const RbeMispredictThresholds* thresholds, const RbeClassifierHooks* hooks);
int rbe_classify_simple(const RbeCompactRow* first, const RbeCompactRow* second,
                        const RbeMispredictThresholds* thresholds);

int rbe_stick_released(const RbeCompactRow* predicted, const RbeCompactRow* actual,
                       int32_t dead_zone);
int rbe_stick_released_p(const RbeCompactRow* predicted, const RbeCompactRow* actual,
                         const int32_t* dead_zone);
int rbe_same_direction(const RbeCompactRow* predicted, const RbeCompactRow* actual,
                       const RbeMispredictThresholds* thresholds);
int rbe_sticks_close(const RbeCompactRow* predicted, const RbeCompactRow* actual,
                     const RbeMispredictThresholds* thresholds);
int rbe_stick_deflected(int32_t x, int32_t y, const RbeMispredictThresholds* thresholds);
int rbe_strong_axis_disagree(int32_t predicted, int32_t actual,
                             const RbeMispredictThresholds* thresholds);
