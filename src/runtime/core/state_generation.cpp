// The process-wide count of successful state loads.
#include "runtime/core/state_generation.h"

uint64_t g_runtime_state_generation = 0;

void runtime_note_state_loaded() { ++g_runtime_state_generation; }
