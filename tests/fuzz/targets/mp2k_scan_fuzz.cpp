// The sound-driver scan over a whole cartridge image: the literal-pool
// pattern and the CRC fingerprint fallback must never read past the image,
// whatever its length and contents.
#include <cstring>
#include <span>

#include "fuzz_target.h"
#include "gba/apu/mp2k/mp2k_scan.h"

namespace {

void put32(fuzz::Bytes& image, size_t off, uint32_t v) { std::memcpy(image.data() + off, &v, 4); }

}  // namespace

std::vector<fuzz::Bytes> fuzz::seed_inputs() {
    // One image with the driver's pattern (SoundInfo pointer, "Smsh", a
    // routine in IWRAM, the sound register, the buffer size) at an aligned
    // offset, one with it as the image's last 20 bytes, one without it.
    fuzz::Bytes found(0x200, 0);
    put32(found, 0x40, 0x03007FF0u);
    put32(found, 0x44, 0x68736D53u);
    put32(found, 0x48, 0x03001001u);
    put32(found, 0x4C, 0x04000006u);
    put32(found, 0x50, 848);
    fuzz::Bytes at_end(found.begin() + 0x40, found.begin() + 0x54);
    at_end.insert(at_end.begin(), 0x100, 0xA5);
    fuzz::Bytes none(0x400);
    for (size_t i = 0; i < none.size(); ++i) none[i] = static_cast<uint8_t>(i * 7);
    return {found, at_end, none};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    gba::find_mp2k_drivers(std::span<const uint8_t>(data, size));
    return 0;
}
