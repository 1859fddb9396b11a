// Text of the one translation unit a run-time compiled overlay is built
// from: a header comment, the overlay header include, export macros, the
// callback-table pointer, `overlay_abi`, `overlay_init`, and the function
// itself as `func_%08X`. The unit never depends on time, paths or backend.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/recompiler/found_function.h"

// Wraps a function body (the text of emit_function_c) into the unit.
std::string overlay_unit_text(uint32_t pc, bool thumb, uint32_t end, const std::string& body);

// The unit of the finder's record `fn` (the record whose address is the
// missed pc): the body in overlay form (absolute addresses, no direct calls,
// no live Thumb immediates, the mod hook keyed to the function itself).
// `end_out` (may be null) receives the record's end.
std::string overlay_source_for_function(const FoundFunction& fn, const uint8_t* image,
                                        uint64_t image_size, uint32_t image_base,
                                        uint32_t* end_out);
