// Reading the environment switches of the console model. Callers read each
// switch once and keep the answer, except where a knob is read at every use.
#pragma once

#include <cstdlib>

namespace gba {

// Set, not empty and not starting with '0'.
inline bool env_switch_on(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && v[0] != '\0' && v[0] != '0';
}

// Set at all, even empty.
inline bool env_is_set(const char* name) { return std::getenv(name) != nullptr; }

}  // namespace gba
