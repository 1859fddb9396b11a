// The end of a windowed or headless run: final save, reports, exit dumps
// and the exit status.
#pragma once

#include <functional>

#include "runtime/session/session_state.h"

namespace gbaostrel {

// What the run mode hands its shutdown.
struct RunEnding {
    // Name of the bounded-run report line.
    const char* bounded_line = "bounded_run";
    // Closes the host window (windowed runs); called after the exit dumps
    // and before the save is written for the last time.
    std::function<void()> close_window;
};

int shut_down(Session& session, const RunEnding& ending);

}  // namespace gbaostrel
