// Finds the quoted `path` value of one section of an ini-style file (the
// game configuration file as the launcher adapter reads it) and resolves a
// relative value against the file's own folder.
#pragma once

#include <string>

// The resolved path, or an empty text when the file does not open or holds
// no quoted value for the key. Nothing is reported.
std::string read_config_path(const std::string& file, const std::string& section,
                             const std::string& key);
