// A function of the differential table as the function emitter takes it: its
// bytes, and the finder's record of it with every instruction an entry point.
#pragma once

#include <cstdint>
#include <vector>

#include "diff_cases.h"
#include "runtime/recompiler/found_function.h"

namespace codegen_diff {

inline FoundFunction found_function_of(const DiffFunction& f, std::vector<uint8_t>* image) {
    const uint32_t size = f.thumb ? 2u : 4u;
    image->clear();
    for (unsigned k = 0; k < f.count; ++k) {
        for (uint32_t b = 0; b < size; ++b)
            image->push_back(static_cast<uint8_t>(f.code[k] >> (8 * b)));
    }
    FoundFunction fn;
    fn.address = f.address;
    fn.thumb = f.thumb;
    fn.end = f.address + f.count * size;
    for (uint32_t a = f.address + size; a < fn.end; a += size) fn.entry_points.push_back(a);
    return fn;
}

}  // namespace codegen_diff
