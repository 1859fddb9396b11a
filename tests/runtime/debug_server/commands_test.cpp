// The run control, input and savestate commands against fake callables and
// a bare console: their replies, their argument checks and what they leave
// untouched when they refuse.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gba/console/gba_console.h"
#include "runtime/core/yield_poll.h"
#include "runtime/debug_server/tcp_debug_dispatch.h"
#include "runtime/host/json_reader.h"

namespace {

// Runs debugger commands through tcp_debug_dispatch with callables that merely count or record, so
// that whole replies can be compared as text. The step callable advances the frame counter that
// the replies report, and the save callable keeps the paths it was given, which shows whether a
// refused command got that far. The bus is left out at first and added by the test that needs it.
// Break point state is process-wide, so its test ends by clearing it.
struct Fake {
    gba::GbaConsole console;
    TcpDebugCallbacks cb;
    uint64_t frames = 0;
    int steps_left = 1 << 30;
    uint32_t regs[17] = {};
    std::vector<std::string> saved;

    // The callbacks hold this and the addresses of members, so a Fake must not be copied or moved
    // after construction.
    Fake() {
        cb.sync_frames = &frames;
        cb.cpu_regs = regs;
        cb.step = [this] {
            // With steps_left at 2 the first two calls succeed and the third reports a stop
            // without counting a frame.
            if (steps_left-- <= 0) return false;
            ++frames;
            return true;
        };
        cb.savestate_save = [this](const std::string& path, std::string&) {
            saved.push_back(path);
            return true;
        };
    }
    std::string ask(const std::string& line) {
        std::string reply;
        tcp_debug_dispatch(line, cb, reply);
        return reply;
    }
    // Offset 0x130 is KEYINPUT, where a clear bit means a pressed key: 0x3FE holds A, 0x3FF
    // releases all ten.
    uint16_t keyinput() { return console.bus.io.read16(0x130); }
};

TEST(TcpDebugRunFrames, LimitsKeysAndEarlyStops) {
    Fake f;
    EXPECT_EQ(f.ask(R"({"cmd":"run_frames"})"), R"({"ok":false,"error":"missing n"})");
    EXPECT_EQ(f.ask(R"({"cmd":"run_frames","n":1000001,"keyinput":1022})"),
              R"({"ok":false,"error":"n too large"})");
    EXPECT_EQ(f.frames, 0u);
    // The keys cannot be applied without a bus, so the command refuses before the first step and
    // the frame counter stays at 0.
    EXPECT_EQ(f.ask(R"({"cmd":"run_frames","n":3,"keyinput":1022})"),
              R"({"ok":false,"error":"bus unavailable"})");
    EXPECT_EQ(f.frames, 0u);
    f.cb.bus = &f.console.bus;
    EXPECT_EQ(f.ask(R"({"cmd":"run_frames","n":60,"keyinput":"0x3FE"})"),
              R"({"ok":true,"frames":60,"frame":60})");
    EXPECT_EQ(f.keyinput() & 0x3FF, 0x3FE);  // A stays held afterwards
    // Zero frames is a valid request, unlike a missing n, and "frame" still reports the running
    // total.
    EXPECT_EQ(f.ask(R"({"cmd":"run_frames","n":0})"), R"({"ok":true,"frames":0,"frame":60})");
    f.steps_left = 2;
    // "frames" counts the steps that succeeded in this request, "frame" the total: 60 + 2 = 62.
    EXPECT_EQ(f.ask(R"({"cmd":"run_frames","n":5})"), R"({"ok":false,"frames":2,"frame":62})");
    EXPECT_EQ(f.ask(R"({"cmd":"set_keyinput","value":1023})"), R"({"ok":true})");
    EXPECT_EQ(f.keyinput() & 0x3FF, 0x3FF);
    EXPECT_EQ(f.ask(R"({"cmd":"set_keyinput"})"), R"({"ok":false,"error":"missing value"})");
}

TEST(TcpDebugStepInst, FifteenRegistersThenCpsr) {
    Fake f;
    uint32_t cycles = 7;
    uint64_t elapsed = 900;
    f.cb.last_step_cycles = &cycles;
    f.cb.cycles_elapsed = &elapsed;
    f.cb.step_inst = [] { return true; };
    // Register 15 becomes 115 and appears only as "pc"; the list that follows stops at r14.
    for (int i = 0; i < 16; ++i) f.regs[i] = 100 + i;
    f.regs[16] = 0x6000001F;
    std::string expected = R"({"ok":true,"pc":115,"frame":0,"cycles":7,"cycles_elapsed":900)";
    for (int i = 0; i < 15; ++i)
        expected += ",\"r" + std::to_string(i) + "\":" + std::to_string(100 + i);
    // 0x6000001F in decimal.
    expected += ",\"cpsr\":1610612767}";
    EXPECT_EQ(f.ask(R"({"cmd":"step_inst"})"), expected);
    f.cb.cpu_regs = nullptr;  // no register source: the object closes after cycles_elapsed
    EXPECT_EQ(f.ask(R"({"cmd":"step_inst"})"),
              R"({"ok":true,"pc":0,"frame":0,"cycles":7,"cycles_elapsed":900})");
}

TEST(TcpDebugRegisters, InterpreterRecordComposesCpsr) {
    TcpDebugCallbacks cb;
    TcpDebugInterpCpu cpu{};
    cpu.r[15] = 0x08000000;
    cpu.flags = 0x7F;  // N Z C V I F T
    cpu.mode = 0x13;
    cb.interp_cpu = &cpu;
    uint32_t regs[17];
    ASSERT_TRUE(tcp_debug_register_set(cb, regs));
    // N Z C V fill bits 31 to 28, I F T bits 7 to 5: 0xF0000000 + 0xE0 + the mode 0x13 gives
    // 0xF00000F3.
    EXPECT_EQ(regs[16], 0xF00000F3u);
    EXPECT_EQ(tcp_debug_program_counter(cb), 0x08000000u);
}

TEST(TcpDebugSavestates, OnlyPlainNamesReachTheCallable) {
    Fake f;
    for (const char* line :
         {R"({"cmd":"savestate_save","path":"/x"})", R"({"cmd":"savestate_save","path":"../x"})",
          R"({"cmd":"savestate_save","path":"a/b"})"}) {
        const std::string reply = f.ask(line);
        EXPECT_NE(reply.find("plain file name"), std::string::npos) << line;
    }
    EXPECT_EQ(f.ask(R"({"cmd":"savestate_save","path":""})"),
              R"({"ok":false,"error":"missing path"})");
    EXPECT_TRUE(f.saved.empty());
    // The callable receives the unescaped name s"1, and the reply has to escape the quote again.
    EXPECT_EQ(f.ask(R"({"cmd":"savestate_save","path":"s\"1"})"), R"({"ok":true,"saved":"s\"1"})");
    EXPECT_EQ(f.saved, std::vector<std::string>{"s\"1"});
}

TEST(TcpDebugSavestates, FailureTextsStayValidJson) {
    Fake f;
    f.cb.savestate_load = [](const std::string&, std::string& error) {
        error = "cannot open \"s1\": No such file";
        return false;
    };
    const std::string reply = f.ask(R"({"cmd":"savestate_load","path":"s1"})");
    JsonReader reader(reply.data(), reply.size());
    JsonValue value;
    // The quotes in the error text would end the JSON string early if the reply did not escape
    // them.
    ASSERT_TRUE(reader.parse_value(value, 0)) << reply;
    EXPECT_EQ(value.get_string("error", ""), "cannot open \"s1\": No such file");
    // Failing without a text makes the reply fall back to the command's name followed by "failed".
    f.cb.savestate_load = [](const std::string&, std::string&) { return false; };
    EXPECT_EQ(f.ask(R"({"cmd":"savestate_load","path":"s1"})"),
              R"({"ok":false,"error":"savestate_load failed"})");
    // The delimiter x is needed because the expected text itself contains a closing parenthesis
    // followed by a quote.
    EXPECT_EQ(
        f.ask(R"({"cmd":"fp_save","path":"t"})"),
        R"x({"ok":false,"error":"fp_save callback not wired (insn fingerprinting unavailable)"})x");
}

TEST(TcpDebugBreakPc, StoredForTheCorePoll) {
    Fake f;
    EXPECT_EQ(f.ask(R"({"cmd":"set_break_pc","value":"0x08000120"})"), R"({"ok":true})");
    EXPECT_EQ(g_runtime_break_pc, 0x08000120u);
    EXPECT_NE(g_runtime_poll_gate & RUNTIME_POLL_GATE_BREAK, 0u)
        << "the inline poll's gate sees the break point";
    // Zero means no break point; it also leaves the process-wide value and gate bit clear for
    // later tests.
    EXPECT_EQ(f.ask(R"({"cmd":"set_break_pc","value":0})"), R"({"ok":true})");
    EXPECT_EQ(g_runtime_break_pc, 0u);
    EXPECT_EQ(g_runtime_poll_gate & RUNTIME_POLL_GATE_BREAK, 0u);
}

}  // namespace
