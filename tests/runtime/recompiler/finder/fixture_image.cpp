/*
 * Reads a built cartridge image and its symbol listing into memory, and renders a finder's results
 * as text. Tests load a cartridge first and then turn symbol names into addresses, where an
 * unknown name throws instead of yielding a default. The dump only reads the finder, so it shows
 * results once the finder has run.
 */
#include "fixture_image.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

bool FixtureCartridge::load(const std::string& name) {
    const std::string stem = std::string(GBAOSTREL_BUILD_DIR) + "/testroms/" + name;
    std::ifstream gba(stem + ".gba", std::ios::binary);
    std::ifstream syms(stem + ".syms");
    if (!gba || !syms) return false;
    rom.assign(std::istreambuf_iterator<char>(gba), std::istreambuf_iterator<char>());
    std::string line;
    while (std::getline(syms, line)) {
        std::istringstream in(line);
        std::string value, type, symbol;
        // A line with fewer than three fields, such as a blank one, is skipped.
        if (!(in >> value >> type >> symbol)) continue;
        // The first field is bare hexadecimal, so "08000120" becomes 0x08000120. A symbol listed
        // twice keeps its last value.
        symbols[symbol] = static_cast<uint32_t>(std::stoul(value, nullptr, 16));
    }
    return true;
}

uint32_t FixtureCartridge::at(const std::string& symbol) const {
    const auto it = symbols.find(symbol);
    if (it == symbols.end()) throw std::out_of_range("no symbol " + symbol);
    return it->second;
}

std::string describe(const CodeFinder& finder) {
    std::string out;
    char line[160];
    for (const FoundFunction& f : finder.functions()) {
        // snprintf writes at most 159 characters and the terminator, so a very long name is cut
        // short.
        std::snprintf(line, sizeof line, "  %c %08X-%08X load %08X %s", f.thumb ? 'T' : 'A',
                      f.address, f.end, f.load_address, f.name.c_str());
        out += line;
        for (const CodeRange& r : f.extra_ranges) {
            std::snprintf(line, sizeof line, " +[%08X,%08X)", r.start, r.end);
            out += line;
        }
        out += "\n";
    }
    for (const DataRange& r : finder.data_ranges()) {
        std::snprintf(line, sizeof line, "  data %08X-%08X %s\n", r.start, r.end, r.name.c_str());
        out += line;
    }
    for (const ConflictNote& n : finder.conflict_notes()) {
        std::snprintf(line, sizeof line, "  conflict %08X from %08X %s (%s) in %s\n", n.address,
                      n.value, n.name.c_str(), n.reason.c_str(), n.range_name.c_str());
        out += line;
    }
    return out;
}
