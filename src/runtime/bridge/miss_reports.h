// Reports built from the dispatch-miss log: the TOML proposal of missed
// functions, the one-line coverage JSON, the exit summary, the crash log of
// the fatal stop and the abort-signal handler that writes the reports one
// last time. Every text taken from outside (game name, code, digest) is
// escaped and stripped of control characters before it is embedded.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/bridge/dispatch_miss_log.h"

extern "C" {
// Fatal stop: message to stderr, the miss list appended to "crash.log"
// beside the executable, the last trace events, abort.
[[noreturn]] void runtime_fatal(const char* format, ...) __attribute__((format(printf, 1, 2)));
}

struct JumpTableRegion {
    uint64_t first;     // index of the run's first entry
    uint64_t end;       // one past its last entry
    uint8_t candidate;  // at least min_run entries
};

std::vector<JumpTableRegion> miss_log_jump_table_regions(const std::vector<MissListEntry>& list,
                                                         uint32_t max_gap, uint64_t min_run);

void miss_log_configure(const char* proposal_path, const char* coverage_path);
void miss_log_write_reports(const char* phase);
void miss_log_print_summary(const char* proposal_path);
bool miss_log_write_exit_coverage(const char* coverage_path);
std::string miss_log_coverage_json();
std::string miss_log_coverage_text(const char* phase);
std::string miss_log_proposal_text();
// Replaces the file at path with bytes through a temporary file created
// exclusively (never through a link); `what` names it in messages.
bool miss_log_write_file(const std::string& path, const std::string& bytes, const char* what);
void miss_log_abort_handler(int sig);

namespace gbaostrel::exec {

// The text made safe for a JSON string or a TOML line: control characters
// dropped, backslash and double quote escaped.
std::string escape_report_text(const std::string& text);

// "crash.log" in the folder of the executable path given, or "" when the path
// has no folder separator.
std::string crash_log_path_for(const std::string& executable_path);
// Tests point the crash log elsewhere (the executable's own folder is not
// theirs to write); null goes back to "/proc/self/exe".
void set_crash_log_executable_for_testing(const char* executable_path);

// The fatal stop of an unsupported operation in translated code.
[[noreturn]] void unimplemented_op(const char* op, uint32_t pc);

}  // namespace gbaostrel::exec
