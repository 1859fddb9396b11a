// A fake world for the pacing: a clock the test moves, a fake peer session
// and switches for the driver's answers. Starting the fixture starts the
// process-wide pacing with it; stderr is captured so the lines can be read.
#pragma once

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "netplay/rollback/pacing.h"
#include "netplay/rollback/pacing_state.h"

namespace pacing_test {

// Answers the pacing's callbacks from plain fields that are read at each call, so a case can
// change a field halfway and the next pacing call sees it. Only the option word and the choice of
// optional callbacks are fixed when start() runs. start() hands out pointers into the object, so
// it must stay in place while the pacing uses them.
struct FakeWorld {
    uint32_t now = 1000;
    uint32_t rtt = 0;
    bool episode = false;
    bool tiphold = false;
    bool hold = false;
    bool suppressing = false;
    const char* hold_text = nullptr;
    bool give_hold_reason = false;
    int32_t delay = 3;
    int32_t prediction = 8;
    int32_t seat = 0;
    int32_t rollback = 1;
    int32_t session_delay = 3;
    // Requests are only recorded: neither delay nor session_delay follows, so a case that wants
    // one to take effect sets the field itself.
    std::vector<int32_t> delay_requests;
    bool accept_delay = true;
    std::set<uint32_t> present_frames;

    RbePacingSession session{};
    RbePacingHost host{};

    void start(uint32_t option = 0) {
        session.user = this;
        session.input_delay = [](void* u) { return self(u)->session_delay; };
        session.set_input_delay = [](void* u, int32_t d) {
            self(u)->delay_requests.push_back(d);
            return self(u)->accept_delay ? 1 : 0;
        };
        session.input_age = [](void*, uint32_t, uint32_t) { return int64_t{-1}; };
        // The seat is ignored, so a frame in present_frames counts as present for every seat.
        session.seat_has_frame = [](void* u, uint32_t, uint32_t f) {
            return self(u)->present_frames.count(f) ? 1 : 0;
        };
        // Clears optional callbacks that an earlier start() may have installed, since the ifs
        // below only add them.
        host = RbePacingHost{};
        host.session = &session;
        host.input_delay = &delay;
        host.prediction = &prediction;
        host.local_seat = &seat;
        host.option = option;
        host.rollback_flag = &rollback;
        host.user = this;
        host.now_ms = [](void* u) { return self(u)->now; };
        host.rtt_ms = [](void* u) { return self(u)->rtt; };
        host.episode_active = [](void* u) { return self(u)->episode ? 1 : 0; };
        host.tip_hold = [](void* u) { return self(u)->tiphold ? 1 : 0; };
        host.hold_active = [](void* u, uint32_t) { return self(u)->hold ? 1 : 0; };
        // suppressing has to be set before start(); raised later, it has no callback to report it.
        if (suppressing) host.suppress = [](void* u) { return self(u)->suppressing ? 1 : 0; };
        if (give_hold_reason) host.hold_reason = [](void* u) { return self(u)->hold_text; };
        rbe_pacing_start(&host);
    }
    static FakeWorld* self(void* u) { return static_cast<FakeWorld*>(u); }
};

inline RbePacingStats stats(uint32_t tip, int32_t lead) { return RbePacingStats{tip, lead}; }

// The captured lines that contain `needle`.
inline std::vector<std::string> lines_with(const std::string& text, const std::string& needle) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // A last line without a newline still counts; start then lands past the end and stops the
        // loop.
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        if (line.find(needle) != std::string::npos) out.push_back(line);
        start = end + 1;
    }
    return out;
}

}  // namespace pacing_test
