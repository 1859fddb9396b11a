// Random button-only rows (the GBA host's rows) for 2 to 4 seats with late
// arrivals: every confirmed row that differs from the prediction a tick used
// is class 0 and lands in the history; every identical one is class 2.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "netplay/rollback/input_core.h"
#include "netplay/rollback/row_history.h"

namespace {

// The test calls only create, classify and destroy on the core and never advances a tick through
// it, so the host callbacks are stubs with fixed answers.
int source(void*, uint32_t, uint32_t, RbeInputRow*) { return 0; }
int snap(void*, uint32_t) { return 1; }

TEST(RowsProperty, LateButtonRowsAreClassedByWhetherTheyDiffer) {
    // The fixed seed gives the same draws on each run, so a failing round can be repeated.
    std::mt19937 rng(20261219);
    for (uint32_t round = 0; round < 60; ++round) {
        // Round 5, for example, has 2 + 5 % 3 = 4 seats and local seat 5 % 4 = 1.
        const uint32_t seats = 2 + round % 3;
        const uint32_t local = round % seats;
        SCOPED_TRACE(::testing::Message() << "round " << round << " seats " << seats);

        RbeCoreHost host{};
        host.save_snapshot = &snap;
        host.load_snapshot = &snap;
        host.row_source = &source;
        RbeCoreConfig cfg{};
        cfg.local_seat = local;
        cfg.seat_count = seats;
        RbeInputCore* core = rbe_core_create(&cfg, &host);
        ASSERT_NE(core, nullptr);
        auto history = std::make_unique<RbeRowHistory>();
        rbe_history_init(history.get(), int32_t(seats));
        RbeInputRow neutral{};
        // Predictions are asked for from tick 0, before a remote row has been confirmed, so each
        // seat gets a zeroed default row first.
        for (uint32_t s = 0; s < seats; ++s) rbe_history_set_default(history.get(), s, &neutral);

        // Each remote seat holds its buttons for a few ticks, then changes
        // them, the way a player does; its rows arrive 0 to 7 ticks late.
        struct Pending {
            uint32_t seat;
            RbeInputRow row;
            uint32_t arrives;
        };
        std::vector<Pending> pending;
        std::vector<uint16_t> held(seats, 0);
        // Indexed by seat * 256 + tick. The 200 ticks fit in that stride; with more than 256 a
        // seat would overwrite the rows of the next one.
        std::vector<RbeInputRow> used(seats * 256);
        uint32_t differing = 0, identical = 0;
        for (uint32_t tick = 0; tick < 200; ++tick) {
            for (uint32_t s = 0; s < seats; ++s) {
                if (rng() % 4 == 0) held[s] = uint16_t(rng() & 0x3FF);
                RbeInputRow actual{};
                actual.tick = tick;
                actual.buttons = held[s];
                actual.present = 1;
                if (s == local) {
                    // The local seat's row is known at once, so it is confirmed without a
                    // prediction and never classified.
                    rbe_history_confirm(history.get(), s, &actual);
                    continue;
                }
                pending.push_back({s, actual, tick + uint32_t(rng() % 8)});
                RbeInputRow predicted{};
                // Predicting before the delivery loop below means that even a row with delay 0 is
                // compared with a guess made without it.
                ASSERT_EQ(rbe_history_predict(history.get(), s, tick, &predicted), 1);
                used[s * 256 + tick] = predicted;
            }
            // Rows can arrive out of tick order: tick 10 delayed by 7 comes after tick 11 delayed
            // by 0. Rows still pending after tick 199 are not checked.
            for (auto it = pending.begin(); it != pending.end();) {
                if (it->arrives > tick) {
                    ++it;
                    continue;
                }
                const RbeInputRow& prediction = used[it->seat * 256 + it->row.tick];
                RbeCompactRow p, a;
                rbe_row_compact(&prediction, &p);
                rbe_row_compact(&it->row, &a);
                const int cls = rbe_core_classify(core, &p, &a, 1);
                if (prediction.buttons != it->row.buttons) {
                    EXPECT_EQ(cls, RBE_CLASS_MISPREDICT);
                    ++differing;
                } else {
                    EXPECT_EQ(cls, RBE_CLASS_IDENTICAL);
                    ++identical;
                }
                ASSERT_EQ(rbe_history_confirm(history.get(), it->seat, &it->row), 1);
                RbeInputRow stored{};
                ASSERT_EQ(rbe_history_get(history.get(), it->seat, it->row.tick, &stored), 1);
                EXPECT_EQ(stored.buttons, it->row.buttons);
                EXPECT_EQ(stored.predicted, 0);
                it = pending.erase(it);
            }
        }
        // Each round has to reach both branches, or its class checks would prove nothing.
        EXPECT_GT(differing, 0u);
        EXPECT_GT(identical, 0u);
        rbe_core_destroy(core);
    }
}

}  // namespace
