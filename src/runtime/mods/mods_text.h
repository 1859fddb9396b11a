// Identifier rules and the small TOML-subset value parsers shared by the
// manifest reader, the state file reader and the option checks. Each returns
// a flag and leaves no message: callers word their own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace gbaostrel {

// Package, feature, option, asset and plugin ids: 1-96 of [a-z0-9._-],
// neither first nor last '.'.
bool mods_valid_id(std::string_view id);
// Exactly 40 of [0-9a-f].
bool mods_valid_sha1(std::string_view text);
// 1-16 ASCII letters or digits.
bool mods_valid_extension(std::string_view text);
// Non-empty, usable as one directory name: no '/', no '\\', not "." or "..".
bool mods_valid_version(std::string_view text);

std::string mods_trim(std::string_view text);
bool mods_parse_integer(std::string_view text, int64_t* out);
bool mods_parse_boolean(std::string_view text, bool* out);
bool mods_parse_string(std::string_view text, std::string* out);
bool mods_parse_string_array(std::string_view text, std::vector<std::string>* out);

// The line with its comment cut at the first '#' outside double quotes
// (inside quotes a backslash makes the next character ordinary), trimmed.
std::string mods_clean_line(std::string_view line);
// Splits "key = value" at the first '='; false when there is none.
bool mods_split_key(const std::string& line, std::string* key, std::string* value);

}  // namespace gbaostrel
