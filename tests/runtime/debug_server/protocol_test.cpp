// The request language on its own: argument lookup, which rule a line
// meets, and the lines a connection is closed for.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/debug_server/tcp_debug_dispatch.h"

namespace {

// The key is searched for as text with its quotes. A number may be decimal or hex with either case
// of the x, and may itself stand in quotes.
TEST(TcpDebugArguments, NumbersAfterTheFirstKey) {
    struct Case {
        const char* line;
        bool found;
        uint64_t value;
    };
    // The last rows show the limits of a text search. Where "addr" first appears as a value, the
    // expected results fit reading on from the next colon: in the "v" row that colon belongs to
    // the real key and gives 9, in the "p" row it belongs to "x" and "q" is no number. Overflow is
    // not refused: 18446744073709551617 is 2^64 + 1 and comes out as 1.
    const std::vector<Case> cases = {
        {R"({"addr":"0x03000000"})", true, 0x03000000},
        {R"({"addr": 50331648})", true, 50331648},
        {R"({"addr":0X3000000})", true, 0x03000000},
        {R"({"addr":-5})", false, 0},
        {R"({"addr":"abc"})", false, 0},
        {R"({"addr":})", false, 0},
        {R"({"addr"	:	7})", false, 0},  // tabs are not skipped after the colon
        {R"({"cmd":"x","len":4})", false, 0},
        {R"({"addr")", false, 0},
        {R"({"addr":0x})", false, 0},
        {R"({"v":"addr","addr":9})", true, 9},
        {R"({"p":"addr","x":"q","addr":5})", false, 0},  // the value "addr" comes first
        {R"({"addr":18446744073709551617})", true, 1},   // wraps
    };
    for (const Case& c : cases) {
        uint64_t value = 0;
        EXPECT_EQ(tcp_debug_find_number(c.line, "\"addr\"", &value), c.found) << c.line;
        // The value is checked only for lines that have one; the 0 in the other rows is a filler
        // and promises nothing about the output after a failed lookup.
        if (c.found) {
            EXPECT_EQ(value, c.value) << c.line;
        }
    }
}

TEST(TcpDebugArguments, TextsWithEscapes) {
    struct Case {
        const char* line;
        bool found;
        const char* text;
    };
    // A backslash is dropped and the character after it kept, whatever it is. These are raw
    // strings, so a\nb holds a backslash and an n and yields "anb", not a line break. An empty
    // text is found, while an unquoted or unclosed one is not.
    const std::vector<Case> cases = {
        {R"({"path":"s1"})", true, "s1"},     {R"({"path": "a\"b"})", true, "a\"b"},
        {R"({"path":"a\\b"})", true, "a\\b"}, {R"({"path":"a\nb"})", true, "anb"},
        {R"({"path":""})", true, ""},         {R"({"path":s1})", false, ""},
        {R"({"path":"open)", false, ""},
    };
    for (const Case& c : cases) {
        std::string text;
        EXPECT_EQ(tcp_debug_find_string(c.line, "\"path\"", &text), c.found) << c.line;
        if (c.found) {
            EXPECT_EQ(text, c.text) << c.line;
        }
    }
}

TEST(TcpDebugDispatch, FirstMatchingRuleAnswers) {
    TcpDebugCallbacks callbacks;
    uint64_t frames = 42;
    // The counter is reached through a pointer, and the frame reply shows its current value, 42.
    // Without the pointer the reply says 0, as the next test shows.
    callbacks.sync_frames = &frames;
    struct Case {
        std::string line;
        std::string reply;
    };
    // Order matters because words elsewhere in a line can decide the rule: the step line that also
    // has a "frame" key gets the frame answer, and "emu_y" beside the frame command makes it
    // unknown. A bare ping is accepted but pingx is not. With no callbacks set, continue and pause
    // still answer ok, while the stepping commands and run_status are refused.
    const std::vector<Case> cases = {
        {"ping", R"({"ok":true,"who":"gbaostrel_native"})"},
        {R"({"cmd":"ping"})", R"({"ok":true,"who":"gbaostrel_native"})"},
        {"pingx", R"({"ok":false,"error":"unknown command"})"},
        {"", R"({"ok":false,"error":"unknown command"})"},
        {R"({"cmd":"step","frame":1})", R"({"ok":true,"frame":42})"},
        {R"({"cmd":"frame","x":"emu_y"})", R"({"ok":false,"error":"unknown command"})"},
        {R"({"cmd":"step"})", R"({"ok":false,"error":"step callback not wired"})"},
        {R"({"cmd":"step_inst"})", R"({"ok":false,"error":"step_inst callback not wired"})"},
        {R"({"cmd":"run_frames","n":1})", R"({"ok":false,"error":"step callback not wired"})"},
        {R"({"cmd":"continue"})", R"({"ok":true,"run":"running"})"},
        {R"({"cmd":"pause"})", R"({"ok":true,"run":"paused"})"},
        {R"({"cmd":"run_status"})", R"({"ok":false,"error":"no run_status"})"},
        {R"({"cmd":"quit"})", R"({"ok":true,"bye":true})"},
    };
    for (const Case& c : cases) {
        std::string reply;
        const TcpDebugAnswer answer = tcp_debug_dispatch(c.line, callbacks, reply);
        EXPECT_EQ(reply, c.reply) << c.line;
        // The quit flag in the answer is what tells the caller to stop, so it must be set for the
        // quit line and stay clear for the other rows.
        EXPECT_EQ(answer.quit, c.line.find("quit") != std::string::npos) << c.line;
    }
}

TEST(TcpDebugDispatch, GameCommandHookAnswersFirst) {
    TcpDebugCallbacks callbacks;
    // Returning true ends the dispatch with the hook's reply; returning false hands the line on to
    // the built-in rules.
    callbacks.game_command = [](const std::string& line, std::string& reply) {
        if (line.find("\"touch_tap\"") == std::string::npos) return false;
        reply = R"({"ok":true,"queued":2})";
        return true;
    };
    std::string reply;
    // This line also contains "frame", which the built-in frame rule would match, so the queued
    // reply proves that the hook is asked before it.
    tcp_debug_dispatch(R"({"cmd":"touch_tap","x":1,"frame":3})", callbacks, reply);
    EXPECT_EQ(reply, R"({"ok":true,"queued":2})");
    // The string still holds the previous answer, so this also checks that a new reply replaces
    // the old text and is not added to it.
    tcp_debug_dispatch(R"({"cmd":"frame"})", callbacks, reply);
    EXPECT_EQ(reply, R"({"ok":true,"frame":0})");
}

TEST(TcpDebugDispatch, HttpLinesAreRecognised) {
    struct Case {
        const char* line;
        bool first;
        bool http;
    };
    // A request method counts only on the first line of a connection, but a Host header in either
    // case counts on a later line too. JSON commands and a bare ping must not be taken for HTTP,
    // or ordinary clients would be cut off.
    const std::vector<Case> cases = {
        {"POST /x HTTP/1.1", true, true},
        {"GET / HTTP/1.0", true, true},
        {"OPTIONS * HTTP/2", true, true},
        {"PUT /x", true, true},
        {"Host: 127.0.0.1:9000", false, true},
        {"host:x", false, true},
        {R"({"cmd":"savestate_save","path":"s1"})", false, false},
        {R"({"cmd":"ping"})", true, false},
        {"ping", true, false},
        {"PUT /x", false, false},  // a request line counts only as the first
    };
    for (const Case& c : cases)
        EXPECT_EQ(tcp_debug_line_is_http(c.line, c.first), c.http) << c.line;
}

TEST(TcpDebugDispatch, PlainFileNames) {
    // Two dots in a row are refused even inside a name, so x..y fails although it has no slash. A
    // quote is allowed, so replies that repeat a name have to escape it.
    for (const char* name : {"s1", "state.sav", "a\"b", "x..y"})
        EXPECT_EQ(tcp_debug_plain_file_name(name), std::string(name) != "x..y") << name;
    for (const char* name : {"", "/x", "../x", "a/b", ".hidden", ".."})
        EXPECT_FALSE(tcp_debug_plain_file_name(name)) << name;
    // The length is given because a plain C string would end at the NUL and test only the name
    // "a".
    EXPECT_FALSE(tcp_debug_plain_file_name(std::string_view("a\0b", 3)));
}

TEST(TcpDebugReplies, ErrorsAreEscapedAndHexIsLowerCase) {
    std::string reply;
    tcp_debug_error(reply, "bad \"path\"\\x");
    EXPECT_EQ(reply, R"({"ok":false,"error":"bad \"path\"\\x"})");
    reply = "{\"ok\":true,\"data\":";
    const uint8_t bytes[] = {0x00, 0xAB, 0x7F};
    tcp_debug_append_hex(reply, bytes, 3);
    // The field brings its own leading comma and quoted key but does not close the object, hence
    // no brace at the end of the expected text. The value is the largest 64-bit number, which a
    // signed conversion would print as -1.
    tcp_debug_append_field(reply, "n", 18446744073709551615ull);
    EXPECT_EQ(reply, R"({"ok":true,"data":"00ab7f","n":18446744073709551615)");
    reply.clear();
    // Zero bytes still give a pair of quotes, so the reply stays valid JSON.
    tcp_debug_append_hex(reply, bytes, 0);
    EXPECT_EQ(reply, "\"\"");
}

}  // namespace
