/*
 * Feeds raw bytes to the JSON reader and to the touch commands, and turns each broken expectation
 * into an abort. Both entries send the host's own output back through parse_object, which accepts
 * text only as one complete object, while walk tries the accessors on whatever the reader
 * accepted. The command entry shares one touch state between calls and resets it before each
 * input.
 */
#include "touch_json_fuzz.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "runtime/host/json_reader.h"
#include "runtime/host/touch_state.h"

namespace gbaostrel::fuzz {

namespace {

// Unlike assert, this also stops the process in builds that define NDEBUG.
void require(bool condition) {
    if (!condition) std::abort();
}

// Touches every member the touch commands read, at every level.
void walk(const JsonValue& value, int depth) {
    // The root is at depth 0 and each container adds one, so this also bounds the recursion.
    require(depth <= 65);
    (void)value.get_int("pointer", 0);
    (void)value.get_string("cmd", "");
    (void)value.find("steps");
    for (const JsonValue& element : value.array) walk(element, depth + 1);
    for (const auto& [key, member] : value.object) {
        (void)key;
        walk(member, depth + 1);
    }
}

bool parse_object(const std::string& text, JsonValue* out) {
    JsonReader reader(text.data(), text.size());
    if (!reader.parse_value(*out, 0)) return false;
    // A parse can succeed and stop early, so trailing bytes are refused here.
    return reader.pos == text.size() && out->type == kJsonObject;
}

}  // namespace

int fuzz_json_reader(std::span<const uint8_t> bytes) {
    const char* data = reinterpret_cast<const char*>(bytes.data());
    JsonReader reader(data, bytes.size());
    JsonValue value;
    if (reader.parse_value(value, 0)) {
        require(reader.pos <= bytes.size());
        require(reader.error.empty());
        walk(value, 0);
    } else {
        require(!reader.error.empty());
    }
    // The one escaping writer round-trips through the reader.
    const std::string reply = json_error(data, bytes.size());
    JsonValue parsed;
    require(parse_object(reply, &parsed));
    require(parsed.get_string("error", "") == std::string_view(data, bytes.size()));
    return 0;
}

int fuzz_touch_command(std::span<const uint8_t> bytes) {
    static TouchState* state = new TouchState();  // large: made once, reset per input
    state->reset();
    const std::string_view request(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    std::string reply = "untouched";
    if (!touch_debug_command(*state, request, &reply)) {
        // A declined request must not write the reply at all.
        require(reply == "untouched");
        return 0;
    }
    JsonValue parsed;
    require(parse_object(reply, &parsed));
    require(parsed.find("ok") != nullptr);
    for (uint64_t frame = 1; frame <= 8; ++frame) state->pump_script(frame, 1000);
    JsonValue status;
    require(parse_object(state->status_json(), &status));
    JsonValue gestures;
    require(parse_object(state->gestures_json(0, 0), &gestures));
    return 0;
}

}  // namespace gbaostrel::fuzz
