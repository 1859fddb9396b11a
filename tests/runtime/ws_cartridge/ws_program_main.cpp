// The program for the block-drawing cartridge: the runtime with plain run
// options that allow a widened view, linked with the cartridge's
// translation and without this game's binding, whose view hooks pillarbox
// every screen but its race.
#include "runtime/main/game_binding.h"
#include "runtime/session/run_game.h"

int main(int argc, char** argv) {
    gbaostrel::set_translated_image_digests(gbaostrel::translated_rom_sha1(),
                                            gbaostrel::translated_bios_sha1());
    gbaostrel::RunOptions options;
    options.max_view_width = 400;
    return gbaostrel::run_game(argc, argv, options);
}
