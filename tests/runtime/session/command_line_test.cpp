/*
 * Checks how command-line arguments become a RunConfig, and the exact message for each rejected
 * form. Two tables, one of accepted and one of rejected argument lists, run through a shared
 * helper that builds an argv and starts from a default configuration. The remaining tests call the
 * steps around the parser directly: the lookup of value options, the early scan for a
 * configuration path, the defaults for windowed or headless runs, and the defaults taken from the
 * program's own options. Message texts are compared whole, so rewording one in the parser means
 * changing it here too.
 */
#include "runtime/session/command_line.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace {

// The outcome of one parse. The error text matters when ok is false; the config then holds
// whatever the parser had set before it stopped.
struct Parsed {
    bool ok;
    std::string error;
    RunConfig config;
};

// Takes the arguments by value because argv needs writable char pointers, and puts a program name
// in front so that the caller's first argument lands at index 1.
Parsed parse(std::vector<std::string> args) {
    args.insert(args.begin(), "gbaostrel");
    // The pointers refer to the strings' own buffers, so they are collected only after the insert,
    // which may move those strings. There is no closing null entry; argc alone marks the end.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    Parsed p{false, {}, {}};
    p.ok = parse_command_line(static_cast<int>(argv.size()), argv.data(), p.config, &p.error);
    return p;
}

// One row of the accepted table. The check sees the whole configuration, so a row can test a value
// together with its "set" flag or a side effect such as quiet.
struct AcceptCase {
    std::vector<std::string> args;
    std::function<bool(const RunConfig&)> check;
    const char* what;
};

TEST(CommandLine, AcceptedOptionsSetTheirFields) {
    // Out-of-range numbers are not treated alike: --fullscreen clamps 7 to 2 and -3 to 0, while
    // --volume rejects 101 in the next test. --widescreen counts extra columns per side, so 22
    // gives 240 + 2 * 22 = 284.
    const AcceptCase cases[] = {
        {{"--fullscreen=7"}, [](const RunConfig& c) { return c.fullscreen == 2; }, "clamped high"},
        {{"--fullscreen=-3"}, [](const RunConfig& c) { return c.fullscreen == 0; }, "clamped low"},
        {{"--fullscreen"}, [](const RunConfig& c) { return c.fullscreen == 1; }, "bare"},
        {{"--volume", "064"}, [](const RunConfig& c) { return c.volume == 64; }, "leading zero"},
        {{"--linear-filter", "5"},
         [](const RunConfig& c) { return c.linear_filter; },
         "any integer"},
        {{"--widescreen", "22"},
         [](const RunConfig& c) { return c.view_width == 284; },
         "widescreen"},
        {{"--view-width", "240"}, [](const RunConfig& c) { return c.view_width == 240; }, "240"},
        {{"--rom-crc32", "0X1234ABCD"},
         [](const RunConfig& c) { return c.rom_crc32 == 0x1234ABCDu; },
         "crc upper"},
        {{"--rom-crc32", "1234abcd"},
         [](const RunConfig& c) { return c.rom_crc32 == 0x1234ABCDu; },
         "crc lower"},
        {{"--rom", "--bios"},
         [](const RunConfig& c) { return c.rom_path == "--bios" && c.bios_path.empty(); },
         "value taken as is"},
        {{"--rom-sha1", "ABCDEF"},
         [](const RunConfig& c) { return c.rom_sha1 == "abcdef"; },
         "lower-cased"},
        {{"--gyro-sensitivity", "0.25"},
         [](const RunConfig& c) { return c.gyro_sensitivity == 0.25f; },
         "gyro low"},
        {{"--gyro-sensitivity", "4"},
         [](const RunConfig& c) { return c.gyro_sensitivity == 4.0f; },
         "gyro high"},
        {{"--tcp", "5555"},
         [](const RunConfig& c) { return c.tcp_port == 5555 && c.quiet; },
         "tcp quiet"},
        {{"--window"},
         [](const RunConfig& c) { return c.window && c.window_set && c.quiet; },
         "window"},
        {{"--frames", "010"},
         [](const RunConfig& c) { return c.frames == 10 && c.frames_set; },
         "decimal, never octal"},
        {{"--frames", "0"}, [](const RunConfig& c) { return c.frames == 0 && c.frames_set; }, "0"},
        {{"--steps", "0"}, [](const RunConfig& c) { return c.steps == 0 && c.steps_set; }, "steps"},
        {{"--internal-resolution", "16"},
         [](const RunConfig& c) {
             // 16 is the top of the accepted range 1 to 16; the flag records that the value was
             // given explicitly.
             return c.internal_resolution == 16 && c.internal_resolution_set;
         },
         "ires"},
        {{"--no-bios-skip-intro"},
         [](const RunConfig& c) { return c.bios_skip_intro == 0; },
         "no skip"},
        {{"--resize-view"},
         [](const RunConfig& c) { return c.resize_view && c.resize_view_set; },
         "resize"},
        {{"-h", "game.toml"}, [](const RunConfig&) { return true; }, "help and positional"},
        {{"--save-path", "a.sav", "--state-dir", "st", "--screen", "raw"},
         [](const RunConfig& c) {
             // Three options in one list, so each must consume exactly its own value for the next
             // to be recognised.
             return c.save_path == "a.sav" && c.state_dir == "st" && c.screen == "raw";
         },
         "paths"},
    };
    for (const AcceptCase& c : cases) {
        const Parsed p = parse(c.args);
        EXPECT_TRUE(p.ok) << c.what << ": " << p.error;
        EXPECT_TRUE(c.check(p.config)) << c.what;
    }
}

TEST(CommandLine, RejectedOptionsGiveTheirMessage) {
    // Many rows sit just past a limit: 239 is one below the narrowest view, 65536 one above the
    // highest port, and 4294967296 is 2^32, one more than 32 bits hold. Nine hex digits are
    // likewise too many for a CRC-32. Counts must be decimal digits throughout, so a leading
    // space, a sign, a 0x prefix or a trailing letter fails.
    const std::pair<std::vector<std::string>, const char*> cases[] = {
        {{"--fullscreen="}, "invalid --fullscreen value (expected 0..2)"},
        {{"--fullscreen=x"}, "invalid --fullscreen value (expected 0..2)"},
        {{"--volume", "-1"}, "invalid --volume value (expected 0..100)"},
        {{"--volume", "101"}, "invalid --volume value (expected 0..100)"},
        {{"--sharp-filter", "2"}, "invalid --sharp-filter value (expected 0 or 1)"},
        {{"--affine-filter", "x"}, "invalid --affine-filter value (expected 0 or 1)"},
        {{"--linear-filter", "on"}, "invalid --linear-filter value (expected 0 or 1)"},
        {{"--widescreen", "-1"}, "invalid --widescreen value (expected >= 0)"},
        {{"--view-width", "239"}, "invalid --view-width value (expected >= 240)"},
        {{"--gyro-sensitivity", "nan"}, "invalid --gyro-sensitivity value (expected 0.25..4.00)"},
        {{"--gyro-sensitivity", "4.5"}, "invalid --gyro-sensitivity value (expected 0.25..4.00)"},
        {{"--internal-resolution", "0"}, "--internal-resolution must be from 1 through 16"},
        {{"--tcp-observe", "65536"}, "invalid --tcp-observe port"},
        {{"--frames", "1x"}, "invalid --frames value"},
        {{"--frames", "-1"}, "invalid --frames value"},
        {{"--frames", "0x10"}, "invalid --frames value"},
        {{"--frames", " 5"}, "invalid --frames value"},
        {{"--steps", "-3"}, "invalid --steps value"},
        {{"--scale", "0"}, "invalid --scale value"},
        {{"--tcp", "65536"}, "invalid --tcp value"},
        {{"--tcp", "-1"}, "invalid --tcp value"},
        {{"--volume", "0x64"}, "invalid --volume value (expected 0..100)"},
        {{"--rom-crc32", "xyz"}, "invalid --rom-crc32 value"},
        {{"--rom-crc32", "0x"}, "invalid --rom-crc32 value"},
        {{"--rom-crc32", "123456789"}, "invalid --rom-crc32 value"},
        {{"--frames", "4294967296"}, "invalid --frames value"},
        {{"--steps", ""}, "invalid --steps value"},
        {{"--frames"}, "missing value for --frames"},
        {{"-v"}, "unknown argument -v"},
        {{""}, "unknown argument "},
        {{"--helpme"}, "unknown argument --helpme"},
    };
    for (const auto& [args, message] : cases) {
        const Parsed p = parse(args);
        EXPECT_FALSE(p.ok) << message;
        EXPECT_EQ(p.error, message);
    }
}

TEST(CommandLine, EveryValueOptionIsInTheTable) {
    // A value option missing from the table would be reported as an internal
    // error instead of consuming its value.
    for (const CliValueFlag& row : kCliValueFlags) {
        // The name is the last argument, so the lookup finds the row but no value after it.
        const Parsed p = parse({row.name});
        EXPECT_EQ(p.error, std::string("missing value for ") + row.name);
    }
    std::string error;
    int index = 0;
    int argc = 1;
    char name[] = "x";
    char* argv[] = {name};
    // The index is on the only argument, so no value follows here either; the internal error shows
    // that the table is checked before the value.
    EXPECT_EQ(find_value_flag({&error, &index, &argc, argv}, "--nonsense"), nullptr);
    EXPECT_EQ(error, "internal: value flag --nonsense is missing from kCliValueFlags");
}

TEST(CommandLine, PrescanTakesTheLastConfigurationAndSkipsValues) {
    // The path moves from game.toml to other.toml to third.toml, as --config and bare arguments
    // replace each other in order. rom.toml comes last but belongs to --rom, so it must not count.
    std::vector<std::string> args = {"gbaostrel",  "game.toml", "--config", "other.toml",
                                     "third.toml", "--rom",     "rom.toml"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    RunConfig config;
    prescan_config_path(static_cast<int>(argv.size()), argv.data(), config);
    EXPECT_EQ(config.config_path, "third.toml");
}

TEST(CommandLine, ModeDefaulting) {
    // With the first flag false and no frame count given, the run is limited to one frame.
    RunConfig headless;
    apply_mode_defaulting(headless, false, false);
    EXPECT_TRUE(headless.frames_set);
    EXPECT_EQ(headless.frames, 1);

    RunConfig windowed;
    apply_mode_defaulting(windowed, true, false);
    EXPECT_TRUE(windowed.window && windowed.quiet);

    // Both choices are explicit and must outlast the windowed default. The zero is kept because
    // frames_set tells it apart from a count that was never given.
    Parsed no_window = parse({"--no-window", "--frames", "0"});
    apply_mode_defaulting(no_window.config, true, false);
    EXPECT_EQ(no_window.config.frames, 0);
    EXPECT_FALSE(no_window.config.window);

    // Refusing the window without giving a count falls back to the headless default of one frame.
    Parsed only_no_window = parse({"--no-window"});
    apply_mode_defaulting(only_no_window.config, true, false);
    EXPECT_EQ(only_no_window.config.frames, 1);
}

TEST(CommandLine, RunOptionsDefaultsAreLowerCased) {
    gbaostrel::RunOptions options;
    // The title keeps its capital; only the hash is lower-cased, matching what --rom-sha1 does.
    options.title = "Game";
    options.rom_sha1 = "ABCDEF0123";
    options.rom_crc32 = 7;
    RunConfig config;
    apply_run_options_defaults(config, options);
    EXPECT_EQ(config.short_name, "Game");
    EXPECT_EQ(config.rom_sha1, "abcdef0123");
    EXPECT_EQ(config.rom_crc32, 7u);

    // NaN compares false with everything, so a plain "less than or equal to zero" test would let
    // it through. It, a negative and an infinite factor must all yield 1.0.
    options.gyro_calibration = NAN;
    EXPECT_EQ(gbaostrel::effective_gyro_calibration(options), 1.0f);
    options.gyro_calibration = -2.0f;
    EXPECT_EQ(gbaostrel::effective_gyro_calibration(options), 1.0f);
    options.gyro_calibration = INFINITY;
    EXPECT_EQ(gbaostrel::effective_gyro_calibration(options), 1.0f);
}

}  // namespace
