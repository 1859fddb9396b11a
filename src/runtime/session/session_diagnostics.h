// The session diagnostics file: on request (GBAOSTREL_SESSION_DIAGNOSTICS),
// a one-line JSON file in "diagnostics" describing the touch input state and
// the game's own value when a session ends. At most 8 such files are kept.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/session/run_options.h"

namespace gbaostrel {

// Returns at once unless the game has a touch handler or a diagnostics
// writer and the variable is set, not empty and does not begin with "0".
void write_session_diagnostics(const RunOptions& options, const char* reason, uint64_t frame);

// The writing itself, into `folder` (created when missing), with the touch
// report and the time given. Returns the final path, or empty when nothing
// was written.
std::string write_session_diagnostics_file(const std::string& folder, const RunOptions& options,
                                           const char* reason, uint64_t frame,
                                           const std::string& touch_json, int64_t unix_time);

}  // namespace gbaostrel
