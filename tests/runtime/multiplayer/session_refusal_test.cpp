// Snapshots a session refuses, each with its text, and the live session
// byte-identical afterwards.
#include <cstring>

#include "linked_demo.h"
#include "runtime/core/dispatch.h"

namespace {

using linked_test::Layout;
using linked_test::LinkedDemo;
using linked_test::Session;

// Writes little-endian, low byte first: 0x400001 becomes 01 00 40 00. Nothing checks the range, so
// the caller's offset must leave four bytes in the buffer.
void put_u32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void put_u64(std::vector<uint8_t>& b, size_t at, uint64_t v) {
    for (int i = 0; i < 8; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// One way to spoil a good snapshot. The edit receives a private copy of the bytes and the offsets
// of their fields; being a plain function pointer, it cannot capture, so whatever it needs must
// come through those two arguments.
struct Refusal {
    const char* what;
    const char* text;
    void (*edit)(std::vector<uint8_t>&, const Layout&);
};

const Refusal kRefusals[] = {
    {"empty", "truncated simulation state",
     [](std::vector<uint8_t>& b, const Layout&) { b.clear(); }},
    {"a trailing byte", "invalid session link state",
     [](std::vector<uint8_t>& b, const Layout&) { b.push_back(0); }},
    {"version 1", "simulation state identity mismatch",
     [](std::vector<uint8_t>& b, const Layout&) { b[4] = 1; }},
    {"another magic", "simulation state identity mismatch",
     [](std::vector<uint8_t>& b, const Layout&) { b[0] = 'X'; }},
    {"another seat", "simulation state identity mismatch",
     [](std::vector<uint8_t>& b, const Layout& l) { put_u32(b, l.seat0, 1); }},
    {"another link id", "simulation state identity mismatch",
     [](std::vector<uint8_t>& b, const Layout& l) { put_u32(b, l.clock - 4, 0); }},
    {"another cartridge identity", "program identity mismatch",
     [](std::vector<uint8_t>& b, const Layout&) {
         // The first machine's cartridge identity follows id, program
         // identity ("demo") and its length.
         b[12 + 4 + 4 + 4 + 4 + 3] ^= 1;
     }},
    {"a device section of 0x400001 bytes", "state vector exceeds bound",
     [](std::vector<uint8_t>& b, const Layout& l) { put_u32(b, l.device_len0, 0x400001); }},
    {"a device section cut short", "truncated state vector",
     [](std::vector<uint8_t>& b, const Layout& l) { b.resize(l.device_len0 + 100); }},
    {"a CPU behind the session", "CPU is behind session timeline",
     [](std::vector<uint8_t>& b, const Layout& l) { put_u64(b, l.cycles0, 0); }},
    {"an invalid CPU mode", "invalid CPU mode",
     [](std::vector<uint8_t>& b, const Layout& l) { put_u32(b, l.machine0 + 64, 0x1A); }},
    {"a session clock ahead of the cable", "link and session clocks differ",
     [](std::vector<uint8_t>& b, const Layout& l) {
         // Every CPU stays at or past it, so only the cable's clocks differ.
         uint64_t clock = 0;
         // Reads the clock back low byte first. Each byte is widened to 64 bits before the shift,
         // because shifting an int by 32 or more is undefined.
         for (int i = 0; i < 8; ++i) clock |= static_cast<uint64_t>(b[l.clock + i]) << (8 * i);
         put_u64(b, l.clock, clock - 1);
     }},
    {"a cable blob of another size", "invalid session link state",
     [](std::vector<uint8_t>& b, const Layout& l) {
         // Changes the declared length and also drops the last byte, so both the length field and
         // the data behind it differ from what was saved.
         put_u32(b, l.link_len, 100);
         b.pop_back();
     }},
    {"a cable blob with a bad magic", "invalid session link state",
     [](std::vector<uint8_t>& b, const Layout& l) { b[l.link_len + 4] = 'X'; }},
};

// Takes one good snapshot of a running session, then feeds it back once per row with that row's
// damage. Each refusal must give its exact text and leave the session producing the same bytes as
// before.
TEST_F(LinkedDemo, RefusedSnapshotsLeaveTheSessionAsItWas) {
    auto s = make(2);
    for (uint64_t f = 0; f < 30; ++f) step(*s, f);
    // Mid-frame, where the first console runs (a halted one may stand
    // behind the session).
    for (int i = 0; i < 280 && s->machines()[0]->bus.io.halted != 0; ++i) {
        // Short steps look for a moment when the first console is running. At most 280 of them are
        // taken, 279,160 cycles together, which is less than one frame of 280,896.
        s->run_until(s->clock() + 997);
    }
    // The row that sets this console's CPU clock to 0 depends on this: a halted CPU may stand
    // behind the session, so that edit might not be refused.
    ASSERT_EQ(s->machines()[0]->bus.io.halted, 0);
    const std::vector<uint8_t> good = s->snapshot();
    // The offsets are measured once on the good bytes and hold for every row, since each row edits
    // a fresh copy.
    const Layout l = linked_test::layout_of(*s, good);
    for (const Refusal& k : kRefusals) {
        SCOPED_TRACE(k.what);
        std::vector<uint8_t> bad = good;
        k.edit(bad, l);
        std::string error;
        EXPECT_FALSE(s->load_snapshot(bad.data(), bad.size(), &error));
        EXPECT_EQ(error, k.text);
        EXPECT_FALSE(s->load_snapshot(bad.data(), bad.size(), nullptr));
        // Checked after both refused loads, with and without an error string. It stops the test on
        // a difference, because later rows would then start from a changed session.
        ASSERT_EQ(s->snapshot(), good) << "the live session changed";
    }
    std::string error;
    // The unedited bytes still load, so the refusals above come from the edits and not from the
    // snapshot itself.
    EXPECT_TRUE(s->load_snapshot(good.data(), good.size(), &error)) << error;
}

// Both sessions have machines 0 and 1, but the second one's link lists them in the opposite order.
// That alone makes the snapshot foreign.
TEST_F(LinkedDemo, ASnapshotOfAnotherConfigurationIsRefused) {
    auto a = make(config({0, 1}));
    auto b = make(config({0, 1}, {1, 0}));
    const std::vector<uint8_t> bytes = b->snapshot();
    const std::vector<uint8_t> before = a->snapshot();
    std::string error;
    EXPECT_FALSE(a->load_snapshot(bytes.data(), bytes.size(), &error));
    EXPECT_EQ(error, "simulation state identity mismatch");
    EXPECT_EQ(a->snapshot(), before);
}

TEST_F(LinkedDemo, UnqualifiedDevicesCannotBeRecorded) {
    auto s = make(2);
    s->machine(1).ppu.set_view_margins(8, 0, 0, 0);
    try {
        s->snapshot();
        FAIL() << "recorded";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "expanded view is not qualified for multiplayer");
    }
    // Puts the margins back first, so that the clock setting on the other machine is the only
    // reason left for the digest to throw.
    s->machine(1).ppu.set_view_margins(0, 0, 0, 0);
    s->machine(0).bus.rtc.rtc_cycle_clock = false;
    EXPECT_THROW(s->state_digest(), std::invalid_argument);
}

// Inside a frame step the session refuses to be run, saved or loaded.
TEST_F(LinkedDemo, NothingOfTheSessionRunsInsideItsOwnSlice) {
    auto s = make(2);
    step(*s, 0);
    const std::vector<uint8_t> bytes = s->snapshot();
    // Stands in for a slice in progress: a non-null session context is enough to make the calls
    // refuse. Saving and running throw, while loading returns false with a text.
    CpuContinuation inside;
    runtime_set_session_context(&inside);
    EXPECT_THROW(s->snapshot(), std::logic_error);
    std::string error;
    EXPECT_FALSE(s->load_snapshot(bytes.data(), bytes.size(), &error));
    EXPECT_EQ(error, "snapshot load inside native dispatch");
    EXPECT_THROW(s->run_until(s->clock() + 1), std::logic_error);
    // The context points at a local object, so it must be cleared before the test returns, and
    // before the session can be used again below.
    runtime_set_session_context(nullptr);
    EXPECT_EQ(s->snapshot(), bytes);
    // With the context cleared, a target behind the clock is still refused, now as a bad argument.
    // One frame has run, so subtracting 1 does not wrap below zero.
    EXPECT_THROW(s->run_until(s->clock() - 1), std::invalid_argument);
}

}  // namespace
