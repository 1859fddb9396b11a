// The request language: which command a line names, and its answer.
#pragma once

#include <string>
#include <string_view>

#include "runtime/debug_server/tcp_debug_server.h"

struct TcpDebugAnswer {
    bool quit = false;  // the line was "quit": close and end the server
};

// Fills `reply` (without its line end) for one request line.
TcpDebugAnswer tcp_debug_dispatch(const std::string& line, const TcpDebugCallbacks& callbacks,
                                  std::string& reply);

// A line a web page could have made a browser send (an HTTP request line as
// the connection's first line, or any line holding an HTTP header or
// version): such a connection is closed unanswered.
bool tcp_debug_line_is_http(std::string_view line, bool first_line);

// A file name a savestate or trace command may write or read: plain, in the
// session's savestate directory (no "/", no "..", no NUL, no leading ".").
bool tcp_debug_plain_file_name(std::string_view name);
