// The replay hooks' own texts (native sets, the runtime clock), the capture
// decision, and the regions and frame input read from a machine.
#include "runtime/session/replay_hooks.h"

#include <gtest/gtest.h>

#include <memory>

#include "gba/bus/gba_bus.h"
#include "gba/ppu/gba_ppu.h"
#include "runtime/core/guest_cpu.h"
#include "runtime/recompiler/heal/self_heal.h"
#include "runtime/session/replay_start.h"

namespace gbaostrel {
namespace {

// The writer keeps the keys in the order given, in lowercase hex with one space between them and
// no 0x. The reader accepts more than the writer produces, so the cases below go beyond a round
// trip.
TEST(ReplayNativeSet, KeysBecomeHexTextAndBack) {
    EXPECT_EQ(native_set_text({0xab12, 9}), "ab12 9");
    EXPECT_EQ(native_set_text({0x1a}), "1a");
    EXPECT_EQ(native_set_text({}), "");

    struct Case {
        const char* text;
        bool ok;
        std::vector<uint64_t> keys;
    };
    // Spaces are the one separator accepted here, and two in a row are fine. A 0x prefix and
    // capital digits are accepted too: "0x1a  FF" gives 0x1A and 0xFF. Comma, tab, newline and a
    // leading sign are refused. strtoull alone would let the signs and the leading tab or newline
    // through, so a parser built on it needs its own check.
    const Case cases[] = {
        {"1a 2b3", true, {0x1A, 0x2B3}},
        {"", true, {}},
        {"0x1a  FF", true, {0x1A, 0xFF}},
        {"1a,2b", false, {}},
        {"1a 2b3\n", false, {}},
        {"-1", false, {}},
        {"+1", false, {}},
        {"1a\t2", false, {}},
        {"g", false, {}},
    };
    for (const Case& c : cases) {
        // The vector starts with a 7 in it, so an accepted text has to replace the old contents
        // instead of adding to them. The empty text shows this best: it must leave no keys at all.
        std::vector<uint64_t> keys = {7};
        std::string error;
        EXPECT_EQ(parse_native_set(c.text, &keys, &error), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(keys, c.keys) << c.text;
        } else {
            // The message is the same for each refusal and does not say which character was at
            // fault.
            EXPECT_EQ(error, "invalid native-set record") << c.text;
        }
    }
}

// With no recompiler started, only the empty set can be applied; a recorded
// set is refused with a reason, which the replay prints as its warning.
TEST(ReplayNativeSet, OnlyTheEmptySetAppliesWithoutAnActiveRecompiler) {
    std::string error;
    EXPECT_TRUE(self_heal_apply_native_set({}, &error));
    EXPECT_FALSE(self_heal_apply_native_set({0x1a, 0x2b3}, &error));
    EXPECT_FALSE(error.empty());
    // Checked after the refusal, so a set that was turned down has left nothing staged and nothing
    // marked as healed.
    EXPECT_TRUE(self_heal_install_staged().empty());
    EXPECT_TRUE(self_heal_healed_keys().empty());
}

TEST(ReplayClockText, FiveNumbersRoundTripAndOthersAreRefused) {
    // The fifth field is unsigned but carries a signed amount. -300 is stored as 2^64 - 300, and
    // the text must show it as -300, not as the huge unsigned number. The text has the fields in
    // the order of this initializer.
    RuntimeClockState state{123456789ull, 42, 41, 7, static_cast<uint64_t>(int64_t{-300})};
    const std::string text = clock_state_text(state);
    EXPECT_EQ(text, "123456789 42 41 7 -300");
    RuntimeClockState back{};
    ASSERT_TRUE(parse_clock_state_text(text, &back));
    EXPECT_EQ(back.cycles, state.cycles);
    EXPECT_EQ(back.vblank_count, 42u);
    EXPECT_EQ(back.last_yield_vblank, 41u);
    EXPECT_EQ(back.pending_cycles, 7u);
    EXPECT_EQ(static_cast<int64_t>(back.event_budget), -300);

    // Too few numbers, too many, and words in place of numbers. "1 2 3 4 x" matters most: four
    // good numbers come before the bad one, so a parser that stored values as it read them would
    // leave cycles at 1 instead of 9.
    for (const char* bad : {"1 2 3 4", "", "1 2 3 4 x", "1 2 3 4 5 6", "a b c d e"}) {
        RuntimeClockState untouched{9, 9, 9, 9, 9};
        EXPECT_FALSE(parse_clock_state_text(bad, &untouched)) << bad;
        EXPECT_EQ(untouched.cycles, 9u) << bad;
    }
}

TEST(ReplayCapture, DecisionFollowsSettingModsEnvironmentAndCheats) {
    struct Case {
        const char* what;
        CaptureInputs in;
        CaptureChoice choice;
    };
    // The change runs after windowed is set, so a case starts from a windowed session with default
    // values and can still take that back, as the headless one does.
    auto inputs = [](auto change) {
        CaptureInputs in;
        in.windowed = true;
        change(in);
        return in;
    };
    const Case cases[] = {
        {"default on, windowed", inputs([](CaptureInputs&) {}), CaptureChoice::Start},
        {"setting off", inputs([](CaptureInputs& i) { i.setting = false; }), CaptureChoice::Off},
        {"mods turn it on", inputs([](CaptureInputs& i) {
             // The mods' value overrides the setting, but just while mods_open is true. Without an
             // open catalog the value is ignored, and -1 stands for no opinion, which leaves the
             // setting in charge.
             i.setting = false;
             i.mods_open = true;
             i.mods_value = 1;
         }),
         CaptureChoice::Start},
        {"mods turn it off", inputs([](CaptureInputs& i) {
             i.mods_open = true;
             i.mods_value = 0;
         }),
         CaptureChoice::Off},
        {"mods value unset", inputs([](CaptureInputs& i) {
             i.mods_open = true;
             i.mods_value = -1;
         }),
         CaptureChoice::Start},
        {"mods value without a catalog", inputs([](CaptureInputs& i) { i.mods_value = 0; }),
         CaptureChoice::Start},
        {"environment 0 wins", inputs([](CaptureInputs& i) {
             i.mods_open = true;
             i.mods_value = 1;
             // The first character decides: "0x" counts as off and beats a mods value of 1.
             i.diagnostics = "0x";
         }),
         CaptureChoice::Off},
        {"environment on wins", inputs([](CaptureInputs& i) {
             i.setting = false;
             i.diagnostics = "yes";
         }),
         CaptureChoice::Start},
        {"empty environment", inputs([](CaptureInputs& i) {
             i.setting = false;
             // An empty text does not ask for capture, so the setting's "off" stands.
             i.diagnostics = "";
         }),
         CaptureChoice::Off},
        {"environment cheats", inputs([](CaptureInputs& i) {
             // Both kinds of cheats are active; the environment's are the ones reported.
             i.env_cheats = true;
             i.mod_cheats = true;
         }),
         CaptureChoice::EnvCheats},
        {"mod cheats", inputs([](CaptureInputs& i) { i.mod_cheats = true; }),
         CaptureChoice::ModCheats},
        {"cheats but not wished", inputs([](CaptureInputs& i) {
             // Whether capture is wanted is settled before cheats are looked at. With the setting
             // off the answer is plain Off, and so no message about cheats.
             i.setting = false;
             i.env_cheats = true;
         }),
         CaptureChoice::Off},
        {"headless", inputs([](CaptureInputs& i) { i.windowed = false; }), CaptureChoice::Off},
        {"debug server", inputs([](CaptureInputs& i) { i.tcp = true; }), CaptureChoice::Off},
        {"no present-in-place", inputs([](CaptureInputs& i) { i.present_in_place = false; }),
         CaptureChoice::NeedsInPlace},
    };
    for (const Case& c : cases) EXPECT_EQ(decide_replay_capture(c.in), c.choice) << c.what;
    EXPECT_STREQ(
        capture_choice_message(CaptureChoice::EnvCheats),
        "[gbaostrel:diagnostics] replay capture disabled while GBAOSTREL_CHEATS is active\n");
    EXPECT_STREQ(capture_choice_message(CaptureChoice::ModCheats),
                 "[gbaostrel:diagnostics] replay capture disabled while mod cheats are enabled\n");
    EXPECT_STREQ(capture_choice_message(CaptureChoice::NeedsInPlace),
                 "[gbaostrel:diagnostics] replay capture needs present-in-place; not recording\n");
    // Start and Off have no message. A caller must test for null before printing the result.
    EXPECT_EQ(capture_choice_message(CaptureChoice::Start), nullptr);
    EXPECT_EQ(capture_choice_message(CaptureChoice::Off), nullptr);
}

// GoogleTest builds a new fixture for each test, so register and clock changes made on one bus do
// not reach the next test. g_cpu is a global and is not renewed here.
class ReplayMachine : public ::testing::Test {
protected:
    std::unique_ptr<gba::GbaBus> bus = std::make_unique<gba::GbaBus>();
    std::unique_ptr<gba::GbaPpu> ppu = std::make_unique<gba::GbaPpu>();
};

TEST_F(ReplayMachine, RegionsAreTheEightInTheirOrder) {
    // Three entries are there beforehand; a result of exactly eight shows that they are replaced,
    // not added to.
    std::vector<DiagnosticRegion> regions(3);
    collect_diagnostic_regions(*bus, regions);
    ASSERT_EQ(regions.size(), 8u);
    const char* names[] = {"EWRAM", "IWRAM", "CPU", "IO", "call-stack", "VRAM", "palette", "OAM"};
    // The 0 for the call stack is a filler that is not compared. Its region is the one marked as
    // bookkeeping, and just its division into 4-byte units is checked.
    const uint64_t sizes[] = {262144, 32768, sizeof g_cpu, 1024, 0, 98304, 1024, 1024};
    for (size_t i = 0; i < 8; ++i) {
        EXPECT_STREQ(regions[i].name, names[i]);
        EXPECT_EQ(regions[i].bookkeeping, i == 4) << names[i];
        if (i != 4) {
            EXPECT_EQ(regions[i].size, sizes[i]) << names[i];
        }
    }
    // The regions point straight into the bus memory and hold no copy, so they are valid only as
    // long as the bus is.
    EXPECT_EQ(regions[0].data, bus->ewram);
    EXPECT_EQ(regions[3].data, bus->io.regs);
    EXPECT_EQ(regions[4].size % 4, 0u);
}

TEST_F(ReplayMachine, FrameInputReadsKeysDevicesAndView) {
    bus->io.set_keyinput(0x3FE);
    bus->io.regs[0x131] |= 0xFC;  // bits 10-15 never reach the record
    DiagnosticFrameInput input;
    capture_frame_input(*bus, *ppu, input);
    // The keys are active low, so 0x3FE means A alone is held. With the upper bits let through
    // this would read 0xFFFE.
    EXPECT_EQ(input.keyinput, 0x3FE);
    EXPECT_EQ(input.gyro, 0);
    EXPECT_EQ(input.solar, -1);
    EXPECT_EQ(input.rtc, DiagnosticFrameInput::kNoClock);
    EXPECT_EQ(input.view_width, 240);
    EXPECT_EQ(input.view_height, 160);

    ppu->set_view_margins(22, 22, 0, 0);
    bus->rtc.rtc_present = true;
    // A running clock could tick between the capture and the now() in the last check. A fixed one
    // rules that out.
    bus->rtc.rtc_fixed = true;
    bus->rtc.rtc_fixed_seconds = 1700000000;
    bus->rtc.rtc_offset = 3600;
    capture_frame_input(*bus, *ppu, input);
    // 22 + 240 + 22 = 284. The other two margins are 0, so the height stays 160.
    EXPECT_EQ(input.view_width, 284);
    EXPECT_EQ(input.margin_left, 22);
    EXPECT_EQ(input.margin_right, 22);
    EXPECT_EQ(input.view_height, 160);
    // The record holds the clock's time less the configured offset, here 3600 seconds.
    EXPECT_EQ(input.rtc, bus->rtc.now() - 3600);
}

TEST_F(ReplayMachine, SaveBytesFollowTheEnabledMedia) {
    // Leftover bytes must go when no save media is enabled, or a caller reusing the vector would
    // record an old save.
    std::vector<uint8_t> bytes = {1, 2, 3};
    save_media_bytes(*bus, bytes);
    EXPECT_TRUE(bytes.empty());
    bus->save.init_sram(32768);
    save_media_bytes(*bus, bytes);
    EXPECT_EQ(bytes.size(), 32768u);
}

}  // namespace
}  // namespace gbaostrel
