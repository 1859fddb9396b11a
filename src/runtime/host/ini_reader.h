// The host window's reader for the small INI files the launcher writes
// (keybinds.ini, config.ini). Only a regular file of at most 1 MiB is read;
// a line longer than 64 KiB is skipped whole; "#" and
// ";" start comment lines; section and key names compare without regard to
// case; a value ends at its first "#".
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace gbaostrel::host {

using IniVisitor = std::function<void(std::string_view key, std::string_view value)>;

// Calls `visit` for every "key = value" line inside [section] of the file at
// `path`, in file order. False when the file cannot be opened, is not a
// regular file or is larger than 1 MiB.
bool read_ini_section(const std::string& path, std::string_view section, const IniVisitor& visit);

// Base-10 integer as strtol reads it (text that is no number reads as 0).
long ini_integer(std::string_view value);
// Decimal as strtod reads it (0 for no number).
double ini_decimal(std::string_view value);

bool ini_names_equal(std::string_view a, std::string_view b);

}  // namespace gbaostrel::host
