// The state generation: a count of the successful state loads of this
// process (savestate slots and files, suspend and resume, rewind, replay
// checkpoints, the debug server). Whoever keeps something derived from the
// guest's memory across frames compares it to know that the memory it was
// derived from was replaced.
#pragma once

#include <cstdint>

extern uint64_t g_runtime_state_generation;

// Called once by every successful state load, after the state is in place.
void runtime_note_state_loaded();
