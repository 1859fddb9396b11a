/*
 * Turns argv into fields of a RunConfig in two separate walks. The pre-scan only picks the
 * configuration file, while parse_command_line applies each option in order, so a later option
 * overwrites an earlier one. Both rely on kCliValueFlags to know which options consume the next
 * argument, and the parser shares one index with find_value_flag so that a consumed value is not
 * read again as an option. apply_mode_defaulting has to follow the parser, because it looks at the
 * fields and *_set flags the options leave behind.
 */
#include "runtime/session/command_line.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

// sizeof counts the terminating NUL, hence the - 1: "--rom" is 6 bytes and gets length 5. This
// works for string literals only, not for pointers.
#define CLI_FLAG(text) \
    { sizeof(text) - 1, text }

// An option that takes a value needs a row here besides its branch in apply_argument. Without the
// row find_value_flag refuses it, and the pre-scan would take its value for the configuration
// path. The count is repeated in the header and has to change with the rows.
const CliValueFlag kCliValueFlags[28] = {
    CLI_FLAG("--config"),
    CLI_FLAG("--bios"),
    CLI_FLAG("--rom"),
    CLI_FLAG("--bios-sha1"),
    CLI_FLAG("--rom-sha1"),
    CLI_FLAG("--rom-crc32"),
    CLI_FLAG("--steps"),
    CLI_FLAG("--frames"),
    CLI_FLAG("--scale"),
    CLI_FLAG("--tcp"),
    CLI_FLAG("--tcp-observe"),
    CLI_FLAG("--dump-bmp"),
    CLI_FLAG("--dump-png"),
    CLI_FLAG("--load-state"),
    CLI_FLAG("--dump-state"),
    CLI_FLAG("--view-width"),
    CLI_FLAG("--widescreen"),
    CLI_FLAG("--save"),
    CLI_FLAG("--save-path"),
    CLI_FLAG("--gyro-sensitivity"),
    CLI_FLAG("--sharp-filter"),
    CLI_FLAG("--linear-filter"),
    CLI_FLAG("--affine-filter"),
    CLI_FLAG("--internal-resolution"),
    CLI_FLAG("--screen"),
    CLI_FLAG("--volume"),
    CLI_FLAG("--replay-diagnostic"),
    CLI_FLAG("--state-dir"),
};

#undef CLI_FLAG

bool is_cli_value_flag(const char* text) {
    const size_t length = std::strlen(text);
    for (const CliValueFlag& row : kCliValueFlags) {
        // Equal lengths are required first, so "--rom" does not match "--rom-sha1" and memcmp
        // stays inside both texts.
        if (row.length == length && std::memcmp(row.name, text, length) == 0) return true;
    }
    return false;
}

const char* find_value_flag(CliCursor cursor, const char* name) {
    if (!is_cli_value_flag(name)) {
        if (cursor.error)
            *cursor.error =
                std::string("internal: value flag ") + name + " is missing from kCliValueFlags";
        return nullptr;
    }
    // The cursor is a copy, but its index points at the caller's counter, so the increment is seen
    // there. The next argument is taken whatever it looks like: "--rom --quiet" makes "--quiet"
    // the path.
    if (*cursor.index + 1 < *cursor.argc) {
        ++*cursor.index;
        return cursor.argv[*cursor.index];
    }
    if (cursor.error) *cursor.error = std::string("missing value for ") + name;
    return nullptr;
}

bool parse_int32_text(const char* text, int32_t* out) {
    if (!text || !*text) return false;
    // Decimal digits after an optional sign, nothing else: a leading 0 is
    // no octal prefix and "0x" no hexadecimal one.
    const char* digits = text + (text[0] == '-' || text[0] == '+');
    // A sign alone, "-" or "+", is no number.
    if (!*digits) return false;
    for (const char* p = digits; *p; ++p) {
        // The cast matters because isdigit is undefined for negative char values, which bytes
        // above 127 can be.
        if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
    }
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
    // refuse a good number.
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text, &end, 10);
    if (end == text || *end != '\0' || errno == ERANGE) return false;
    // long long is wider than the result: 2147483648 gets through strtoll and is refused here.
    if (value < INT32_MIN || value > INT32_MAX) return false;
    *out = static_cast<int32_t>(value);
    return true;
}

bool parse_hex_u32_strict(const char* text, uint32_t* out) {
    if (!text) return false;
    const char* digits = text + ((text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) ? 2 : 0);
    // Eight digits always fit in 32 bits, so the conversion below cannot fail and a result of 0
    // really means zero. The limit counts leading zeros too: "000000001" is refused here, though
    // parse_hex_u32_text accepts it.
    if (!*digits || std::strlen(digits) > 8) return false;
    for (const char* p = digits; *p; ++p) {
        if (!std::isxdigit(static_cast<unsigned char>(*p))) return false;
    }
    *out = parse_hex_u32_text(text);
    return true;
}

bool parse_int32_any_base(const char* text, int32_t* out) {
    if (!text || !*text) return false;
    errno = 0;
    char* end = nullptr;
    // Base 0 lets the prefix choose: "0x10" is 16 and "010" is 8. "08" stops at the 8, which is no
    // octal digit, and the test of *end then refuses it.
    const long long value = std::strtoll(text, &end, 0);
    if (end == text || *end != '\0' || errno == ERANGE) return false;
    if (value < INT32_MIN || value > INT32_MAX) return false;
    *out = static_cast<int32_t>(value);
    return true;
}

uint32_t parse_hex_u32_text(const char* text) {
    // Refused text and a true zero both give 0; a caller that must tell them apart needs
    // parse_hex_u32_strict.
    if (!text) return 0;
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text += 2;
    if (!*text) return 0;
    uint64_t value = 0;
    for (const char* p = text; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (!std::isxdigit(c)) return 0;
        value = value * 16 +
                static_cast<uint64_t>(std::isdigit(c) ? c - '0' : std::tolower(c) - 'a' + 10);
        // Checking after each digit keeps the 64-bit sum from wrapping: at most 2^32 - 1 goes into
        // the next step, which stays below 2^36.
        if (value > UINT32_MAX) return 0;
    }
    return static_cast<uint32_t>(value);
}

std::string lower_ascii(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Null or empty texts and a zero CRC mean "not given" and leave the record as it was. The SHA-1 is
// lower-cased here just as the parser does for --rom-sha1, so both sources yield the same form.
void apply_run_options_defaults(RunConfig& config, const gbaostrel::RunOptions& options) {
    if (options.title && *options.title) config.short_name = options.title;
    if (options.rom_sha1 && *options.rom_sha1) config.rom_sha1 = lower_ascii(options.rom_sha1);
    if (options.rom_crc32 != 0) config.rom_crc32 = options.rom_crc32;
}

void prescan_config_path(int argc, char* const* argv, RunConfig& config) {
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        // A trailing --config without a value falls through all the branches unnoticed;
        // parse_command_line is what reports it.
        if (std::strcmp(arg, "--config") == 0 && i + 1 < argc) {
            config.config_path = argv[++i];
        } else if (is_cli_value_flag(arg) && i + 1 < argc) {
            // Steps over the value. In "--rom a.gba game.ini" this skips a.gba, and only game.ini
            // becomes the configuration path.
            ++i;
        } else if (arg[0] != '\0' && arg[0] != '-') {
            config.config_path = arg;
        }
    }
}

namespace {

// The member pointers let one loop in apply_argument store into different RunConfig fields.
// set_flag records that the user gave the option, which the value alone cannot show.
struct IntOption {
    const char* name;
    int32_t RunConfig::*field;
    bool RunConfig::*set_flag;  // may be null
    const char* error_text;
    int32_t low;  // the range the option allows
    int32_t high;
};

const IntOption kPlainIntOptions[] = {
    {"--steps", &RunConfig::steps, &RunConfig::steps_set, "invalid --steps value", 0, INT32_MAX},
    {"--frames", &RunConfig::frames, &RunConfig::frames_set, "invalid --frames value", 0,
     INT32_MAX},
    {"--scale", &RunConfig::scale, nullptr, "invalid --scale value", 1, INT32_MAX},
};

struct PathOption {
    const char* name;
    std::string RunConfig::*field;
};

const PathOption kPathOptions[] = {
    {"--bios", &RunConfig::bios_path},
    {"--rom", &RunConfig::rom_path},
    {"--dump-bmp", &RunConfig::dump_bmp_path},
    {"--dump-png", &RunConfig::dump_png_path},
    {"--dump-state", &RunConfig::dump_state_path},
    {"--load-state", &RunConfig::load_state_path},
};

// An on/off pair is two rows with the same field and opposite values.
struct SwitchOption {
    const char* name;
    bool RunConfig::*field;
    bool value;
    bool RunConfig::*set_flag;  // may be null
};

const SwitchOption kSwitchOptions[] = {
    {"--resize-view", &RunConfig::resize_view, true, &RunConfig::resize_view_set},
    {"--no-resize-view", &RunConfig::resize_view, false, &RunConfig::resize_view_set},
    {"--touch-emulation", &RunConfig::touch_emulation, true, nullptr},
    {"--view-density", &RunConfig::view_density, true, nullptr},
};

// The loop over this table does not look at set_flag, so a switch that needs one belongs in
// kSwitchOptions.
const SwitchOption kLateSwitchOptions[] = {
    {"--quiet", &RunConfig::quiet, true, nullptr},
    {"--bios-hle", &RunConfig::bios_hle, true, nullptr},
    {"--no-bios-hle", &RunConfig::bios_hle, false, nullptr},
    {"--bios-hle-keep-intro", &RunConfig::bios_hle_keep_intro, true, nullptr},
    {"--uncapped", &RunConfig::uncapped, true, nullptr},
};

// Writes *out only when text and range are both good, so a refused option leaves its field
// untouched. The 64-bit bounds hold every 32-bit limit.
bool int_in_range(const char* text, int64_t low, int64_t high, int32_t* out) {
    int32_t value = 0;
    if (!parse_int32_text(text, &value) || value < low || value > high) return false;
    *out = value;
    return true;
}

bool parse_float_text(const char* text, float* out) {
    if (!text || !*text) return false;
    char* end = nullptr;
    errno = 0;
    const float value = std::strtof(text, &end);
    // isfinite refuses "inf" and "nan", which strtof accepts, as well as numbers too large for a
    // float.
    if (end == text || *end != '\0' || !std::isfinite(value)) return false;
    *out = value;
    return true;
}

// Applies one argument; returns false with *error set on refusal.
bool apply_argument(CliCursor cursor, RunConfig& config, std::string* error) {
    // arg keeps pointing at the option's name after value_of has moved the index to the value, so
    // is() can still be used afterwards to choose the field.
    const char* arg = cursor.argv[*cursor.index];
    auto is = [arg](const char* name) { return std::strcmp(arg, name) == 0; };
    auto fail = [error](const char* text) {
        if (error) *error = text;
        return false;
    };
    auto value_of = [&](const char* name) { return find_value_flag(cursor, name); };

    // The pre-scan has already stored the path. The value is consumed here only so that it is not
    // read as an argument of its own, and so that a missing one is reported.
    if (is("--config")) return value_of("--config") != nullptr;
    if (is("--bios-sha1") || is("--rom-sha1")) {
        const char* value = value_of(arg);
        if (!value) return false;
        (is("--bios-sha1") ? config.bios_sha1 : config.rom_sha1) = lower_ascii(value);
        return true;
    }
    if (is("--rom-crc32")) {
        const char* value = value_of(arg);
        if (!value) return false;
        if (!parse_hex_u32_strict(value, &config.rom_crc32))
            return fail("invalid --rom-crc32 value");
        return true;
    }
    for (const IntOption& option : kPlainIntOptions) {
        if (!is(option.name)) continue;
        const char* value = value_of(option.name);
        if (!value) return false;
        if (!int_in_range(value, option.low, option.high, &(config.*option.field)))
            return fail(option.error_text);
        if (option.set_flag) config.*option.set_flag = true;
        return true;
    }
    if (is("--tcp")) {
        const char* value = value_of(arg);
        if (!value) return false;
        // Port 0 is accepted, but apply_mode_defaulting counts only a port above 0 as a reason to
        // leave the mode alone.
        if (!int_in_range(value, 0, 65535, &config.tcp_port)) return fail("invalid --tcp value");
        config.quiet = true;
        return true;
    }
    for (const PathOption& option : kPathOptions) {
        if (!is(option.name)) continue;
        const char* value = value_of(option.name);
        if (!value) return false;
        config.*option.field = value;
        return true;
    }
    if (is("--view-width")) {
        const char* value = value_of(arg);
        if (!value) return false;
        if (!int_in_range(value, 240, INT32_MAX, &config.view_width))
            return fail("invalid --view-width value (expected >= 240)");
        return true;
    }
    for (const SwitchOption& option : kSwitchOptions) {
        if (!is(option.name)) continue;
        config.*option.field = option.value;
        if (option.set_flag) config.*option.set_flag = true;
        return true;
    }
    if (is("--tcp-observe")) {
        const char* value = value_of(arg);
        if (!value) return false;
        if (!int_in_range(value, 1, 65535, &config.tcp_observe_port))
            return fail("invalid --tcp-observe port");
        return true;
    }
    if (is("--widescreen")) {
        const char* value = value_of(arg);
        if (!value) return false;
        int32_t n = 0;
        // The upper bound keeps the sum below inside int32_t: 240 + 2 * 1073741703 is 2147483646,
        // and one more would overflow.
        if (!int_in_range(value, 0, 1073741703, &n))
            return fail("invalid --widescreen value (expected >= 0)");
        // Adds n columns for each side, so 24 gives 288. --view-width writes the same field, and
        // the later of the two wins.
        config.view_width = 240 + 2 * n;
        return true;
    }
    if (is("--save") || is("--save-path")) {
        const char* value = value_of(arg);
        if (!value) return false;
        config.save_path = value;
        return true;
    }
    if (is("--replay-diagnostic") || is("--state-dir") || is("--screen")) {
        const char* value = value_of(arg);
        if (!value) return false;
        (is("--replay-diagnostic") ? config.replay_diagnostic_path
         : is("--state-dir")       ? config.state_dir
                                   : config.screen) = value;
        return true;
    }
    if (is("--fullscreen")) {
        config.fullscreen = 1;
        return true;
    }
    // The value is part of the same argument, so this form needs no row in kCliValueFlags. 13 is
    // the length of "--fullscreen=".
    if (std::strncmp(arg, "--fullscreen=", 13) == 0) {
        int32_t n = 0;
        if (!parse_int32_text(arg + 13, &n))
            return fail("invalid --fullscreen value (expected 0..2)");
        // Whole numbers out of range are clamped, not refused: 7 becomes 2 and -1 becomes 0.
        config.fullscreen = n < 0 ? 0 : (n > 2 ? 2 : n);
        return true;
    }
    if (is("--volume")) {
        const char* value = value_of(arg);
        if (!value) return false;
        int32_t n = 0;
        if (!int_in_range(value, 0, 100, &n))
            return fail("invalid --volume value (expected 0..100)");
        config.volume = static_cast<uint32_t>(n);
        return true;
    }
    if (is("--linear-filter")) {
        const char* value = value_of(arg);
        if (!value) return false;
        int32_t n = 0;
        if (!parse_int32_text(value, &n))
            return fail("invalid --linear-filter value (expected 0 or 1)");
        config.linear_filter = n != 0;
        return true;
    }
    if (is("--sharp-filter") || is("--affine-filter")) {
        const bool sharp = is("--sharp-filter");
        const char* value = value_of(arg);
        if (!value) return false;
        int32_t n = 0;
        if (!int_in_range(value, 0, 1, &n))
            return fail(sharp ? "invalid --sharp-filter value (expected 0 or 1)"
                              : "invalid --affine-filter value (expected 0 or 1)");
        (sharp ? config.sharp_filter : config.affine_filter) = n != 0;
        return true;
    }
    if (is("--internal-resolution")) {
        const char* value = value_of(arg);
        if (!value) return false;
        if (!int_in_range(value, 1, 16, &config.internal_resolution))
            return fail("--internal-resolution must be from 1 through 16");
        config.internal_resolution_set = true;
        return true;
    }
    if (is("--gyro-sensitivity")) {
        const char* value = value_of(arg);
        if (!value) return false;
        float f = 0.0f;
        // NaN has to be stopped inside parse_float_text, since both comparisons here are false for
        // it and would let it through.
        if (!parse_float_text(value, &f) || f < 0.25f || f > 4.0f)
            return fail("invalid --gyro-sensitivity value (expected 0.25..4.00)");
        config.gyro_sensitivity = f;
        return true;
    }
    for (const SwitchOption& option : kLateSwitchOptions) {
        if (!is(option.name)) continue;
        config.*option.field = option.value;
        return true;
    }
    if (is("--bios-skip-intro") || is("--no-bios-skip-intro")) {
        config.bios_skip_intro = is("--bios-skip-intro") ? 1 : 0;
        return true;
    }
    if (is("--window")) {
        config.window = true;
        config.window_set = true;
        config.quiet = true;
        return true;
    }
    if (is("--no-window")) {
        config.window = false;
        config.window_set = true;
        return true;
    }
    // Accepted without any effect on the record.
    if (is("--help") || is("-h")) return true;
    // An empty argument is refused like an unknown option, matching the pre-scan, which does not
    // take one as a path either.
    if (arg[0] == '\0' || arg[0] == '-') {
        if (error) *error = std::string("unknown argument ") + arg;
        return false;
    }
    return true;  // a positional argument: the configuration path, taken by the pre-scan
}

}  // namespace

// Stops at the first refusal, and the fields set by earlier arguments keep their new values.
bool parse_command_line(int argc, char* const* argv, RunConfig& config, std::string* error) {
    if (argc < 2) return true;
    int index = 1;
    // Holds the address of index, so a consumed value moves this loop too: for "--scale 3
    // --quiet", find_value_flag raises index from 1 to 2 and the loop goes on at 3.
    const CliCursor cursor{error, &index, &argc, argv};
    for (; index < argc; ++index) {
        if (!apply_argument(cursor, config, error)) return false;
    }
    return true;
}

void apply_mode_defaulting(RunConfig& config, bool host_display_available, bool netplay) {
    // Each of these already settles how the run goes, so no default may override it.
    if (netplay || config.steps_set || config.frames_set || config.tcp_port > 0) return;
    // An explicit --no-window also sets window_set, so it skips this branch and reaches the
    // one-frame default below even when a display is there.
    if (!config.window_set && host_display_available) {
        config.window = true;
        config.quiet = true;
        return;
    }
    // A replay diagnostic without a window is left without a frame limit.
    if (!config.window && config.replay_diagnostic_path.empty()) {
        config.frames = 1;
        config.frames_set = true;
    }
}
