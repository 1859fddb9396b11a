// Gyro sensor on the cartridge GPIO port. The game latches a 12-bit rotation
// sample with pin 0 and shifts it out most significant bit first on pin 2,
// one bit per falling edge of pin 1.
#pragma once

#include <cstdint>

#include "gba/cartridge/gpio_port.h"

namespace gba {

class GbaGyro : public GpioDevice {
public:
    static constexpr int32_t kMinRate = -1792;
    static constexpr int32_t kMaxRate = 2303;

    bool gyro_present = false;
    bool gyro_clock_level = false;  // pin 1 at the previous write
    bool gyro_data_valid = false;   // a sample bit is on pin 2
    uint8_t gyro_data_bit = 0;      // level driven on pin 2
    bool gyro_pin3_level = false;
    bool gyro_sweep = false;  // triangle test sweep instead of the rate
    int32_t gyro_rate = 0;
    uint16_t gyro_shift = 0;
    uint32_t gyro_sweep_counter = 0;

    // Present only on the cartridges whose game code names a gyro game;
    // GBAOSTREL_GYRO_TEST ("sweep" or a number) then sets a test reading.
    void configure(const uint8_t* rom, uint64_t size);
    // Current reading, clamped to kMinRate..kMaxRate.
    void set_rate(int32_t rate);

    bool enabled() const override { return gyro_present; }
    void write_pins(uint8_t value) override;
    int32_t read_pin(int pin) const override;

private:
    void latch_sample();
    void shift_bit();
};

}  // namespace gba
