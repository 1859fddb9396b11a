// Driving a run from outside without the debug server: the key-input trace
// (GBAOSTREL_INPUT_RECORD writes the key register frame by frame in a
// windowed run, GBAOSTREL_INPUT_REPLAY plays such a file back) and the assist
// script (GBAOSTREL_ASSIST_SCRIPT, timed fast-forward, savestate and rewind
// actions fired by frame pump calls).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace gbaostrel {

struct KeyTraceEvent {
    uint64_t frame = 0;
    uint16_t keys = 0x3FF;
};

struct KeyTrace {
    // Recording.
    std::FILE* record = nullptr;
    bool recorded_any = false;
    uint16_t last_recorded = 0x3FF;
    // Replay: events in file order and the cursor past the last applied.
    std::vector<KeyTraceEvent> events;
    size_t cursor = 0;

    KeyTrace() = default;
    KeyTrace(const KeyTrace&) = delete;
    KeyTrace& operator=(const KeyTrace&) = delete;
    ~KeyTrace();
    bool replaying() const { return !events.empty(); }
};

enum class AssistAction : uint8_t { FastOn = 0, FastOff = 1, Save = 2, Load = 3, Rewind = 4 };

struct AssistEvent {
    uint64_t frame = 0;
    AssistAction kind = AssistAction::FastOn;
    int slot = 0;
    std::string text;
};

struct AssistScript {
    std::vector<AssistEvent> events;
    size_t cursor = 0;
    uint64_t pumps = 0;
    bool fast_forward = false;  // the scripted fast-forward switch
};

// What one pump's firing asks for (slots 0: none).
struct AssistRequests {
    int save_slot = 0;
    int load_slot = 0;
    bool rewind = false;
};

// The records of a trace file's text; false with the offending line, or
// with an empty line text when the file holds no record.
bool parse_key_trace(const std::string& text, std::vector<KeyTraceEvent>* events,
                     std::string* bad_line);
// The events of an assist script; false with the offending item.
bool parse_assist_script(const std::string& text, std::vector<AssistEvent>* events,
                         std::string* bad_item);

// Reads and validates GBAOSTREL_INPUT_RECORD, GBAOSTREL_INPUT_REPLAY and
// GBAOSTREL_ASSIST_SCRIPT. False after the refusal's message (status 1).
bool setup_input_drivers(KeyTrace& trace, AssistScript& script, bool quiet);

// Sets *keys to the keys of the last event at or before `frame`; false
// (keys untouched) before the first event.
bool key_trace_keys_at(KeyTrace& trace, uint64_t frame, uint16_t* keys);
// Appends a record when the value differs from the last one written, or
// when none was written yet.
void record_key_trace(KeyTrace& trace, uint64_t frame, uint16_t keys);
// Counts a pump call and fires every due event, in order, once.
AssistRequests fire_assist_script(AssistScript& script);

}  // namespace gbaostrel
