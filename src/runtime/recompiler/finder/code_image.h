// A read-only view of guest code bytes: where they lie in host memory, how
// many there are and the guest address of the first one. The finder never
// owns or copies the bytes; they must outlive every finder that reads them.
#pragma once

#include <cstdint>

struct CodeImage {
    const uint8_t* bytes = nullptr;
    uint64_t size = 0;
    uint32_t base = 0;  // guest address of bytes[0]
};
