// Inflate alone: the first two bytes give the expected size.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "runtime/mods/inflate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint32_t expected = uint32_t{data[0]} | uint32_t{data[1]} << 8;
    std::vector<uint8_t> out;
    const bool ok = gbaostrel::inflate_entry(data + 2, size - 2, expected, &out);
    if (out.size() > expected || (ok && out.size() != expected)) __builtin_trap();
    return 0;
}
