#include "runtime/host/ini_reader.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace gbaostrel::host {
namespace {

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

bool ini_names_equal(std::string_view a, std::string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool read_ini_section(const std::string& path, std::string_view section, const IniVisitor& visit) {
    FILE* file = std::fopen(path.c_str(), "r");
    if (!file) return false;
    char buffer[512];
    bool inside = false;
    while (std::fgets(buffer, sizeof buffer, file)) {
        std::string_view line = trim_right(trim_left(buffer), true);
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
        value = trim_right(value, false);
        visit(key, value);
    }
    std::fclose(file);
    return true;
}

long ini_integer(std::string_view value) {
    std::string text(value);
    return std::strtol(text.c_str(), nullptr, 10);
}

double ini_decimal(std::string_view value) {
    std::string text(value);
    return std::strtod(text.c_str(), nullptr);
}

}  // namespace gbaostrel::host
