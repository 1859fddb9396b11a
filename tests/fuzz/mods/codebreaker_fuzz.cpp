// CodeBreaker text, one code per line: whatever compiles writes only into
// EWRAM and IWRAM when applied.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/mods/codebreaker.h"

namespace {

// Guest memory with nothing mapped around it: at() traps on any address outside the two RAM
// blocks, which is how a stray access becomes a finding.
struct Memory {
    uint8_t ewram[0x40000] = {};
    uint8_t iwram[0x8000] = {};
    uint16_t keys = 0x03FF;
    uint8_t* at(uint32_t a) {
        if (a >= 0x02000000u && a < 0x02040000u) return &ewram[a - 0x02000000u];
        if (a >= 0x03000000u && a < 0x03008000u) return &iwram[a - 0x03000000u];
        __builtin_trap();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> lines(1);
    // Stops as soon as the 256th line is opened, so at most 255 lines carry text and a long input
    // stays cheap.
    for (size_t i = 0; i < size && lines.size() < 256; ++i) {
        if (data[i] == '\n')
            lines.emplace_back();
        else
            lines.back().push_back(static_cast<char>(data[i]));
    }
    gbaostrel::CodeBreakerProgram program;
    std::string error;
    if (!gbaostrel::codebreaker_compile(lines, &program, &error)) return 0;
    // Static, so its 288 KiB stay off the stack; RAM contents carry over between inputs, and only
    // the keys are set anew.
    static Memory memory;
    gbaostrel::CheatMemoryAccess access;
    access.context = &memory;
    access.read16 = [](void* c, uint32_t a) -> uint16_t {
        Memory& m = *static_cast<Memory*>(c);
        // The key register is the one readable address outside RAM; writing to it still traps.
        if (a == 0x04000130u) return m.keys;
        return static_cast<uint16_t>(*m.at(a) | *m.at(a + 1) << 8);
    };
    access.write8 = [](void* c, uint32_t a, uint8_t v) { *static_cast<Memory*>(c)->at(a) = v; };
    access.write16 = [](void* c, uint32_t a, uint16_t v) {
        Memory& m = *static_cast<Memory*>(c);
        // A halfword write must be aligned. Each byte then goes through at() separately, so both
        // are range-checked.
        if (a & 1u) __builtin_trap();
        *m.at(a) = static_cast<uint8_t>(v);
        *m.at(a + 1) = static_cast<uint8_t>(v >> 8);
    };
    memory.keys = size > 0 ? static_cast<uint16_t>(data[0] & 0x3FF) : 0x3FF;
    gbaostrel::codebreaker_apply(program, access);
    return 0;
}
