// touch_debug_command: the debug server's touch commands. Single contacts are
// pushed at once; gestures are queued as script steps that the frame touch
// hook plays back; the status and logs are answered as JSON.
#include <cstdio>
#include <cstring>

#include "runtime/host/json_reader.h"
#include "runtime/host/touch_state.h"

namespace {

constexpr std::string_view kOk = "{\"ok\":true}";

// A text search that spares unrelated requests the JSON parse. The name may turn up in any member,
// so touch_debug_command still checks cmd after parsing.
bool mentions_touch_command(std::string_view request) {
    return request.find("\"touch_") != std::string_view::npos ||
           request.find("\"key_synth\"") != std::string_view::npos;
}

// Coordinates are narrowed to floats within +-1e6 pixels: a number past the
// float range would make the narrowing undefined, and huge or infinite
// positions would print as texts the logs' fixed-size entries cut short.
constexpr double kCoordinateLimit = 1e6;

// The comparisons are negated so that NaN, which fails every comparison, lands on the lower limit
// instead of reaching the cast.
float coordinate(double value) {
    if (!(value > -kCoordinateLimit)) return static_cast<float>(-kCoordinateLimit);
    if (!(value < kCoordinateLimit)) return static_cast<float>(kCoordinateLimit);
    return static_cast<float>(value);
}

// A missing member and one of another type both read as 0, so commands can be sent without
// coordinates.
float number_member(const JsonValue& value, std::string_view key) {
    const JsonValue* member = value.find(key);
    return member && member->type == kJsonNumber ? coordinate(member->number) : 0.0f;
}

bool is_number(const JsonValue& value) { return value.type == kJsonNumber; }

std::string queued(size_t steps) {
    char text[64];
    std::snprintf(text, sizeof text, "{\"ok\":true,\"queued_steps\":%zu}", steps);
    return text;
}

// The members shared by the commands, read once. It holds the parsed request by reference, so that
// value must outlive it.
struct Command {
    const JsonValue& request;
    bool drawable;
    int32_t pointer;
    float x;
    float y;

    // Stamps the command's coordinate space on the step, so all steps of one script are read in
    // the same space.
    TouchScriptStep step(uint32_t f, uint8_t phase, int32_t id, float sx, float sy) const {
        return {f, phase, id, sx, sy, drawable};
    }
};

// Zero becomes 1, which keeps a release off its press's frame and gives successive drag points
// separate frames.
uint32_t frames_or_one(int64_t value) {
    const uint32_t frames = static_cast<uint32_t>(value);
    return frames == 0 ? 1 : frames;
}

// Pointer ids start at 100, apart from the default pointer 0. Fingers sit 12 units apart: with x =
// 50 and three fingers they land at 50, 62 and 74, all down at frame 0 and up at frame 4.
std::string multi_finger_tap(TouchState& state, const Command& c, int fingers) {
    std::vector<TouchScriptStep> steps;
    for (int i = 0; i < fingers; ++i) {
        steps.push_back(c.step(0, kTouchDown, 100 + i, c.x + 12.0f * i, c.y));
    }
    // The releases repeat the press positions, so no finger travels and the contacts can count as
    // a tap.
    for (int i = 0; i < fingers; ++i) {
        steps.push_back(c.step(4, kTouchUp, 100 + i, c.x + 12.0f * i, c.y));
    }
    const size_t n = steps.size();
    state.set_script(std::move(steps));
    return queued(n);
}

// With the default timing, three points give a down at frame 0, moves at 2 and 4, and an up at 5
// on the last point: four steps. The script is handed over only after every point has passed its
// check, so a bad point leaves the state untouched.
std::string drag(TouchState& state, const Command& c) {
    const JsonValue* points = c.request.find("points");
    if (!points || points->type != kJsonArray || points->array.size() < 2) {
        return json_error("touch_drag needs points:[[x,y],...] (>=2)");
    }
    const uint32_t fpp = frames_or_one(c.request.get_int("frames_per_point", 2));
    const uint32_t hold = frames_or_one(c.request.get_int("hold_end_frames", 1));
    std::vector<TouchScriptStep> steps;
    uint32_t i = 0;
    for (const JsonValue& point : points->array) {
        if (point.type != kJsonArray || point.array.size() < 2 || !is_number(point.array[0]) ||
            !is_number(point.array[1])) {
            return json_error("touch_drag point must be [x,y]");
        }
        steps.push_back(c.step(i * fpp, i == 0 ? kTouchDown : kTouchMove, c.pointer,
                               coordinate(point.array[0].number),
                               coordinate(point.array[1].number)));
        ++i;
    }
    // This refers into the vector. Its coordinates are copied into the new step before push_back
    // can reallocate, and it must not be read afterwards.
    const TouchScriptStep& last = steps.back();
    // The loop left i one past the last point, hence i - 1.
    steps.push_back(c.step((i - 1) * fpp + hold, kTouchUp, c.pointer, last.x, last.y));
    const size_t n = steps.size();
    state.set_script(std::move(steps));
    return queued(n);
}

// Each item carries its own frame, pointer and position, with 0 for those left out; the command's
// own pointer and position are not used. One bad phase rejects the whole list before anything is
// queued, while an empty list is accepted and reports 0 steps.
std::string script(TouchState& state, const Command& c) {
    const JsonValue* list = c.request.find("steps");
    if (!list || list->type != kJsonArray) {
        return json_error("touch_script needs steps:[{f,phase,pointer,x,y}]");
    }
    std::vector<TouchScriptStep> steps;
    for (const JsonValue& item : list->array) {
        const JsonValue* phase = item.find("phase");
        int code = -1;
        if (phase && phase->type == kJsonString) {
            // The name is compared with that of each code from down to cancel, which relies on
            // these codes being consecutive. Without a match, code stays -1.
            for (uint8_t p = kTouchDown; p <= kTouchCancel; ++p) {
                if (phase->string == touch_phase_name(p)) code = p;
            }
        }
        if (code < 0) return json_error("touch_script step needs phase down|move|up|cancel");
        steps.push_back(c.step(static_cast<uint32_t>(item.get_int("f", 0)),
                               static_cast<uint8_t>(code),
                               static_cast<int32_t>(item.get_int("pointer", 0)),
                               number_member(item, "x"), number_member(item, "y")));
    }
    const size_t n = steps.size();
    state.set_script(std::move(steps));
    return queued(n);
}

// Bypasses the script and stamps the event with the current touch clock, so the caller sets the
// pace between its down, move and up.
std::string contact(TouchState& state, const Command& c, uint8_t phase) {
    state.push_event(state.point_event(phase, c.pointer, c.x, c.y, c.drawable, touch_clock_ms()));
    return std::string(kOk);
}

std::string answer(TouchState& state, const std::string& cmd, const Command& c) {
    const JsonValue& r = c.request;
    // The cast wraps a negative number to a very large unsigned one.
    auto u64 = [&r](const char* key, int64_t fallback) {
        return static_cast<uint64_t>(r.get_int(key, fallback));
    };
    if (cmd == "touch_status") return state.status_json();
    if (cmd == "touch_events") return state.events_json(u64("since", 0), u64("limit", 512));
    if (cmd == "touch_gestures") return state.gestures_json(u64("since", 0), u64("limit", 512));
    if (cmd == "key_synth") {
        return state.key_synth_json(u64("since_frame", 0), u64("limit", 1024));
    }
    if (cmd == "touch_back") {
        // Back has no contact behind it, so the gesture is built here and pushed directly instead
        // of coming from pointer events.
        TouchGesture back;
        back.kind = kGestureBack;
        back.fingers = 1;
        back.t_ms = touch_clock_ms();
        back.source = kTouchTcp;
        state.push_gesture(back);
        return std::string(kOk);
    }
    if (cmd == "touch_down") return contact(state, c, kTouchDown);
    if (cmd == "touch_move") return contact(state, c, kTouchMove);
    if (cmd == "touch_up") return contact(state, c, kTouchUp);
    if (cmd == "touch_cancel") return contact(state, c, kTouchCancel);
    if (cmd == "touch_tap" || cmd == "touch_long_press") {
        // The two commands differ only in their default hold, 4 or 40 frames. With hold_frames
        // given, both queue the same steps.
        const uint32_t hold = frames_or_one(r.get_int("hold_frames", cmd == "touch_tap" ? 4 : 40));
        state.set_script({c.step(0, kTouchDown, c.pointer, c.x, c.y),
                          c.step(hold, kTouchUp, c.pointer, c.x, c.y)});
        return queued(2);
    }
    if (cmd == "touch_two_finger_tap") return multi_finger_tap(state, c, 2);
    if (cmd == "touch_three_finger_tap") return multi_finger_tap(state, c, 3);
    if (cmd == "touch_drag") return drag(state, c);
    if (cmd == "touch_script") return script(state, c);
    return json_error("unknown touch command");
}

}  // namespace

// False means the request belongs to someone else and leaves the reply alone. True means it was
// answered, even if the answer is an error such as an unknown touch_ command.
bool touch_debug_command(TouchState& state, std::string_view request, std::string* reply) {
    // The shortest text the search can match, the opening quote plus touch_, has seven characters.
    if (request.size() < 7 || !mentions_touch_command(request)) return false;
    JsonReader reader(request.data(), request.size());
    JsonValue value;
    if (!reader.parse_value(value, 0)) return false;
    // Only white space may follow the parsed value; any other trailing text makes the request not
    // ours.
    while (reader.pos < request.size()) {
        const char c = request[reader.pos];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return false;
        ++reader.pos;
    }
    if (value.type != kJsonObject) return false;
    const std::string cmd = value.get_string("cmd", "");
    if (cmd.rfind("touch_", 0) != 0 && cmd != "key_synth") return false;
    // The command borrows value, and both live until the answer has been built. Any space other
    // than "drawable" counts as view.
    const Command command{value, value.get_string("space", "view") == "drawable",
                          static_cast<int32_t>(value.get_int("pointer", 0)),
                          number_member(value, "x"), number_member(value, "y")};
    std::string text = answer(state, cmd, command);
    // With a null reply the command has still run; only its answer is dropped.
    if (reply) *reply = std::move(text);
    return true;
}

bool touch_debug_command(std::string_view request, std::string* reply) {
    return touch_debug_command(touch_state(), request, reply);
}
