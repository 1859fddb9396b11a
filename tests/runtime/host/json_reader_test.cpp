/*
 * Checks the JSON reader by handing it short texts and comparing the parsed value, the error text
 * and the position it stopped at. A helper parses a single value at depth 0, and the accessor
 * tests then query the tree it returns; json_error, which builds the reply object for a failure,
 * is tested by itself. The reader is laxer than the JSON standard, and the tests fix that: a
 * leading plus sign, raw control bytes, lone surrogates and text after the value are accepted.
 */
#include "runtime/host/json_reader.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct ParseResult {
    bool ok;
    JsonValue value;
    std::string error;
    uint64_t pos;
};

// Copies the error and position out because the reader ends with this call. Text left after the
// value is not a failure; pos shows where it begins.
ParseResult parse(const std::string& text) {
    JsonReader reader(text.data(), text.size());
    ParseResult result{};
    result.ok = reader.parse_value(result.value, 0);
    result.error = reader.error;
    result.pos = reader.pos;
    return result;
}

struct FailCase {
    const char* what;
    std::string text;
    const char* error;
};

TEST(JsonReader, FailuresNameTheFirstFaultAndItsOffset) {
    // Offsets mark where the reader gave up. A bad literal is reported at its start; a number is
    // first taken as a whole run, so 1.2.3 fails at 5, its end; a bad escape is reported one past
    // the wrong character, so the q at index 2 gives 3. In [[1 x]] the outer array must not
    // overwrite the inner one's message.
    const FailCase cases[] = {
        {"trailing comma in an object", "{\"a\":1,}", "expected key at offset 7"},
        {"literal cut short", "tru", "bad literal at offset 0"},
        {"literal misspelt", "nul!", "bad literal at offset 0"},
        {"lone minus", "-", "bad number at offset 1"},
        {"exponent without digits", "1e", "bad number at offset 2"},
        {"two full stops", "1.2.3", "bad number at offset 5"},
        {"two minus signs", "--1", "bad number at offset 3"},
        {"only whitespace", " \t\r\n", "unexpected end at offset 4"},
        {"empty input", "", "unexpected end at offset 0"},
        {"byte that starts nothing", "@", "expected value at offset 0"},
        {"trailing comma in an array", "[1,]", "expected value at offset 3"},
        {"array missing its bracket", "[1 2]", "expected , or ] at offset 3"},
        {"array cut short", "[1", "expected , or ] at offset 2"},
        {"object key not quoted", "{a:1}", "expected key at offset 1"},
        {"object without colon", "{\"a\" 1}", "expected : at offset 5"},
        {"object cut after key", "{\"a\"", "expected : at offset 4"},
        {"object missing brace", "{\"a\":1 \"b\":2}", "expected , or } at offset 7"},
        {"unterminated string", "\"abc", "unterminated string at offset 4"},
        {"backslash last", "\"ab\\", "unterminated string at offset 4"},
        {"bad escape", "\"\\q\"", "bad escape at offset 3"},
        {"short unicode escape", "\"\\u12\"", "short unicode escape at offset 3"},
        {"bad unicode escape", "\"\\u12g4\"", "bad unicode escape at offset 6"},
        {"bad second unit", "\"\\ud83d\\uzzzz\"", "bad unicode escape at offset 10"},
        {"first error kept on the way out", "[[1 x]]", "expected , or ] at offset 4"},
        {"hex is not a number", "[0x1]", "expected , or ] at offset 2"},
        {"infinity is not a number", "inf", "expected value at offset 0"},
    };
    for (const FailCase& c : cases) {
        SCOPED_TRACE(c.what);
        const ParseResult r = parse(c.text);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, c.error);
    }
}

TEST(JsonReader, NestingLimitIs64) {
    // Depth starts at 0, so 65 brackets reach depth 64 and pass, and the 66th, at index 65, is the
    // first refused.
    const std::string ok = std::string(65, '[') + std::string(65, ']');
    EXPECT_TRUE(parse(ok).ok);
    const std::string deep = std::string(66, '[') + std::string(66, ']');
    const ParseResult r = parse(deep);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "nesting too deep at offset 65");
    // A container at depth 64 may only be empty.
    EXPECT_FALSE(parse(std::string(65, '[') + "1" + std::string(65, ']')).ok);
}

struct StringCase {
    const char* what;
    std::string text;
    std::string bytes;
};

TEST(JsonReader, StringEscapesBecomeUtf8) {
    // U+00E9 splits into the bits 00011 and 101001, giving C3 A9. The pair D83D DE00 joins as
    // 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600, four bytes. A lone surrogate is written as three
    // bytes, which strict UTF-8 decoders reject.
    const StringCase cases[] = {
        {"two-byte code point", "\"\\u00e9\"", "\xC3\xA9"},
        {"surrogate pair", "\"\\ud83d\\ude00\"", "\xF0\x9F\x98\x80"},
        {"lone low surrogate", "\"\\udc00\"", "\xED\xB0\x80"},
        {"high surrogate before the quote", "\"\\ud83d\"", "\xED\xA0\xBD"},
        {"one-byte escape", "\"\\u0041\"", "A"},
        {"upper-case hex", "\"\\u00E9\"", "\xC3\xA9"},
        {"short escapes", "\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"", "\"\\/\b\f\n\r\t"},
        {"raw control and high bytes pass", std::string("\"\x01\xFF\"", 4), "\x01\xFF"},
    };
    for (const StringCase& c : cases) {
        SCOPED_TRACE(c.what);
        const ParseResult r = parse(c.text);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.value.type, kJsonString);
        EXPECT_EQ(r.value.string, c.bytes);
    }
}

TEST(JsonReader, ValuesAndMembers) {
    EXPECT_TRUE(parse("{ \t}").ok);
    EXPECT_TRUE(parse("[ \n ]").ok);

    // A repeated key replaces the earlier value, so the last one wins.
    const ParseResult dup = parse("{\"a\":1,\"a\":2}");
    ASSERT_TRUE(dup.ok);
    EXPECT_EQ(dup.value.object.size(), 1u);
    EXPECT_EQ(dup.value.find("a")->number, 2.0);

    const ParseResult mixed = parse("{\"b\":[true,false,null],\"a\":+1.5e1,\"ab\":\"x\"} trailing");
    ASSERT_TRUE(mixed.ok) << mixed.error;
    EXPECT_EQ(mixed.pos, 43u);  // just past the value, trailing text unread
    ASSERT_EQ(mixed.value.object.size(), 3u);
    auto it = mixed.value.object.begin();
    EXPECT_EQ((it++)->first, "a");  // keys ordered byte-wise, prefixes first
    EXPECT_EQ((it++)->first, "ab");
    EXPECT_EQ(it->first, "b");
    EXPECT_EQ(mixed.value.find("a")->number, 15.0);
    const JsonValue& list = *mixed.value.find("b");
    ASSERT_EQ(list.array.size(), 3u);
    EXPECT_EQ(list.array[0].type, kJsonBool);
    EXPECT_TRUE(list.array[0].boolean);
    EXPECT_FALSE(list.array[1].boolean);
    EXPECT_EQ(list.array[2].type, kJsonNull);

    // Input need not be NUL-terminated: the reader stops at its size.
    const char bytes[] = {'1', '2', '3'};
    JsonReader reader(bytes, 2);
    JsonValue value;
    ASSERT_TRUE(reader.parse_value(value, 0));
    EXPECT_EQ(value.number, 12.0);
}

TEST(JsonValue, Accessors) {
    const ParseResult r = parse(
        "{\"n\":-3.9,\"hex\":\"0x10\",\"oct\":\"010\",\"lead\":\"  -7abc\",\"word\":\"abc\","
        "\"s\":\"text\",\"b\":true,\"big\":1e300}");
    ASSERT_TRUE(r.ok) << r.error;
    const JsonValue& v = r.value;
    // Numbers are cut towards zero, and strings are read like C integers with their base prefix:
    // 0x10 is 16 and 010 is 8. Leading blanks and trailing letters are passed over; a string
    // without digits, a boolean or a missing key gives the default.
    EXPECT_EQ(v.get_int("n", 5), -3);
    EXPECT_EQ(v.get_int("hex", 5), 16);
    EXPECT_EQ(v.get_int("oct", 5), 8);
    EXPECT_EQ(v.get_int("lead", 5), -7);
    EXPECT_EQ(v.get_int("word", 5), 5);
    EXPECT_EQ(v.get_int("b", 5), 5);
    EXPECT_EQ(v.get_int("missing", 5), 5);
    // 1e300 must be limited before conversion, since casting a double beyond the 64-bit range is
    // undefined in C++.
    EXPECT_EQ(v.get_int("big", 5), INT64_MAX);
    EXPECT_EQ(v.get_string("s", "d"), "text");
    EXPECT_EQ(v.get_string("n", "d"), "d");
    EXPECT_EQ(v.find("nope"), nullptr);
    EXPECT_EQ(v.find("s")->find("x"), nullptr);  // not an object
    EXPECT_EQ(v.find("s")->get_int("x", 9), 9);
}

TEST(JsonError, EscapesEveryByteThatNeedsIt) {
    // The array has no closing NUL, so the length passed is what bounds the read. Newline, tab and
    // carriage return get short escapes, the other control bytes tried here the four-digit form,
    // and the bytes above 0x7F pass unchanged.
    const char message[] = {'"', '\n', '\x01'};
    EXPECT_EQ(json_error(message, 3), "{\"ok\":false,\"error\":\"\\\"\\n\\u0001\"}");
    EXPECT_EQ(json_error("a\\b\tc\rd\x1f\xC3\xA9"),
              "{\"ok\":false,\"error\":\"a\\\\b\\tc\\rd\\u001f\xC3\xA9\"}");
    // Exactly `length` bytes: an embedded NUL is escaped, not an end.
    EXPECT_EQ(json_error(std::string_view("x\0y", 3)), "{\"ok\":false,\"error\":\"x\\u0000y\"}");
}

}  // namespace
