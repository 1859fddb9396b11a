// The process-wide pinned solar level (an index into the light table, -1
// none) and the light level handed to the cartridge's solar sensor.
#pragma once

#include <cstdint>

#include "runtime/session/run_options.h"

namespace gbaostrel {

inline constexpr uint8_t kSolarLevels[9] = {0, 8, 16, 24, 31, 63, 95, 127, 159};

void set_fixed_solar_level(int index);
int fixed_solar_level();
// The pinned level when set, else the game's provider, else 0.
uint8_t solar_host_level(SolarLevelProvider provider);

}  // namespace gbaostrel
