// The set-up the windowed and the headless run share, after the mode's own
// set-up and before its frame loop: presenting in place, the replay
// verification or capture, the step limit, the starting state (--load-state or
// the suspend resume), the remembered image paths and the start frame.
#pragma once

#include "runtime/session/replay_hooks.h"
#include "runtime/session/session_state.h"

namespace gbaostrel {

// -1: continue with the frame loop; otherwise the exit status, after the
// refusal's message and a reset of the execution core's stacks.
int prepare_run(Session& session, bool windowed, const ReplayModeActions& replay_actions);

}  // namespace gbaostrel
