// Gesture recognizer tables on the default layout: 6 px/mm, so the slop is
// 15 drawable pixels, a swipe needs 48 px at 720 px/s, view scale 0.25.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "runtime/host/touch_state.h"

namespace {

// Feeds timed finger contacts straight into TouchState, without scripts, and compares the gestures
// that come out; the later tests cover claims, the event log and the layout mapping. Lists of Act
// go through run, which turns them into events or long-press polls and then pumps one frame to
// collect the gestures. kinds flattens those to a string that can be compared with a table entry.
// Contacts and logs live in the TouchState, so successive run calls on the same state continue
// from each other.
struct Act {
    char what;  // d down, m move, u up, c cancel, p long-press poll
    int32_t pointer;
    uint32_t t;
    float x, y;
};

// Joins the names with commas in order of arrival. No gestures give an empty string, which the
// tables use for "nothing recognized".
std::string kinds(const std::vector<TouchGesture>& gestures) {
    std::string out;
    for (const TouchGesture& g : gestures) {
        if (!out.empty()) out += ",";
        out += gesture_kind_name(g.kind);
    }
    return out;
}

std::vector<TouchGesture> run(TouchState& state, const std::vector<Act>& acts) {
    for (const Act& a : acts) {
        // A poll uses just the time; the pointer and position in the Act are ignored. It stands
        // for time passing while the finger is still.
        if (a.what == 'p') {
            state.poll_long_press(a.t);
            continue;
        }
        // Letters other than d, m and u fall through to cancel.
        const uint8_t phase = a.what == 'd'   ? kTouchDown
                              : a.what == 'm' ? kTouchMove
                              : a.what == 'u' ? kTouchUp
                                              : kTouchCancel;
        // The true flag marks x and y as drawable pixels, so the distances in the tables compare
        // directly with the slop and swipe limits.
        TouchEvent e = state.point_event(phase, a.pointer, a.x, a.y, true, a.t);
        e.source = kTouchFinger;
        state.push_event(e);
    }
    // Pumping drains what the acts produced, so a second run on the same state returns just its
    // own gestures. The frame number 1 ends up in each gesture.
    return state.pump_script(1, 0).gestures;
}

struct GestureCase {
    const char* what;
    std::vector<Act> acts;
    const char* expected;
};

TEST(TouchGestures, Table) {
    // The cases sit on both sides of each limit. A move of 15 px stays a tap and 16 px drags. The
    // slow drag covers 60 px, but at 300 px/s it is no swipe; the flick of 100 px in 50 ms makes
    // 2000 px/s. The short flick is fast but covers 40 px, under 48, and at 45 degrees neither
    // axis dominates. The long press is silent at 449 ms, fires at 450 and does not repeat at 900.
    const GestureCase cases[] = {
        {"tap, however long", {{'d', 1, 0, 100, 100}, {'u', 1, 5000, 100, 100}}, "tap"},
        {"exactly the slop is not moved",
         {{'d', 1, 0, 100, 100}, {'m', 1, 10, 115, 100}, {'u', 1, 20, 115, 100}},
         "tap"},
        {"one pixel past the slop drags",
         {{'d', 1, 0, 100, 100}, {'m', 1, 10, 116, 100}, {'u', 1, 400, 116, 100}},
         "drag_begin,drag_end"},
        {"an up that is the first movement",
         {{'d', 1, 0, 100, 100}, {'u', 1, 400, 116, 100}},
         "drag_begin,drag_end"},
        {"long press suppresses the tap",
         {{'d', 1, 0, 100, 100},
          {'p', 0, 449, 0, 0},
          {'p', 0, 450, 0, 0},
          {'p', 0, 900, 0, 0},
          {'u', 1, 1000, 100, 100}},
         "long_press"},
        {"slow drag",
         {{'d', 1, 0, 100, 100},
          {'m', 1, 100, 130, 100},
          {'m', 1, 200, 160, 100},
          {'u', 1, 300, 160, 100}},
         "drag_begin,drag_move,drag_end"},
        {"fast flick right",
         {{'d', 1, 0, 100, 100}, {'u', 1, 50, 200, 100}},
         "drag_begin,drag_end,swipe"},
        {"fast flick up",
         {{'d', 1, 0, 100, 300}, {'u', 1, 50, 110, 200}},
         "drag_begin,drag_end,swipe"},
        {"45 degree flick", {{'d', 1, 0, 100, 100}, {'u', 1, 50, 200, 200}}, "drag_begin,drag_end"},
        {"short flick", {{'d', 1, 0, 100, 100}, {'u', 1, 10, 140, 100}}, "drag_begin,drag_end"},
        {"rest of more than 100 ms",
         {{'d', 1, 0, 100, 100}, {'m', 1, 10, 200, 100}, {'u', 1, 150, 200, 100}},
         "drag_begin,drag_end"},
        {"two fingers 150 ms apart",
         {{'d', 1, 0, 100, 100},
          {'d', 2, 150, 300, 100},
          {'u', 1, 300, 100, 100},
          {'u', 2, 400, 300, 100}},
         "two_finger_tap"},
        {"two fingers 250 ms apart",
         {{'d', 1, 0, 100, 100},
          {'d', 2, 250, 300, 100},
          {'u', 1, 300, 100, 100},
          {'u', 2, 400, 300, 100}},
         ""},
        {"two fingers held too long",
         {{'d', 1, 0, 100, 100},
          {'d', 2, 10, 300, 100},
          {'u', 1, 300, 100, 100},
          {'u', 2, 451, 300, 100}},
         ""},
        {"three fingers",
         {{'d', 1, 0, 100, 100},
          {'d', 2, 50, 200, 100},
          {'d', 3, 100, 300, 100},
          {'u', 2, 200, 200, 100},
          {'u', 1, 210, 100, 100},
          {'u', 3, 220, 300, 100}},
         "three_finger_tap"},
        {"second finger cancels a drag",
         {{'d', 1, 0, 100, 100},
          {'m', 1, 10, 200, 100},
          {'d', 2, 20, 400, 100},
          {'m', 1, 30, 300, 100},
          {'u', 1, 40, 300, 100},
          {'u', 2, 50, 400, 100}},
         "drag_begin,cancel"},
        {"cancel of a drag",
         {{'d', 1, 0, 100, 100}, {'m', 1, 10, 200, 100}, {'c', 1, 20, 0, 0}},
         "drag_begin,cancel"},
        {"cancel of a still finger", {{'d', 1, 0, 100, 100}, {'c', 1, 20, 0, 0}}, ""},
        {"unknown pointer", {{'m', 7, 0, 1, 1}, {'u', 7, 1, 1, 1}}, ""},
    };
    for (const GestureCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A new state for each case, since some cases end with odd histories that must not affect
        // the next.
        auto state = std::make_unique<TouchState>();
        EXPECT_EQ(kinds(run(*state, c.acts)), c.expected);
    }
}

TEST(TouchGestures, GestureFields) {
    auto state = std::make_unique<TouchState>();
    const std::vector<TouchGesture> flick =
        run(*state, {{'d', 1, 0, 100, 100}, {'u', 1, 50, 200, 100}});
    // The up is the first movement, so it yields drag_begin, drag_end and swipe together, in that
    // order.
    ASSERT_EQ(flick.size(), 3u);
    const TouchGesture& end = flick[1];
    const TouchGesture& swipe = flick[2];
    // 100 px in 50 ms is 2000 px/s, times the view scale of 0.25.
    EXPECT_FLOAT_EQ(end.velocity_x, 500.0f);  // 2000 drawable px/s in view pixels
    EXPECT_EQ(end.velocity_y, 0.0f);
    EXPECT_EQ(swipe.swipe, kSwipeRight);
    EXPECT_EQ(swipe.velocity_x, end.velocity_x);
    EXPECT_EQ(swipe.duration_ms, 50u);
    // Positions are in view pixels too: drawable 100 becomes 25 and 200 becomes 50.
    EXPECT_FLOAT_EQ(swipe.start_x, 25.0f);
    EXPECT_FLOAT_EQ(swipe.x, 50.0f);
    EXPECT_EQ(swipe.frame, 1u);

    // Time may start again at 0 here because the earlier finger has been lifted.
    const std::vector<TouchGesture> rest =
        run(*state, {{'d', 1, 0, 100, 100}, {'m', 1, 10, 200, 100}, {'u', 1, 150, 200, 100}});
    ASSERT_EQ(rest.size(), 2u);
    // The finger rested for 140 ms, from 10 to 150, before lifting. Past 100 ms of rest the
    // earlier speed no longer counts, so the drag ends at zero and no swipe follows.
    EXPECT_EQ(rest[1].velocity_x, 0.0f);

    const std::vector<TouchGesture> two = run(*state, {{'d', 5, 0, 100, 100},
                                                       {'d', 6, 150, 300, 100},
                                                       {'u', 5, 300, 100, 100},
                                                       {'u', 6, 400, 300, 100}});
    ASSERT_EQ(two.size(), 1u);
    EXPECT_EQ(two[0].fingers, 2u);
    EXPECT_EQ(two[0].pointer, 6);  // the last finger lifted
    // Measured from the first finger down at 0 to the last finger up at 400, not from the second
    // finger's down at 150.
    EXPECT_EQ(two[0].duration_ms, 400u);
}

TEST(TouchGestures, EleventhFingerIsIgnored) {
    auto state = std::make_unique<TouchState>();
    std::vector<Act> acts;
    // Ids 0 to 10 go down at the same time; ten contacts can be tracked, so id 10 finds no room.
    for (int32_t p = 0; p < 11; ++p) acts.push_back({'d', p, 0, 10.0f * p, 10});
    run(*state, acts);
    const std::vector<TouchPointerInfo> pointers = state->active_pointers();
    ASSERT_EQ(pointers.size(), 10u);
    for (const TouchPointerInfo& p : pointers) EXPECT_NE(p.id, 10);
    // The event log records the raw input, so it counts the eleventh down even though no contact
    // was made for it.
    EXPECT_NE(state->status_json().find("\"events\":11"), std::string::npos);
    EXPECT_NE(state->status_json().find("\"active_pointers\":10"), std::string::npos);
}

TEST(TouchGestures, ClaimsRouteGesturesToTheHost) {
    struct ClaimCase {
        uint32_t claims;
        const char* ui;
    };
    // The mask 0x22 has two bits set, and the two gestures missing from the UI list are the long
    // press and back. The three-finger tap is not covered by the mask and reaches the UI in both
    // cases.
    for (const ClaimCase c :
         {ClaimCase{0, "long_press,back,three_finger_tap"}, ClaimCase{0x22, "three_finger_tap"}}) {
        SCOPED_TRACE(c.claims);
        auto state = std::make_unique<TouchState>();
        state->set_claims(c.claims);
        // The long press suppresses the tap on lifting, so this run adds one gesture to the UI
        // queue.
        run(*state, {{'d', 1, 0, 100, 100}, {'p', 0, 450, 0, 0}, {'u', 1, 500, 100, 100}});
        TouchGesture back;
        back.kind = kGestureBack;
        state->push_gesture(back);
        run(*state, {{'d', 1, 1000, 100, 100},
                     {'d', 2, 1000, 200, 100},
                     {'d', 3, 1000, 300, 100},
                     {'u', 1, 1100, 100, 100},
                     {'u', 2, 1100, 200, 100},
                     {'u', 3, 1100, 300, 100}});
        // The UI queue is separate from the frame's gestures: run has already pumped those, yet
        // the queue still holds its entries. Taking them empties it.
        EXPECT_EQ(kinds(state->take_ui_gestures()), c.ui);
        EXPECT_TRUE(state->take_ui_gestures().empty());
    }
}

TEST(TouchGestures, CancelAllEndsEveryContact) {
    auto state = std::make_unique<TouchState>();
    run(*state, {{'d', 1, 0, 100, 100}, {'m', 1, 10, 200, 100}, {'d', 2, 0, 400, 400}});
    // The second finger made it a multi-finger sequence: no cancels then.
    state->cancel_all(100);
    EXPECT_TRUE(state->active_pointers().empty());
    // This run pumps away the drag_begin, so the pump at the end shows just what the second
    // cancel_all raised.
    run(*state, {{'d', 1, 200, 100, 100}, {'m', 1, 210, 200, 100}});
    state->cancel_all(220);
    EXPECT_EQ(kinds(state->pump_script(2, 0).gestures), "cancel");
}

TEST(TouchLogs, EventLogWrapsAt8192) {
    auto state = std::make_unique<TouchState>();
    // One event more than the log holds. Sequence numbers start at 1, so event i has number i + 1
    // and time i. The moves belong to a pointer that never went down, and they are logged all the
    // same.
    for (int i = 0; i < 8193; ++i) {
        TouchEvent e;
        e.phase = kTouchMove;
        e.pointer = 3;
        e.t_ms = static_cast<uint32_t>(i);
        state->push_event(e);
    }
    // Lists the events after number 8191. Two are left, 8192 and 8193, so the limit of 5 is not
    // reached.
    const std::string tail = state->events_json(8191, 5);
    EXPECT_EQ(
        tail.rfind("{\"ok\":true,\"total\":8193,\"oldest\":2,\"newest\":8193,\"events\":[", 0), 0u)
        << tail;
    EXPECT_NE(tail.find("{\"seq\":8192,\"t_ms\":8191,"), std::string::npos);
    EXPECT_NE(tail.find(",{\"seq\":8193,\"t_ms\":8192,"), std::string::npos);
    // Event 1 is gone: a listing from the start begins at the oldest kept.
    const std::string head = state->events_json(0, 1);
    EXPECT_NE(head.find("[{\"seq\":2,"), std::string::npos);
    // The limit of 1 stops the listing after the oldest entry.
    EXPECT_EQ(head.find("\"seq\":3"), std::string::npos);
    EXPECT_EQ(state->events_json(8193, 0),
              "{\"ok\":true,\"total\":8193,\"oldest\":2,\"newest\":8193,\"events\":[]}");
}

TEST(TouchLayoutMapping, DerivedSettingsAndMapping) {
    auto state = std::make_unique<TouchState>();
    TouchLayout layout;
    layout.layout_x = 100;
    layout.layout_y = 50;
    layout.layout_w = 480;
    layout.layout_h = 320;
    layout.px_per_mm = 0.2f;
    state->set_layout(layout);
    // A density of 0.2 is raised to the floor of 0.5; without a floor the slop in pixels would
    // shrink towards nothing.
    EXPECT_FLOAT_EQ(state->gesture_config().px_per_mm, 0.5f);
    // View width over layout width: 240 / 480.
    EXPECT_FLOAT_EQ(state->gesture_config().view_scale, 0.5f);
    float vx = -1, vy = -1;
    EXPECT_TRUE(state->window_to_view(100, 50, &vx, &vy));
    EXPECT_EQ(vx, 0.0f);
    // The right edge is exclusive: (580 - 100) * 0.5 is 240, one past the last column. The mapped
    // position is written even though the result is false.
    EXPECT_FALSE(state->window_to_view(580, 100, &vx, &vy));  // x == view width
    EXPECT_FLOAT_EQ(vx, 240.0f);
    float dx = 0, dy = 0;
    state->view_to_window(120, 80, &dx, &dy);
    // The inverse mapping: 120 / 0.5 + 100 is 340, and 80 / 0.5 + 50 is 210.
    EXPECT_FLOAT_EQ(dx, 340.0f);
    EXPECT_FLOAT_EQ(dy, 210.0f);

    // With no width there is no ratio to compute. The scale falls back to the default 0.25, and
    // both mappings write zeros over the old results instead of dividing by zero.
    layout.layout_w = 0;
    state->set_layout(layout);
    EXPECT_FLOAT_EQ(state->gesture_config().view_scale, 0.25f);
    EXPECT_FALSE(state->window_to_view(300, 100, &vx, &vy));
    EXPECT_EQ(vx, 0.0f);
    EXPECT_EQ(vy, 0.0f);
    state->view_to_window(10, 10, &dx, &dy);
    EXPECT_EQ(dx, 0.0f);
}

}  // namespace
