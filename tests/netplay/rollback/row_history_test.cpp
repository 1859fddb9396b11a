/*
 * Pins down how a row history stores, returns and predicts input rows for each seat. The fixture
 * builds a two-seat history with a neutral default row, and the tests then write rows by put,
 * confirm or predict and read them back by get. Each seat keeps its rows in slots reused every 128
 * ticks, so a stored row has to be checked against the tick asked for. Predictions are written to
 * the same slots, which is why the order of calls matters within a test.
 */
#include "netplay/rollback/row_history.h"

#include <gtest/gtest.h>

namespace {

// Rows are marked present because put and confirm refuse a row that isn't.
RbeInputRow make_row(uint32_t tick, uint16_t buttons, uint8_t host1 = 0) {
    RbeInputRow r{};
    r.tick = tick;
    r.buttons = buttons;
    r.present = 1;
    r.host1 = host1;
    return r;
}

class RowHistory : public ::testing::Test {
protected:
    // The neutral row carries 0x22 in host2 so that a test can tell when a predicted row took that
    // byte from the default.
    void SetUp() override {
        rbe_history_init(&history, 2);
        RbeInputRow neutral = make_row(0, 0x0000, 0);
        neutral.host2 = 0x22;
        for (uint32_t seat = 0; seat < 2; ++seat) rbe_history_set_default(&history, seat, &neutral);
    }
    RbeRowHistory history;
};

TEST_F(RowHistory, SeatCountIsClampedAndDefaultsStartAllOnes) {
    // Requests below 1 become 1 and requests above 8 become 8, while 4 passes through unchanged.
    const struct {
        int32_t asked;
        uint32_t given;
    } cases[] = {{0, 1}, {-3, 1}, {4, 4}, {9, 8}};
    for (const auto& c : cases) {
        RbeRowHistory h;
        rbe_history_init(&h, c.asked);
        EXPECT_EQ(h.seat_count, c.given);
        RbeInputRow out{};
        ASSERT_EQ(rbe_history_predict(&h, 0, 3, &out), 1);
        EXPECT_EQ(out.buttons, 0xFFFF) << "no neutral row installed yet";
        // With all bits set, the signed stick value reads as -1 where the unsigned buttons read as
        // 0xFFFF.
        EXPECT_EQ(out.stick_x, -1);
    }
}

TEST_F(RowHistory, ATickAnswersOnlyForItself) {
    const RbeInputRow five = make_row(5, 0x0001);
    ASSERT_EQ(rbe_history_confirm(&history, 1, &five), 1);
    RbeInputRow out{};
    EXPECT_EQ(rbe_history_get(&history, 1, 5, &out), 1);
    EXPECT_EQ(out.buttons, 0x0001);
    // 133 - 128 = 5, so both ticks land in the same slot. The slot holds tick 5, and get must
    // refuse rather than return that row for tick 133.
    EXPECT_EQ(rbe_history_get(&history, 1, 133, &out), 0) << "133 shares slot 5";
    const RbeInputRow later = make_row(133, 0x0002);
    ASSERT_EQ(rbe_history_put(&history, 1, &later), 1);
    EXPECT_EQ(rbe_history_get(&history, 1, 5, &out), 0) << "tick 5 was overwritten";
    EXPECT_EQ(rbe_history_get(&history, 1, 133, &out), 1);
}

TEST_F(RowHistory, WritesAreRefusedForAbsentRowsAndBadSeats) {
    RbeInputRow absent = make_row(4, 0x0001);
    absent.present = 0;
    EXPECT_EQ(rbe_history_put(&history, 0, &absent), 0);
    EXPECT_EQ(rbe_history_confirm(&history, 0, &absent), 0);
    const RbeInputRow row = make_row(4, 0x0001);
    // Valid seats here are 0 and 1, so seat 2 is the first one out of range.
    EXPECT_EQ(rbe_history_put(&history, 2, &row), 0) << "seat 2 of a two-seat history";
    EXPECT_EQ(rbe_history_confirm(&history, 7, &row), 0);
    EXPECT_EQ(rbe_history_predict(&history, 2, 4, nullptr), 0);
    EXPECT_EQ(rbe_history_set_default(&history, 8, &row), 0);
    EXPECT_EQ(rbe_history_get(nullptr, 0, 4, nullptr), 0);
}

TEST_F(RowHistory, ConfirmClearsPredictedAndKeepsReservedBytes) {
    RbeInputRow predicted{};
    ASSERT_EQ(rbe_history_predict(&history, 0, 9, &predicted), 1);
    EXPECT_EQ(predicted.predicted, 1);
    // Predict has just stored a row for tick 9, so this marks the reserved byte of a live slot.
    // Confirm must replace the row's input but leave that byte, ignoring the 0x11 it is handed.
    history.rows[0][9].reserved[0] = 0x5A;
    RbeInputRow confirmed = make_row(9, 0x0040);
    // Set on purpose: confirm has to clear the flag even when the incoming row carries it.
    confirmed.predicted = 1;
    confirmed.reserved[0] = 0x11;
    ASSERT_EQ(rbe_history_confirm(&history, 0, &confirmed), 1);
    RbeInputRow out{};
    ASSERT_EQ(rbe_history_get(&history, 0, 9, &out), 1);
    EXPECT_EQ(out.predicted, 0);
    EXPECT_EQ(out.buttons, 0x0040);
    EXPECT_EQ(out.reserved[0], 0x5A);
}

TEST_F(RowHistory, PredictionHoldsTheNewestPresentRow) {
    // The reach is 127 ticks: from 137 back to 10 is 127 and still found, while from 138 it is
    // 128, where tick 10 occupies the very slot that 138 will be written to.
    const struct {
        const char* what;
        uint32_t stored_tick;  // 0xFFFFFFFF: none
        uint32_t predict_tick;
        uint16_t expected_buttons;
    } cases[] = {
        {"the row just before", 9, 10, 0x0008},
        {"127 ticks back is still seen", 10, 137, 0x0008},
        {"128 ticks back is out of reach", 10, 138, 0x0000},
        {"no row: the default row", 0xFFFFFFFF, 10, 0x0000},
        {"a row after the tick is not used", 20, 10, 0x0000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case needs a fresh history because predictions are stored too. Otherwise the row
        // predicted for 137 in the second case could answer for 138 in the third, which expects
        // the default.
        SetUp();
        if (c.stored_tick != 0xFFFFFFFF) {
            const RbeInputRow r = make_row(c.stored_tick, 0x0008, 3);
            rbe_history_confirm(&history, 0, &r);
        }
        RbeInputRow out{};
        ASSERT_EQ(rbe_history_predict(&history, 0, c.predict_tick, &out), 1);
        EXPECT_EQ(out.tick, c.predict_tick);
        EXPECT_EQ(out.buttons, c.expected_buttons);
        EXPECT_EQ(out.predicted, 1);
        EXPECT_EQ(out.present, 1);
        RbeInputRow stored{};
        // Predict must also leave its result in the history, not only in out.
        ASSERT_EQ(rbe_history_get(&history, 0, c.predict_tick, &stored), 1);
        EXPECT_EQ(stored.buttons, c.expected_buttons);
    }
}

TEST_F(RowHistory, NeutralPredictionKeepsHostByteOne) {
    const RbeInputRow r = make_row(3, 0x0100, 0x7);
    rbe_history_confirm(&history, 1, &r);
    RbeInputRow out{};
    // The result mixes two rows: buttons and host2 come from the default, while host1 comes from
    // the seat's last row at tick 3.
    ASSERT_EQ(rbe_history_predict_neutral(&history, 1, 4, &out), 1);
    EXPECT_EQ(out.buttons, 0x0000);
    EXPECT_EQ(out.host1, 0x7);
    EXPECT_EQ(out.host2, 0x22);
    EXPECT_EQ(out.predicted, 1);
    const uint32_t writes = history.writes;
    // Seat 0 has no earlier row, so host1 falls back to the default's 0. The call still counts as
    // exactly one write.
    rbe_history_predict_neutral(&history, 0, 4, &out);
    EXPECT_EQ(out.host1, 0) << "no row: the default's host byte";
    EXPECT_EQ(history.writes, writes + 1);
}

}  // namespace
