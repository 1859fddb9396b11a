// Holds the frame loop to the console's frame period on the steady clock:
// sleeps until shortly before each deadline, then spins for the last stretch.
#pragma once

#include <cstdint>

struct FramePacer {
    int64_t period_ns = 16742706;
    int64_t deadline_ns = 0;
    uint8_t unthrottled = 0;  // set by the owner after init: never wait

    void init(double fps);
    void reset_deadline();
    // `frames`: guest frames completed since the previous call.
    void pace(uint64_t frames);

    // Steady-clock time in nanoseconds.
    static int64_t now_ns();
};
