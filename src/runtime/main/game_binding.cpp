#include "runtime/main/game_binding.h"

#include "runtime/main/game_hooks.h"

namespace gbaostrel {

namespace {

const char* const kViewModeLabels[] = {"Default (Mods)", "Native (3:2)", "16:9"};
const uint16_t kViewModeWidths[] = {0, 240, 284};

}  // namespace

void apply_game_run_options(RunOptions& o) {
    o.title = "Tarvolo (USA)";
    // The retail cartridge's digests are not known to this build: game.toml
    // supplies them ([rom] sha1), and start-up refuses to launch without one.
    o.rom_sha1 = nullptr;
    o.rom_crc32 = 0;
    o.game_id = "tarvolo-us";
    o.has_view_policy = 1;
    o.max_view_width = 480;
    o.max_adaptive_view_width = 480;
    o.view_height = 160;
    o.extended_view_opt_in = 1;
    o.region = "USA";
    o.config_name = "game.toml";
    o.default_save_path = "saves/tarvolo_usa.sav";
    o.offers_adaptive_view = 1;
    o.offers_sharp_filter = 1;
    o.sharp_filter_default = 1;
    o.offers_affine_filter = 1;
    o.affine_filter_default = 1;
    o.view_mode_labels = kViewModeLabels;
    o.view_mode_widths = kViewModeWidths;
    o.view_mode_count = 3;
    o.hd_line_predicate = game_hd_line_predicate;
    o.install_view_hooks = game_install_view_hooks;
}

}  // namespace gbaostrel
