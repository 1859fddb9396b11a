/*
 * Parses the input trace and the assist script into event lists ordered by frame, then plays them
 * through cursors that move only forward. setup_input_drivers fills both from the environment
 * once; after that the run asks for keys by frame number, records keys, or fires script events by
 * counting its own calls. Both parsers refuse a frame lower than the one before, because the
 * cursors could not go back for it. A refused input leaves its event list empty, so a partly read
 * one is not played.
 */
#include "runtime/session/input_trace.h"

#include <fstream>
#include <sstream>

#include "runtime/session/environment.h"

namespace gbaostrel {

namespace {

// Accepts slots 1 to 10 in one or two digits: "07" gives 7, while "0", "11" and "007" are refused.
// *slot is written only on success.
bool parse_slot(const std::string& digits, int* slot) {
    if (digits.empty() || digits.size() > 2) return false;
    int value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    if (value < 1 || value > 10) return false;
    *slot = value;
    return true;
}

// The three plain actions must match exactly, while save and load carry their slot right behind
// the word, as in "save3". A bare "save" fails because parse_slot refuses empty digits.
bool parse_action(const std::string& text, AssistEvent* event) {
    event->text = text;
    if (text == "fast_on") {
        event->kind = AssistAction::FastOn;
        return true;
    }
    if (text == "fast_off") {
        event->kind = AssistAction::FastOff;
        return true;
    }
    if (text == "rewind") {
        event->kind = AssistAction::Rewind;
        return true;
    }
    if (text.rfind("save", 0) == 0) {
        event->kind = AssistAction::Save;
        return parse_slot(text.substr(4), &event->slot);
    }
    if (text.rfind("load", 0) == 0) {
        event->kind = AssistAction::Load;
        return parse_slot(text.substr(4), &event->slot);
    }
    return false;
}

// Nineteen digits at most keeps the sum within 64 bits without an overflow check, as
// 9999999999999999999 still fits. Frame 0 is refused; pumps are counted from 1.
bool parse_frame(const std::string& digits, uint64_t* frame) {
    if (digits.empty() || digits.size() > 19) return false;
    uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    if (value == 0) return false;
    *frame = value;
    return true;
}

}  // namespace

// The trace owns the recording file, and its deleted copy operations keep a second object from
// closing it again.
KeyTrace::~KeyTrace() {
    if (record) std::fclose(record);
}

bool parse_key_trace(const std::string& text, std::vector<KeyTraceEvent>* events,
                     std::string* bad_line) {
    events->clear();
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // The replay file is opened in binary mode, so a CRLF file still has its carriage return
        // here.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        unsigned long long frame = 0;
        unsigned keys = 0;
        // The key register has ten key bits, hence the 0x3FF limit. Equal frames are accepted, and
        // on replay the later record then wins.
        if (std::sscanf(line.c_str(), "%llu,0x%x", &frame, &keys) != 2 || keys > 0x3FF ||
            (!events->empty() && frame < events->back().frame)) {
            *bad_line = line;
            return false;
        }
        events->push_back({frame, static_cast<uint16_t>(keys)});
    }
    // The empty bad_line tells the caller that there was no record at all, as opposed to a bad
    // one.
    if (events->empty()) {
        bad_line->clear();
        return false;
    }
    return true;
}

// "60:fast_on;120:save1" gives two events. A semicolon at the very end is accepted since nothing
// follows it, but an empty item between two semicolons has no colon and is refused. Empty text
// succeeds with no events.
bool parse_assist_script(const std::string& text, std::vector<AssistEvent>* events,
                         std::string* bad_item) {
    events->clear();
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(';', start);
        if (end == std::string::npos) end = text.size();
        const std::string item = text.substr(start, end - start);
        start = end + 1;
        const size_t colon = item.find(':');
        AssistEvent event;
        if (colon == std::string::npos || !parse_frame(item.substr(0, colon), &event.frame) ||
            (!events->empty() && event.frame < events->back().frame) ||
            !parse_action(item.substr(colon + 1), &event)) {
            *bad_item = item;
            return false;
        }
        events->push_back(std::move(event));
    }
    return true;
}

bool setup_input_drivers(KeyTrace& trace, AssistScript& script, bool quiet) {
    const char* record_path = env_text("GBAOSTREL_INPUT_RECORD");
    const char* replay_path = env_text("GBAOSTREL_INPUT_REPLAY");
    // A variable set to an empty string counts as not set.
    const bool record = record_path && *record_path;
    const bool replay = replay_path && *replay_path;
    if (record && replay) {
        std::fprintf(stderr,
                     "[gbaostrel:runtime] GBAOSTREL_INPUT_RECORD and GBAOSTREL_INPUT_REPLAY are "
                     "mutually exclusive\n");
        return false;
    }
    if (record) {
        trace.record = std::fopen(record_path, "w");
        if (!trace.record) {
            std::fprintf(stderr, "[gbaostrel:runtime] could not create input trace %s\n",
                         record_path);
            return false;
        }
        // Both header lines start with '#', which parse_key_trace skips, so a recording can be
        // replayed as it is.
        std::fputs("# gbaostrel-keyinput-v1\n# frame,keyinput_active_low\n", trace.record);
        std::fflush(trace.record);
        if (!quiet) std::printf("input_record=ENABLED path=\"%s\"\n", record_path);
    } else if (replay) {
        std::ifstream in(replay_path, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "[gbaostrel:runtime] could not open input trace %s\n",
                         replay_path);
            return false;
        }
        std::stringstream text;
        text << in.rdbuf();
        std::string bad_line;
        if (!parse_key_trace(text.str(), &trace.events, &bad_line)) {
            if (trace.events.empty() && bad_line.empty())
                std::fprintf(stderr, "[gbaostrel:runtime] input trace has no events: %s\n",
                             replay_path);
            else
                std::fprintf(stderr, "[gbaostrel:runtime] invalid input trace line: %s\n",
                             bad_line.c_str());
            // replaying() only asks whether there are events, so the records read before the bad
            // line have to go.
            trace.events.clear();
            return false;
        }
        if (!quiet)
            std::printf("input_replay=ENABLED path=\"%s\" events=%zu\n", replay_path,
                        trace.events.size());
    } else if (!quiet) {
        std::printf("input_replay=DISABLED\n");
    }
    const char* script_text = env_text("GBAOSTREL_ASSIST_SCRIPT");
    if (script_text && *script_text) {
        std::string bad_item;
        if (!parse_assist_script(script_text, &script.events, &bad_item)) {
            std::fprintf(stderr, "[gbaostrel:runtime] invalid Assist script event: %s\n",
                         bad_item.c_str());
            script.events.clear();
            return false;
        }
        if (!quiet) std::printf("assist_script=ENABLED events=%zu\n", script.events.size());
    }
    std::fflush(stdout);
    return true;
}

// Frames must be asked for in rising order, since the cursor does not go back. With events at 10
// and 50, frames 10 to 49 give the first event's keys and frame 50 moves on to the second.
bool key_trace_keys_at(KeyTrace& trace, uint64_t frame, uint16_t* keys) {
    const std::vector<KeyTraceEvent>& events = trace.events;
    while (trace.cursor + 1 < events.size() && events[trace.cursor + 1].frame <= frame)
        ++trace.cursor;
    // The cursor starts on the first event before that event is due, so its frame is checked as
    // well.
    if (events.empty() || events[trace.cursor].frame > frame) return false;
    *keys = events[trace.cursor].keys;
    return true;
}

void record_key_trace(KeyTrace& trace, uint64_t frame, uint16_t keys) {
    if (!trace.record) return;
    keys &= 0x3FF;
    // last_recorded starts as 0x3FF, no key held, so without recorded_any a run that begins that
    // way would lose its first record.
    if (trace.recorded_any && keys == trace.last_recorded) return;
    std::fprintf(trace.record, "%llu,0x%04X\n", static_cast<unsigned long long>(frame), keys);
    // Flushing each record keeps the trace usable up to the last change if the run ends abruptly.
    std::fflush(trace.record);
    trace.recorded_any = true;
    trace.last_recorded = keys;
}

AssistRequests fire_assist_script(AssistScript& script) {
    AssistRequests requests;
    // Counting comes before the comparison, so an event at frame 1 fires on the first call.
    ++script.pumps;
    while (script.cursor < script.events.size() &&
           script.events[script.cursor].frame <= script.pumps) {
        // Events due in the same pump are merged into one answer: two saves leave the later slot.
        // Fast-forward is different, as it stays in the script until another event switches it.
        const AssistEvent& event = script.events[script.cursor++];
        switch (event.kind) {
            case AssistAction::FastOn:
                script.fast_forward = true;
                break;
            case AssistAction::FastOff:
                script.fast_forward = false;
                break;
            case AssistAction::Save:
                requests.save_slot = event.slot;
                break;
            case AssistAction::Load:
                requests.load_slot = event.slot;
                break;
            case AssistAction::Rewind:
                requests.rewind = true;
                break;
        }
        std::printf("assist_script_event pump=%llu action=%s\n",
                    static_cast<unsigned long long>(event.frame), event.text.c_str());
        std::fflush(stdout);
    }
    return requests;
}

}  // namespace gbaostrel
