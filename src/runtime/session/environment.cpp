/*
 * Reads environment variables through env_text, with null checked before a value is looked at.
 */
#include "runtime/session/environment.h"

#include <cstdlib>

const char* env_text(const char* name) { return std::getenv(name); }

bool env_not_empty(const char* name) {
    const char* value = env_text(name);
    return value && *value;
}

std::optional<bool> env_switch(const char* name) {
    const char* value = env_text(name);
    if (!value) return std::nullopt;
    // Only the first character counts: "01" is off, "no" is on.
    return *value != '\0' && *value != '0';
}

bool env_switch_on(const char* name) { return env_switch(name).value_or(false); }
