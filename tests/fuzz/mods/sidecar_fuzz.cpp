// A sidecar file image against the identity "game".
#include <cstddef>
#include <cstdint>
#include <vector>

#include "runtime/mods/mod_state_sidecar.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> payload{0xEE};
    const gbaostrel::SidecarRead r = gbaostrel::parse_sidecar_image(data, size, "game", &payload);
    if (r != gbaostrel::SidecarRead::Read && payload != std::vector<uint8_t>{0xEE})
        __builtin_trap();  // the output is touched only on success
    return 0;
}
