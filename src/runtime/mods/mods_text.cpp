/*
 * Validates identifiers and reads a small TOML-like line syntax without any shared state. A line
 * can lose its comment in mods_clean_line, be divided by mods_split_key, and have its value text
 * handed to the parser of the expected type. The parsers trim their input and return false on a
 * mismatch. Except for the array parser, they write their output only on success.
 */
#include "runtime/mods/mods_text.h"

#include <limits>

namespace gbaostrel {

namespace {

// Fixed ASCII ranges make these character tests independent of the locale, and bytes above 127
// simply match none of them.
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_alpha(char c) { return is_lower(c) || (c >= 'A' && c <= 'Z'); }

}  // namespace

bool mods_valid_id(std::string_view id) {
    if (id.empty() || id.size() > 96 || id.front() == '.' || id.back() == '.') return false;
    for (const char c : id)
        if (!is_lower(c) && !is_digit(c) && c != '-' && c != '.' && c != '_') return false;
    return true;
}

bool mods_valid_sha1(std::string_view text) {
    if (text.size() != 40) return false;
    for (const char c : text)
        if (!is_digit(c) && !(c >= 'a' && c <= 'f')) return false;
    return true;
}

bool mods_valid_extension(std::string_view text) {
    if (text.empty() || text.size() > 16) return false;
    for (const char c : text)
        if (!is_alpha(c) && !is_digit(c)) return false;
    return true;
}

// Refusing separators, "." and ".." keeps a version usable as a single directory name, which
// scan_packages compares it with.
bool mods_valid_version(std::string_view text) {
    if (text.empty() || text == "." || text == "..") return false;
    return text.find('/') == std::string_view::npos && text.find('\\') == std::string_view::npos;
}

std::string mods_trim(std::string_view text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && is_space(text[begin])) ++begin;
    while (end > begin && is_space(text[end - 1])) --end;
    return std::string(text.substr(begin, end - begin));
}

bool mods_parse_integer(std::string_view text, int64_t* out) {
    const std::string t = mods_trim(text);
    size_t i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
    // An empty text or a sign alone has no digits and is refused.
    if (i == t.size()) return false;
    // Accumulate as a negative number so INT64_MIN fits.
    int64_t value = 0;
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    for (; i < t.size(); ++i) {
        if (!is_digit(t[i])) return false;
        const int digit = t[i] - '0';
        // Refuses a digit that would pass the minimum. With value -922337203685477580 the digit 8
        // is accepted and gives INT64_MIN, while for 9 the bound is -922337203685477579 and the
        // value lies below it.
        if (value < (kMin + digit) / 10) return false;
        value = value * 10 - digit;
    }
    if (!negative) {
        // INT64_MIN has no positive counterpart, so 9223372036854775808 without a minus sign is
        // refused.
        if (value == kMin) return false;
        value = -value;
    }
    *out = value;
    return true;
}

bool mods_parse_boolean(std::string_view text, bool* out) {
    const std::string t = mods_trim(text);
    if (t == "true") return *out = true, true;
    if (t == "false") return *out = false, true;
    return false;
}

bool mods_parse_string(std::string_view text, std::string* out) {
    const std::string t = mods_trim(text);
    if (t.size() < 2 || t.front() != '"' || t.back() != '"') return false;
    std::string value;
    const size_t end = t.size() - 1;
    for (size_t i = 1; i < end; ++i) {
        const char c = t[i];
        if (c != '\\') {
            value.push_back(c);
            continue;
        }
        if (++i >= end) return false;  // a backslash right before the closing quote
        switch (t[i]) {
            case '"':
                value.push_back('"');
                break;
            case '\\':
                value.push_back('\\');
                break;
            case 'n':
                value.push_back('\n');
                break;
            case 'r':
                value.push_back('\r');
                break;
            case 't':
                value.push_back('\t');
                break;
            default:
                return false;
        }
    }
    *out = std::move(value);
    return true;
}

bool mods_parse_string_array(std::string_view text, std::vector<std::string>* out) {
    const std::string t = mods_trim(text);
    if (t.size() < 2 || t.front() != '[' || t.back() != ']') return false;
    // Cleared before the pieces are parsed, so a failure can leave the output empty or partly
    // filled.
    out->clear();
    const std::string inside = mods_trim(std::string_view(t).substr(1, t.size() - 2));
    if (inside.empty()) return true;
    bool quoted = false;
    size_t start = 0;
    // Runs one step past the end so that the last piece, which has no comma after it, is parsed as
    // well. For "a,b", "c" the quoted comma does not split and two pieces result; a trailing comma
    // leaves an empty piece, which is refused.
    for (size_t i = 0; i <= inside.size(); ++i) {
        if (i < inside.size()) {
            const char c = inside[i];
            if (quoted && c == '\\') {
                ++i;
                continue;
            }
            if (c == '"') quoted = !quoted;
            if (quoted || c != ',') continue;
        }
        std::string piece;
        if (!mods_parse_string(std::string_view(inside).substr(start, i - start), &piece))
            return false;
        out->push_back(std::move(piece));
        start = i + 1;
    }
    return true;
}

std::string mods_clean_line(std::string_view line) {
    bool quoted = false;
    size_t end = line.size();
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        // The escaped character is skipped, so an escaped quote does not end the string. From name
        // = "a#b" # note the result is name = "a#b".
        if (quoted && c == '\\') {
            ++i;
            continue;
        }
        if (c == '"') quoted = !quoted;
        if (!quoted && c == '#') {
            end = i;
            break;
        }
    }
    return mods_trim(line.substr(0, end));
}

bool mods_split_key(const std::string& line, std::string* key, std::string* value) {
    // Splits at the first '=', so the value may contain more of them: a = "x=y" gives a and "x=y".
    // Empty sides are not refused.
    const size_t eq = line.find('=');
    if (eq == std::string::npos) return false;
    *key = mods_trim(std::string_view(line).substr(0, eq));
    *value = mods_trim(std::string_view(line).substr(eq + 1));
    return true;
}

}  // namespace gbaostrel
