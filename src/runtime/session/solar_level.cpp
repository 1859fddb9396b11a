/*
 * Keeps one pinned index, where anything outside 0 to 8 clears the pin, so the table lookup stays
 * in range; index 0 is a real pin and keeps the provider from being asked.
 */
#include "runtime/session/solar_level.h"

namespace gbaostrel {

namespace {
int g_fixed_solar_level = -1;
}

void set_fixed_solar_level(int index) {
    g_fixed_solar_level = (index >= 0 && index <= 8) ? index : -1;
}

int fixed_solar_level() { return g_fixed_solar_level; }

uint8_t solar_host_level(SolarLevelProvider provider) {
    if (g_fixed_solar_level >= 0) return kSolarLevels[g_fixed_solar_level];
    if (provider) return provider();
    return 0;
}

}  // namespace gbaostrel
