// Fuzz entry points for the JSON reader and the touch debug commands (with
// their touch-script parser). Each takes arbitrary bytes, aborts on a broken
// invariant and returns 0; the fuzz harness calls them once per input.
#pragma once

#include <cstdint>
#include <span>

namespace gbaostrel::fuzz {

// Parses the bytes as one JSON value, walks the accessors over the result
// and escapes the bytes with json_error; the reader must stop inside the
// input and the error reply must itself parse back to the same message.
int fuzz_json_reader(std::span<const uint8_t> bytes);

// Offers the bytes as a debug-server request to the touch commands on a
// private touch state and plays any queued script for a few frames; an
// answered request must leave a reply that parses as one JSON object with an
// "ok" member.
int fuzz_touch_command(std::span<const uint8_t> bytes);

}  // namespace gbaostrel::fuzz
