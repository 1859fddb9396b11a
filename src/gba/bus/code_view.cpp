// Host views of guest memory for the run-time recompiler, the dispatcher and
// tools: live pointers into the arrays, or short copies where a span wraps or
// crosses cartridge pages.
#include <cstring>

#include "gba/bus/gba_bus.h"

namespace gba {

namespace {

constexpr uint32_t kScratchBytes = 64;
// One buffer per thread: a view into it holds only until the next scratch copy on that thread, and
// does not follow later guest writes.
thread_local uint8_t t_scratch[kScratchBytes];

struct RamSpan {
    uint8_t* base;
    uint32_t size;
};

}  // namespace

const uint8_t* GbaBus::code_view(uint32_t address, uint32_t length) const {
    if (length == 0) {
        return nullptr;
    }
    // The span must stay inside the 16 MiB region that holds address.
    if (static_cast<uint64_t>(address & 0xFFFFFF) + length > 0x1000000) {
        return nullptr;
    }
    const uint32_t top = address >> 24;
    if (top == 2 || top == 3) {
        const uint8_t* mem = top == 2 ? ewram : iwram;
        const uint32_t mask = top == 2 ? kEwramSize - 1 : kIwramSize - 1;
        const uint32_t o = address & mask;
        if (static_cast<uint64_t>(o) + length <= mask + 1ull) {
            return mem + o;
        }
        if (length > kScratchBytes) {
            return nullptr;
        }
        // Stitches a wrapping span together: in IWRAM, offset 0x7FFC with length 8 takes four
        // bytes from the end, then four from offset 0.
        for (uint32_t i = 0; i < length; ++i) {
            t_scratch[i] = mem[(o + i) & mask];
        }
        return t_scratch;
    }
    if (top >= 8 && top <= 13) {
        const uint32_t o = address & 0x1FFFFFF;
        // Only spans starting below cartridge offset 0x2000 get a view, and only with the mapper
        // enabled; the mask includes bit 24, so 0x09, 0x0B and 0x0D addresses are refused.
        if (!matrix.enabled || (address & 0x1FFE000) != 0 || rom == nullptr) {
            return nullptr;
        }
        uint64_t first = 0;
        uint64_t last = 0;
        if (!matrix.translate(o, 1, &first) || !matrix.translate(o + length - 1, 1, &last)) {
            return nullptr;
        }
        // At 0x080001F0, 0x10 bytes remain in the 512-byte page, so a length of 0x20 goes on to
        // the checks below.
        if (0x200 - (address & 0x1FF) >= length) {
            return rom + first;
        }
        if (length > 0x200) {
            return nullptr;
        }
        // A span of at most 0x200 bytes touches no more than two pages, so matching ends prove it
        // contiguous in the image.
        if (last == first + length - 1) {
            return rom + first;
        }
        if (length > kScratchBytes) {
            return nullptr;
        }
        for (uint32_t i = 0; i < length; ++i) {
            uint64_t t = 0;
            if (!matrix.translate(o + i, 1, &t)) {
                return nullptr;
            }
            t_scratch[i] = rom[t];
        }
        return t_scratch;
    }
    return nullptr;
}

// False means nothing was copied. An installed observer forces it, since a direct copy would
// bypass on_write.
bool GbaBus::copy_ram(uint32_t source, uint32_t destination, uint32_t length) {
    if (observer != nullptr || length == 0) {
        return false;
    }
    auto span = [this](uint32_t address, uint32_t len, uint8_t** out) {
        const uint32_t top = address >> 24;
        if (top != 2 && top != 3) {
            return false;
        }
        uint8_t* mem = top == 2 ? ewram : iwram;
        const uint32_t mask = top == 2 ? kEwramSize - 1 : kIwramSize - 1;
        const uint32_t o = address & mask;
        if (static_cast<uint64_t>(o) + len > mask + 1ull) {
            return false;
        }
        *out = mem + o;
        return true;
    };
    uint8_t* src = nullptr;
    uint8_t* dst = nullptr;
    if (!span(source, length, &src) || !span(destination, length, &dst)) {
        return false;
    }
    // memcpy needs disjoint ranges. Comparing host pointers also catches overlap through mirrors:
    // 0x02000000 and 0x02040000 are the same byte.
    if (src < dst + length && dst < src + length) {
        return false;
    }
    std::memcpy(dst, src, length);
    return true;
}

}  // namespace gba
