// Test helpers: a built fixture cartridge with its symbol listing, and a
// readable dump of what a finder found (printed when a table case fails).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "runtime/recompiler/finder/code_finder.h"

struct FixtureCartridge {
    std::vector<uint8_t> rom;
    std::map<std::string, uint32_t> symbols;  // as listed (Thumb entries are even)

    // Loads <build>/testroms/<name>.gba and <name>.syms; false when missing.
    bool load(const std::string& name);
    uint32_t at(const std::string& symbol) const;  // throws when unknown
};

std::string describe(const CodeFinder& finder);
