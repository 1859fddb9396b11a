// How much of an image the finder has classified: bytes inside found
// functions (main ranges and extra blocks), bytes of known data (jump tables)
// that no function covers, and the rest. The translation tool prints it.
#pragma once

#include <cstdint>

#include "runtime/recompiler/finder/code_finder.h"

struct CoverageReport {
    uint64_t image_bytes = 0;
    uint64_t code_bytes = 0;
    uint64_t data_bytes = 0;
    uint64_t unknown_bytes = 0;  // image_bytes - code_bytes - data_bytes
    uint64_t arm_functions = 0;  // records whose code lies in the image
    uint64_t thumb_functions = 0;
    uint64_t jump_tables = 0;     // tables that lie in the image
    uint64_t conflict_notes = 0;  // all notes of the finder
};

// Measures `image` (normally finder.images()[0]) after finder.run().
CoverageReport measure_coverage(const CodeFinder& finder, const CodeImage& image);
