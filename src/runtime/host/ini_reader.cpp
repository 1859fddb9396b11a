/*
 * Walks an INI text that is held whole in memory and hands the pairs of one section to a callback.
 * Each line is cut out as a view, trimmed and classed as comment, section header or pair, with a
 * single flag remembering whether the current section matches. The number helpers are for callers,
 * who get values as plain text.
 */
#include "runtime/host/ini_reader.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "gba/image/binary_file.h"

namespace gbaostrel::host {
namespace {

constexpr uint64_t kMaxIniFileBytes = uint64_t{1} << 20;
constexpr size_t kMaxIniLineBytes = size_t{64} << 10;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim_right(std::string_view text, bool line_ends) {
    while (!text.empty()) {
        char c = text.back();
        if (is_blank(c) || (line_ends && (c == '\r' || c == '\n'))) {
            text.remove_suffix(1);
        } else {
            break;
        }
    }
    return text;
}

std::string_view trim_left(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    return text;
}

}  // namespace

// The size test comes first because the views carry no terminator: it keeps strncasecmp inside
// both and stops a prefix from matching.
bool ini_names_equal(std::string_view a, std::string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// A missing section still returns true, just without a visit. Repeated sections and repeated keys
// are each visited, so the visitor decides which wins. The views point into the local buffer and
// die with this call; a visitor must copy what it keeps.
bool read_ini_section(const std::string& path, std::string_view section, const IniVisitor& visit) {
    // Read whole, within its bound, and only from a regular file: a FIFO
    // would block the open, a device would never end.
    std::string error;
    const std::vector<uint8_t> bytes = read_binary_file(path, &error, kMaxIniFileBytes);
    if (!error.empty()) return false;
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    bool inside = false;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view raw = text.substr(at, end - at);
        // For a last line without a newline this lands one past the size, which ends the loop.
        at = end + 1;
        // A line too long for any setting is skipped whole.
        if (raw.size() > kMaxIniLineBytes) continue;
        std::string_view line = trim_right(trim_left(raw), true);
        if (line.empty() || line.front() == '#' || line.front() == ';') continue;
        if (line.front() == '[') {
            std::string_view name = line.substr(1);
            size_t close = name.find(']');
            if (close != std::string_view::npos) name = name.substr(0, close);
            inside = ini_names_equal(name, section);
            continue;
        }
        if (!inside) continue;
        size_t equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        std::string_view key = trim_right(line.substr(0, equals), false);
        std::string_view value = trim_left(line.substr(equals + 1));
        size_t hash = value.find('#');
        if (hash != std::string_view::npos) value = value.substr(0, hash);
        // Cutting at the hash exposes the blanks before it: "5 # five" becomes "5 " and then "5".
        value = trim_right(value, false);
        visit(key, value);
    }
    return true;
}

// strtol needs a terminated string, hence the copy. Trailing text is ignored, so "12px" reads as
// 12.
long ini_integer(std::string_view value) {
    std::string text(value);
    return std::strtol(text.c_str(), nullptr, 10);
}

double ini_decimal(std::string_view value) {
    std::string text(value);
    return std::strtod(text.c_str(), nullptr);
}

}  // namespace gbaostrel::host
