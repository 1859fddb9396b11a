/*
 * Collects the start-up environment variables into one RunEnvironment, then copies those with a
 * RunConfig counterpart over the configuration. An empty optional means that the variable gave no
 * usable value, which keeps "not set" apart from "set to off". apply_environment_overrides has to
 * run after the other sources have filled the configuration, or they would overwrite its values.
 */
#include "runtime/session/run_environment.h"

#include <cstdlib>

#include "runtime/session/command_line.h"
#include "runtime/session/environment.h"

namespace gbaostrel {

namespace {

std::optional<std::string> env_string(const char* name) {
    if (const char* text = env_text(name)) return std::string(text);
    return std::nullopt;
}

std::optional<int32_t> observe_port(const char* text) {
    if (!text) return std::nullopt;
    char* end = nullptr;
    const long port = std::strtol(text, &end, 10);
    // Text without digits, trailing characters as in "8080x" and ports out of range all count as
    // absent. strtol saturates on huge numbers, which then fail the range test.
    if (end != text && *end == '\0' && port >= 1 && port <= 65535)
        return static_cast<int32_t>(port);
    return std::nullopt;
}

std::optional<float> view_zoom(const char* text) {
    if (!text) return std::nullopt;
    char* end = nullptr;
    const float zoom = std::strtof(text, &end);
    // A NaN fails both comparisons and is refused like any value out of range.
    if (end != text && *end == '\0' && zoom >= 0.25f && zoom <= 4.0f) return zoom;
    return std::nullopt;
}

// A usable GBAOSTREL_VIEW_WIDTH ends the search. An unusable one is kept for the warning, and
// GBAOSTREL_WIDESCREEN still gets its turn: "100" with a widescreen value of 24 gives
// invalid_view_width "100" and view_width 288.
void read_view_width(RunEnvironment& env) {
    if (const char* text = env_text("GBAOSTREL_VIEW_WIDTH")) {
        int32_t n = 0;
        if (parse_int32_any_base(text, &n) && n >= 240) {
            env.view_width = n;
            return;
        }
        env.invalid_view_width = text;
    }
    int32_t n = 0;
    // The upper bound gives 240 + 2 * 1073741703 = 2147483646, which still fits a signed 32-bit
    // width.
    if (const char* text = env_text("GBAOSTREL_WIDESCREEN");
        text && parse_int32_any_base(text, &n) && n >= 0 && n <= 1073741703)
        env.view_width = 240 + 2 * static_cast<int64_t>(n);
}

}  // namespace

RunEnvironment read_run_environment() {
    RunEnvironment env;
    env.bios_hle = env_switch("GBAOSTREL_BIOS_HLE");
    env.bios_hle_keep_intro = env_switch("GBAOSTREL_BIOS_HLE_KEEP_INTRO");
    env.bios_skip_intro = env_switch("GBAOSTREL_BIOS_SKIP_INTRO");
    env.resize_view = env_switch("GBAOSTREL_RESIZE_VIEW");
    env.touch_emulation = env_switch("GBAOSTREL_TOUCH_EMULATION");
    env.view_density = env_switch("GBAOSTREL_VIEW_DENSITY");
    env.tcp_observe_port = observe_port(env_text("GBAOSTREL_TCP_OBSERVE"));
    env.view_zoom = view_zoom(env_text("GBAOSTREL_VIEW_ZOOM"));
    env.force_interp = env_switch_on("GBAOSTREL_FORCE_INTERP");
    env.strict_static = env_switch_on("GBAOSTREL_STRICT_STATIC");
    env.widened_view_work_mode = env_switch_on("GBAOSTREL_WS_WIP");
    env.solar = env_switch_on("GBAOSTREL_SOLAR");
    read_view_width(env);
    env.save_type = env_string("GBAOSTREL_SAVE_TYPE");
    env.miss_frag = env_string("GBAOSTREL_MISS_FRAG");
    env.coverage_json = env_string("GBAOSTREL_COVERAGE_JSON");
    if (env_not_empty("GBAOSTREL_CHEATS")) env.cheats = env_text("GBAOSTREL_CHEATS");
    return env;
}

void apply_environment_overrides(const RunEnvironment& env, const RunOptions& options,
                                 RunConfig& config) {
    // The tests ask whether a value is present, not whether it is true, so a switch set to "0"
    // turns off what the configuration had turned on.
    if (env.bios_hle) config.bios_hle = *env.bios_hle;
    if (env.bios_hle_keep_intro) config.bios_hle_keep_intro = *env.bios_hle_keep_intro;
    // An absent switch leaves the field's third state, -1, in place.
    if (env.bios_skip_intro) config.bios_skip_intro = *env.bios_skip_intro ? 1 : 0;
    if (env.resize_view && !options.has_view_policy) config.resize_view = *env.resize_view;
    if (env.touch_emulation) config.touch_emulation = *env.touch_emulation;
    if (env.view_density) config.view_density = *env.view_density;
    if (env.tcp_observe_port) config.tcp_observe_port = *env.tcp_observe_port;
    if (env.view_zoom) config.view_zoom = *env.view_zoom;
}

}  // namespace gbaostrel
