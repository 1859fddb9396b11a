// Every seat's input rows of the last 128 ticks, with prediction of the rows
// that have not arrived. The row of tick t lives in slot t & 127 and counts
// only while it is present and its tick field is t, so an old tick never
// answers for a newer one that shares its slot. One fixed block, no
// allocation; null-safe, status codes 1 or 0.
#pragma once

#include <cstdint>

#include "netplay/rollback/input_row.h"

inline constexpr uint32_t kRbeHistorySeats = 8;
inline constexpr uint32_t kRbeHistoryTicks = 128;

struct RbeRowHistory {
    RbeInputRow rows[kRbeHistorySeats][kRbeHistoryTicks];
    uint32_t seat_count;  // 1..8
    uint32_t writes;      // rows written by prediction and confirmation
    RbeInputRow defaults[kRbeHistorySeats];
};

// Zeroes the block; the seat count is clamped to 1..8; every default row's
// buttons and stick are all ones until the host's neutral row is installed.
void rbe_history_init(RbeRowHistory* history, int32_t seat_count);
int rbe_history_set_default(RbeRowHistory* history, uint32_t seat, const RbeInputRow* row);
// Stores the whole row (present set) in its tick's slot.
int rbe_history_put(RbeRowHistory* history, uint32_t seat, const RbeInputRow* row);
// Stores a confirmed row: its data with predicted 0 and present 1.
int rbe_history_confirm(RbeRowHistory* history, uint32_t seat, const RbeInputRow* row);
int rbe_history_get(const RbeRowHistory* history, uint32_t seat, uint32_t tick, RbeInputRow* out);
// Holds the newest present row of the last 127 ticks (the default row when
// none), stored for `tick` as predicted.
int rbe_history_predict(RbeRowHistory* history, uint32_t seat, uint32_t tick, RbeInputRow* out);
// The default row with host byte 1 of the newest present row, stored as predicted.
int rbe_history_predict_neutral(RbeRowHistory* history, uint32_t seat, uint32_t tick,
                                RbeInputRow* out);
