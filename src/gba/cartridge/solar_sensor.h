// Solar (light) sensor on the cartridge GPIO port. The game resets a pulse
// counter with pin 1, clocks it with pin 0 and watches pin 3, which rises
// once the count reaches a threshold that falls as the light grows.
#pragma once

#include <cstdint>
#include <functional>

#include "gba/cartridge/gpio_port.h"

namespace gba {

class GbaSolarSensor : public GpioDevice {
public:
    bool solar_present = false;
    // Light source installed by the session driver: a level 0..255.
    std::function<int32_t()> solar_light_provider;
    uint16_t solar_counter = 0;         // pulse counter, 12 bits
    uint8_t solar_threshold = 255;      // 255 minus the level at the last reset
    bool solar_clock_armed = false;     // pin 0 was low at the previous write
    bool solar_output_enabled = false;  // pin 2 was low at the last write
    bool solar_pinned = false;          // level pinned by OSTREL_SOLAR_FIXED
    int32_t solar_live_level = -1;      // level set for the current frame, -1 none
    uint8_t solar_pinned_level = 0;

    // Present when requested and OSTREL_SOLAR_OFF is unset; OSTREL_SOLAR_FIXED
    // (0..255) pins the level. Prints the presence line to standard output.
    void configure(bool enable);
    // Live level, else the pinned level, else the provider's, else -1.
    int32_t light_level() const;

    bool enabled() const override { return solar_present; }
    void write_pins(uint8_t value) override;
    int32_t read_pin(int pin) const override;
};

}  // namespace gba
