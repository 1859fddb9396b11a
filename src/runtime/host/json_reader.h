// The runtime's one JSON reader (the debug server's touch commands) and the
// one writer that escapes arbitrary text, json_error. The reader is a single
// recursive-descent pass with a nesting limit of 64; it never throws for
// malformed input: a failure is a false result with the first message kept,
// "<message> at offset <pos>".
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

enum JsonType : int32_t {
    kJsonNull = 0,
    kJsonBool = 1,
    kJsonNumber = 2,
    kJsonString = 3,
    kJsonArray = 4,
    kJsonObject = 5,
};

// One value; only the field of `type` is meaningful. Object keys are ordered
// byte-wise and unique (the last duplicate wins).
struct JsonValue {
    JsonType type = kJsonNull;
    bool boolean = false;
    double number = 0.0;
    std::string string;
    std::vector<JsonValue> array;
    std::map<std::string, JsonValue> object;

    // The member under `key`, or null when this is not an object or has none.
    const JsonValue* find(std::string_view key) const;
    // A number member truncated toward zero, or a string member's leading
    // integer as strtoll with base 0 reads it; `fallback` otherwise.
    int64_t get_int(std::string_view key, int64_t fallback) const;
    // A string member, or `fallback`.
    std::string get_string(std::string_view key, const std::string& fallback) const;
};

struct JsonReader {
    uint64_t size = 0;
    const char* data = nullptr;  // not owned, need not end in NUL
    uint64_t pos = 0;
    std::string error;

    JsonReader(const char* bytes, size_t length) : size(length), data(bytes) {}

    // Parses one value at `pos` (call with depth 0). On success `pos` is just
    // past the value; trailing text is the caller's business. On failure
    // `error` holds the message and `out` is only fit for destruction.
    bool parse_value(JsonValue& out, int32_t depth);

private:
    bool fail(const char* message);
    void skip_whitespace();
    bool at_end() const { return pos >= size; }
    bool match_literal(const char* literal, size_t length);
    bool parse_number(JsonValue& out);
    bool parse_string(std::string& out);
    bool parse_hex4(uint32_t* unit);
    bool parse_array(JsonValue& out, int32_t depth);
    bool parse_object(JsonValue& out, int32_t depth);
};

// {"ok":false,"error":"<message escaped>"}
std::string json_error(const char* message, size_t length);
inline std::string json_error(std::string_view message) {
    return json_error(message.data(), message.size());
}
