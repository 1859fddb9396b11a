// The capture and trace commands on a bare console: counts by their key
// lists, defaults and caps, ring windows that start before the oldest entry
// or ask for nothing, and the switched-off forms.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "gba/console/gba_console.h"
#include "gba/io/mmio_capture.h"
#include "runtime/core/active_console.h"
#include "runtime/core/cpu_continuation.h"
#include "runtime/core/runtime_clock.h"
#include "runtime/core/runtime_trace.h"
#include "runtime/debug_server/tcp_debug_dispatch.h"
#include "runtime/host/json_reader.h"

namespace {

// Feeds JSON command lines straight to tcp_debug_dispatch, with no socket and no game running, and
// checks the replies. Every test works on a fresh Captures, whose ask parses the reply and whose
// ask_text keeps it raw for exact comparison. Sound data comes from advancing the APU by hand,
// trace data from a fake query or from direct records. The active console, the pending cycles and
// the MMIO ring belong to the process, not to a Captures, so the tests that use them reset them or
// count from their present value.
struct Captures {
    gba::GbaConsole console;
    TcpDebugCallbacks cb;
    // cb.bus points into the console beside it, so a Captures must stay where it was built: a
    // copy's callbacks would still reach the first console.
    Captures() { cb.bus = &console.bus; }
    JsonValue ask(const std::string& line) {
        std::string reply;
        tcp_debug_dispatch(line, cb, reply);
        JsonValue value;
        JsonReader reader(reply.data(), reply.size());
        // An ASSERT cannot be used in a function that returns a value, so a malformed reply is
        // reported here and the caller goes on with whatever was parsed.
        EXPECT_TRUE(reader.parse_value(value, 0)) << reply;
        return value;
    }
    std::string ask_text(const std::string& line) {
        std::string reply;
        tcp_debug_dispatch(line, cb, reply);
        return reply;
    }
};

TEST(TcpDebugAudio, SamplesArePoppedUpToTheCap) {
    Captures t;
    t.console.bus.apu.advance(1024 * 2100);  // at least 4,200 samples at the slowest rate
    JsonValue r = t.ask(R"({"cmd":"audio_samples","count":0})");
    // The fallbacks here differ from the expected values, so a missing key fails as surely as a
    // wrong one.
    EXPECT_EQ(r.get_int("count", -1), 0);
    EXPECT_EQ(r.get_string("data", "x"), "");
    r = t.ask(R"({"cmd":"audio_samples","max":3,"count":9})");  // "max" is looked for first
    EXPECT_EQ(r.get_int("count", -1), 3);
    // Four characters a sample: 3 * 4 = 12.
    EXPECT_EQ(r.get_string("data", "").size(), 12u);
    EXPECT_EQ(r.get_int("rate", 0), 32768);
    r = t.ask(R"({"cmd":"audio_samples","samples":20000})");
    EXPECT_LE(r.get_int("count", -1), 16384);
    // The upper bound alone would also accept the fallback -1 of a missing count.
    EXPECT_GT(r.get_int("count", -1), 0);
    // At 512 cycles a sample about 4,200 were made; less the three taken above, they fit under the
    // cap, so the one large request emptied the queue.
    EXPECT_EQ(t.ask(R"({"cmd":"audio_samples"})").get_int("count", -1), 0);  // drained
}

TEST(TcpDebugAudio, CaptureWindows) {
    Captures t;
    JsonValue r = t.ask(R"({"cmd":"audio_cap"})");
    EXPECT_EQ(r.get_int("head", -1), 0);
    EXPECT_EQ(r.get_int("count", -1), 0);
    // 102,400 cycles at 512 a sample make about 200 entries.
    t.console.bus.apu.advance(1024 * 100);
    r = t.ask(R"({"cmd":"audio_cap"})");
    const int64_t head = r.get_int("head", 0);
    ASSERT_GT(head, 0);
    ASSERT_LT(head, 8192);
    EXPECT_EQ(r.get_int("first", -1), 0);  // head below the default count: from the start
    EXPECT_EQ(r.get_int("count", -1), head);
    for (const char* channel : {"mixed", "ch1", "ch2", "ch3", "ch4", "direct_a", "direct_b"})
        EXPECT_EQ(r.get_string(channel, "").size(), static_cast<size_t>(head) * 4) << channel;
    r = t.ask(R"({"cmd":"audio_cap","count":5})");  // the newest five
    EXPECT_EQ(r.get_int("first", -1), head - 5);
    EXPECT_EQ(r.get_int("count", -1), 5);
    // An explicit zero is not replaced by the default count, and the start is echoed although
    // nothing is returned.
    r = t.ask(R"({"cmd":"audio_cap","count":0,"start":7})");
    EXPECT_EQ(r.get_int("count", -1), 0);
    EXPECT_EQ(r.get_int("first", -1), 7);
    r = t.ask(R"({"cmd":"audio_cap","start":999999})");  // beyond the head: nothing
    EXPECT_EQ(r.get_int("count", -1), 0);
    r = t.ask(R"({"cmd":"audio_state"})");
    EXPECT_EQ(r.get_int("cycles_per_sample", 0), 512);
    EXPECT_TRUE(r.find("fifo_a") && r.find("fifo_b") && r.find("dma1") && r.find("dma2"));
    EXPECT_EQ(r.find("fifo_a")->find("samples")->array.size(), 16u);
}

// The sound unit's sample events wait in the CPU's pending cycles for the
// next catch-up: every audio command answers for the active machine as it
// stands after a catch-up, whichever command comes first.
TEST(TcpDebugAudio, CommandsAnswerAfterTheActiveMachineCaughtUp) {
    for (const char* command : {R"({"cmd":"audio_samples"})", R"({"cmd":"audio_cap"})",
                                R"({"cmd":"audio_state"})", R"({"cmd":"audio_trace"})"}) {
        SCOPED_TRACE(command);
        // A new console for each command, so that none profits from the catch-up an earlier one
        // caused.
        Captures t;
        runtime_set_active_console(&t.console);
        runtime_execution_context_reset();
        const gba::GbaApu& apu = t.console.bus.apu;
        const uint32_t cycles = 3 * 1024 + 100;
        // One event at the first boundary, then one per further 1024 cycles. With the first 1024
        // away, 3172 cycles give 1 + 2148 / 1024 = 3 events.
        const uint64_t events = 1 + (cycles - apu.cycles_until_event()) / 1024;
        // A budget far above the tick keeps runtime_tick from running the events itself; the
        // assertion below confirms that they still wait.
        g_runtime_event_budget = 1 << 30;
        runtime_tick(cycles);
        ASSERT_EQ(apu.state().samples_generated, 0u);
        t.ask(command);
        EXPECT_EQ(g_runtime_pending_cycles, 0u);
        EXPECT_EQ(apu.state().samples_generated, events * apu.samples_per_event());
        // Must come before the end of the pass destroys the console the global points to.
        runtime_set_active_console(nullptr);
    }
}

TEST(TcpDebugTraces, SwitchedOffAndMissingForms) {
    Captures t;
    EXPECT_EQ(t.ask_text(R"({"cmd":"runtime_trace"})"),
              R"({"ok":false,"error":"runtime trace unavailable"})");
    uint32_t asked = 0;
    // Records the capacity it is offered and returns no entries, which shows that 99999 is cut to
    // 4096 before the query is called.
    t.cb.runtime_trace_query = [&asked](RuntimeTraceEntry*, uint32_t capacity) {
        asked = capacity;
        return 0u;
    };
    EXPECT_EQ(t.ask_text(R"({"cmd":"runtime_trace","max":99999})"),
              R"({"ok":true,"enabled":false,"count":0,"entries":[]})");
    EXPECT_EQ(asked, 4096u);
    EXPECT_EQ(t.ask_text(R"({"cmd":"cyc_anchor"})"), R"({"ok":false,"error":"missing pc"})");
    const JsonValue anchor = t.ask(R"({"cmd":"cyc_anchor","pc":"0x8001234"})");
    EXPECT_EQ(anchor.get_int("count", -1), 0);
    EXPECT_EQ(anchor.get_int("pc", 0), 0x8001234);
    EXPECT_TRUE(anchor.find("cyc")->array.empty());
    const JsonValue irqs = t.ask(R"({"cmd":"irq_cap","max":10})");
    EXPECT_LE(irqs.get_int("count", -1), 10);
    const JsonValue trace = t.ask(R"({"cmd":"audio_trace"})");
    EXPECT_TRUE(trace.find("entries")->array.empty());
}

TEST(TcpDebugTraces, MmioCaptureWindows) {
    setenv("GBAOSTREL_MMIO_CAP", "1", 1);  // read once, at the first query
    Captures t;
    if (!mmio_capture_enabled()) {
        const JsonValue r = t.ask(R"({"cmd":"mmio_cap"})");
        EXPECT_EQ(r.find("enabled")->boolean, false);
        EXPECT_TRUE(r.find("entries")->array.empty());
        GTEST_SKIP() << "the capture switch was read before this case";
    }
    // The total counts for the whole process, so the expected indices are taken relative to it.
    const uint64_t before = mmio_capture_total();
    for (uint32_t i = 0; i < 6; ++i) gba::mmio_capture_record(100 + i, 0x4000000 + i, i, 2, 0x8000);
    JsonValue r = t.ask(R"({"cmd":"mmio_cap","count":2})");
    // The six records have indices before to before + 5; the newest two start at before + 4, and
    // the last has address 0x4000005.
    EXPECT_EQ(r.get_int("first", -1), static_cast<int64_t>(before + 4));
    ASSERT_EQ(r.find("entries")->array.size(), 2u);
    EXPECT_EQ(r.find("entries")->array[1].get_int("addr", 0), 0x4000005);
    r = t.ask(R"({"cmd":"mmio_cap","start":0,"count":65537})");  // before the oldest; capped
    // The fallbacks -1 and -2 differ so that two missing keys cannot compare equal.
    EXPECT_EQ(r.get_int("first", -1), r.get_int("oldest", -2));
    EXPECT_LE(r.get_int("count", -1), 65536);
    r = t.ask(R"({"cmd":"mmio_cap","count":0})");
    EXPECT_EQ(r.get_int("count", -1), 0);
}

}  // namespace
