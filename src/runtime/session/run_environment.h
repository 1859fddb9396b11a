// The environment switches of start-up and machine assembly, read once,
// right after the command line: the last source of the run configuration.
// Overrides of configuration fields go into RunConfig; the rest stays in
// RunEnvironment, which machine assembly reads instead of the environment.
// A switch counts only when present: it is then on when its value is not
// empty and does not begin with "0".
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "runtime/session/run_config.h"
#include "runtime/session/run_options.h"

namespace gbaostrel {

struct RunEnvironment {
    // Overrides of RunConfig fields (absent: the field stands).
    std::optional<bool> bios_hle;             // GBAOSTREL_BIOS_HLE
    std::optional<bool> bios_hle_keep_intro;  // GBAOSTREL_BIOS_HLE_KEEP_INTRO
    std::optional<bool> bios_skip_intro;      // GBAOSTREL_BIOS_SKIP_INTRO
    std::optional<bool> resize_view;          // GBAOSTREL_RESIZE_VIEW
    std::optional<bool> touch_emulation;      // GBAOSTREL_TOUCH_EMULATION
    std::optional<bool> view_density;         // GBAOSTREL_VIEW_DENSITY
    std::optional<int32_t> tcp_observe_port;  // GBAOSTREL_TCP_OBSERVE, 1..65535
    std::optional<float> view_zoom;           // GBAOSTREL_VIEW_ZOOM, 0.25..4.0

    bool force_interp = false;            // GBAOSTREL_FORCE_INTERP
    bool strict_static = false;           // GBAOSTREL_STRICT_STATIC
    bool widened_view_work_mode = false;  // GBAOSTREL_WS_WIP
    bool solar = false;                   // GBAOSTREL_SOLAR

    // The requested view width: GBAOSTREL_VIEW_WIDTH when it is at least
    // 240, else 240 + 2 x GBAOSTREL_WIDESCREEN (0..1,073,741,703).
    std::optional<int64_t> view_width;
    // GBAOSTREL_VIEW_WIDTH when present but not a width (warned about when
    // the view is set up).
    std::optional<std::string> invalid_view_width;

    std::optional<std::string> save_type;      // GBAOSTREL_SAVE_TYPE, as given
    std::optional<std::string> miss_frag;      // GBAOSTREL_MISS_FRAG
    std::optional<std::string> coverage_json;  // GBAOSTREL_COVERAGE_JSON
    std::string cheats;                        // GBAOSTREL_CHEATS; empty: none
};

RunEnvironment read_run_environment();

// Writes the overrides into the configuration. GBAOSTREL_RESIZE_VIEW counts
// only when the view policy does not lie with the game.
void apply_environment_overrides(const RunEnvironment& environment, const RunOptions& options,
                                 RunConfig& config);

}  // namespace gbaostrel
