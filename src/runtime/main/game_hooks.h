// The game binding's own behaviour beyond its identity: the 60 frames-per-
// second value hook of one routine, the IWRAM routine dispatch hook, the
// race-screen detector with the view hooks it steers, and the internal-
// resolution line predicate.
#pragma once

#include <cstdint>

namespace gba {
class GbaBus;
}

namespace gbaostrel {

// --- trusted plugins -------------------------------------------------------
// "tarvolo.adaptive-view": option "view" exactly "16:9" gives a fixed 284-wide
// view, anything else the window-driven view.
void adaptive_view_apply();
void adaptive_view_reset();
// "tarvolo.internal-resolution": option "scale" "2", "3", "4", "8" or "16".
void internal_resolution_apply();
void internal_resolution_reset();

// --- 60 fps plugin ---------------------------------------------------------
// The translated MOVS R0,#1 at this address asks the value hook (kind 1).
constexpr uint32_t kTrack60fpsSite = 0x08030C14;
void track_60fps_apply();
void track_60fps_reset();
int track_60fps_value_hook(uint32_t pc, uint32_t kind, uint32_t* value);

// --- IWRAM routine hook ------------------------------------------------------
struct KnownRomRoutine {
    uint32_t address;
    uint32_t length;
};
constexpr KnownRomRoutine kIwramRoutines[] = {
    {0x0806173C, 68}, {0x0806169C, 36}, {0x08061AA4, 36}, {0x080615D4, 4}};
using WordReader = uint32_t (*)(uint32_t address);
// The cartridge address whose translation stands for a Thumb branch to
// `pc`, when `pc` lies in a copy of a known routine in 0x03007000..
// 0x03007FFF; 0 otherwise.
uint32_t iwram_routine_target(uint32_t pc, uint32_t thumb, WordReader read_word);
// The dispatcher's RAM hook: runs the translated routine for such a copy.
int game_iwram_routine_dispatch_hook(uint32_t pc, uint32_t thumb);

// --- race view -----------------------------------------------------------------
// The race screen test on an I/O register image and VRAM.
bool race_screen_on(const uint8_t* regs, const uint8_t* vram);
// Cached per machine, VBlank and state generation.
bool game_race_view_state(const gba::GbaBus* bus);
int game_view_hook_line(int bg, int line);
int game_view_hook_bg_x(int bg, int x, int line, int* out_column);
int game_view_hook_obj_x(int oam_index, uint16_t attr0, uint16_t attr1, uint16_t attr2, int* out_x);
int game_view_hook_margin_policy(int bg, int column, int line, uint16_t* out_entry);
int game_hd_line_predicate(int bg, int line);
void game_install_view_hooks();
void game_uninstall_view_hooks();
void game_reset_view_caches();

}  // namespace gbaostrel
