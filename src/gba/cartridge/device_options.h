// Reading the cartridge devices' environment options (read once, when a
// device is configured; never on an access path).
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace gba::device_options {

// Integer at the start of text with the base taken from its prefix (0x
// hexadecimal, leading 0 octal, else decimal); trailing characters are
// ignored. *has_number tells whether any digit was read (0 is returned then).
inline long long prefixed_integer(const char* text, bool* has_number) {
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(text, &end, 0);
    if (has_number != nullptr) *has_number = end != text;
    return end == text ? 0 : value;
}

// Decimal integer at the start of text; trailing characters are ignored.
inline bool decimal_integer(const char* text, int64_t* out) {
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(text, &end, 10);
    if (end == text) return false;
    *out = static_cast<int64_t>(value);
    return true;
}

}  // namespace gba::device_options
