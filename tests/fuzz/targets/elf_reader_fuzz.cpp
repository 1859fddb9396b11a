// The translation tool's ELF reader: a file that does not hold together is
// refused with std::runtime_error, never read out of bounds.
#include <stdexcept>

#include "elf_reader.h"
#include "fuzz_target.h"

std::vector<fuzz::Bytes> fuzz::seed_inputs() { return {}; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        translate::parse_elf(std::vector<uint8_t>(data, data + size), "fuzz.elf");
    } catch (const std::runtime_error&) {
    }
    return 0;
}
