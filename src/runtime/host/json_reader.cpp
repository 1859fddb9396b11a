/*
 * Recursive-descent JSON reader, with lookups on the resulting tree and a builder for error
 * replies. parse_value looks at one byte and hands over to the parser for that kind, which calls
 * back into it for nested values. All parsers share one cursor and one error text; a false return
 * travels straight up, leaving the output partly filled. A successful parse leaves the cursor just
 * behind the value, so checking what follows is up to the caller.
 */
#include "runtime/host/json_reader.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// Bounds the recursion, so deeply nested input ends in an error and not in an exhausted stack.
constexpr int32_t kMaxDepth = 64;

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Lead byte first, then six bits per continuation byte. For example 0x20AC takes the three-byte
// branch and gives E2 82 AC.
void append_utf8(std::string& out, uint32_t code) {
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code <= 0xFFFF) {
        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

// Deliberately loose: it only finds where the token ends, and strtod then judges its form. Since
// letters other than e are excluded, "nan", "inf" and hex never reach strtod.
bool is_number_byte(char c) {
    return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E';
}

}  // namespace

// Null both for a missing key and for a value that is no object, so lookups need no type check
// first. The pointer refers into this value's own object and lasts only as long as that entry.
const JsonValue* JsonValue::find(std::string_view key) const {
    if (type != kJsonObject) return nullptr;
    const auto it = object.find(std::string(key));
    return it == object.end() ? nullptr : &it->second;
}

// Numbers lose their fraction towards zero (-3.9 gives -3). Strings are accepted too, which lets a
// caller pass integers beyond a double's 53 bits exactly. Every other type gives the fallback, as
// does a missing key.
int64_t JsonValue::get_int(std::string_view key, int64_t fallback) const {
    const JsonValue* member = find(key);
    if (!member) return fallback;
    if (member->type == kJsonNumber) {
        const double truncated = std::trunc(member->number);
        // Out-of-range doubles saturate instead of invoking undefined
        // conversion behaviour; NaN cannot come from the reader.
        if (!(truncated >= -9223372036854775808.0)) return INT64_MIN;
        // The bound is 2^63 itself because INT64_MAX has no exact double; an input such as 1e999,
        // read as infinity, also ends here.
        if (truncated >= 9223372036854775808.0) return INT64_MAX;
        return static_cast<int64_t>(truncated);
    }
    if (member->type == kJsonString) {
        const char* begin = member->string.c_str();
        char* end = nullptr;
        errno = 0;
        // Base 0 follows C prefixes: "0x10" gives 16 and "010" gives 8. Text after the digits is
        // ignored, out-of-range values clamp, and a string with no leading number falls through to
        // the fallback.
        const long long value = std::strtoll(begin, &end, 0);
        if (end != begin) return static_cast<int64_t>(value);
    }
    return fallback;
}

std::string JsonValue::get_string(std::string_view key, const std::string& fallback) const {
    const JsonValue* member = find(key);
    if (member && member->type == kJsonString) return member->string;
    return fallback;
}

// Keeps only the first message, the one closest to the cause, with the cursor's offset at that
// moment. The constant false result lets parsers report and return in one statement.
bool JsonReader::fail(const char* message) {
    if (error.empty()) {
        char text[96];
        std::snprintf(text, sizeof text, "%s at offset %zu", message, static_cast<size_t>(pos));
        error = text;
    }
    return false;
}

void JsonReader::skip_whitespace() {
    while (pos < size) {
        const char c = data[pos];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
        ++pos;
    }
}

// The cursor moves only on a full match, so an error offset points at the literal's first byte.
// What follows is not examined: in "[truex]" the array parser rejects the x.
bool JsonReader::match_literal(const char* literal, size_t length) {
    if (size - pos < length) return fail("bad literal");
    for (size_t i = 0; i < length; ++i) {
        if (data[pos + i] != literal[i]) return fail("bad literal");
    }
    pos += length;
    return true;
}

// Expects a fresh output value, since strings and arrays are appended to and not cleared.
// Containers pass depth + 1 for their members.
bool JsonReader::parse_value(JsonValue& out, int32_t depth) {
    if (depth > kMaxDepth) return fail("nesting too deep");
    skip_whitespace();
    if (at_end()) return fail("unexpected end");
    switch (data[pos]) {
        case '"':
            out.type = kJsonString;
            return parse_string(out.string);
        case '[':
            return parse_array(out, depth);
        case '{':
            return parse_object(out, depth);
        case 't':
            out.type = kJsonBool;
            out.boolean = true;
            return match_literal("true", 4);
        case 'f':
            out.type = kJsonBool;
            out.boolean = false;
            return match_literal("false", 5);
        case 'n':
            out.type = kJsonNull;
            return match_literal("null", 4);
        default:
            return parse_number(out);
    }
}

bool JsonReader::parse_number(JsonValue& out) {
    const uint64_t start = pos;
    if (data[pos] == '+' || data[pos] == '-') ++pos;
    while (pos < size && is_number_byte(data[pos])) ++pos;
    // Also the end for any byte that starts no value, because parse_value sends everything unknown
    // here.
    if (pos == start) return fail("expected value");
    // strtod needs a terminated copy: the input need not end in NUL.
    const std::string token(data + start, static_cast<size_t>(pos - start));
    char* end = nullptr;
    const double value = std::strtod(token.c_str(), &end);
    // strtod must use up the whole token: "1-2" stops after the 1 and is refused. Forms that
    // strtod allows beyond strict JSON, such as "+5" or "01", pass.
    if (end != token.c_str() + token.size()) return fail("bad number");
    out.type = kJsonNumber;
    out.number = value;
    return true;
}

// Starts on the first digit after the u and needs exactly four, in either case.
bool JsonReader::parse_hex4(uint32_t* unit) {
    if (size - pos < 4) return fail("short unicode escape");
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        const int digit = hex_digit(data[pos]);
        ++pos;
        if (digit < 0) return fail("bad unicode escape");
        value = value << 4 | static_cast<uint32_t>(digit);
    }
    *unit = value;
    return true;
}

// The cursor must be on the opening quote, which both callers have checked; it ends behind the
// closing one. Unescaped bytes are copied as they are, so UTF-8 text passes through unchanged.
bool JsonReader::parse_string(std::string& out) {
    ++pos;  // the opening quote
    for (;;) {
        if (at_end()) return fail("unterminated string");
        const char c = data[pos++];
        if (c == '"') return true;
        if (c != '\\') {
            out.push_back(c);
            continue;
        }
        if (at_end()) return fail("unterminated string");
        const char e = data[pos++];
        switch (e) {
            case '"':
                out.push_back('"');
                break;
            case '\\':
                out.push_back('\\');
                break;
            case '/':
                out.push_back('/');
                break;
            case 'b':
                out.push_back('\b');
                break;
            case 'f':
                out.push_back('\f');
                break;
            case 'n':
                out.push_back('\n');
                break;
            case 'r':
                out.push_back('\r');
                break;
            case 't':
                out.push_back('\t');
                break;
            case 'u': {
                uint32_t unit = 0;
                if (!parse_hex4(&unit)) return false;
                // A high surrogate is joined with a following escape only if all six bytes of it
                // remain. Example: D83D then DE00 gives 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600.
                if (unit >= 0xD800 && unit <= 0xDBFF && size - pos >= 6 && data[pos] == '\\' &&
                    data[pos + 1] == 'u') {
                    pos += 2;
                    uint32_t low = 0;
                    if (!parse_hex4(&low)) return false;
                    // The second unit is taken as given, low surrogate or not.
                    const uint32_t code = 0x10000u + (unit - 0xD800u) * 0x400u + (low - 0xDC00u);
                    append_utf8(out, code);
                } else {
                    append_utf8(out, unit);
                }
                break;
            }
            default:
                return fail("bad escape");
        }
    }
}

bool JsonReader::parse_array(JsonValue& out, int32_t depth) {
    ++pos;
    out.type = kJsonArray;
    skip_whitespace();
    // The empty array is settled before the loop, where every turn demands a value. That is why
    // "[1,]" fails: after the comma, the bracket is no value.
    if (!at_end() && data[pos] == ']') {
        ++pos;
        return true;
    }
    for (;;) {
        // The element is parsed in place; nested calls grow only its own contents, so the
        // reference to the last element stays valid.
        out.array.emplace_back();
        if (!parse_value(out.array.back(), depth + 1)) return false;
        skip_whitespace();
        if (at_end()) return fail("expected , or ]");
        const char c = data[pos];
        if (c == ',') {
            ++pos;
            continue;
        }
        if (c == ']') {
            ++pos;
            return true;
        }
        return fail("expected , or ]");
    }
}

bool JsonReader::parse_object(JsonValue& out, int32_t depth) {
    ++pos;
    out.type = kJsonObject;
    skip_whitespace();
    if (!at_end() && data[pos] == '}') {
        ++pos;
        return true;
    }
    for (;;) {
        skip_whitespace();
        if (at_end() || data[pos] != '"') return fail("expected key");
        std::string key;
        if (!parse_string(key)) return false;
        skip_whitespace();
        if (at_end() || data[pos] != ':') return fail("expected :");
        ++pos;
        JsonValue member;
        if (!parse_value(member, depth + 1)) return false;
        // With duplicate keys the last one wins: {"a":1,"a":2} keeps 2.
        out.object.insert_or_assign(std::move(key), std::move(member));
        skip_whitespace();
        if (at_end()) return fail("expected , or }");
        const char c = data[pos];
        if (c == ',') {
            ++pos;
            continue;
        }
        if (c == '}') {
            ++pos;
            return true;
        }
        return fail("expected , or }");
    }
}

// The length rules, not a terminator, so an embedded NUL is escaped like other control bytes.
std::string json_error(const char* message, size_t length) {
    std::string out = "{\"ok\":false,\"error\":\"";
    for (size_t i = 0; i < length; ++i) {
        // Unsigned, so that UTF-8 bytes from 0x80 up do not turn negative and fall under the 0x20
        // test below; they are copied through.
        const unsigned char c = static_cast<unsigned char>(message[i]);
        switch (c) {
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            default:
                if (c < 0x20) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                    out += escaped;
                } else {
                    out.push_back(static_cast<char>(c));
                }
        }
    }
    out += "\"}";
    return out;
}
