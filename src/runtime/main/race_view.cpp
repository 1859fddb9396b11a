// The race-screen detector and the view hooks it steers: the HUD moved to
// the edges of the wide line, the backgrounds wrapping into the margins, a
// pillarboxed view whenever the race screen is not up, and the line
// predicate of the internal-resolution renderer.
#include <cstdio>
#include <cstdlib>

#include "gba/bus/gba_bus.h"
#include "gba/ppu/view_settings.h"
#include "runtime/core/memory_entry.h"
#include "runtime/core/runtime_clock.h"
#include "runtime/core/state_generation.h"
#include "runtime/main/game_hooks.h"
#include "runtime/main/margin_sprites.h"

namespace gbaostrel {

namespace {

// Joins two bytes little-endian, for I/O registers and VRAM alike. There is no bounds check, so
// offset + 1 must lie inside the buffer.
uint16_t reg16(const uint8_t* p, uint32_t offset) {
    return static_cast<uint16_t>(p[offset] | p[offset + 1] << 8);
}
// A text map entry keeps its tile number in the low ten bits; the mask drops the flip and palette
// bits, so those never affect the match.
uint32_t hud_tile(const uint8_t* vram, uint32_t offset) { return reg16(vram, offset) & 0x3FF; }

// Byte offsets from the start of VRAM: two runs of three neighbouring map entries. race_screen_on
// tests the first run and the second run against different tile numbers.
constexpr uint32_t kHudEntries[6] = {0x3808, 0x380A, 0x380C, 0x3824, 0x3826, 0x3828};

// One answer and the key it was computed for. The all-ones counters keep a fresh cache from
// matching ordinary counts, so the first question is computed.
struct RaceCache {
    const gba::GbaBus* bus = nullptr;
    uint64_t vblank = ~uint64_t{0};
    uint64_t generation = ~uint64_t{0};
    bool answer = false;
};
RaceCache g_race;

// The occupants of the slots before the game's hooks went in.
struct SavedHooks {
    // Once set, a repeated install leaves the three saved numbers below alone.
    bool installed = false;
    gba::AffineLineHook line = nullptr;
    gba::TextColumnHook column = nullptr;
    gba::ObjXHook obj_x = nullptr;
    gba::LayerPolicyHook policy = nullptr;
    gba::MarginObjLineHook margin_sprites = nullptr;
    uint32_t text_column_mask = 15;
    uint32_t margin_content = 0;
    uint32_t pillarbox = 0;
};
SavedHooks g_saved;

struct Trace {
    // -1 is unread, 0 off, 1 on. The two -1 values below equal no real state, so the first traced
    // call prints.
    int on = -1;  // read at the first question
    int dispcnt = -1;
    int race = -1;
};
Trace g_trace;

// The race answer for the active machine. Every hook asks it, and the
// pillarbox follows it at whichever hook a line asks first: a screen
// without text backgrounds never asks the policy hook.
bool race_now() {
    const bool race = game_race_view_state(runtime_active_bus());
    gba::ppu_view_settings().pillarbox = race ? 0 : 1;
    return race;
}

// Prints only when DISPCNT or the race answer differs from the last printed pair; a change in the
// HUD tiles alone prints nothing.
void trace_policy(bool race) {
    if (g_trace.on < 0) {
        const char* v = std::getenv("GBAOSTREL_TVLO_WS_TRACE");
        g_trace.on = v != nullptr && v[0] != '\0' && v[0] != '0' ? 1 : 0;
    }
    const gba::GbaBus* bus = runtime_active_bus();
    if (g_trace.on == 0 || bus == nullptr) return;
    const uint8_t* regs = bus->io.regs;
    const int dispcnt = reg16(regs, 0);
    if (dispcnt == g_trace.dispcnt && (race ? 1 : 0) == g_trace.race) return;
    std::fprintf(stderr,
                 "[tvlo:adaptive-view] race=%d DISPCNT=%04X BG=%04X/%04X/%04X/%04X "
                 "HUD=%03X/%03X/%03X/%03X/%03X/%03X\n",
                 race ? 1 : 0, dispcnt, reg16(regs, 8), reg16(regs, 10), reg16(regs, 12),
                 reg16(regs, 14), hud_tile(bus->vram, kHudEntries[0]),
                 hud_tile(bus->vram, kHudEntries[1]), hud_tile(bus->vram, kHudEntries[2]),
                 hud_tile(bus->vram, kHudEntries[3]), hud_tile(bus->vram, kHudEntries[4]),
                 hud_tile(bus->vram, kHudEntries[5]));
    g_trace.dispcnt = dispcnt;
    g_trace.race = race ? 1 : 0;
}

bool in(int v, int lo, int hi) { return v >= lo && v <= hi; }

}  // namespace

// Judges the screen from registers and map entries alone and keeps no state; game_race_view_state
// does the caching.
bool race_screen_on(const uint8_t* regs, const uint8_t* vram) {
    const uint16_t dispcnt = reg16(regs, 0);
    // Demands mode 0 or 1, all four backgrounds and sprites on, and no window bits. 0x1F40 passes;
    // 0x3F40, with window 0 on, fails.
    if ((dispcnt & 0x6) != 0 || (dispcnt & 0x1F00) != 0x1F00 || dispcnt > 0x1FFF) return false;
    // 0xC003 keeps the screen size (top two bits) and the priority (low two); tile base, map base
    // and colour depth are free to vary.
    const uint16_t bg0 = reg16(regs, 8) & 0xC003, bg1 = reg16(regs, 10) & 0xC003;
    const uint16_t bg2 = reg16(regs, 12) & 0xC003, bg3 = reg16(regs, 14) & 0xC003;
    // Two layouts count. With BG1 at priority 3 and size 0, BG2 must have priority 3 and size 1,
    // in either mode. Otherwise it must be mode 1, with BG1 at priority 1 and size 0 and BG2 at
    // priority 1 and size 3.
    if (bg1 == 3) {
        if (bg2 != 0x4003) return false;
    } else if ((dispcnt & 7) != 1 || bg1 != 1 || bg2 != 0xC001) {
        return false;
    }
    if (bg0 != 0 || bg3 != 3) return false;
    for (uint32_t i = 0; i < 3; ++i) {
        if (hud_tile(vram, kHudEntries[i]) != 68 + i) return false;
    }
    // The second run must match one sequence as a whole: 74, 75, 76 or 68, 69, 70. A mix such as
    // 74, 69, 76 clears both flags.
    bool upper = true, lower = true;
    for (uint32_t i = 0; i < 3; ++i) {
        const uint32_t t = hud_tile(vram, kHudEntries[3 + i]);
        upper = upper && t == 74 + i;
        lower = lower && t == 68 + i;
    }
    return upper || lower;
}

bool game_race_view_state(const gba::GbaBus* bus) {
    // The hooks ask many times a frame, so the answer holds until the bus, the vblank count or the
    // state generation changes. Register writes in the middle of a frame do not alter it.
    if (bus == g_race.bus && g_runtime_vblank_count == g_race.vblank &&
        g_runtime_state_generation == g_race.generation) {
        return g_race.answer;
    }
    g_race.bus = bus;
    g_race.vblank = g_runtime_vblank_count;
    g_race.generation = g_runtime_state_generation;
    g_race.answer = bus != nullptr && race_screen_on(bus->io.regs, bus->vram);
    return g_race.answer;
}

int game_view_hook_line(int bg, int line) {
    if (race_now() && bg == 2) return 1;
    return g_saved.line != nullptr ? g_saved.line(bg, line) : 0;
}

// Returns 1 with out_column set where a HUD piece is drawn at its new place, -1 where the piece
// used to be, and otherwise the earlier hook's answer or 0.
int game_view_hook_bg_x(int bg, int x, int line, int* out_column) {
    auto pass = [&] {
        return g_saved.column != nullptr ? g_saved.column(bg, x, line, out_column) : 0;
    };
    if (bg != 0 || out_column == nullptr || !race_now()) return pass();
    const gba::PpuViewSettings& view = gba::ppu_view_settings();
    const int ml = static_cast<int>(view.margin_left);
    const int mr = static_cast<int>(view.margin_right);
    // x counts from the left end of the wide line, d from the native 240-pixel picture. With ml =
    // 22, x = 22 gives d = 0, and the left margin has negative d.
    const int d = x - ml;
    // Lines compare unsigned: the top margin's negative lines pass on.
    if (line < 0) return pass();
    auto keep = [&](int column) {
        *out_column = column;
        return 1;
    };
    if (in(x, 0, 99) && in(line, 0, 27)) return keep(x);
    if (in(x, 0, 31) && in(line, 28, 127)) return keep(x);
    if (in(x, 0, 63) && in(line, 120, 159)) return keep(x);
    if (in(x, 0, 47) && in(line, 112, 151)) return keep(x);
    // Right pieces move out by mr. With mr = 22, d = 162 to 261 shows columns 140 to 239, ending
    // at the last pixel of the wide line.
    if (d >= mr + 140 && d < mr + 240 && in(line, 0, 27)) return keep(d - mr);
    if (d >= mr + 160 && d < mr + 240 && in(line, 72, 159)) return keep(d - mr);
    if (ml != 0) {
        if (in(d, 0, 99) && in(line, 0, 27)) return -1;
        if (in(d, 0, 31) && in(line, 28, 159)) return -1;
        if (in(d, 32, 47) && in(line, 112, 159)) return -1;
        if (in(d, 48, 63) && in(line, 120, 159)) return -1;
    }
    if (mr != 0) {
        if (in(d, 140, 239) && in(line, 0, 27)) return -1;
        if (in(d, 160, 239) && in(line, 72, 159)) return -1;
    }
    return pass();
}

int game_view_hook_obj_x(int oam_index, uint16_t attr0, uint16_t attr1, uint16_t attr2,
                         int* out_x) {
    auto pass = [&] {
        return g_saved.obj_x != nullptr ? g_saved.obj_x(oam_index, attr0, attr1, attr2, out_x) : 0;
    };
    if (out_x == nullptr || !race_now()) return pass();
    const gba::PpuViewSettings& view = gba::ppu_view_settings();
    const int ml = static_cast<int>(view.margin_left);
    const int mr = static_cast<int>(view.margin_right);
    // Matches one affine sprite standing at x = -8 (0x1F8 in nine bits); the mask ignores its
    // affine parameter index. It moves out by ml, so with ml = 22 it lands at -30.
    if (ml != 0 && attr0 == 0x0168 && (attr1 & 0xC1FF) == 0xC1F8 && attr2 == 0x73C0) {
        *out_x = -8 - ml;
        return 1;
    }
    const int raw = attr1 & 0x1FF;
    const int y = attr0 & 0xFF;
    // Takes only the first eight OAM entries, and of those only plain 8x8 sprites inside the lower
    // right HUD rectangle. They shift by the same mr as the background columns there, so both stay
    // aligned: with mr = 22, 200 becomes 222.
    if (mr != 0 && oam_index >= 0 && oam_index <= 7 && (attr0 & 0xC300) == 0 && attr1 <= 0x3FFF &&
        in(raw, 160, 239) && in(y, 72, 159)) {
        *out_x = mr + (raw >= 256 ? raw - 512 : raw);
        return 1;
    }
    // Asked after the HUD cases, so a HUD sprite is placed before the racer records can claim it.
    if (game_sprite_x_override(oam_index, attr0, attr1, attr2, out_x) != 0) return 1;
    return pass();
}

int game_view_hook_margin_policy(int bg, int column, int line, uint16_t* out_entry) {
    const bool race = race_now();
    trace_policy(race);
    auto pass = [&] {
        return g_saved.policy != nullptr ? g_saved.policy(bg, column, line, out_entry) : 0;
    };
    if (!race) return pass();
    // The cast turns negative columns into large numbers, so one comparison catches both margins.
    // BG0 gets 0 and the others 2 without asking the earlier hook, and out_entry stays unwritten.
    if (static_cast<uint32_t>(column) > 239) return bg == 0 ? 0 : 2;
    return pass();
}

int game_hd_line_predicate(int bg, int line) {
    const gba::GbaBus* bus = runtime_active_bus();
    if (bg != 2 || static_cast<uint32_t>(line) >= 160 || bus == nullptr) return 0;
    // The mask holds the mode bits and forced blank, so only an unblanked mode 1 passes. It reads
    // the register live and does not depend on the race answer.
    return (reg16(bus->io.regs, 0) & 0x87) == 1 ? 1 : 0;
}

namespace {

const gba::MarginSpritePixel* game_view_hook_margin_sprites(int line, int* out_x0, int* out_count) {
    if (race_now()) return game_rasterise_margin_sprites(line, out_x0, out_count);
    return g_saved.margin_sprites != nullptr ? g_saved.margin_sprites(line, out_x0, out_count)
                                             : nullptr;
}

template <typename Hook>
void take_slot(Hook& slot, Hook ours, Hook& saved) {
    // Without this test a second install would save our own hook as its predecessor, and passing a
    // call on would recurse without end.
    if (slot == ours) return;
    saved = slot;
    slot = ours;
}

template <typename Hook>
void give_back(Hook& slot, Hook ours, Hook& saved) {
    // A hook that someone else has since put in the slot stays there; the saved pointer is cleared
    // either way.
    if (slot == ours) slot = saved;
    saved = nullptr;
}

}  // namespace

void game_install_view_hooks() {
    gba::PpuViewSettings& view = gba::ppu_view_settings();
    if (!g_saved.installed) {
        g_saved.text_column_mask = view.text_column_mask;
        g_saved.margin_content = view.margin_content;
        g_saved.pillarbox = view.pillarbox;
    }
    // Both flags must be read before take_slot fills the slot.
    const bool column_was_empty = view.text_column_hook == nullptr;
    const bool column_ours = view.text_column_hook == game_view_hook_bg_x;
    take_slot(view.margin_obj_line_hook, &game_view_hook_margin_sprites, g_saved.margin_sprites);
    take_slot(view.layer_policy_hook, &game_view_hook_margin_policy, g_saved.policy);
    take_slot(view.text_column_hook, &game_view_hook_bg_x, g_saved.column);
    take_slot(view.obj_x_hook, &game_view_hook_obj_x, g_saved.obj_x);
    take_slot(view.affine_line_hook, &game_view_hook_line, g_saved.line);
    // An empty slot leaves only bit 0, for BG0, the one background this hook changes. An earlier
    // hook keeps its own bits as well: a mask of 6 becomes 7.
    if (!column_ours) view.text_column_mask = column_was_empty ? 1 : (view.text_column_mask | 1);
    view.margin_content = 1;
    // The view starts pillarboxed; race_now lifts this at the first hook call that finds the race
    // screen.
    view.pillarbox = 1;
    view.blank_left_margin = 0;
    view.blank_right_margin = 0;
    g_saved.installed = true;
}

void game_uninstall_view_hooks() {
    if (!g_saved.installed) return;
    gba::PpuViewSettings& view = gba::ppu_view_settings();
    give_back(view.margin_obj_line_hook, &game_view_hook_margin_sprites, g_saved.margin_sprites);
    give_back(view.layer_policy_hook, &game_view_hook_margin_policy, g_saved.policy);
    give_back(view.text_column_hook, &game_view_hook_bg_x, g_saved.column);
    give_back(view.obj_x_hook, &game_view_hook_obj_x, g_saved.obj_x);
    give_back(view.affine_line_hook, &game_view_hook_line, g_saved.line);
    view.text_column_mask = g_saved.text_column_mask;
    view.margin_content = g_saved.margin_content;
    view.pillarbox = g_saved.pillarbox;
    // Also clears installed, so a second uninstall does nothing and a later install saves the
    // settings afresh.
    g_saved = SavedHooks{};
}

void game_reset_view_caches() {
    g_race = RaceCache{};
    reset_margin_sprites();
}

}  // namespace gbaostrel
