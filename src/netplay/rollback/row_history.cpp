/*
 * Stores input rows in a ring per seat and fills gaps with guesses built from the rows already
 * there. Row writes go through slot() and replace whatever the slot held, while reads check the
 * tick to reject a row left from an earlier lap. Predictions are stored like real rows, so one can
 * be the source of the next until a confirmed row replaces it. rbe_history_init must come first,
 * since it sets the seat limit and would wipe defaults installed earlier.
 */
#include "netplay/rollback/row_history.h"

#include <cstring>

namespace {

bool seat_ok(const RbeRowHistory* h, uint32_t seat) { return h && seat < h->seat_count; }

RbeInputRow& slot(RbeRowHistory* h, uint32_t seat, uint32_t tick) {
    return h->rows[seat][tick & (kRbeHistoryTicks - 1)];
}

// The newest row present for its own tick among the 127 ticks before `tick`.
const RbeInputRow* newest_before(const RbeRowHistory* h, uint32_t seat, uint32_t tick) {
    // Stops at 127 steps back, before reaching the slot of `tick` itself, and at tick 0 so that
    // the subtraction cannot wrap: tick 3 looks at 2, 1 and 0, and tick 0 finds nothing.
    for (uint32_t back = 1; back < kRbeHistoryTicks && back <= tick; ++back) {
        const uint32_t t = tick - back;
        const RbeInputRow& row = h->rows[seat][t & (kRbeHistoryTicks - 1)];
        if (row.present && row.tick == t) return &row;
    }
    return nullptr;
}

RbeInputRow predicted_row(uint32_t tick) {
    RbeInputRow row{};
    row.tick = tick;
    row.predicted = 1;
    row.present = 1;
    return row;
}

}  // namespace

void rbe_history_init(RbeRowHistory* history, int32_t seat_count) {
    if (!history) return;
    std::memset(history, 0, sizeof *history);
    history->seat_count = seat_count <= 0 ? 1 : seat_count > 8 ? 8 : uint32_t(seat_count);
    for (RbeInputRow& row : history->defaults) {
        row.buttons = 0xFFFF;
        row.stick_x = -1;
        row.stick_y = -1;
    }
}

int rbe_history_set_default(RbeRowHistory* history, uint32_t seat, const RbeInputRow* row) {
    // Checked against all eight seats rather than seat_count, so a default can be set for a seat
    // not in play.
    if (!history || !row || seat >= kRbeHistorySeats) return 0;
    RbeInputRow def{};
    def.buttons = row->buttons;
    def.stick_x = row->stick_x;
    def.stick_y = row->stick_y;
    def.host1 = row->host1;
    def.host2 = row->host2;
    def.host3 = row->host3;
    history->defaults[seat] = def;
    return 1;
}

int rbe_history_put(RbeRowHistory* history, uint32_t seat, const RbeInputRow* row) {
    if (!seat_ok(history, seat) || !row || !row->present) return 0;
    RbeInputRow& dst = slot(history, seat, row->tick);
    dst = *row;
    dst.present = 1;
    return 1;
}

int rbe_history_confirm(RbeRowHistory* history, uint32_t seat, const RbeInputRow* row) {
    if (!seat_ok(history, seat) || !row || !row->present) return 0;
    // Clears predicted whatever the given row says, and counts the write, which rbe_history_put
    // does not.
    RbeInputRow& dst = slot(history, seat, row->tick);
    dst.tick = row->tick;
    dst.buttons = row->buttons;
    dst.stick_x = row->stick_x;
    dst.stick_y = row->stick_y;
    dst.host1 = row->host1;
    dst.host2 = row->host2;
    dst.host3 = row->host3;
    dst.predicted = 0;
    dst.present = 1;
    ++history->writes;
    return 1;
}

int rbe_history_get(const RbeRowHistory* history, uint32_t seat, uint32_t tick, RbeInputRow* out) {
    if (!seat_ok(history, seat)) return 0;
    const RbeInputRow& row = history->rows[seat][tick & (kRbeHistoryTicks - 1)];
    if (!row.present || row.tick != tick) return 0;
    if (out) *out = row;
    return 1;
}

int rbe_history_predict(RbeRowHistory* history, uint32_t seat, uint32_t tick, RbeInputRow* out) {
    if (!seat_ok(history, seat)) return 0;
    // With a real row at 10, predicting 11 and then 12 copies 10 into 11 and 11 into 12, so the
    // last input is held across a gap.
    const RbeInputRow* src = newest_before(history, seat, tick);
    if (!src) src = &history->defaults[seat];
    RbeInputRow row = predicted_row(tick);
    row.buttons = src->buttons;
    row.stick_x = src->stick_x;
    row.stick_y = src->stick_y;
    row.host1 = src->host1;
    row.host2 = src->host2;
    row.host3 = src->host3;
    // Overwrites without looking, so a confirmed row already stored for this tick would be lost.
    slot(history, seat, tick) = row;
    ++history->writes;
    if (out) *out = row;
    return 1;
}

int rbe_history_predict_neutral(RbeRowHistory* history, uint32_t seat, uint32_t tick,
                                RbeInputRow* out) {
    if (!seat_ok(history, seat)) return 0;
    const RbeInputRow& def = history->defaults[seat];
    const RbeInputRow* last = newest_before(history, seat, tick);
    RbeInputRow row = predicted_row(tick);
    row.buttons = def.buttons;
    row.stick_x = def.stick_x;
    row.stick_y = def.stick_y;
    // Only host1 continues from the last row; buttons, stick and the other host bytes return to
    // the default.
    row.host1 = last ? last->host1 : def.host1;
    row.host2 = def.host2;
    row.host3 = def.host3;
    slot(history, seat, tick) = row;
    ++history->writes;
    if (out) *out = row;
    return 1;
}
