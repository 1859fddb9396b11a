// Readers of the GBAOSTREL_ environment switches, in the rules the runtime's
// knobs use. Callers read each switch once and keep the answer.
#pragma once

#include <cstdint>
#include <cstdlib>

namespace gbaostrel::core {

// Set, not empty and not beginning with '0'.
inline bool env_switch_on(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && v[0] != '\0' && v[0] != '0';
}

// Set at all, even empty.
inline bool env_is_set(const char* name) { return std::getenv(name) != nullptr; }

// On unless the value is exactly "0".
inline bool env_default_on(const char* name) {
    const char* v = std::getenv(name);
    return v == nullptr || !(v[0] == '0' && v[1] == '\0');
}

// Unsigned number in decimal, 0x hexadecimal or leading-0 octal. False when
// unset or not a number.
inline bool env_number(const char* name, uint64_t* out, int base = 0) {
    const char* v = std::getenv(name);
    if (v == nullptr || v[0] == '\0') return false;
    char* end = nullptr;
    const unsigned long long n = std::strtoull(v, &end, base);
    if (end == v) return false;
    *out = n;
    return true;
}

// Signed decimal number; `fallback` when unset or not a number.
inline int64_t env_signed(const char* name, int64_t fallback) {
    const char* v = std::getenv(name);
    if (v == nullptr || v[0] == '\0') return fallback;
    char* end = nullptr;
    const long long n = std::strtoll(v, &end, 10);
    return end == v ? fallback : n;
}

// True for 1, 2, 4, 8, ...: the counts at which repeated events are printed.
inline bool is_power_of_two(uint64_t n) { return n != 0 && (n & (n - 1)) == 0; }

}  // namespace gbaostrel::core
