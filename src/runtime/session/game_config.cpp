/*
 * Fills a run configuration from a main file and then from the overlays its default region
 * selects. Each file is read whole and cut into lines; a line loses its comment, sets the current
 * section or is split into key and value, and then passes the known-key table, the type check and
 * apply_key. Later lines and later files overwrite earlier ones. Unusable lines mostly cost a
 * warning, while an oversized file or line, a malformed digest and a few bad values stop the load
 * with an error text.
 */
#include "runtime/session/game_config.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include "gba/cartridge/save_config.h"
#include "gba/image/binary_file.h"
#include "runtime/session/command_line.h"

namespace fs = std::filesystem;

namespace {

// Largest step count whose width still fits an int32_t: 240 + 2 * 1073741703 = 2147483646, and one
// step more would overflow.
constexpr int32_t kMaxWidescreenSteps = 1073741703;
// The error texts in read_game_config_file spell out this limit and the next as 1 MiB and 64 KiB,
// so they must change together.
constexpr uint64_t kMaxConfigFileBytes = uint64_t{1} << 20;
constexpr size_t kMaxConfigLineBytes = size_t{64} << 10;

// The blanks include \r, so files with CRLF line ends read the same as those with plain newlines.
std::string trim(const std::string& text) {
    const char* blanks = " \t\r\n\f\v";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return {};
    const size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

// Cuts the line at the first "#" outside double quotes.
std::string strip_comment(const std::string& line) {
    // Each double quote flips the state, with no escapes: name = "a#b" # c is cut at the second
    // "#". After an unclosed quote no "#" cuts the line.
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '"')
            quoted = !quoted;
        else if (line[i] == '#' && !quoted)
            return line.substr(0, i);
    }
    return line;
}

// Removes one pair of quotes and keeps blanks inside them. TBD, quoted or not, counts as an empty
// value, which leaves paths, save type and save size as they were but clears plain text fields.
std::string unquote(std::string value) {
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
    if (value == "TBD") value.clear();
    return value;
}

// Anything but true or 1 is false here; check_value has already turned away words that is_bool
// does not know.
bool parse_bool(const std::string& value) { return value == "true" || value == "1"; }
bool is_bool(const std::string& value) {
    return value == "true" || value == "false" || value == "1" || value == "0";
}

// Accepts a number only if it uses up the whole text: 0x20000 gives 131072, 128K fails. A leading
// minus is refused first because strtoull would wrap it to a large positive value.
bool parse_u64_whole(const std::string& text, uint64_t* out) {
    if (text.empty() || text[0] == '-') return false;
    // strtoull sets errno on overflow but does not clear it on success, so an old ERANGE would
    // otherwise reject a good number.
    errno = 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 0);
    if (end == text.c_str() || *end != '\0' || errno == ERANGE) return false;
    *out = value;
    return true;
}

// What stays the same for all lines of one file. It holds references to the caller's strings and
// must not outlive the read; region and error may be null.
struct LineContext {
    const std::string& path;
    const std::string& directory;
    RunConfig& config;
    std::string* region;
    std::string* error;
};

// The keys of each section the reader knows, and what their values are.
enum class ValueKind { Text, Path, Bool, Integer, Digest };
// One table row; the kind decides which check the value gets before apply_key sees it.
struct KnownKey {
    const char* section;
    const char* key;
    ValueKind kind;
};
// Also the list of known sections, so a new key needs a row here and a branch in apply_key. [save]
// size and [video] internal_resolution are Text on purpose of effect: a bad number then reaches
// apply_key and stops the load, where Integer would only warn.
constexpr KnownKey kKnownKeys[] = {
    {"game", "short_name", ValueKind::Text},
    {"game", "default_region", ValueKind::Text},
    {"bios", "path", ValueKind::Path},
    {"bios", "sha1", ValueKind::Text},
    {"bios", "crc32", ValueKind::Digest},
    {"bios", "hle", ValueKind::Bool},
    {"bios", "hle_keep_intro", ValueKind::Bool},
    {"bios", "skip_intro", ValueKind::Bool},
    {"rom", "path", ValueKind::Path},
    {"rom", "sha1", ValueKind::Text},
    {"rom", "crc32", ValueKind::Digest},
    {"save", "path", ValueKind::Path},
    {"save", "type", ValueKind::Text},
    {"save", "size", ValueKind::Text},
    {"video", "screen", ValueKind::Text},
    {"video", "view_width", ValueKind::Integer},
    {"video", "resize_view", ValueKind::Bool},
    {"video", "sharp_filter", ValueKind::Bool},
    {"video", "internal_resolution", ValueKind::Text},
    {"video", "affine_filter", ValueKind::Bool},
    {"video", "widescreen", ValueKind::Integer},
    {"audio", "shadow", ValueKind::Bool},
};

// Case-sensitive match on both names; the returned pointer is into the static table and stays
// valid.
const KnownKey* known_key(const std::string& section, const std::string& key) {
    for (const KnownKey& k : kKnownKeys) {
        if (section == k.section && key == k.key) return &k;
    }
    return nullptr;
}

bool known_section(const std::string& section) {
    for (const KnownKey& k : kKnownKeys) {
        if (section == k.section) return true;
    }
    return false;
}

// The lenient reader goes on after a line it cannot use, with one warning
// that names the file, the line and the key.
void warn(const std::string& path, size_t line, const std::string& text) {
    std::fprintf(stderr, "[gbaostrel:runtime] %s:%zu: %s (ignored)\n", path.c_str(), line,
                 text.c_str());
}

// A value of the wrong type for its key: a warning, and the key keeps its
// value. A digest that does not parse is refused (0 would switch its check
// off).
enum class Check { Use, Skip, Refuse };
// Sorts a value into use, skip with a warning, or refuse with the error text set. Text and Path
// values pass unchecked, since apply_key judges those that have rules.
Check check_value(const LineContext& c, size_t line, const KnownKey& k, const std::string& value) {
    const std::string name = "[" + std::string(k.section) + "]." + k.key;
    switch (k.kind) {
        case ValueKind::Bool:
            if (is_bool(value)) return Check::Use;
            warn(c.path, line, name + " expects true or false, not \"" + value + "\"");
            return Check::Skip;
        case ValueKind::Integer: {
            int32_t n = 0;
            if (parse_int32_text(value.c_str(), &n)) return Check::Use;
            warn(c.path, line, name + " expects a whole number, not \"" + value + "\"");
            return Check::Skip;
        }
        case ValueKind::Digest: {
            uint32_t n = 0;
            // An empty digest passes, so crc32 = "" or TBD does not stop the load, while text that
            // is not hex does.
            if (value.empty() || parse_hex_u32_strict(value.c_str(), &n)) return Check::Use;
            if (c.error) *c.error = "invalid " + name + " value \"" + value + "\" in " + c.path;
            return Check::Refuse;
        }
        default:
            return Check::Use;
    }
}

// Stores one checked value. False means the whole load must stop; numbers outside the range of
// view_width or widescreen are dropped without a message and still return true.
bool apply_key(const LineContext& c, const std::string& section, const std::string& key,
               const std::string& value) {
    RunConfig& config = c.config;
    // An empty path keeps the field, so an overlay cannot erase a path set by the main file.
    // Relative paths start from the folder of the file being read.
    auto path_value = [&](std::string& field) {
        if (!value.empty()) field = resolve_config_relative_path(c.directory, value);
    };
    if (section == "game") {
        if (key == "short_name")
            config.short_name = value;
        else if (key == "default_region" && c.region)
            *c.region = value;
    } else if (section == "bios") {
        if (key == "path")
            path_value(config.bios_path);
        else if (key == "sha1")
            config.bios_sha1 = lower_ascii(value);
        else if (key == "crc32")
            config.bios_crc32 = parse_hex_u32_text(value.c_str());
        else if (key == "hle")
            config.bios_hle = parse_bool(value);
        else if (key == "hle_keep_intro")
            config.bios_hle_keep_intro = parse_bool(value);
        else if (key == "skip_intro")
            config.bios_skip_intro = parse_bool(value) ? 1 : 0;
    } else if (section == "rom") {
        if (key == "path")
            path_value(config.rom_path);
        else if (key == "sha1")
            config.rom_sha1 = lower_ascii(value);
        else if (key == "crc32")
            config.rom_crc32 = parse_hex_u32_text(value.c_str());
    } else if (section == "save") {
        if (key == "path") {
            path_value(config.save_path);
        } else if (key == "type" && !value.empty()) {
            SaveType type = SaveType::None;
            if (!parse_save_type(value.c_str(), value.size(), &type)) {
                if (c.error)
                    *c.error = "invalid [save].type value \"" + value + "\" in " + c.path +
                               " (expected sram|eeprom|flash512|flash1m)";
                return false;
            }
            config.save_type = static_cast<int32_t>(type);
            // Records that a file chose the type, which the stored number alone would not show if
            // it equalled the default.
            config.save_type_set = true;
        } else if (key == "size" && !value.empty()) {
            if (!parse_u64_whole(value, &config.save_size)) {
                if (c.error) *c.error = "invalid [save].size value in " + c.path;
                return false;
            }
        }
    } else if (section == "video") {
        int32_t n = 0;
        if (key == "screen") {
            config.screen = value;
        } else if (key == "view_width") {
            // Widths below 240 leave the earlier width in place.
            if (parse_int32_text(value.c_str(), &n) && n > 239) config.view_width = n;
        } else if (key == "resize_view") {
            config.resize_view = parse_bool(value);
        } else if (key == "sharp_filter") {
            config.sharp_filter = parse_bool(value);
        } else if (key == "internal_resolution") {
            if (!parse_int32_text(value.c_str(), &n) || n < 1 || n > 16) {
                if (c.error) *c.error = "video.internal_resolution must be from 1 through 16";
                return false;
            }
            config.internal_resolution = n;
        } else if (key == "affine_filter") {
            config.affine_filter = parse_bool(value);
        } else if (key == "widescreen") {
            // Steps widen the view by one pixel on each side: 8 gives 240 + 16 = 256. This writes
            // the same field as view_width, so whichever line comes later wins.
            if (parse_int32_text(value.c_str(), &n) && n >= 0 && n <= kMaxWidescreenSteps)
                config.view_width = 240 + 2 * n;
        }
    } else if (section == "audio") {
        if (key == "shadow") config.audio_shadow = parse_bool(value);
    }
    return true;
}

// A path whose status cannot be read counts as absent too. A directory does exist, so it goes on
// to the reader and fails there.
bool names_nothing(const std::string& path) {
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    return ec || status.type() == fs::file_type::not_found || status.type() == fs::file_type::none;
}

}  // namespace

// With directory /games/a, the value ../b.bin becomes /games/b.bin. Normalising works on the text
// alone and does not follow symbolic links.
std::string resolve_config_relative_path(const std::string& directory, const std::string& value) {
    const fs::path given(value);
    if (given.has_root_directory()) return given.lexically_normal().string();
    return (fs::path(directory) / given).lexically_normal().string();
}

bool read_game_config_file(const std::string& path, RunConfig& config, std::string* region,
                           std::string* error) {
    // Read whole, within its bound, and only from a regular file (a FIFO
    // would block the open, a directory or device has no lines).
    std::string why;
    const std::vector<uint8_t> bytes = read_binary_file(path, &why, kMaxConfigFileBytes);
    // The error text, not an empty result, marks failure: an empty file is valid and simply has no
    // lines.
    if (!why.empty()) {
        if (error) {
            *error = why.rfind("file too large: ", 0) == 0
                         ? "config " + path + " is larger than 1 MiB"
                         : "could not open config " + path;
        }
        return false;
    }
    const std::string text(bytes.begin(), bytes.end());
    const std::string directory = fs::path(path).parent_path().string();
    const LineContext context{path, directory, config, region, error};
    std::string section;
    size_t line_number = 0;
    for (size_t at = 0; at < text.size();) {
        // A last line without a newline ends at the end of the text; at then moves past the size
        // and the loop stops.
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        ++line_number;
        // Tested on the raw line, before comment and blanks are removed, so a very long comment
        // fails as well.
        if (end - at > kMaxConfigLineBytes) {
            if (error) {
                *error = "line " + std::to_string(line_number) + " of config " + path +
                         " is longer than 64 KiB";
            }
            return false;
        }
        const std::string raw = text.substr(at, end - at);
        at = end + 1;
        const std::string line = trim(strip_comment(raw));
        if (line.empty()) continue;
        // A header replaces the section even when its name is unknown, so the keys below it are
        // not credited to the section before.
        if (line.front() == '[' && line.back() == ']') {
            section = trim(line.substr(1, line.size() - 2));
            continue;
        }
        // Only the first "=" splits the line, so a value may contain more of them.
        const size_t equals = line.find('=');
        if (equals == std::string::npos) {
            warn(path, line_number, "not a section or a key = value line: " + line);
            continue;
        }
        const std::string key = trim(line.substr(0, equals));
        if (section.empty()) {
            warn(path, line_number, "key " + key + " outside a section");
            continue;
        }
        // Sections the reader does not know belong to other readers.
        if (!known_section(section)) continue;
        const KnownKey* known = known_key(section, key);
        if (known == nullptr) {
            warn(path, line_number, "unknown key [" + section + "]." + key);
            continue;
        }
        // Trimming comes before unquoting: the quotes must be the outermost characters to be
        // found, and blanks inside them survive.
        const std::string value = unquote(trim(line.substr(equals + 1)));
        const Check check = check_value(context, line_number, *known, value);
        // Refuse ends the read with the error already set; Skip drops this line and keeps the
        // field's earlier value.
        if (check == Check::Refuse) return false;
        if (check == Check::Skip) continue;
        if (!apply_key(context, section, key, value)) return false;
    }
    return true;
}

// Reads the main file first, because its default region names the overlays. Without a region no
// overlay is looked for and the load is done.
bool load_game_config(RunConfig& config, std::string* error) {
    if (config.config_path.empty() || names_nothing(config.config_path)) return true;
    std::error_code ec;
    // An absolute main path makes the relative paths found in the files absolute too. If that
    // fails, the path is used as given.
    fs::path main_path = fs::absolute(config.config_path, ec);
    if (ec) main_path = config.config_path;
    const std::string main_file = main_path.lexically_normal().string();
    std::string region;
    if (!read_game_config_file(main_file, config, &region, error)) return false;
    if (region.empty()) return true;

    // Paths inside an overlay are resolved from this config folder, not from the main file's
    // folder.
    const fs::path overlay_dir = fs::path(main_file).parent_path() / "config";
    // Ordered from general to specific, so the last file wins. Region us and short name my_game
    // give us.toml, my_game_us.toml and mygame_us.toml. The list is complete before any overlay is
    // read, so an overlay that changes short_name does not alter it.
    std::vector<std::string> overlays{region + ".toml"};
    const std::string short_name = config.short_name;
    if (!short_name.empty()) {
        overlays.push_back(short_name + "_" + region + ".toml");
        std::string squeezed;
        for (char ch : short_name)
            if (ch != '_') squeezed += ch;
        if (squeezed != short_name) overlays.push_back(squeezed + "_" + region + ".toml");
    }
    for (const std::string& name : overlays) {
        const std::string overlay = (overlay_dir / name).string();
        if (names_nothing(overlay)) continue;
        // The null region ignores default_region in an overlay, so overlays cannot lead to further
        // ones.
        if (!read_game_config_file(overlay, config, nullptr, error)) return false;
    }
    return true;
}
