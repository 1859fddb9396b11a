// Driving a run without a player: the key-input trace (parsing, replay by
// frame, recording only changes), the assist script (parsing, firing by pump
// calls), the start-up refusals, and the demo-input bot's key patterns.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "runtime/session/demo_input.h"
#include "runtime/session/input_trace.h"
#include "temp_dir.h"

namespace gbaostrel {
namespace {

TEST(KeyTrace, ReplayAppliesTheLastEventAtOrBeforeTheFrame) {
    KeyTrace trace;
    std::string bad;
    // The comment and the blank line give no event, hex digits may be in either case, and two
    // records may share a frame.
    ASSERT_TRUE(parse_key_trace("# gbaostrel-keyinput-v1\n\n10,0x3FE\n20,0x3fd\n20,0x3FB\n",
                                &trace.events, &bad));
    ASSERT_EQ(trace.events.size(), 3u);
    // An arbitrary start value shows that a frame before the first record returns false and leaves
    // keys untouched.
    uint16_t keys = 0x123;
    EXPECT_FALSE(key_trace_keys_at(trace, 0, &keys));
    EXPECT_FALSE(key_trace_keys_at(trace, 9, &keys));
    EXPECT_EQ(keys, 0x123);
    for (uint64_t frame : {10, 15, 19}) {
        ASSERT_TRUE(key_trace_keys_at(trace, frame, &keys));
        EXPECT_EQ(keys, 0x3FE) << frame;
    }
    // Two records of one frame: the later one wins.
    ASSERT_TRUE(key_trace_keys_at(trace, 20, &keys));
    EXPECT_EQ(keys, 0x3FB);
    // The last record has no end: frame 500 still gets the keys set at frame 20.
    ASSERT_TRUE(key_trace_keys_at(trace, 500, &keys));
    EXPECT_EQ(keys, 0x3FB);
}

TEST(KeyTrace, BadLinesAreRefused) {
    struct Case {
        const char* text;
        const char* bad;
    };
    // 0x400 sets bit 10, beyond the ten key bits 0 to 9, and frame numbers must not go backwards.
    // A trace without a single record is refused too, and with no line to name, bad is cleared.
    const Case cases[] = {
        {"5,0x400\n", "5,0x400"},
        {"20,0x3FF\n10,0x3FF\n", "10,0x3FF"},
        {"ten,0x3FF\n", "ten,0x3FF"},
        {"# only a comment\n", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        std::vector<KeyTraceEvent> events;
        std::string bad = "unchanged";
        EXPECT_FALSE(parse_key_trace(c.text, &events, &bad)) << c.text;
        EXPECT_EQ(bad, c.bad) << c.text;
    }
    std::vector<KeyTraceEvent> events;
    std::string bad;
    EXPECT_TRUE(parse_key_trace("7,0x3ff\n", &events, &bad));
}

TEST(KeyTrace, RecordingWritesOnlyChanges) {
    TempDir dir;
    KeyTrace trace;
    trace.record = std::fopen(dir.file("keys.txt").c_str(), "w");
    ASSERT_NE(trace.record, nullptr);
    record_key_trace(trace, 3, 0x3FF);
    record_key_trace(trace, 4, 0x3FF);
    record_key_trace(trace, 5, 0xFFFE);  // bits above 9 are not the console's keys
    record_key_trace(trace, 6, 0x3FE);
    record_key_trace(trace, 7, 0x3FF);
    // The stream is still open, so its buffer has to reach the file before the text is read back.
    std::fflush(trace.record);
    std::ifstream in(dir.file("keys.txt"));
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Frame 4 repeats 0x3FF. 0xFFFE cut to ten bits is 0x3FE, so frame 6 is a repeat as well and
    // writes nothing.
    EXPECT_EQ(text, "3,0x03FF\n5,0x03FE\n7,0x03FF\n");
}

TEST(AssistScript, EventsFireByPumpCallsInOrder) {
    AssistScript script;
    std::string bad;
    ASSERT_TRUE(parse_assist_script("60:fast_on;60:save3;120:load1;130:rewind;140:fast_off",
                                    &script.events, &bad));
    testing::internal::CaptureStdout();
    AssistRequests at60;
    // Each call of fire_assist_script counts as one pump, starting at 1, so the loop index matches
    // the pump numbers in the script.
    for (int pump = 1; pump <= 140; ++pump) {
        const AssistRequests r = fire_assist_script(script);
        if (pump == 59) {
            EXPECT_FALSE(script.fast_forward);
        }
        // Kept because r ends with the iteration. Both events of pump 60 fire in this one call.
        if (pump == 60) at60 = r;
        if (pump == 120) {
            EXPECT_EQ(r.load_slot, 1);
        }
        if (pump == 130) {
            EXPECT_TRUE(r.rewind);
        }
        // A load request lasts for the one pump that fired it, and slot 0 means no request.
        // fast_forward instead stays set in script until fast_off.
        if (pump == 121) {
            EXPECT_EQ(r.load_slot, 0);
        }
        if (pump == 139) {
            EXPECT_TRUE(script.fast_forward);
        }
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(at60.save_slot, 3);
    EXPECT_FALSE(script.fast_forward);
    EXPECT_EQ(out,
              "assist_script_event pump=60 action=fast_on\n"
              "assist_script_event pump=60 action=save3\n"
              "assist_script_event pump=120 action=load1\n"
              "assist_script_event pump=130 action=rewind\n"
              "assist_script_event pump=140 action=fast_off\n");

    AssistScript slots;
    ASSERT_TRUE(parse_assist_script("60:save1;120:load1", &slots.events, &bad));
    testing::internal::CaptureStdout();
    int saved_at = 0, loaded_at = 0;
    for (int pump = 1; pump <= 130; ++pump) {
        const AssistRequests r = fire_assist_script(slots);
        // Keeps the last pump that asked for slot 1, so a request repeated on a later pump would
        // fail the checks below.
        if (r.save_slot == 1) saved_at = pump;
        if (r.load_slot == 1) loaded_at = pump;
    }
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(saved_at, 60);
    EXPECT_EQ(loaded_at, 120);
}

TEST(AssistScript, BadItemsAreRefused) {
    // Pumps start at 1 and may not decrease, slots run from 1 to 10, and an action must be known
    // and complete: save lacks its slot, and save1x has a letter too many.
    for (const char* text : {"0:save1", "60:save11", "60:save0", "60:save", "60save1", "x:rewind",
                             "60:jump", "120:rewind;60:rewind", "-5:rewind", "60:save1x"}) {
        std::vector<AssistEvent> events;
        std::string bad;
        EXPECT_FALSE(parse_assist_script(text, &events, &bad)) << text;
        EXPECT_FALSE(bad.empty()) << text;
    }
    std::vector<AssistEvent> events;
    std::string bad;
    // Slot 10 is still allowed, two events may share a pump, and the trailing semicolon adds no
    // third event.
    EXPECT_TRUE(parse_assist_script("1:save10;1:load9;", &events, &bad));
    EXPECT_EQ(events.size(), 2u);
}

// The start-up refusals end the run with status 1 and their message.
TEST(InputDrivers, StartUpRefusals) {
    TempDir dir;
    dir.write("lower.txt", "20,0x3FF\n10,0x3FF\n");
    dir.write("high.txt", "5,0x400\n");
    struct Case {
        const char* record;
        std::string replay;
        const char* script;
        const char* message;
    };
    // The first case names a trace that is itself invalid, yet expects the message about the
    // conflict. lower.txt is refused at its second line, because frame 10 follows frame 20.
    const Case cases[] = {
        {"x.txt", dir.file("lower.txt"), nullptr,
         "GBAOSTREL_INPUT_RECORD and GBAOSTREL_INPUT_REPLAY are mutually exclusive"},
        {nullptr, dir.file("high.txt"), nullptr, "invalid input trace line: 5,0x400"},
        {nullptr, dir.file("lower.txt"), nullptr, "invalid input trace line: 10,0x3FF"},
        {nullptr, dir.file("missing.txt"), nullptr, "could not open input trace "},
        {nullptr, "", "0:fast_on", "invalid Assist script event: 0:fast_on"},
        {nullptr, "", "60:save11", "invalid Assist script event: 60:save11"},
    };
    for (const Case& c : cases) {
        // The environment belongs to the whole process, so each case sets or unsets the variable
        // and inherits nothing from the case before.
        if (c.record)
            setenv("GBAOSTREL_INPUT_RECORD", dir.file(c.record).c_str(), 1);
        else
            unsetenv("GBAOSTREL_INPUT_RECORD");
        setenv("GBAOSTREL_INPUT_REPLAY", c.replay.c_str(), 1);
        if (c.script)
            setenv("GBAOSTREL_ASSIST_SCRIPT", c.script, 1);
        else
            unsetenv("GBAOSTREL_ASSIST_SCRIPT");
        KeyTrace trace;
        AssistScript script;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(setup_input_drivers(trace, script, true)) << c.message;
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
    }
    // Later tests in the same process must not find these variables set.
    unsetenv("GBAOSTREL_INPUT_RECORD");
    unsetenv("GBAOSTREL_INPUT_REPLAY");
    unsetenv("GBAOSTREL_ASSIST_SCRIPT");
}

TEST(DemoInput, PatternsByModeAndFrame) {
    struct Case {
        int mode;
        uint64_t frame;
        uint16_t keys;
    };
    // The masks are active low, as in the console's key register: a cleared bit is a held key.
    // 0x3EE is 0x3FF without bits 4 and 0, so Right and A are held; two frames later 0x3EF holds
    // only Right.
    const Case cases[] = {
        {1, 0, 0x3EE},    {1, 2, 0x3EF},    {1, 180, 0x37E},  {6, 9018, 0x3EE}, {6, 9020, 0x3EC},
        {0, 0, 0x3F7},    {0, 6, 0x3FF},    {0, 12, 0x3FE},   {2, 0, 0x3F7},    {2, 9000, 0x3EE},
        {5, 9021, 0x3EC}, {4, 9018, 0x1EE}, {3, 9030, 0x1EE}, {3, 9050, 0x3ED},
    };
    for (const Case& c : cases) {
        DemoInput demo;
        demo.on = true;
        demo.mode = c.mode;
        EXPECT_EQ(demo_input_keys(demo, c.frame), c.keys) << c.mode << " at " << c.frame;
    }
    DemoInput boss;
    boss.on = true;
    boss.mode = 6;
    boss.strategy = "6";
    // Frame 14570 gives the keys that strategy 6 has at n = 70 in the next test's table, so the
    // strategy's count starts at 14500 here.
    EXPECT_EQ(demo_input_keys(boss, 14500 + 70), 0x3FD);
}

TEST(DemoInput, Strategies) {
    struct Case {
        const char* strategy;
        uint64_t n;
        uint16_t keys;
    };
    // 0x3FF is a moment with no key held, and 0x2FE holds R and A (bits 8 and 0). An unknown name
    // still yields a pattern, at n = 3 just Right.
    const Case cases[] = {
        {"2", 5500, 0x3EF},  {"2", 5554, 0x3FE}, {"2", 5558, 0x3FF}, {"2", 30, 0x2FE},
        {"6", 70, 0x3FD},    {"6", 40, 0x3FC},   {"6", 72, 0x3FF},   {"1", 2, 0x3FD},
        {"1", 3, 0x3FF},     {"4", 0, 0x3DD},    {"8", 40, 0x2FE},   {"7", 30, 0x2FE},
        {"other", 3, 0x3EF}, {"5", 32, 0x3FC},   {"3", 20, 0x3FC},   {"2", 9820, 0x3EF},
    };
    for (const Case& c : cases)
        EXPECT_EQ(demo_strategy_keys(c.strategy, c.n), c.keys) << c.strategy << " at " << c.n;
}

TEST(DemoInput, ModesAreReadByExactName) {
    setenv("GBAOSTREL_DEMO_INPUT", "6", 1);
    // Removed so that the fallback strategy, 2, is what the read below returns.
    unsetenv("GBAOSTREL_BOSS_STRATEGY");
    DemoInput demo = read_demo_input();
    EXPECT_TRUE(demo.on);
    EXPECT_EQ(demo.mode, 6);
    EXPECT_EQ(demo.strategy, "2");
    // The trailing space keeps the value from matching 6, so the bot stays on but falls back to
    // mode 0.
    setenv("GBAOSTREL_DEMO_INPUT", "6 ", 1);
    demo = read_demo_input();
    EXPECT_TRUE(demo.on);
    EXPECT_EQ(demo.mode, 0);
    unsetenv("GBAOSTREL_DEMO_INPUT");
    EXPECT_FALSE(read_demo_input().on);
}

}  // namespace
}  // namespace gbaostrel
