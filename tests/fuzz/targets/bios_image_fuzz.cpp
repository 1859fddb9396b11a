// The BIOS check: the exact size, the digest against an expected one, and
// the reads of a loaded image at every edge.
#include <string>

#include "fuzz_target.h"
#include "gba/image/bios_image.h"

std::vector<fuzz::Bytes> fuzz::seed_inputs() {
    fuzz::Bytes bios(16384);
    for (size_t i = 0; i < bios.size(); ++i) bios[i] = static_cast<uint8_t>(i ^ (i >> 8));
    return {bios, fuzz::Bytes(16383, 0)};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::MemoryFile file(data, size);
    if (!file.ok()) return 0;
    gba::GbaBiosImage bios;
    std::string error;
    const bool loaded =
        bios.load(file.path(), size > 0 && data[0] & 1 ? gba::kRetailBiosSha1 : "", &error);
    if (loaded != (bios.loaded != 0)) __builtin_trap();
    const uint32_t offsets[] = {0, 0x3FFC, 0x3FFD, 0x3FFE, 0x3FFF, 0x4000, 0xFFFFFFFF};
    uint32_t sink = 0;
    for (uint32_t at : offsets) sink += bios.read8(at) + bios.read16(at) + bios.read32(at);
    if (!loaded && sink != 0) __builtin_trap();
    return 0;
}
