// The debug server's touch commands on a private TouchState, with a frame
// pump that calls pump_script as the session's frame touch hook does.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "runtime/host/touch_state.h"

namespace {

// Sends JSON requests to touch_debug_command and checks both the reply text and what the queued
// steps become once frames are pumped. The fixture holds the TouchState that requests and pumps
// act on, so contacts, logs and a running script carry over from one statement to the next. A
// command such as touch_tap queues steps; later pump_script calls play them by frame offset and
// hand back events, gestures and a clock. The pumps advance frame_, so the order of requests and
// pumps decides when a step falls due.
class TouchCommands : public ::testing::Test {
protected:
    std::string ask(const std::string& request) {
        // A marker that no command replies with: if it survives the call, the request was turned
        // down without the reply being written.
        std::string reply = "untouched";
        answered_ = touch_debug_command(*state_, request, &reply);
        return reply;
    }
    // Pumps `frames` frames from the current one; returns every gesture.
    std::vector<TouchGesture> pump(int frames) {
        std::vector<TouchGesture> all;
        for (int i = 0; i < frames; ++i) {
            // The second argument is the caller's clock. It stays at 1000 on each frame, so any
            // later time seen in a gesture comes from the script's own clock.
            TouchFrameInput input = state_->pump_script(frame_++, 1000);
            all.insert(all.end(), input.gestures.begin(), input.gestures.end());
        }
        return all;
    }
    // The frame offset (from the first pump) at which a gesture of `kind` came.
    int64_t frame_of(const std::vector<TouchGesture>& gestures, uint8_t kind) const {
        for (const TouchGesture& g : gestures) {
            // Frames are absolute, so the start frame is taken off: a gesture at frame 527 gives
            // 27.
            if (g.kind == kind) return static_cast<int64_t>(g.frame - kFirstFrame);
        }
        return -1;
    }

    // A nonzero start makes sure steps are timed from the frame where the script begins, not from
    // frame 0.
    static constexpr uint64_t kFirstFrame = 500;
    std::unique_ptr<TouchState> state_ = std::make_unique<TouchState>();
    uint64_t frame_ = kFirstFrame;
    bool answered_ = false;
};

TEST_F(TouchCommands, TapQueuesTwoStepsAndPlaysAtScriptTimes) {
    EXPECT_EQ(ask("{\"cmd\":\"touch_tap\",\"x\":120,\"y\":80}"),
              "{\"ok\":true,\"queued_steps\":2}");
    EXPECT_TRUE(answered_);
    // Nothing has been pumped yet, so the down and the up are both still waiting.
    EXPECT_NE(state_->status_json().find("\"script_pending\":2"), std::string::npos);
    // The down plays at offset 0 and the up at offset 4, so six frames cover the tap and leave one
    // frame to spare.
    const std::vector<TouchGesture> gestures = pump(6);
    ASSERT_EQ(gestures.size(), 1u);
    EXPECT_EQ(gestures[0].kind, kGestureTap);
    EXPECT_EQ(gestures[0].duration_ms, 67u);  // llround(4 * 16.7427)
    EXPECT_EQ(gestures[0].frame, kFirstFrame + 4);
    EXPECT_EQ(gestures[0].source, kTouchTcp);
    EXPECT_FLOAT_EQ(gestures[0].dx, 480.0f);  // view (120, 80) on the 4x default layout
    // The script clock starts at the pumped 1000 ms, and the up comes 67 ms later, hence 1067.
    EXPECT_NE(state_->gestures_json(0, 0).find("\"kind\":\"tap\",\"t_ms\":1067,"),
              std::string::npos);
}

TEST_F(TouchCommands, LongPressFiresAtTheScriptClock) {
    struct Case {
        uint32_t long_press_ms;
        int64_t frame;
    };
    // A script frame lasts 16.7427 ms, and the press fires on the first frame at or past the
    // limit. For 450 ms, frame 26 is at 435 and frame 27 at 452; for 650 ms, frame 38 is at 636
    // and frame 39 at 653.
    for (const Case c : {Case{450, 27}, Case{650, 39}}) {
        SCOPED_TRACE(c.long_press_ms);
        // Each case needs a fresh state and the start frame again, or contacts and offsets from
        // the previous case would leak into frame_of.
        state_ = std::make_unique<TouchState>();
        frame_ = kFirstFrame;
        state_->set_gesture_timing(350, c.long_press_ms);
        ask("{\"cmd\":\"touch_long_press\",\"x\":50,\"y\":50}");
        // One frame puts the finger down and starts the script clock, so that the poll below meets
        // a contact that is already held.
        std::vector<TouchGesture> gestures = pump(1);
        // While the script clock runs, a poll with the touch clock does nothing.
        state_->poll_long_press(1000000);
        const std::vector<TouchGesture> rest = pump(44);
        gestures.insert(gestures.end(), rest.begin(), rest.end());
        EXPECT_EQ(frame_of(gestures, kGestureLongPress), c.frame);
        // Here -1 means that no tap arrived in the 45 frames pumped: a long press uses up the
        // contact.
        EXPECT_EQ(frame_of(gestures, kGestureTap), -1);
    }
}

TEST_F(TouchCommands, MultiFingerTapsAndDrag) {
    // Each finger costs a down and an up, so two fingers queue four steps and three fingers queue
    // six.
    EXPECT_EQ(ask("{\"cmd\":\"touch_two_finger_tap\",\"x\":60,\"y\":60}"),
              "{\"ok\":true,\"queued_steps\":4}");
    std::vector<TouchGesture> gestures = pump(6);
    ASSERT_EQ(gestures.size(), 1u);
    EXPECT_EQ(gestures[0].kind, kGestureTwoFingerTap);
    // A multi-finger tap carries the id of the last finger lifted, here 101.
    EXPECT_EQ(gestures[0].pointer, 101);
    EXPECT_EQ(gestures[0].fingers, 2u);
    EXPECT_EQ(gestures[0].duration_ms, 67u);

    EXPECT_EQ(ask("{\"cmd\":\"touch_three_finger_tap\",\"x\":60,\"y\":60}"),
              "{\"ok\":true,\"queued_steps\":6}");
    gestures = pump(6);
    ASSERT_EQ(gestures.size(), 1u);
    EXPECT_EQ(gestures[0].fingers, 3u);

    EXPECT_EQ(ask("{\"cmd\":\"touch_drag\",\"pointer\":4,\"points\":[[10,10],[60,10],[110,10]]}"),
              "{\"ok\":true,\"queued_steps\":4}");
    // Steps: down at 0, moves at 2 and 4, up at 5.
    std::vector<TouchFrameInput> frames;
    // Pumped by hand rather than through pump(), which keeps the gestures but drops the events and
    // the frame each came in.
    for (int i = 0; i < 7; ++i) frames.push_back(state_->pump_script(frame_++, 1000));
    // A value of -1 marks a frame in which no step is due.
    const int phases[7] = {kTouchDown, -1, kTouchMove, -1, kTouchMove, kTouchUp, -1};
    for (int i = 0; i < 7; ++i) {
        SCOPED_TRACE(i);
        if (phases[i] < 0) {
            EXPECT_TRUE(frames[i].events.empty());
        } else {
            ASSERT_EQ(frames[i].events.size(), 1u);
            EXPECT_EQ(frames[i].events[0].phase, phases[i]);
            EXPECT_EQ(frames[i].events[0].pointer, 4);
        }
    }
    // The up repeats the last point of the drag, x 110, so lifting adds no movement.
    EXPECT_EQ(frames[5].events[0].vx, 110.0f);
}

TEST_F(TouchCommands, ScriptsSortStablyAndContinueTheClock) {
    // The steps arrive out of order, one offset is written as a string, and the last step has no
    // coordinates; all three are accepted. After sorting by f, pointer 2 goes down at 0, then
    // pointer 2 goes up and pointer 9 goes down at 3.
    EXPECT_EQ(ask("{\"cmd\":\"touch_script\",\"space\":\"drawable\",\"steps\":["
                  "{\"f\":3,\"phase\":\"up\",\"pointer\":2,\"x\":40,\"y\":40},"
                  "{\"f\":0,\"phase\":\"down\",\"pointer\":2,\"x\":40,\"y\":40},"
                  "{\"f\":\"3\",\"phase\":\"down\",\"pointer\":9}]}"),
              "{\"ok\":true,\"queued_steps\":3}");
    // The first pump fixes the start of the script clock at 5000. Later frames add their offset to
    // it and ignore the 9999 passed in.
    TouchFrameInput first = state_->pump_script(frame_++, 5000);
    ASSERT_EQ(first.events.size(), 1u);
    EXPECT_EQ(first.clock_ms, 5000u);
    EXPECT_FLOAT_EQ(first.events[0].vx, 10.0f);  // drawable 40 on the 4x layout
    pump(2);
    TouchFrameInput due = state_->pump_script(frame_++, 9999);
    ASSERT_EQ(due.events.size(), 2u);
    EXPECT_EQ(due.events[0].phase, kTouchUp);  // equal offsets keep their order
    EXPECT_EQ(due.events[1].pointer, 9);
    // Three frames are 50.23 ms, rounded to 50 on top of 5000. Rounding the total rather than each
    // frame keeps errors from adding up: four frames give 67, not 68.
    EXPECT_EQ(due.clock_ms, 5050u);
    // Pointer 9 is still down: the script clock keeps running by 17 ms.
    EXPECT_EQ(state_->pump_script(frame_++, 9999).clock_ms, 5067u);
    EXPECT_TRUE(state_->is_script_busy());
    ask("{\"cmd\":\"touch_up\",\"pointer\":9}");
    // Five frames give 84 ms. The frame that follows the touch_up request still runs on the script
    // clock, and the next one returns to the caller's 9999.
    EXPECT_EQ(state_->pump_script(frame_++, 9999).clock_ms, 5084u);
    EXPECT_EQ(state_->pump_script(frame_++, 9999).clock_ms, 9999u);
    EXPECT_FALSE(state_->is_script_busy());
    EXPECT_EQ(ask("{\"cmd\":\"touch_script\",\"steps\":[]}"), "{\"ok\":true,\"queued_steps\":0}");
}

TEST_F(TouchCommands, ErrorsLeaveTheQueueUntouched) {
    // Queues two steps, without coordinates, as a known amount that the failing requests must not
    // change. No frame is pumped in this test, so the count can't fall by playback.
    ask("{\"cmd\":\"touch_tap\"}");
    struct Case {
        const char* request;
        const char* reply;
    };
    // The script with a good "down" before a bad "hover" matters most: the good step must not be
    // queued when a later one fails. Coordinates given as strings are refused in a drag, although
    // a script accepts a string for f.
    const Case cases[] = {
        {"{\"cmd\":\"touch_nope\"}", "{\"ok\":false,\"error\":\"unknown touch command\"}"},
        {"{\"cmd\":\"touch_drag\",\"points\":[[1,2]]}",
         "{\"ok\":false,\"error\":\"touch_drag needs points:[[x,y],...] (>=2)\"}"},
        {"{\"cmd\":\"touch_drag\",\"points\":[[1,2],[3]]}",
         "{\"ok\":false,\"error\":\"touch_drag point must be [x,y]\"}"},
        {"{\"cmd\":\"touch_drag\",\"points\":[[1,2],[\"3\",4]]}",
         "{\"ok\":false,\"error\":\"touch_drag point must be [x,y]\"}"},
        {"{\"cmd\":\"touch_script\",\"steps\":{}}",
         "{\"ok\":false,\"error\":\"touch_script needs steps:[{f,phase,pointer,x,y}]\"}"},
        {"{\"cmd\":\"touch_script\",\"steps\":[{\"phase\":\"down\"},{\"phase\":\"hover\"}]}",
         "{\"ok\":false,\"error\":\"touch_script step needs phase down|move|up|cancel\"}"},
        {"{\"cmd\":\"touch_script\",\"steps\":[3]}",
         "{\"ok\":false,\"error\":\"touch_script step needs phase down|move|up|cancel\"}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        EXPECT_EQ(ask(c.request), c.reply);
        // A malformed or unknown touch command still counts as answered, so the caller gets the
        // error reply instead of passing the request on.
        EXPECT_TRUE(answered_);
    }
    EXPECT_NE(state_->status_json().find("\"script_pending\":2"), std::string::npos);
}

TEST_F(TouchCommands, RequestsThatAreNotTouchCommands) {
    const char* const cases[] = {
        "\"touch",                                        // shorter than 7 bytes
        "{\"cmd\":\"ping\"}",                             // no touch token
        "{\"cmd\":\"ping\",\"note\":\"touch_tap\"}",      // token elsewhere, other cmd
        "{\"cmd\":\"touch_tap\"} x",                      // trailing bytes
        "{\"cmd\":\"touch_tap\"",                         // unparsable
        "[\"touch_tap\"]",                                // not an object
        "{\"cmd\":7,\"x\":\"touch_\"}",                   // cmd not a string
        "{\"cmd\":\"key_synth_x\",\"y\":\"key_synth\"}",  // not exactly key_synth
    };
    for (const char* request : cases) {
        SCOPED_TRACE(request);
        EXPECT_EQ(ask(request), "untouched");
        EXPECT_FALSE(answered_);
    }
    // Whitespace around the object is accepted, unlike the trailing "x" above. Calling rfind with
    // position 0 tests for a prefix.
    EXPECT_EQ(ask(" {\"cmd\":\"touch_status\"} \n").rfind("{\"ok\":true,\"claims\":0,", 0), 0u);
    EXPECT_TRUE(answered_);
}

TEST_F(TouchCommands, ContactsStatusAndLogs) {
    EXPECT_EQ(ask("{\"cmd\":\"key_synth\"}"), "{\"ok\":true,\"total\":0,\"samples\":[]}");
    EXPECT_EQ(ask("{\"cmd\":\"touch_events\"}"),
              "{\"ok\":true,\"total\":0,\"oldest\":0,\"newest\":0,\"events\":[]}");
    // The pointer id may be a hex string, so "0x10" is logged as 16. Drawable x 1000 maps to view
    // x 250, past the view width of 240, hence in_view false; the contact is logged all the same.
    EXPECT_EQ(ask("{\"cmd\":\"touch_down\",\"space\":\"drawable\",\"pointer\":\"0x10\","
                  "\"x\":1000,\"y\":10}"),
              "{\"ok\":true}");
    const std::string events = ask("{\"cmd\":\"touch_events\"}");
    EXPECT_NE(events.find("\"pointer\":16,\"phase\":\"down\",\"source\":\"tcp\",\"dx\":1000.0,"
                          "\"dy\":10.0,\"vx\":250.00,\"vy\":2.50,\"in_view\":false}"),
              std::string::npos)
        << events;
    // The since value is exclusive: event 1 is left out of the list, while total, oldest and
    // newest still describe the whole log.
    EXPECT_EQ(ask("{\"cmd\":\"touch_events\",\"since\":1}"),
              "{\"ok\":true,\"total\":1,\"oldest\":1,\"newest\":1,\"events\":[]}");
    EXPECT_EQ(ask("{\"cmd\":\"touch_back\"}"), "{\"ok\":true}");
    EXPECT_EQ(state_->take_ui_gestures().size(), 1u);

    state_->push_key_synth_sample({7, 0x3FE, 0x3FF, 0x3FE});
    state_->push_key_synth_sample({9, 0x3FF, 0x3FD, 0x3FD});
    // The filter drops the sample of frame 7 from the list but not from total. The key masks are
    // printed in decimal: 0x3FF is 1023 and 0x3FD is 1021.
    EXPECT_EQ(ask("{\"cmd\":\"key_synth\",\"since_frame\":8}"),
              "{\"ok\":true,\"total\":2,\"samples\":[{\"frame\":9,\"host\":1023,\"synth\":1021,"
              "\"composed\":1021}]}");
    // The touch_down acted without a script, so a pointer is active while nothing is pending and
    // the script clock is off. The back gesture still counts here after take_ui_gestures removed
    // it from the UI queue.
    EXPECT_EQ(ask("{\"cmd\":\"touch_status\"}"),
              "{\"ok\":true,\"claims\":0,\"active_pointers\":1,\"script_pending\":0,"
              "\"script_clock\":false,\"events\":1,\"gestures\":1,\"synth_frames\":2,"
              "\"drawable\":[960,640],\"layout\":[0,0,960,640],\"view\":[240,160],"
              "\"margins\":[0,0,0,0],\"px_per_mm\":6.000,\"insets\":[0,0,0,0]}");
    const std::string report = touch_report_json(*state_);
    EXPECT_EQ(report.rfind("{\"status\":{\"ok\":true,", 0), 0u);
    // These fragments include the closing brackets of the section before, so they check the order
    // of the sections as well as their presence.
    EXPECT_NE(report.find("},\"events\":{\"ok\":true,\"total\":1,"), std::string::npos);
    EXPECT_NE(report.find("]},\"gestures\":{"), std::string::npos);
    EXPECT_NE(report.find("]},\"key_synth\":{\"ok\":true,\"total\":2,"), std::string::npos);
    EXPECT_EQ(report.back(), '}');

    // Coordinates past the float range are held at +-1e6 pixels, so the
    // narrowing is defined and the log entries stay whole JSON.
    ask("{\"cmd\":\"touch_move\",\"pointer\":16,\"x\":1e999,\"y\":-1e40}");
    const std::string far = ask("{\"cmd\":\"touch_events\",\"since\":1}");
    EXPECT_NE(far.find("\"vx\":1000000.00,\"vy\":-1000000.00,"), std::string::npos) << far;

    // A reset also restarts the event numbering, so the reply equals that of a new state.
    state_->reset();
    EXPECT_EQ(ask("{\"cmd\":\"touch_events\"}"),
              "{\"ok\":true,\"total\":0,\"oldest\":0,\"newest\":0,\"events\":[]}");
}

}  // namespace
