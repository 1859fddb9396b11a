// The touch state's JSON writers: status, the event, gesture and key-synth
// logs, and the combined report for the session diagnostics file.
#include <cinttypes>
#include <cstdio>

#include "runtime/host/touch_state.h"

namespace {

const char* flag(bool value) { return value ? "true" : "false"; }

using ull = unsigned long long;

// The sequence numbers a log listing covers: from max(since + 1, oldest)
// up to newest, at most `limit` of them.
struct Window {
    uint64_t first;
    uint64_t last;  // inclusive; first > last means none
};

// The ring holds the newest `capacity` entries, so `since` only matters while it lies inside that
// range. With next_seq 10001 and capacity 8192, newest is 10000 and oldest 1809; since 0 and limit
// 512 then give 1809 to 2320.
Window log_window(uint64_t next_seq, size_t capacity, uint64_t since, uint64_t limit) {
    const uint64_t newest = next_seq - 1;
    const uint64_t oldest = newest < capacity ? 1 : next_seq - capacity;
    // An empty log has next_seq 1 and newest 0, so even since 0 ends here. first 1 and last 0 make
    // a loop from first to last run zero times.
    if (since >= newest) return {1, 0};
    uint64_t first = since + 1 > oldest ? since + 1 : oldest;
    uint64_t last = newest;
    // The limit cuts off the newest entries, not the oldest, so a reader can page forward by
    // passing the last number it received as the next `since`.
    if (last - first + 1 > limit) last = first + limit - 1;
    return {first, last};
}

}  // namespace

// Reads the members directly because mutex_ is held and is not recursive: calling claims() or
// layout() from here would lock it a second time.
std::string TouchState::status_json() const {
    std::lock_guard<std::mutex> lock(mutex_);
    const TouchLayout& l = layout_;
    char text[640];
    // Arguments must match the format in order and type. The margins go out as left, right, top,
    // bottom, but the insets as left, top, right, bottom. snprintf cuts the text at the buffer's
    // size, so added fields need room in `text`.
    std::snprintf(text, sizeof text,
                  "{\"ok\":true,\"claims\":%u,\"active_pointers\":%zu,\"script_pending\":%zu,"
                  "\"script_clock\":%s,\"events\":%llu,\"gestures\":%llu,\"synth_frames\":%llu,"
                  "\"drawable\":[%d,%d],\"layout\":[%d,%d,%d,%d],\"view\":[%d,%d],"
                  "\"margins\":[%u,%u,%u,%u],\"px_per_mm\":%.3f,\"insets\":[%d,%d,%d,%d]}",
                  claims_, static_cast<size_t>(recognizer_.active_count()), script_.size(),
                  flag(script_clock_active_), static_cast<ull>(events_total_),
                  static_cast<ull>(gestures_total_), static_cast<ull>(key_synth_total_),
                  l.drawable_w, l.drawable_h, l.layout_x, l.layout_y, l.layout_w, l.layout_h,
                  l.view_w, l.view_h, l.margin_left, l.margin_right, l.margin_top, l.margin_bottom,
                  static_cast<double>(l.px_per_mm), l.insets[0], l.insets[1], l.insets[2],
                  l.insets[3]);
    return text;
}

// Lists events numbered above `since`, oldest first, with the totals and the retained range in
// front. If oldest is greater than since + 1, the reader has missed the entries between them.
std::string TouchState::events_json(uint64_t since, uint64_t limit) const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Zero asks for the default page, not for an empty list.
    if (limit == 0) limit = 512;
    const uint64_t newest = next_event_seq_ - 1;
    // Here an empty log reports oldest 0, whereas log_window uses 1 for its arithmetic. After 8193
    // events the first slot has been reused and oldest is 8193 + 1 - 8192 = 2.
    const uint64_t oldest =
        newest == 0 ? 0 : (newest < kEventLog ? 1 : next_event_seq_ - kEventLog);
    char head[160];
    std::snprintf(head, sizeof head,
                  "{\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"newest\":%llu,\"events\":[",
                  static_cast<ull>(events_total_), static_cast<ull>(oldest),
                  static_cast<ull>(newest));
    std::string out = head;
    const Window w = log_window(next_event_seq_, kEventLog, since, limit);
    for (uint64_t seq = w.first; seq <= w.last && w.first <= w.last; ++seq) {
        // Numbers start at 1 and slots at 0, hence the minus one; log_event stores with the same
        // formula, and both must change together.
        const TouchEvent& e = event_log_[(seq - 1) % kEventLog];
        char entry[320];
        // The separator goes before each entry but the first, so no trailing comma needs removing.
        // An event not yet handed out by pump_script still shows the frame its producer set, 0 by
        // default.
        std::snprintf(entry, sizeof entry,
                      "%s{\"seq\":%llu,\"t_ms\":%u,\"frame\":%llu,\"pointer\":%d,\"phase\":\"%s\","
                      "\"source\":\"%s\",\"dx\":%.1f,\"dy\":%.1f,\"vx\":%.2f,\"vy\":%.2f,"
                      "\"in_view\":%s}",
                      seq == w.first ? "" : ",", static_cast<ull>(e.seq), e.t_ms,
                      static_cast<ull>(e.frame), e.pointer, touch_phase_name(e.phase),
                      touch_source_name(e.source), static_cast<double>(e.dx),
                      static_cast<double>(e.dy), static_cast<double>(e.vx),
                      static_cast<double>(e.vy), flag(e.in_view));
        out += entry;
    }
    out += "]}";
    return out;
}

// Pages like events_json, but over the gestures' own numbering, so a `since` taken from the event
// list does not carry over.
std::string TouchState::gestures_json(uint64_t since, uint64_t limit) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (limit == 0) limit = 512;
    const uint64_t newest = next_gesture_seq_ - 1;
    const uint64_t oldest =
        newest == 0 ? 0 : (newest < kGestureLog ? 1 : next_gesture_seq_ - kGestureLog);
    char head[160];
    std::snprintf(head, sizeof head,
                  "{\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"newest\":%llu,\"gestures\":[",
                  static_cast<ull>(gestures_total_), static_cast<ull>(oldest),
                  static_cast<ull>(newest));
    std::string out = head;
    const Window w = log_window(next_gesture_seq_, kGestureLog, since, limit);
    for (uint64_t seq = w.first; seq <= w.last && w.first <= w.last; ++seq) {
        const TouchGesture& g = gesture_log_[(seq - 1) % kGestureLog];
        // The positions written are the view ones; the gesture's drawable coordinates stay out of
        // the listing.
        char entry[448];
        std::snprintf(entry, sizeof entry,
                      "%s{\"seq\":%llu,\"kind\":\"%s\",\"t_ms\":%u,\"frame\":%llu,\"pointer\":%d,"
                      "\"x\":%.2f,\"y\":%.2f,\"start_x\":%.2f,\"start_y\":%.2f,\"velocity_x\":%.1f,"
                      "\"velocity_y\":%.1f,\"duration_ms\":%u,\"swipe\":\"%s\",\"fingers\":%u,"
                      "\"start_in_view\":%s,\"source\":\"%s\"}",
                      seq == w.first ? "" : ",", static_cast<ull>(g.seq), gesture_kind_name(g.kind),
                      g.t_ms, static_cast<ull>(g.frame), g.pointer, static_cast<double>(g.x),
                      static_cast<double>(g.y), static_cast<double>(g.start_x),
                      static_cast<double>(g.start_y), static_cast<double>(g.velocity_x),
                      static_cast<double>(g.velocity_y), g.duration_ms,
                      swipe_direction_name(g.swipe), static_cast<unsigned>(g.fingers),
                      flag(g.start_in_view), touch_source_name(g.source));
        out += entry;
    }
    out += "]}";
    return out;
}

// Samples carry no sequence number, so this listing filters by frame. `since_frame` is inclusive,
// unlike `since` in the two listings above.
std::string TouchState::key_synth_json(uint64_t since_frame, uint64_t limit) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (limit == 0) limit = 1024;
    char head[96];
    std::snprintf(head, sizeof head, "{\"ok\":true,\"total\":%llu,\"samples\":[",
                  static_cast<ull>(key_synth_total_));
    std::string out = head;
    const uint64_t retained = key_synth_total_ < kKeySynthLog ? key_synth_total_ : kKeySynthLog;
    uint64_t written = 0;
    // n counts samples from 0, as push_key_synth_sample does when it picks a slot. With a total of
    // 20000, 16384 are retained and n runs from 3616 to 19999.
    for (uint64_t n = key_synth_total_ - retained; n < key_synth_total_ && written < limit; ++n) {
        const KeySynthSample& s = key_synth_log_[n % kKeySynthLog];
        // Skipped samples do not use up the limit, because only written ones are counted. For the
        // same reason the comma below depends on `written` and not on n.
        if (s.frame < since_frame) continue;
        char entry[128];
        std::snprintf(
            entry, sizeof entry, "%s{\"frame\":%llu,\"host\":%u,\"synth\":%u,\"composed\":%u}",
            written == 0 ? "" : ",", static_cast<ull>(s.frame), static_cast<unsigned>(s.host),
            static_cast<unsigned>(s.synth), static_cast<unsigned>(s.composed));
        out += entry;
        ++written;
    }
    out += "]}";
    return out;
}

// Each part takes and releases the lock by itself, so events pushed in between can make the event
// list newer than the totals under "status".
std::string touch_report_json(const TouchState& state) {
    std::string out = "{\"status\":";
    out += state.status_json();
    out += ",\"events\":";
    // Passing the ring's size as the limit lists all it retains; 0 would select the shorter
    // default page.
    out += state.events_json(0, TouchState::kEventLog);
    out += ",\"gestures\":";
    out += state.gestures_json(0, TouchState::kGestureLog);
    out += ",\"key_synth\":";
    out += state.key_synth_json(0, TouchState::kKeySynthLog);
    out += "}";
    return out;
}
