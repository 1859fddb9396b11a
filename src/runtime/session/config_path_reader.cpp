/*
 * Scans the file line by line, tracking the current [section], and returns the first quoted value
 * found for the key there. A relative result is then joined to the file's folder and normalised.
 * Read errors, missing keys and empty values all end as an empty text.
 */
#include "runtime/session/config_path_reader.h"

#include <filesystem>
#include <sstream>
#include <system_error>
#include <vector>

#include "gba/image/binary_file.h"

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kMaxConfigBytes = uint64_t{1} << 20;

std::string quoted_value(const std::string& file, const std::string& section,
                         const std::string& key) {
    // Read whole, within its bound, and only from a regular file.
    std::string error;
    const std::vector<uint8_t> bytes = read_binary_file(file, &error, kMaxConfigBytes);
    if (!error.empty()) return {};
    std::istringstream in(std::string(bytes.begin(), bytes.end()));
    std::string current;
    std::string line;
    while (std::getline(in, line)) {
        const size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#' || line[first] == ';') continue;
        if (line[first] == '[') {
            const size_t close = line.find(']', first + 1);
            // A header without its closing bracket leaves the previous section in force.
            if (close != std::string::npos) current = line.substr(first + 1, close - first - 1);
            continue;
        }
        if (current != section) continue;
        const size_t equals = line.find('=');
        if (equals == std::string::npos || equals < first) continue;
        std::string name = line.substr(first, equals - first);
        const size_t name_end = name.find_last_not_of(" \t");
        name.erase(name_end == std::string::npos ? 0 : name_end + 1);
        if (name != key) continue;
        const size_t open = line.find('"', equals + 1);
        const size_t close = line.rfind('"');
        // The value runs from the first quote after '=' to the last on the line. With a single
        // quote both positions are equal, and the search goes on to later lines.
        if (open != std::string::npos && close != open)
            return line.substr(open + 1, close - open - 1);
    }
    return {};
}

}  // namespace

std::string read_config_path(const std::string& file, const std::string& section,
                             const std::string& key) {
    const std::string value = quoted_value(file, section, key);
    if (value.empty()) return value;
    if (fs::path(value).has_root_directory()) return value;
    const fs::path joined = fs::path(file).parent_path() / value;
    std::error_code ec;
    // weakly_canonical accepts a path whose tail does not exist yet; "/g/a/" with "../b.gba"
    // becomes "/g/b.gba" when no links are involved.
    const fs::path canonical = fs::weakly_canonical(joined, ec);
    if (ec) return joined.string();
    return canonical.string();
}
