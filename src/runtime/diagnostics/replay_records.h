// The segment format of recordings, written once: file names, the header,
// every record line and the reader's acceptance rules. The capture side
// composes lines with these functions and the verification side parses them
// with the same ones. Recordings are outside input: lines are capped at
// 1 MiB and every field is checked before anything is used.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "runtime/diagnostics/replay_types.h"

namespace gbaostrel::debug {

constexpr const char* kReplayMagicLine = "GBAOSTREL-REPLAY 1";
constexpr uint64_t kReplayMaxLine = 1048576;
constexpr uint64_t kReplayMaxCheckpoint = 67108864;

// "<stem>-%06u.replay".
std::string replay_segment_path(const std::string& stem, uint32_t segment);
// The four header lines; empty configured fields are written as "unknown".
std::string replay_header_text(const ReplayConfig& config, uint32_t segment, int64_t now_seconds);

// "I %llu %04x %d %d %lld %u %u %u %u %u %u %c\n".
std::string format_input_record(uint64_t frame, const DiagnosticFrameInput& input, char source);
struct InputRecord {
    uint64_t frame = 0;
    DiagnosticFrameInput input;
    char source = 'h';
};
bool parse_input_record(const std::string& line, InputRecord* out);

struct CheckpointRecord {
    uint64_t offset = 0;
    uint64_t length = 0;
    uint64_t hash = 0;
    char kind = 'C';
};
bool parse_checkpoint_record(const std::string& line, CheckpointRecord* out);

struct FingerprintRecord {
    uint64_t frame = 0;
    std::vector<uint64_t> values;
};
bool parse_fingerprint_record(const std::string& line, FingerprintRecord* out);

// Key lists of N and O records: lower-case hex keys separated by one blank.
std::string format_key_list(const std::vector<uint64_t>& keys);
// Hexadecimal keys separated by blanks; any other character refuses the list.
bool parse_key_list(const std::string& text, std::vector<uint64_t>* keys);

enum class LineRead { record, end, too_long, error };
// One line without its trailing "\r" and "\n"; an empty line and the end of
// the file both end the records.
LineRead read_replay_line(std::FILE* file, std::string* line);

// Checks the four header lines of a record file; empty when accepted,
// otherwise the refusal. `rom_sha1` empty: the ROM is not compared.
std::string check_replay_header(std::FILE* record, const std::string& path,
                                const std::string& rom_sha1, std::string* build_line);

// The text after a record's kind and blank ("" when the line is shorter).
std::string record_value(const std::string& line);

}  // namespace gbaostrel::debug
