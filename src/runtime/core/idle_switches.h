// The switches that turn idle-loop elision off, in one byte for the back
// edge's visit (idle_elision.cpp), and the setters that keep it.
//
// RUNTIME_IDLE_OFF_SWITCH is set while elision is switched off
// (g_runtime_idle_elision, read from the environment at start-up),
// RUNTIME_IDLE_OFF_LOCKSTEP while the clock runs in lock-step
// (runtime_set_lockstep) and RUNTIME_IDLE_OFF_DETACHED while the clock is
// detached. The sources stay plain globals read in place elsewhere; every
// writer goes through a setter, which refreshes the byte.
#pragma once

#include <cstdint>

inline constexpr uint8_t RUNTIME_IDLE_OFF_SWITCH = 1u;
inline constexpr uint8_t RUNTIME_IDLE_OFF_LOCKSTEP = 2u;
inline constexpr uint8_t RUNTIME_IDLE_OFF_DETACHED = 4u;

extern "C" {
extern uint8_t g_runtime_idle_off;
void runtime_idle_off_refresh(void);
void runtime_set_idle_elision(uint8_t on);
// Also rebinds the tick, which takes its whole path on a detached clock.
void runtime_set_detached_clock(uint32_t on);
}
