// The environment's switches as the last source of the run configuration:
// a switch counts only when present ("0..." and empty turn a configured
// feature off), numbers outside their range are ignored, the game's view
// policy keeps GBAOSTREL_RESIZE_VIEW out, and the requested view width comes
// from GBAOSTREL_VIEW_WIDTH before GBAOSTREL_WIDESCREEN.
#include "runtime/session/run_environment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace gbaostrel {
namespace {

using EnvEntries = std::vector<std::pair<const char*, const char*>>;

// Sets exactly the given variables of those this record reads, and unsets
// them all again afterwards.
class ScopedEnvironment {
public:
    // Clearing first removes values inherited from the shell that started the tests, so a case
    // sees exactly its own entries.
    explicit ScopedEnvironment(const EnvEntries& entries) {
        clear();
        for (const auto& [name, value] : entries) setenv(name, value, 1);
    }
    // The variables are unset, not put back: a value present before the constructor ran is gone
    // for the rest of the process.
    ~ScopedEnvironment() { clear(); }
    // A copy would unset the variables in its own destructor while the first object is still in
    // use.
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    static void clear() {
        // A variable used in a case must be listed here as well. If it is missing, its value
        // outlives the case and leaks into those that follow.
        static const char* const kNames[] = {
            "GBAOSTREL_BIOS_HLE",        "GBAOSTREL_BIOS_HLE_KEEP_INTRO",
            "GBAOSTREL_BIOS_SKIP_INTRO", "GBAOSTREL_RESIZE_VIEW",
            "GBAOSTREL_TOUCH_EMULATION", "GBAOSTREL_VIEW_DENSITY",
            "GBAOSTREL_TCP_OBSERVE",     "GBAOSTREL_VIEW_ZOOM",
            "GBAOSTREL_FORCE_INTERP",    "GBAOSTREL_STRICT_STATIC",
            "GBAOSTREL_WS_WIP",          "GBAOSTREL_SOLAR",
            "GBAOSTREL_VIEW_WIDTH",      "GBAOSTREL_WIDESCREEN",
            "GBAOSTREL_SAVE_TYPE",       "GBAOSTREL_MISS_FRAG",
            "GBAOSTREL_COVERAGE_JSON",   "GBAOSTREL_CHEATS",
        };
        for (const char* name : kNames) unsetenv(name);
    }
};

// The fields after game_view_policy are the expected configuration. bios_skip_intro has three
// states: -1 for not set, 0 for off and 1 for on.
struct OverrideCase {
    const char* what;
    EnvEntries env;
    bool game_view_policy;
    bool bios_hle;
    int32_t bios_skip_intro;
    bool resize_view;
    int32_t tcp_observe_port;
    float view_zoom;
};

TEST(RunEnvironment, OverridesFollowTheSwitchRuleAndTheRanges) {
    // The configuration as game.toml and the command line left it.
    RunConfig configured;
    // Switched on here so that "0" and the empty text have something to turn off. The other fields
    // keep their defaults, which the first case spells out.
    configured.bios_hle = true;
    // A number out of range is dropped, not clamped: port 65536 leaves 0 and zoom 4.5 leaves 1.0.
    // The whole text must be a number, so "80x" does not count as port 80.
    const OverrideCase cases[] = {
        {"nothing set", {}, false, true, -1, false, 0, 1.0f},
        {"0 turns a configured feature off",
         {{"GBAOSTREL_BIOS_HLE", "0"}},
         false,
         false,
         -1,
         false,
         0,
         1.0f},
        {"empty counts as off", {{"GBAOSTREL_BIOS_HLE", ""}}, false, false, -1, false, 0, 1.0f},
        {"only the first character counts",
         {{"GBAOSTREL_BIOS_SKIP_INTRO", "0x"}},
         false,
         true,
         0,
         false,
         0,
         1.0f},
        {"skip intro on", {{"GBAOSTREL_BIOS_SKIP_INTRO", "yes"}}, false, true, 1, false, 0, 1.0f},
        {"resize view", {{"GBAOSTREL_RESIZE_VIEW", "1"}}, false, true, -1, true, 0, 1.0f},
        {"the game's view policy keeps resize view out",
         {{"GBAOSTREL_RESIZE_VIEW", "1"}},
         true,
         true,
         -1,
         false,
         0,
         1.0f},
        {"port and zoom at their limits",
         {{"GBAOSTREL_TCP_OBSERVE", "65535"}, {"GBAOSTREL_VIEW_ZOOM", "0.25"}},
         false,
         true,
         -1,
         false,
         65535,
         0.25f},
        {"port and zoom beyond them",
         {{"GBAOSTREL_TCP_OBSERVE", "65536"}, {"GBAOSTREL_VIEW_ZOOM", "4.5"}},
         false,
         true,
         -1,
         false,
         0,
         1.0f},
        {"numbers with trailing text",
         {{"GBAOSTREL_TCP_OBSERVE", "80x"}, {"GBAOSTREL_VIEW_ZOOM", "2x"}},
         false,
         true,
         -1,
         false,
         0,
         1.0f},
    };
    for (const OverrideCase& c : cases) {
        // Lives for one pass of the loop, so its variables are gone before the next case sets its
        // own.
        const ScopedEnvironment env(c.env);
        RunOptions options;
        options.has_view_policy = c.game_view_policy ? 1 : 0;
        // A new copy for each case, since the overrides are written into it and would otherwise
        // add up.
        RunConfig config = configured;
        apply_environment_overrides(read_run_environment(), options, config);
        EXPECT_EQ(config.bios_hle, c.bios_hle) << c.what;
        EXPECT_EQ(config.bios_skip_intro, c.bios_skip_intro) << c.what;
        EXPECT_EQ(config.resize_view, c.resize_view) << c.what;
        EXPECT_EQ(config.tcp_observe_port, c.tcp_observe_port) << c.what;
        // Exact comparison works here because 0.25 and 1.0 have exact float forms.
        EXPECT_EQ(config.view_zoom, c.view_zoom) << c.what;
    }
}

// In invalid, null means that no bad text was recorded, while "" means that the variable was
// present but empty. The two must not be merged.
struct ViewWidthCase {
    const char* what;
    EnvEntries env;
    int64_t width;  // 0: none asked for
    const char* invalid;
};

TEST(RunEnvironment, ViewWidthBeforeWidescreenAndTheInvalidTextKept) {
    // GBAOSTREL_WIDESCREEN counts pixels added on each side: 22 gives 240 + 2 * 22 = 284. Its
    // limit keeps the width within a 32-bit int: 1073741703 gives 2147483646, and one more would
    // give 2147483648. A width below 240 is refused and its text kept; a refused widescreen value
    // leaves no text.
    const ViewWidthCase cases[] = {
        {"neither", {}, 0, nullptr},
        {"a view width", {{"GBAOSTREL_VIEW_WIDTH", "300"}}, 300, nullptr},
        {"in any base", {{"GBAOSTREL_VIEW_WIDTH", "0x140"}}, 320, nullptr},
        {"view width wins",
         {{"GBAOSTREL_VIEW_WIDTH", "260"}, {"GBAOSTREL_WIDESCREEN", "22"}},
         260,
         nullptr},
        {"too narrow: widescreen counts",
         {{"GBAOSTREL_VIEW_WIDTH", "239"}, {"GBAOSTREL_WIDESCREEN", "22"}},
         284,
         "239"},
        {"empty is invalid", {{"GBAOSTREL_VIEW_WIDTH", ""}}, 0, ""},
        {"widescreen at its limit",
         {{"GBAOSTREL_WIDESCREEN", "1073741703"}},
         240 + 2 * int64_t{1073741703},
         nullptr},
        {"widescreen beyond it", {{"GBAOSTREL_WIDESCREEN", "1073741704"}}, 0, nullptr},
        {"negative widescreen", {{"GBAOSTREL_WIDESCREEN", "-1"}}, 0, nullptr},
    };
    for (const ViewWidthCase& c : cases) {
        const ScopedEnvironment env(c.env);
        const RunEnvironment read = read_run_environment();
        // A missing width becomes 0, the table's value for none asked for.
        EXPECT_EQ(read.view_width.value_or(0), c.width) << c.what;
        // Fatal on purpose: the next step dereferences the optional, which must hold a text by
        // then. A failure here also ends the remaining cases.
        ASSERT_EQ(read.invalid_view_width.has_value(), c.invalid != nullptr) << c.what;
        if (c.invalid) {
            EXPECT_EQ(*read.invalid_view_width, c.invalid) << c.what;
        }
    }
}

}  // namespace
}  // namespace gbaostrel
