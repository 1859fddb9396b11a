/*
 * Checks four helpers that prepare and drive a session: planning the view width, parsing and
 * applying memory pokes, deciding when a headless run stops, and draining sound samples. The first
 * three are tested through plain arguments and local buffers. The last goes through the runtime's
 * global active console and pending cycle count, so it sets these up itself and detaches its
 * console at the end.
 */
#include "runtime/session/machine_setup.h"

#include <gtest/gtest.h>

#include <cstring>

#include "gba/console/gba_console.h"
#include "runtime/core/active_console.h"
#include "runtime/core/cpu_continuation.h"
#include "runtime/core/runtime_clock.h"
#include "runtime/session/frame_hooks.h"

namespace gbaostrel {
namespace {

// The width is held between 240 and the cap, and the columns beyond 240 are split with an odd one
// going right: 241 gives 0 and 1, 284 gives 22 and 22. Default options cap at 240, while passing
// true raises the cap to 1280 even though the game allows 480.
TEST(ViewPlan, WidthIsLimitedAndSplitIntoMargins) {
    RunOptions game;
    game.max_view_width = 480;
    struct Case {
        int64_t requested;
        uint32_t cap;
        uint32_t width, left, right;
    };
    const Case cases[] = {
        {600, view_width_cap(game, false), 480, 120, 120},
        {241, 480, 241, 0, 1},
        {284, 480, 284, 22, 22},
        {100, 480, 240, 0, 0},
        {2000, view_width_cap(game, true), 1280, 520, 520},
        {300, view_width_cap(RunOptions{}, false), 240, 0, 0},
    };
    for (const Case& c : cases) {
        const ViewRequest r = plan_view_request(c.requested, c.cap);
        EXPECT_EQ(r.width, c.width) << c.requested;
        EXPECT_EQ(r.left, c.left) << c.requested;
        EXPECT_EQ(r.right, c.right) << c.requested;
        EXPECT_EQ(r.height, 160u);
    }
}

// The whole write must fit, not just its first byte: 3007FFE has two bytes left in IWRAM, too few
// for 32 bits. Values are hexadecimal with or without 0x.
TEST(EnvCheats, PokesInsideRamOnly) {
    uint8_t ewram[0x40000] = {};
    uint8_t iwram[0x8000] = {};
    testing::internal::CaptureStderr();
    const std::vector<CheatPoke> pokes = parse_env_cheats(
        "2000000:16:1234;;203FFFF:16:1;3007FFE:32:5;nonsense;3000010:32:0x1234;3000000:12:1;"
        "FFFFFFFFFFFFFFFF:32:0;FFFFFFFFFFFFFFFE:16:0;FFFFFFFF:8:0;3007FFD:32:7",
        ewram, iwram);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("cheat outside RAM ignored: 203FFFF:16:1"), std::string::npos);
    EXPECT_NE(err.find("cheat outside RAM ignored: 3007FFE:32:5"), std::string::npos);
    EXPECT_NE(err.find("invalid cheat ignored: nonsense"), std::string::npos);
    EXPECT_NE(err.find("invalid cheat ignored: 3000000:12:1"), std::string::npos);
    // Addresses whose last byte would wrap round to a small address.
    for (const char* wrapping :
         {"FFFFFFFFFFFFFFFF:32:0", "FFFFFFFFFFFFFFFE:16:0", "FFFFFFFF:8:0", "3007FFD:32:7"})
        EXPECT_NE(err.find(std::string("cheat outside RAM ignored: ") + wrapping),
                  std::string::npos)
            << wrapping;
    ASSERT_EQ(pokes.size(), 2u);
    // Changed after parsing, so finding 0x34 here later shows that the write happens when the
    // pokes are applied.
    ewram[0] = 0xAA;
    apply_cheat_pokes(pokes);
    EXPECT_EQ(ewram[0], 0x34);
    EXPECT_EQ(ewram[1], 0x12);
    EXPECT_EQ(ewram[2], 0x00);
    const uint8_t expected[4] = {0x34, 0x12, 0x00, 0x00};
    EXPECT_EQ(0, std::memcmp(iwram + 0x10, expected, 4));
}

TEST(HeadlessStop, FrameLimitFromTheStartFrame) {
    // The arguments are current frame, start frame and limit: 10 - 5 = 5 is below 6, while 11 - 5
    // = 6 reaches it.
    EXPECT_FALSE(headless_stop_hook(10, 5, 6));
    EXPECT_TRUE(headless_stop_hook(11, 5, 6));
    EXPECT_FALSE(headless_stop_hook(1000000, 0, -1));  // unbounded
}

// The sound unit's sample events wait in the CPU's pending cycles for the
// next catch-up: the drain takes every sample due by now from the active
// machine, and leaves another machine's unit as its clock left it.
TEST(AudioDrain, TheActiveMachineCatchesUpFirst) {
    gba::GbaConsole active;
    gba::GbaConsole other;
    runtime_set_active_console(&active);
    runtime_execution_context_reset();
    const uint32_t cycles = 3 * 1024 + 100;
    // One event at the first deadline, then one per further 1024 cycles. If the first were 1024
    // away, 3172 cycles would give 1 + 2148 / 1024 = 3.
    const uint64_t events = 1 + (cycles - active.bus.apu.cycles_until_event()) / 1024;
    g_runtime_event_budget = 1 << 30;
    runtime_tick(cycles);
    // Draining the inactive unit must yield nothing and leave the active machine's pending cycles
    // untouched.
    EXPECT_EQ(drain_all_audio(other.bus.apu, false, AudioSink{}), 0u);
    EXPECT_EQ(g_runtime_pending_cycles, cycles);
    EXPECT_EQ(drain_all_audio(active.bus.apu, false, AudioSink{}),
              events * active.bus.apu.samples_per_event());
    EXPECT_EQ(g_runtime_pending_cycles, 0u);
    // The console is a local object, so the global pointer must be cleared before it goes out of
    // scope.
    runtime_set_active_console(nullptr);
}

}  // namespace
}  // namespace gbaostrel
