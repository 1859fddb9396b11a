/*
 * Converts recording lines to structs and back, refusing malformed text. A line from
 * read_replay_line goes to a record parser, which splits it at blanks, converts the fields through
 * parse_u64 and its narrower wrappers, and assigns the caller's struct only after all checks pass.
 * The functions share no state except the position of the stream they are given:
 * check_replay_header must run with the stream at the start of the file, and on success leaves it
 * at the first line after the header.
 */
#include "runtime/diagnostics/replay_records.h"

#include <cinttypes>
#include <cstring>

namespace gbaostrel::debug {

namespace {

// Splits at single blanks; false on an empty field (double blank, leading or
// trailing blank).
bool split_fields(const std::string& line, std::vector<std::string>* fields) {
    fields->clear();
    size_t start = 0;
    for (;;) {
        const size_t blank = line.find(' ', start);
        const size_t end = blank == std::string::npos ? line.size() : blank;
        // After a trailing blank, start equals line.size() and find returns npos, so the empty
        // last field is caught here, as is an empty line.
        if (end == start) return false;
        fields->push_back(line.substr(start, end - start));
        if (blank == std::string::npos) return true;
        start = blank + 1;
    }
}

bool parse_u64(const std::string& text, uint64_t* out, unsigned base) {
    // 20 is the digit count of the largest uint64_t in decimal. Hexadecimal callers that want at
    // most 16 digits check that themselves, since leading zeros would otherwise pass.
    if (text.empty() || text.size() > 20) return false;
    uint64_t value = 0;
    for (char c : text) {
        unsigned digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<unsigned>(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = static_cast<unsigned>(c - 'a' + 10);
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = static_cast<unsigned>(c - 'A' + 10);
        else
            return false;
        if (digit >= base) return false;
        // Tests for overflow before multiplying. In base 10 with value 1844674407370955161, digit
        // 5 is accepted and gives UINT64_MAX, while digit 6 lowers the limit to
        // 1844674407370955160 and is refused.
        if (value > (UINT64_MAX - digit) / base) return false;
        value = value * base + digit;
    }
    *out = value;
    return true;
}

bool parse_i64(const std::string& text, int64_t* out) {
    const bool negative = !text.empty() && text[0] == '-';
    uint64_t magnitude = 0;
    if (!parse_u64(negative ? text.substr(1) : text, &magnitude, 10)) return false;
    if (negative) {
        // The negative range reaches one further than the positive one. Magnitude
        // 9223372036854775808 maps straight to INT64_MIN, because it does not fit int64_t before
        // negation. That value must parse, as it is kNoClock, the default rtc.
        if (magnitude > static_cast<uint64_t>(INT64_MAX) + 1) return false;
        *out = magnitude == static_cast<uint64_t>(INT64_MAX) + 1 ? INT64_MIN
                                                                 : -static_cast<int64_t>(magnitude);
    } else {
        if (magnitude > static_cast<uint64_t>(INT64_MAX)) return false;
        *out = static_cast<int64_t>(magnitude);
    }
    return true;
}

bool parse_i32(const std::string& text, int32_t* out) {
    int64_t value = 0;
    if (!parse_i64(text, &value) || value < INT32_MIN || value > INT32_MAX) return false;
    *out = static_cast<int32_t>(value);
    return true;
}

bool parse_u16(const std::string& text, uint16_t* out) {
    uint64_t value = 0;
    if (!parse_u64(text, &value, 10) || value > 65535) return false;
    *out = static_cast<uint16_t>(value);
    return true;
}

}  // namespace

std::string replay_segment_path(const std::string& stem, uint32_t segment) {
    char number[24];
    // Zero padding gives segment 7 the ending "-000007.replay"; numbers above 999999 simply grow
    // wider, and the buffer holds the full uint32_t range.
    std::snprintf(number, sizeof number, "-%06u.replay", segment);
    return stem + number;
}

std::string replay_header_text(const ReplayConfig& config, uint32_t segment, int64_t now_seconds) {
    // An empty value would leave a double or trailing blank, so a placeholder keeps each field
    // present.
    auto field = [](const std::string& text) {
        return text.empty() ? std::string("unknown") : text;
    };
    std::string header = kReplayMagicLine;
    header += "\nBUILD " + field(config.build_revision) + " " + field(config.build_id) + " " +
              field(config.title);
    header += "\nROM " + field(config.rom_sha1);
    header += "\nSEGMENT " + std::to_string(segment) + " " + std::to_string(now_seconds) + "\n";
    return header;
}

// Writes the 13 fields that parse_input_record expects, in the same order. Frame 0 with default
// input and source 'h' gives "I 0 03ff 0 -1 -9223372036854775808 240 160 0 0 0 0 h".
std::string format_input_record(uint64_t frame, const DiagnosticFrameInput& in, char source) {
    // The longest possible line is 111 characters with its newline, so snprintf does not truncate
    // it.
    char line[192];
    std::snprintf(line, sizeof line, "I %" PRIu64 " %04x %d %d %" PRId64 " %u %u %u %u %u %u %c\n",
                  frame, static_cast<unsigned>(in.keyinput), in.gyro, in.solar, in.rtc,
                  static_cast<unsigned>(in.view_width), static_cast<unsigned>(in.view_height),
                  static_cast<unsigned>(in.margin_left), static_cast<unsigned>(in.margin_right),
                  static_cast<unsigned>(in.margin_top), static_cast<unsigned>(in.margin_bottom),
                  source);
    return line;
}

bool parse_input_record(const std::string& line, InputRecord* out) {
    std::vector<std::string> f;
    if (!split_fields(line, &f) || f.size() != 13 || f[0] != "I") return false;
    InputRecord r;
    uint64_t keys = 0;
    DiagnosticFrameInput& in = r.input;
    // The keys are held to ten bits while still 64 bits wide, so the later cast to uint16_t loses
    // nothing.
    if (!parse_u64(f[1], &r.frame, 10) || !parse_u64(f[2], &keys, 16) || keys > 1023 ||
        !parse_i32(f[3], &in.gyro) || !parse_i32(f[4], &in.solar) || !parse_i64(f[5], &in.rtc) ||
        !parse_u16(f[6], &in.view_width) || !parse_u16(f[7], &in.view_height) ||
        !parse_u16(f[8], &in.margin_left) || !parse_u16(f[9], &in.margin_right) ||
        !parse_u16(f[10], &in.margin_top) || !parse_u16(f[11], &in.margin_bottom) ||
        f[12].size() != 1)
        return false;
    in.keyinput = static_cast<uint16_t>(keys);
    r.source = f[12][0];
    if (in.solar < -1 || in.solar > 255) return false;
    if (in.view_width < 240 || in.view_height < 160) return false;
    // The view must be the native size plus its margins: margins of 40 left and 40 right require
    // width 320. The sum is computed wider than 16 bits, so large margins cannot wrap round to a
    // matching size.
    if (in.view_width != 240u + in.margin_left + in.margin_right) return false;
    if (in.view_height != 160u + in.margin_top + in.margin_bottom) return false;
    if (r.source != 'h' && r.source != 'l') return false;
    *out = r;
    return true;
}

bool parse_checkpoint_record(const std::string& line, CheckpointRecord* out) {
    std::vector<std::string> f;
    if (!split_fields(line, &f) || f.size() != 5 || f[0] != "S" || f[4].size() != 1) return false;
    CheckpointRecord r;
    if (!parse_u64(f[1], &r.offset, 10) || !parse_u64(f[2], &r.length, 10) || f[3].size() > 16 ||
        !parse_u64(f[3], &r.hash, 16))
        return false;
    r.kind = f[4][0];
    if (r.kind != 'C' && r.kind != 'R') return false;
    // An empty checkpoint is refused; a length of exactly kReplayMaxCheckpoint is still accepted.
    if (r.length < 1 || r.length > kReplayMaxCheckpoint) return false;
    *out = r;
    return true;
}

bool parse_fingerprint_record(const std::string& line, FingerprintRecord* out) {
    std::vector<std::string> f;
    if (!split_fields(line, &f) || f.size() < 2 || f[0] != "H") return false;
    FingerprintRecord r;
    if (!parse_u64(f[1], &r.frame, 10)) return false;
    // The values are optional: "H 5" is accepted as frame 5 with an empty list.
    for (size_t i = 2; i < f.size(); ++i) {
        uint64_t value = 0;
        if (f[i].size() > 16 || !parse_u64(f[i], &value, 16)) return false;
        r.values.push_back(value);
    }
    *out = std::move(r);
    return true;
}

// Keys carry no padding or prefix: 0x1f and 0 become "1f 0", and an empty list becomes an empty
// string.
std::string format_key_list(const std::vector<uint64_t>& keys) {
    std::string text;
    char key[24];
    for (uint64_t k : keys) {
        std::snprintf(key, sizeof key, "%" PRIx64, k);
        if (!text.empty()) text += ' ';
        text += key;
    }
    return text;
}

// Unlike split_fields, this skips repeated, leading and trailing blanks, and empty text is a valid
// empty list. On refusal, keys still holds those parsed before the bad one, so the caller must
// heed the result.
bool parse_key_list(const std::string& text, std::vector<uint64_t>* keys) {
    keys->clear();
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < text.size() && text[end] != ' ') ++end;
        uint64_t key = 0;
        if (end - i > 16 || !parse_u64(text.substr(i, end - i), &key, 16)) return false;
        keys->push_back(key);
        i = end;
    }
    return true;
}

LineRead read_replay_line(std::FILE* file, std::string* line) {
    line->clear();
    int c;
    while ((c = std::fgetc(file)) != EOF && c != '\n') {
        // The cap is tested before storing, so a line of exactly kReplayMaxLine characters passes.
        // One more returns too_long with the stream left in the middle of the line.
        if (line->size() >= kReplayMaxLine) return LineRead::too_long;
        line->push_back(static_cast<char>(c));
    }
    // fgetc returns EOF for both a read error and the end of the file. Without an error, a last
    // line lacking its newline is still returned as a record.
    if (c == EOF && std::ferror(file)) return LineRead::error;
    while (!line->empty() && (line->back() == '\r' || line->back() == '\n')) line->pop_back();
    return line->empty() ? LineRead::end : LineRead::record;
}

std::string check_replay_header(std::FILE* record, const std::string& path,
                                const std::string& rom_sha1, std::string* build_line) {
    std::string lines[4];
    // A line that cannot be read is cleared, so a short file fails the prefix checks below instead
    // of being judged on partial text.
    for (std::string& l : lines)
        if (read_replay_line(record, &l) != LineRead::record) l.clear();
    auto starts = [](const std::string& s, const char* prefix) {
        return s.compare(0, std::strlen(prefix), prefix) == 0;
    };
    if (lines[0] != kReplayMagicLine || lines[1].size() < 6 || !starts(lines[1], "BUILD ") ||
        !starts(lines[2], "ROM ") || !starts(lines[3], "SEGMENT "))
        return "invalid or truncated replay header in " + path;
    const std::string recorded_rom = lines[2].substr(4);
    // The comparison is exact, so hexadecimal digits in a different letter case count as another
    // ROM.
    if (!rom_sha1.empty() && recorded_rom != rom_sha1)
        return "recorded ROM " + recorded_rom + " differs from the loaded ROM " + rom_sha1;
    // build_line may be null, and it is set only once the header is accepted.
    if (build_line) *build_line = lines[1];
    return {};
}

// Skips the kind letter and its blank: "N 1f 2a" yields "1f 2a".
std::string record_value(const std::string& line) {
    return line.size() < 3 ? std::string() : line.substr(2);
}

}  // namespace gbaostrel::debug
