/*
 * Models the light sensor as a counter compared with a threshold. configure resets the state and
 * reads the environment; write_pins samples light_level on a reset and counts clock pulses, and
 * read_pin reports whether the count has reached the threshold.
 */
#include "gba/cartridge/solar_sensor.h"

#include <cstdio>
#include <cstdlib>

#include "gba/cartridge/device_options.h"

namespace gba {

void GbaSolarSensor::configure(bool enable) {
    solar_present = enable && std::getenv("OSTREL_SOLAR_OFF") == nullptr;
    solar_counter = 0;
    solar_threshold = 255;
    solar_clock_armed = false;
    solar_output_enabled = false;
    solar_pinned = false;
    solar_pinned_level = 0;

    if (const char* fixed = std::getenv("OSTREL_SOLAR_FIXED")) {
        bool has_number = false;
        const long long level = device_options::prefixed_integer(fixed, &has_number);
        if (has_number && level >= 0 && level <= 255) {
            solar_pinned = true;
            solar_pinned_level = static_cast<uint8_t>(level);
        }
    }
    if (solar_present) {
        std::printf("solar_sensor=ENABLED%s\n", solar_pinned ? " (OSTREL_SOLAR_FIXED pinned)" : "");
    }
}

int32_t GbaSolarSensor::light_level() const {
    if (solar_live_level >= 0) return solar_live_level;
    if (solar_pinned) return solar_pinned_level;
    if (solar_light_provider) return solar_light_provider();
    return -1;
}

void GbaSolarSensor::write_pins(uint8_t value) {
    const bool pin0 = (value & 1) != 0;
    const bool pin1 = (value & 2) != 0;
    const bool pin2 = (value & 4) != 0;
    solar_output_enabled = !pin2;
    // While pin 2 is high the counter, threshold and clock state all hold.
    if (pin2) return;
    if (pin1) {
        solar_counter = 0;
        solar_clock_armed = true;
        const int32_t level = light_level();
        // Inverting the low 8 bits gives 255 minus the level: 100 becomes 155. No light source
        // counts as darkness.
        solar_threshold = static_cast<uint8_t>(level < 0 ? 255 : ~level);
    }
    // Only a rise of pin 0 counts, so holding it high adds nothing; 4095 wraps to 0.
    if (pin0 && solar_clock_armed) solar_counter = (solar_counter + 1) & 0xFFF;
    solar_clock_armed = !pin0;
}

int32_t GbaSolarSensor::read_pin(int pin) const {
    if (pin != 3 || !solar_output_enabled) return -1;
    return solar_counter >= solar_threshold ? 1 : 0;
}

}  // namespace gba
