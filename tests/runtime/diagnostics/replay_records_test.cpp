/*
 * These tests fix the text format of replay files: input, checkpoint and fingerprint records, key
 * lists, segment names, the header and the line reader. Formatters are held to exact strings, and
 * parsers are given lines just inside and just outside their limits. A change that breaks one of
 * these expectations also changes which recordings can be read.
 */
#include "runtime/diagnostics/replay_records.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace gbaostrel::debug {
namespace {

// With no clock value the record carries the lowest 64-bit number, which must come back as
// kNoClock. The wide view is 284 because the margins add to the normal width: 240 + 22 + 22.
TEST(ReplayRecords, IdleInputLineAndWidenedView) {
    DiagnosticFrameInput idle;
    EXPECT_EQ(format_input_record(12, idle, 'h'),
              "I 12 03ff 0 -1 -9223372036854775808 240 160 0 0 0 0 h\n");
    DiagnosticFrameInput wide;
    wide.view_width = 284;
    wide.margin_left = wide.margin_right = 22;
    const std::string line = format_input_record(3, wide, 'l');
    EXPECT_EQ(line, "I 3 03ff 0 -1 -9223372036854775808 284 160 22 22 0 0 l\n");
    InputRecord back;
    // The formatter ends the line with a newline but the parser expects it without one, as
    // read_replay_line delivers it.
    ASSERT_TRUE(parse_input_record(line.substr(0, line.size() - 1), &back));
    EXPECT_EQ(back.frame, 3u);
    EXPECT_EQ(back.input.margin_left, 22);
    EXPECT_EQ(back.input.rtc, DiagnosticFrameInput::kNoClock);
    EXPECT_EQ(back.source, 'l');
}

// Each refused line has one thing wrong, so a failure points to a single rule. Margins of 22 and
// 21 explain a width of 283, not 284; key bits must stay below 0x400; solar runs from -1 to 255.
// The last two numbers lie one step outside the unsigned and signed 64-bit ranges, and must be
// refused, not wrapped.
TEST(ReplayRecords, InputRecordAcceptance) {
    struct Case {
        const char* what;
        const char* line;
        bool accepted;
    } cases[] = {
        {"idle", "I 1 03ff 0 -1 -9223372036854775808 240 160 0 0 0 0 h", true},
        {"gyro and clock take any value", "I 1 0000 -1536 255 1700000000 240 160 0 0 0 0 l", true},
        {"margins that do not add up", "I 1 03ff 0 -1 0 284 160 22 21 0 0 h", false},
        {"key mask 0x400", "I 1 0400 0 -1 0 240 160 0 0 0 0 h", false},
        {"solar -2", "I 1 03ff 0 -2 0 240 160 0 0 0 0 h", false},
        {"solar 256", "I 1 03ff 0 256 0 240 160 0 0 0 0 h", false},
        {"width 239", "I 1 03ff 0 -1 0 239 160 0 0 0 0 h", false},
        {"height 159", "I 1 03ff 0 -1 0 240 159 0 0 0 0 h", false},
        {"unknown source", "I 1 03ff 0 -1 0 240 160 0 0 0 0 x", false},
        {"missing field", "I 1 03ff 0 -1 0 240 160 0 0 0 h", false},
        {"extra field", "I 1 03ff 0 -1 0 240 160 0 0 0 0 h h", false},
        {"double blank", "I 1  03ff 0 -1 0 240 160 0 0 0 0 h", false},
        {"sign on frame", "I +1 03ff 0 -1 0 240 160 0 0 0 0 h", false},
        {"frame past 64 bits", "I 18446744073709551616 03ff 0 -1 0 240 160 0 0 0 0 h", false},
        {"clock below 64 bits", "I 1 03ff 0 -1 -9223372036854775809 240 160 0 0 0 0 h", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InputRecord r;
        EXPECT_EQ(parse_input_record(c.line, &r), c.accepted);
    }
}

// A checkpoint size may run from 1 to 67108864 bytes, so 0 and 67108865 are refused. The kind must
// be C or R, and a hash of seventeen hex digits is too long.
TEST(ReplayRecords, CheckpointAndFingerprintRecords) {
    struct Case {
        const char* line;
        bool accepted;
    } checkpoints[] = {
        {"S 0 1 00000000000000ab C", true},   {"S 10 67108864 ffffffffffffffff R", true},
        {"S 0 0 00000000000000ab C", false},  {"S 0 67108865 00000000000000ab C", false},
        {"S 0 1 00000000000000ab X", false},  {"S 0 1 zz C", false},
        {"S 0 1 10000000000000000 C", false},
    };
    for (const Case& c : checkpoints) {
        SCOPED_TRACE(c.line);
        CheckpointRecord r;
        EXPECT_EQ(parse_checkpoint_record(c.line, &r), c.accepted);
    }
    FingerprintRecord h;
    ASSERT_TRUE(parse_fingerprint_record("H 5 0000000000000001 ffffffffffffffff", &h));
    EXPECT_EQ(h.frame, 5u);
    // Must stop the test when the count is wrong, since the next line reads the second element.
    ASSERT_EQ(h.values.size(), 2u);
    EXPECT_EQ(h.values[1], ~0ull);
    EXPECT_FALSE(parse_fingerprint_record("H x 01", &h));
    EXPECT_FALSE(parse_fingerprint_record("H 5 0g", &h));
}

// Values are bare hex separated by a blank, and formatting the parsed list gives back the same
// text. Commas, line breaks and a 0x prefix are refused.
TEST(ReplayRecords, KeyListsAreHexOnly) {
    std::vector<uint64_t> keys;
    EXPECT_TRUE(parse_key_list("", &keys));
    EXPECT_TRUE(keys.empty());
    ASSERT_TRUE(parse_key_list("1a 2b3", &keys));
    EXPECT_EQ(keys, (std::vector<uint64_t>{0x1a, 0x2b3}));
    EXPECT_EQ(format_key_list(keys), "1a 2b3");
    EXPECT_FALSE(parse_key_list("1a,2b3", &keys));
    EXPECT_FALSE(parse_key_list("1a\n2b3", &keys));
    EXPECT_FALSE(parse_key_list("0x1a", &keys));
}

// Segment numbers are padded to six digits but never cut: 42 becomes 000042, while 1000000 keeps
// all seven. Build and ROM fields that are not set are written as "unknown", so the header keeps
// its shape.
TEST(ReplayRecords, SegmentPathsAndHeader) {
    EXPECT_EQ(replay_segment_path("/d/g-1", 42), "/d/g-1-000042.replay");
    EXPECT_EQ(replay_segment_path("/d/g-1", 1000000), "/d/g-1-1000000.replay");
    ReplayConfig config;
    config.title = "My Game";
    EXPECT_EQ(replay_header_text(config, 3, -5),
              "GBAOSTREL-REPLAY 1\nBUILD unknown unknown My Game\nROM unknown\nSEGMENT 3 -5\n");
}

// The check answers with the reason for refusal as text. Damage to the header names the path, here
// "p", while a ROM mismatch names both values, so abc against def is reported with the recorded
// one first.
TEST(ReplayRecords, HeaderAcceptance) {
    struct Case {
        const char* what;
        const char* text;
        const char* rom;
        const char* refusal;
    } cases[] = {
        {"accepted", "GBAOSTREL-REPLAY 1\nBUILD a b t\nROM abc\nSEGMENT 1 0\n", "abc", ""},
        {"rom not compared", "GBAOSTREL-REPLAY 1\nBUILD a b t\nROM abc\nSEGMENT 1 0\n", "", ""},
        {"version 2", "GBAOSTREL-REPLAY 2\nBUILD a b t\nROM abc\nSEGMENT 1 0\n", "",
         "invalid or truncated replay header in p"},
        {"truncated", "GBAOSTREL-REPLAY 1\nBUILD a b t\n", "",
         "invalid or truncated replay header in p"},
        {"short build", "GBAOSTREL-REPLAY 1\nBUILD\nROM abc\nSEGMENT 1 0\n", "",
         "invalid or truncated replay header in p"},
        {"other rom", "GBAOSTREL-REPLAY 1\nBUILD a b t\nROM abc\nSEGMENT 1 0\n", "def",
         "recorded ROM abc differs from the loaded ROM def"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::FILE* f = std::tmpfile();
        std::fputs(c.text, f);
        // The check reads from the current position, so the file must go back to its start after
        // the text is written.
        std::rewind(f);
        EXPECT_EQ(check_replay_header(f, "p", c.rom, nullptr), c.refusal);
        std::fclose(f);
    }
}

// A line ending in a carriage return and newline reads as plain "E 5". One character over the
// limit gives too_long, even though the file ends there without a newline, so the text is not
// passed on as a shortened record.
TEST(ReplayRecords, LinesAreCappedAndCarriageReturnsDropped) {
    std::FILE* f = std::tmpfile();
    std::fputs("E 5\r\n", f);
    std::fputs(std::string(kReplayMaxLine + 1, 'x').c_str(), f);
    std::rewind(f);
    std::string line;
    EXPECT_EQ(read_replay_line(f, &line), LineRead::record);
    EXPECT_EQ(line, "E 5");
    EXPECT_EQ(read_replay_line(f, &line), LineRead::too_long);
    std::fclose(f);
}

}  // namespace
}  // namespace gbaostrel::debug
