// The game configuration file (game.toml by default) and its region
// overlays: a line-oriented reader of the small TOML subset the file uses,
// filling the run configuration between the RunOptions defaults and the
// command line.
#pragma once

#include <string>

#include "runtime/session/run_config.h"

// Reads config.config_path and its overlays. A file that does not exist is
// no error. False with the error text at the first failing file.
bool load_game_config(RunConfig& config, std::string* error);
// Reads one file into the record; `region` (may be null) receives
// [game] default_region. Fields set by earlier lines stay on failure.
bool read_game_config_file(const std::string& path, RunConfig& config, std::string* region,
                           std::string* error);
// A path with a root directory is kept; otherwise it is joined to
// `directory`. Either way the result is lexically normalised.
std::string resolve_config_relative_path(const std::string& directory, const std::string& value);
