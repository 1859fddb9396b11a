// The runtime's command line: the value-option table, the configuration
// pre-scan, the option parser and the run-mode defaulting.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "runtime/session/run_config.h"
#include "runtime/session/run_options.h"

struct CliValueFlag {
    size_t length;
    const char* name;
};

// Every option that takes the next argument as its value.
extern const CliValueFlag kCliValueFlags[28];

struct CliCursor {
    std::string* error;
    int* index;
    const int* argc;
    char* const* argv;
};

// True when `text` is a row of kCliValueFlags (same length, same bytes).
bool is_cli_value_flag(const char* text);
// The value of option `name` (the next argument, consumed), or null with the
// error text set when it is missing or the option is not a value option.
const char* find_value_flag(CliCursor cursor, const char* name);

// Whole text, decimal digits after an optional sign (no white space, no
// octal or hexadecimal prefix), within signed 32 bits.
bool parse_int32_text(const char* text, int32_t* out);
// Whole text, base-detecting (decimal, 0x hexadecimal, leading-0 octal),
// optional sign and leading white space, within signed 32 bits: the rule of
// the environment's numbers.
bool parse_int32_any_base(const char* text, int32_t* out);
// Optional 0x/0X, hexadecimal digits to the end, below 2^32; 0 otherwise.
uint32_t parse_hex_u32_text(const char* text);
// The same digits, strictly: true with *out set for an optional "0x" or "0X"
// and one to eight hexadecimal digits; false (and *out unchanged) otherwise.
bool parse_hex_u32_strict(const char* text, uint32_t* out);
std::string lower_ascii(std::string text);

// Copies the game's title and expected cartridge digests into the record.
void apply_run_options_defaults(RunConfig& config, const gbaostrel::RunOptions& options);
// Picks the configuration file: the last --config value or positional
// argument; values of value options never count.
void prescan_config_path(int argc, char* const* argv, RunConfig& config);
// Applies every option; false with the error text at the first refusal.
bool parse_command_line(int argc, char* const* argv, RunConfig& config, std::string* error);
// Window mode when a display is there, else a one-frame headless run, when
// nothing else bounds the run and it is not a netplay launch.
void apply_mode_defaulting(RunConfig& config, bool host_display_available, bool netplay);
