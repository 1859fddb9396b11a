// The cartridge image checks: the header check over the image bytes, and the
// checked load of the file with an expected size and digests.
#include "fuzz_target.h"
#include "gba/image/image_resolution.h"
#include "gba/image/rom_header.h"

std::vector<fuzz::Bytes> fuzz::seed_inputs() {
    fuzz::Bytes image(0x200, 0);
    // The branch offset is 0x2E words past the ARM pipeline's 8 bytes: 0x2E * 4 + 8 = 0xC0, the
    // first byte after the header.
    const uint8_t entry[] = {0x2E, 0x00, 0x00, 0xEA};  // b 0x080000C0
    std::copy(std::begin(entry), std::end(entry), image.begin());
    // Eighteen characters without the NUL fill 0xA0 to 0xB1, just short of the fixed byte at 0xB2.
    const char title[] = "OSTRELFUZZ  AFZE01";
    std::copy(title, title + sizeof title - 1, image.begin() + 0xA0);
    image[0xB2] = 0x96;
    uint8_t sum = 0;
    for (size_t i = 0xA0; i <= 0xBC; ++i) sum = static_cast<uint8_t>(sum + image[i]);
    // Makes the summed bytes, this one and 0x19 add up to 0 modulo 256. Here the sum is 0x85, so
    // the byte is 0x62. It must come after every write to 0xA0-0xBC.
    image[0xBD] = static_cast<uint8_t>(-(sum + 0x19));
    const char signature[] = "SRAM_V113";
    std::copy(signature, signature + sizeof signature - 1, image.begin() + 0x100);
    // The second seed is 0xBF bytes, one short of a full header.
    return {image, fuzz::Bytes(0xBF, 0xEA)};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const RomHeaderCheck check = check_rom_header(data, size);
    if (check.ok && !check.problem.empty()) __builtin_trap();

    fuzz::MemoryFile file(data, size);
    if (!file.ok()) return 0;
    ImageIdentity identity{};
    identity.label = "game ROM";
    identity.remember_file = "rom.cfg";
    // Odd lengths expect 0 and even lengths the true size, so the input's length picks the case.
    identity.expected_size = size & 1 ? 0 : size;
    identity.expected_sha1 = "0123456789abcdef0123456789abcdef01234567";
    identity.expected_crc32 = 0x12345678;
    const LoadedImage loaded = load_checked_image(file.path(), identity);
    if (loaded.ok && loaded.bytes.size() != size) __builtin_trap();
    return 0;
}
