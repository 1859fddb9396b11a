// Reading the runtime's environment knobs. A switch counts only when the
// variable is present: it is then on when the value is not empty and does
// not begin with "0". Read once at start-up, never on hot paths.
#pragma once

#include <optional>

// The variable's value, or null when it is not set.
const char* env_text(const char* name);
// Present and not empty.
bool env_not_empty(const char* name);
// nullopt when absent; else on/off by the switch rule.
std::optional<bool> env_switch(const char* name);
// Absent counts as off.
bool env_switch_on(const char* name);
