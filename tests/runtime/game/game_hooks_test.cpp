// The game binding's hooks: the IWRAM routine hook on a fake memory, the
// 60 fps value hook's chaining, the race-screen test with each condition
// flipped and its caching, the view hooks' answers and their chaining.
#include "runtime/main/game_hooks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>

#include "gba/console/gba_console.h"
#include "gba/ppu/view_settings.h"
#include "runtime/core/guest_cpu.h"
#include "runtime/core/memory_entry.h"
#include "runtime/core/runtime_clock.h"
#include "runtime/core/state_generation.h"
#include "runtime/core/translated_code.h"
#include "runtime/mods/mods_runtime.h"
#include "runtime/mods/mods_state.h"

namespace gbaostrel {
namespace {

// --- IWRAM routine hook --------------------------------------------------------

std::map<uint32_t, uint32_t> g_words;
// An unset address reads as a value that differs from address to address, so ROM and IWRAM words
// that were not placed never compare equal by accident.
uint32_t fake_word(uint32_t address) {
    auto it = g_words.find(address);
    return it == g_words.end() ? 0xDEAD0000u + address : it->second;
}

// The 68-byte routine at 0x0806173C in ROM, and copies of it in IWRAM.
void place_routine(uint32_t rom, uint32_t length, uint32_t copy) {
    // Both places get the same word at the same offset, and the word grows with k, so a copy that
    // is shifted by a word does not match.
    for (uint32_t k = 0; k < length; k += 4) {
        g_words[rom + k] = 0x46C04700u + rom + k;
        g_words[copy + k] = 0x46C04700u + rom + k;
    }
}

TEST(IwramRoutineHook, TakesOnlyThumbBranchesIntoWholeUnchangedCopies) {
    struct Case {
        const char* what;
        uint32_t copy;
        uint32_t pc;
        uint32_t thumb;
        uint32_t changed_word;  // 0: none
        uint32_t want;
    };
    // The wanted value is the ROM address at the same offset as pc, or 0 for no match: 0x03007136
    // lies 0x36 into the copy, and 0x0806173C + 0x36 = 0x08061772. The copy at 0x03007FC0 is 68
    // bytes long and would end at 0x03008004.
    const Case cases[] = {
        {"start of the copy", 0x03007100, 0x03007100, 1, 0, 0x0806173C},
        {"inside the copy", 0x03007100, 0x03007136, 1, 0, 0x08061772},
        {"ARM state", 0x03007100, 0x03007100, 0, 0, 0},
        {"odd address", 0x03007100, 0x03007101, 1, 0, 0},
        {"below the copy range", 0x03006F00, 0x03006F00, 1, 0, 0},
        {"copy passing 0x03008000", 0x03007FC0, 0x03007FC0, 1, 0, 0},
        {"one changed word", 0x03007100, 0x03007100, 1, 0x03007120, 0},
        {"no routine at all", 0x03007100, 0x03007FFE, 1, 0, 0},
    };
    for (const Case& c : cases) {
        g_words.clear();
        place_routine(0x0806173C, 68, c.copy);
        // The flip touches the IWRAM copy alone, 0x20 bytes past the pc of that case. Matching the
        // words around pc is therefore not enough; the whole routine has to be equal.
        if (c.changed_word != 0) g_words[c.changed_word] ^= 1;
        EXPECT_EQ(iwram_routine_target(c.pc, c.thumb, fake_word), c.want) << c.what;
    }
}

TEST(IwramRoutineHook, FindsEachKnownRoutineByItsLength) {
    for (const KnownRomRoutine& r : kIwramRoutines) {
        g_words.clear();
        place_routine(r.address, r.length, 0x03007400);
        // Length - 2 is the last halfword that still belongs to the routine. A table entry with
        // too short a length, or a search that stops early, would fail here.
        EXPECT_EQ(iwram_routine_target(0x03007400 + r.length - 2, 1, fake_word),
                  r.address + r.length - 2)
            << std::hex << r.address;
    }
}

// --- 60 fps value hook ---------------------------------------------------------

int g_earlier_calls = 0;
// The 77 marks an answer that came from the predecessor, and the counter shows how often it was
// asked.
int earlier_hook(uint32_t, uint32_t, uint32_t* value) {
    ++g_earlier_calls;
    if (value != nullptr) *value = 77;
    return 1;
}
int later_hook(uint32_t, uint32_t, uint32_t*) { return 0; }

TEST(Track60fps, AnswersR1AtItsSiteAndChainsEverythingElse) {
    g_runtime_value_hook = earlier_hook;
    track_60fps_apply();
    // The second apply must not save the hook as its own predecessor. Chained calls would then
    // never end, and the reset could not bring earlier_hook back.
    track_60fps_apply();
    ASSERT_EQ(g_runtime_value_hook, track_60fps_value_hook);
    g_cpu.R[1] = 3;
    uint32_t value = 1;
    // The hook answers with guest R1, so value goes from 1 to 3; a 77 would mean that the
    // predecessor had answered instead.
    EXPECT_EQ(g_runtime_value_hook(kTrack60fpsSite, 1, &value), 1);
    EXPECT_EQ(value, 3u);
    g_earlier_calls = 0;
    EXPECT_EQ(g_runtime_value_hook(kTrack60fpsSite, 2, &value), 1);  // another kind
    EXPECT_EQ(g_runtime_value_hook(0x08030C16, 1, &value), 1);       // another site
    EXPECT_EQ(g_earlier_calls, 2);
    track_60fps_reset();
    EXPECT_EQ(g_runtime_value_hook, earlier_hook);

    // A hook that came after this one is left in place by the reset.
    track_60fps_apply();
    // Another hook now sits on top. The reset may restore the saved predecessor only while its own
    // hook is installed, or it would throw out the newcomer.
    g_runtime_value_hook = later_hook;
    track_60fps_reset();
    EXPECT_EQ(g_runtime_value_hook, later_hook);
    g_runtime_value_hook = nullptr;
    track_60fps_apply();
    // With no predecessor saved, a foreign site has to yield 0 rather than a call through a null
    // pointer.
    EXPECT_EQ(g_runtime_value_hook(0x08000000, 1, &value), 0);
    track_60fps_reset();
    EXPECT_EQ(g_runtime_value_hook, nullptr);
}

// --- plugin options ------------------------------------------------------------

TEST(GamePlugins, OptionsSelectTheViewAndTheScaleByTheirExactText) {
    auto& values = mods_state().option_values;
    struct ViewCase {
        const char* value;  // null: no value
        int adaptive;
        uint32_t width;
    };
    // The match is exact: the trailing space in the second value makes it fall back to adaptive
    // with width 0, as an absent option does. The fixed width 284 is the native 240 plus 22
    // columns on each side.
    for (const ViewCase c : {ViewCase{"16:9", 0, 284}, ViewCase{"16:9 ", 1, 0},
                             ViewCase{"native", 1, 0}, ViewCase{nullptr, 1, 0}}) {
        values.clear();
        if (c.value) values["tarvolo.enhancement.adaptive-view"]["adaptive-view"]["view"] = c.value;
        adaptive_view_apply();
        EXPECT_EQ(mods_adaptive_view(), c.adaptive) << (c.value ? c.value : "none");
        EXPECT_EQ(mods_view_width(), c.width) << (c.value ? c.value : "none");
    }
    adaptive_view_reset();
    EXPECT_EQ(mods_adaptive_view(), 0);
    EXPECT_EQ(mods_view_width(), 0u);

    struct ScaleCase {
        const char* value;
        uint32_t want;
    };
    // Starting from 4 makes a refused value visible, since it leaves the setting as it was. The
    // cases build on one another: "6" and "1" keep 4, "16" sets 16, "2 " keeps that 16, and "3"
    // sets 3. Their order matters.
    mods_set_internal_resolution(4);
    for (const ScaleCase c : {ScaleCase{"6", 4}, ScaleCase{"1", 4}, ScaleCase{"16", 16},
                              ScaleCase{"2 ", 16}, ScaleCase{"3", 3}}) {
        values.clear();
        values["tarvolo.enhancement.internal-resolution"]["internal-resolution"]["scale"] = c.value;
        internal_resolution_apply();
        EXPECT_EQ(mods_internal_resolution(), c.want) << c.value;
    }
    internal_resolution_reset();
    EXPECT_EQ(mods_internal_resolution(), 0u);
    // The option map is shared by the whole process, so it is emptied for the tests that follow.
    values.clear();
}

// --- race screen ---------------------------------------------------------------

struct RaceScreen {
    uint8_t regs[1024] = {};
    uint8_t vram[0x18000] = {};
    // Stores the low byte first, as the GBA does, and works bytewise so that the offset needs no
    // alignment.
    static void put16(uint8_t* p, uint32_t off, uint32_t v) {
        p[off] = static_cast<uint8_t>(v);
        p[off + 1] = static_cast<uint8_t>(v >> 8);
    }
    // Mode 1 with BG1CNT 1, BG2CNT 0xC001; the HUD's upper tiles 68-70, the
    // lower ones 74-76 (with palette bits above the tile numbers).
    RaceScreen() {
        // Display control: mode 1 in the low bits, with bits 8-12 turning on BG0-BG3 and the
        // sprites. The cases further down flip single bits of this value.
        put16(regs, 0, 0x1F01);
        put16(regs, 8, 0x1F00);  // BG0: only the masked bits count
        put16(regs, 10, 0x0101);
        // Carries a screen base in bits 8-12 on top of 0xC001, so the fixture passes only if those
        // bits are masked out before the compare.
        put16(regs, 12, 0xC801);
        put16(regs, 14, 0x0003);
        const uint32_t tiles[6] = {68, 69, 70, 74, 75, 76};
        const uint32_t at[6] = {0x3808, 0x380A, 0x380C, 0x3824, 0x3826, 0x3828};
        for (int i = 0; i < 6; ++i) put16(vram, at[i], 0xF000 | tiles[i]);
    }
    bool on() const { return race_screen_on(regs, vram); }
};

TEST(RaceScreenTest, EveryConditionFlippedTurnsItOff) {
    // The unchanged screen has to pass first; otherwise the cases that want false would prove
    // nothing.
    ASSERT_TRUE(RaceScreen().on());
    struct Case {
        const char* what;
        std::function<void(RaceScreen&)> change;
        bool want;
    };
    const Case cases[] = {
        {"mode 0 with BG1CNT 3 and BG2CNT 0x4003",
         [](RaceScreen& r) {
             // Mode and both background controls change together here, because they are accepted
             // as a set. Two later cases change just one part of the set and are refused.
             RaceScreen::put16(r.regs, 0, 0x1F00);
             RaceScreen::put16(r.regs, 10, 3);
             RaceScreen::put16(r.regs, 12, 0x4003);
         },
         true},
        {"mode 2", [](RaceScreen& r) { RaceScreen::put16(r.regs, 0, 0x1F02); }, false},
        {"sprites off", [](RaceScreen& r) { RaceScreen::put16(r.regs, 0, 0x0F01); }, false},
        {"window 0 on", [](RaceScreen& r) { RaceScreen::put16(r.regs, 0, 0x3F01); }, false},
        {"OBJ window on", [](RaceScreen& r) { RaceScreen::put16(r.regs, 0, 0x9F01); }, false},
        {"mode 0 with BG1CNT 1", [](RaceScreen& r) { RaceScreen::put16(r.regs, 0, 0x1F00); },
         false},
        {"BG1CNT 3 with BG2CNT 0xC001", [](RaceScreen& r) { RaceScreen::put16(r.regs, 10, 3); },
         false},
        {"BG2CNT size", [](RaceScreen& r) { RaceScreen::put16(r.regs, 12, 0x8001); }, false},
        {"BG0CNT priority", [](RaceScreen& r) { RaceScreen::put16(r.regs, 8, 1); }, false},
        {"BG3CNT priority", [](RaceScreen& r) { RaceScreen::put16(r.regs, 14, 2); }, false},
        {"upper HUD tile", [](RaceScreen& r) { RaceScreen::put16(r.vram, 0x380A, 71); }, false},
        {"lower HUD 68-70",
         [](RaceScreen& r) {
             // The lower row may also hold 68, 69, 70 in place of 74, 75, 76. Mixing the two sets,
             // as the next case does with 74, 69, 76, is refused.
             for (uint32_t i = 0; i < 3; ++i) RaceScreen::put16(r.vram, 0x3824 + 2 * i, 68 + i);
         },
         true},
        {"lower HUD mixed", [](RaceScreen& r) { RaceScreen::put16(r.vram, 0x3826, 69); }, false},
    };
    for (const Case& c : cases) {
        // A fresh screen for each case keeps one change from leaking into the next.
        RaceScreen r;
        c.change(r);
        EXPECT_EQ(r.on(), c.want) << c.what;
    }
}

// The hooks against an active machine.
class GameViewHooks : public testing::Test {
protected:
    void SetUp() override {
        // The view settings and the view caches outlive a test, so both are reset before the race
        // screen is copied in and the bus made active.
        gba::ppu_view_settings() = gba::PpuViewSettings{};
        game_reset_view_caches();
        RaceScreen r;
        std::memcpy(console_.bus.io.regs, r.regs, sizeof r.regs);
        std::memcpy(console_.bus.vram, r.vram, sizeof r.vram);
        runtime_set_active_bus(&console_.bus);
    }
    void TearDown() override {
        // Uninstalling writes the saved predecessors back into the view settings, so it has to
        // come before those settings are replaced with defaults.
        game_uninstall_view_hooks();
        runtime_set_active_bus(nullptr);
        gba::ppu_view_settings() = gba::PpuViewSettings{};
        game_reset_view_caches();
    }
    // Changes the register alone. A race answer that is already cached stays in force until
    // runtime_note_state_loaded() is called.
    void menu_screen() { RaceScreen::put16(console_.bus.io.regs, 0, 0x1F02); }
    gba::GbaConsole console_;
};

TEST_F(GameViewHooks, TheRaceAnswerIsKeptUntilTheNextVBlankOrStateLoad) {
    EXPECT_TRUE(game_race_view_state(&console_.bus));
    menu_screen();
    // The registers already show the menu, but the cached answer still holds; noting a state load
    // is what makes the next call look again.
    EXPECT_TRUE(game_race_view_state(&console_.bus));
    runtime_note_state_loaded();
    EXPECT_FALSE(game_race_view_state(&console_.bus));
    EXPECT_FALSE(game_race_view_state(nullptr));
}

int g_previous_column_calls = 0;
int previous_column(int, int, int, int* out) {
    ++g_previous_column_calls;
    *out = 5;
    return 1;
}

TEST_F(GameViewHooks, HooksAskThePreviousOccupantAndASecondInstallChainsNothing) {
    gba::PpuViewSettings& view = gba::ppu_view_settings();
    view.text_column_hook = previous_column;
    // Bit 2 belongs to the previous hook. Installing adds bit 0 for BG0, giving 4 | 1 = 5, and
    // uninstalling must bring back exactly 4.
    view.text_column_mask = 4;
    game_install_view_hooks();
    game_install_view_hooks();
    EXPECT_EQ(view.text_column_hook, game_view_hook_bg_x);
    EXPECT_EQ(view.text_column_mask, 5u);
    EXPECT_EQ(view.margin_content, 1u);
    int column = 0;
    g_previous_column_calls = 0;
    EXPECT_EQ(game_view_hook_bg_x(1, 10, 10, &column), 1);  // BG1: not the HUD
    EXPECT_EQ(column, 5);
    menu_screen();
    runtime_note_state_loaded();
    // Off the race screen even BG0 goes to the previous hook, which makes this its second call.
    EXPECT_EQ(game_view_hook_bg_x(0, 10, 10, &column), 1);
    EXPECT_EQ(g_previous_column_calls, 2);  // once each, never through itself
    game_uninstall_view_hooks();
    EXPECT_EQ(view.text_column_hook, previous_column);
    EXPECT_EQ(view.text_column_mask, 4u);
    EXPECT_EQ(view.layer_policy_hook, nullptr);
    EXPECT_EQ(view.margin_content, 0u);
}

TEST_F(GameViewHooks, TheHudMovesToTheEdgesOfTheWideLine) {
    gba::PpuViewSettings& view = gba::ppu_view_settings();
    game_install_view_hooks();
    view.margin_left = 22;
    view.margin_right = 22;
    struct Case {
        int x, line, answer, column;
    };
    // x counts from the left end of the wide line, so native column c normally sits at 22 + c. The
    // left block moves 22 to the left, showing column 10 at x 10; the right block moves 22 to the
    // right, showing column 150 at x 194. Answer 1 replaces the column, 0 leaves the pixel alone
    // and -1 hides it.
    const Case cases[] = {
        {10, 5, 1, 10},              // top-left block at the left edge
        {30, 100, 1, 30},            // left column
        {22 + 90, 5, -1, 0},         // past the moved block: hidden at its native place
        {22 + 22 + 150, 5, 1, 150},  // top-right block at the right edge
        {22 + 150, 5, -1, 0},        // and hidden at its native place
        {22 + 120, 60, 0, -7},       // the rest is left alone
    };
    for (const Case& c : cases) {
        int column = -7;
        EXPECT_EQ(game_view_hook_bg_x(0, c.x, c.line, &column), c.answer) << c.x << "," << c.line;
        // The column counts only with answer 1; for the other answers the table's value is not
        // compared.
        if (c.answer == 1) {
            EXPECT_EQ(column, c.column) << c.x;
        }
    }
    int column = -7;
    EXPECT_EQ(game_view_hook_bg_x(0, 10, -1, &column), 0);  // top margin line
    view.margin_left = 0;
    view.margin_right = 0;
    EXPECT_EQ(game_view_hook_bg_x(0, 50, 5, &column), 1);  // no margins: never hidden
    EXPECT_EQ(column, 50);
}

TEST_F(GameViewHooks, MarginPolicyWrapsTrackBackgroundsClearsTheHudAndFollowsTheRace) {
    gba::PpuViewSettings& view = gba::ppu_view_settings();
    game_install_view_hooks();
    EXPECT_EQ(view.pillarbox, 1u);
    uint16_t entry = 0;
    // Here x is relative to the native screen, so 250 lies in the right margin and -3 in the left
    // one. The call also has a side effect: during a race it turns off the pillarbox that the
    // install had turned on.
    EXPECT_EQ(game_view_hook_margin_policy(0, 250, 10, &entry), 0);
    EXPECT_EQ(view.pillarbox, 0u);
    for (int bg : {1, 2, 3}) EXPECT_EQ(game_view_hook_margin_policy(bg, -3, 10, &entry), 2);
    EXPECT_EQ(game_view_hook_margin_policy(1, 100, 10, &entry), 0);
    // A mode-2 menu asks no text background: the line hook turns the
    // pillarbox back on.
    menu_screen();
    // Without this the cached race answer would survive the switch to the menu and the pillarbox
    // would stay off.
    runtime_note_state_loaded();
    EXPECT_EQ(game_view_hook_line(2, 10), 0);
    EXPECT_EQ(view.pillarbox, 1u);
}

TEST_F(GameViewHooks, OnlyTheMode1RoadIsDrawnAtTheInternalResolution) {
    EXPECT_EQ(game_hd_line_predicate(2, 100), 1);
    EXPECT_EQ(game_hd_line_predicate(3, 100), 0);
    EXPECT_EQ(game_hd_line_predicate(2, 160), 0);
    EXPECT_EQ(game_hd_line_predicate(2, -1), 0);
    RaceScreen::put16(console_.bus.io.regs, 0, 0x1F81);  // forced blank
    // No state load is noted before this call, so the predicate has to see the forced blank bit in
    // the register itself.
    EXPECT_EQ(game_hd_line_predicate(2, 100), 0);
    runtime_set_active_bus(nullptr);
    EXPECT_EQ(game_hd_line_predicate(2, 100), 0);
}

TEST_F(GameViewHooks, HudSpritesFollowTheEdges) {
    gba::PpuViewSettings& view = gba::ppu_view_settings();
    game_install_view_hooks();
    view.margin_left = 22;
    view.margin_right = 22;
    int x = 0;
    // The low nine bits of attribute 1 are a signed x: 0x1F8 is 504, or -8 after wrapping, and
    // moving it by the left margin of 22 gives -30.
    EXPECT_EQ(game_view_hook_obj_x(40, 0x0168, 0xC1F8, 0x73C0, &x), 1);
    EXPECT_EQ(x, -30);
    // This sprite follows the right edge instead: 200 + 22 = 222. The two calls below keep its x
    // and change just the entry number or the y, and either change is enough to leave it where it
    // is.
    EXPECT_EQ(game_view_hook_obj_x(3, 0x0050, 0x00C8, 0, &x), 1);  // raw x 200, y 80
    EXPECT_EQ(x, 222);
    EXPECT_EQ(game_view_hook_obj_x(8, 0x0050, 0x00C8, 0, &x), 0);  // not among entries 0-7
    EXPECT_EQ(game_view_hook_obj_x(3, 0x0010, 0x00C8, 0, &x), 0);  // y 16
}

}  // namespace
}  // namespace gbaostrel
