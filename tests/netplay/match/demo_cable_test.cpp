// The demo's two-player cable mode on two linked consoles: both consoles
// run one game with both discs, player 2's disc follows the keys of the
// second console, and a console held up by a Flash write the other does
// not make costs a wait, never a frame of different keys. (A console on
// its own keeps the one-player game: its reference pictures say so.)
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "../../runtime/multiplayer/linked_demo.h"
#include "ostrel_hw.h"

namespace {

using linked_test::Session;

// A sprite's place, or hidden.
struct Sprite {
    bool shown = false;
    int x = 0, y = 0;
    uint16_t palette = 0;
    bool operator==(const Sprite&) const = default;
};

Sprite sprite(const Session::Machine& m, int index) {
    uint16_t a[3];
    std::memcpy(a, &m.bus.oam[8 * index], sizeof a);
    Sprite s;
    // Hidden by attribute 0, or OAM still clear (the BIOS intro runs).
    s.shown = (a[0] & 0x0300) != 0x0200 && (a[0] | a[1] | a[2]) != 0;
    s.x = a[1] & 0x1FF;
    s.y = a[0] & 0xFF;
    s.palette = static_cast<uint16_t>(a[2] >> 12);
    return s;
}

// The demo's save record: "OSTD", boots, high score.
void put_save(Session::Machine& m, uint16_t boots, uint16_t high) {
    const uint8_t record[8] = {
        'O', 'S', 'T', 'D', uint8_t(boots), uint8_t(boots >> 8), uint8_t(high), uint8_t(high >> 8)};
    std::vector<uint8_t> flash = m.bus.save.flash_bytes();
    ASSERT_GE(flash.size(), sizeof record);
    std::memcpy(flash.data(), record, sizeof record);
    ASSERT_TRUE(m.bus.save.load_flash(flash.data(), flash.size()));
}

class DemoCable : public linked_test::LinkedDemo {};

TEST_F(DemoCable, BothConsolesPlayOneTwoPlayerGame) {
    auto s = make(2);
    // Console 0's save asks for a new high score at the first game over,
    // console 1's never: only console 0 writes its Flash then.
    put_save(*s->machines()[0], 1, 0);
    put_save(*s->machines()[1], 1, 60000);
    constexpr uint64_t kTitle = 120, kRound = 360, kOver = 120;
    int shown_frames = 0, differing = 0, right_steps = 0;
    Sprite before;
    // One round, its game over and 60 frames of the next round.
    for (uint64_t f = 0; f < kTitle + kRound + kOver + kTitle + 60; ++f) {
        // Player 2 holds RIGHT through the middle of each round; player 1
        // never presses a key (its disc plays itself).
        const uint64_t in_cycle = f % (kTitle + kRound + kOver);
        const bool right = in_cycle >= kTitle + 100 && in_cycle < kTitle + 140;
        const uint16_t row[2] = {0, static_cast<uint16_t>(right ? KEY_RIGHT : 0)};
        s->run_frame(row, 2);
        const Session::Machine& a = *s->machines()[0];
        const Session::Machine& b = *s->machines()[1];
        const Sprite p2 = sprite(a, 2);
        if (sprite(a, 0) != sprite(b, 0) || p2 != sprite(b, 2) || sprite(a, 1) != sprite(b, 1)) {
            if (differing < 5)
                ADD_FAILURE() << "frame " << f << ": " << sprite(a, 0).x << "," << sprite(a, 0).y
                              << " " << sprite(b, 0).x << "," << sprite(b, 0).y << " p2 " << p2.x
                              << "," << p2.y << " " << sprite(b, 2).x << "," << sprite(b, 2).y
                              << " shown " << p2.shown << sprite(b, 2).shown;
            ++differing;
        }
        if (p2.shown) {
            ++shown_frames;
            EXPECT_EQ(p2.palette, 1u);
            // A frame's keys move the disc in the frame that follows.
            // (At the right edge, 240 - 16, the disc stays.)
            if (right && before.shown && p2.x == std::min(before.x + 2, 224) && p2.y == before.y)
                ++right_steps;
        }
        before = p2;
    }
    EXPECT_EQ(differing, 0) << "both consoles show the same game";
    EXPECT_GT(shown_frames, kRound + 40) << "player 2's disc is in both rounds";
    EXPECT_GE(right_steps, 30) << "player 2's disc follows the second console's keys";
}

// A third console on the cable takes part in the exchange and shows the
// same two-player game.
TEST_F(DemoCable, AThirdConsoleWatchesTheSameGame) {
    auto s = make(3);
    int differing = 0, shown = 0;
    for (uint64_t f = 0; f < 300; ++f) {
        const uint16_t row[3] = {0, static_cast<uint16_t>(f % 50 < 20 ? KEY_DOWN : 0), KEY_UP};
        s->run_frame(row, 3);
        for (int i : {0, 1, 2}) {
            const Sprite p2 = sprite(*s->machines()[2], i);
            if (sprite(*s->machines()[0], i) != p2 || sprite(*s->machines()[1], i) != p2)
                ++differing;
        }
        shown += sprite(*s->machines()[2], 2).shown ? 1 : 0;
    }
    EXPECT_EQ(differing, 0);
    EXPECT_GT(shown, 100);
}

}  // namespace
