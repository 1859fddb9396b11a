#include "gba/bus/address_map.h"

namespace gba {

const char* region_name(uint32_t region) {
    static constexpr const char* kNames[] = {"BIOS", "EWRAM", "IWRAM", "IO",      "PAL",    "VRAM",
                                             "OAM",  "ROM",   "SAVE",  "OPENBUS", "UNKNOWN"};
    return region < sizeof kNames / sizeof kNames[0] ? kNames[region] : "??";
}

}  // namespace gba
