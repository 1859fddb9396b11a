/*
 * Checks the window title's status text against a table of match states, which also fixes which
 * message wins when several apply.
 */
#include <gtest/gtest.h>

#include "netplay/match/netplay_match.h"
#include "netplay/runner/netplay_runner.h"

namespace {

TEST(NetplayTitle, StatusByPrecedence) {
    using gbaostrel::GbaNetplayMatch;
    struct Case {
        uint32_t state, peer, ms_left, seats;
        bool saving;
        uint8_t device;
        uint32_t port;
        const char* text;
    };
    // Reconnecting wins over saving, and saving over the playing text. Bit n of seats names player
    // n + 1, so 0b110 gives players 2 and 3; port 0 is likewise player 1. The time left rounds up
    // to whole seconds: 54001 ms shows as 55s, the same as 55000.
    const Case cases[] = {
        {GbaNetplayMatch::Startup, 0, 60000, 0, false, 0, 0, "Connecting"},
        {GbaNetplayMatch::Running, 1, 60000, 0, false, 0, 0,
         "Link cable - Player 1 - Shift+F1 save and leave"},
        {GbaNetplayMatch::Running, 1, 60000, 0, false, 0, 1,
         "Link cable - Player 2 - Shift+F1 save and leave"},
        {GbaNetplayMatch::Running, 1, 60000, 0, false, 1, 0,
         "Wireless adapter - Player 1 - Shift+F1 save and leave"},
        {GbaNetplayMatch::Running, 1, 60000, 0, true, 0, 0,
         "Saving and leaving - close again to discard"},
        {GbaNetplayMatch::Running, 2, 55000, 0b10, true, 0, 0, "Reconnecting player 2 (55s)"},
        {GbaNetplayMatch::Startup, 2, 54001, 0b110, false, 0, 0,
         "Reconnecting player 2, player 3 (55s)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(gbaostrel::netplay_title_status(c.state, c.peer, c.ms_left, c.seats, c.saving,
                                                  c.device, c.port),
                  c.text);
}

}  // namespace
