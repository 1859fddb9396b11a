/*
 * Tests a gyro and a solar sensor that a game reads through pins, by writing pin levels into each
 * device and reading single pins back. Each device is configured first, the gyro from a ROM image
 * and the solar sensor from a flag, and environment variables can force the rate or the light
 * level. The gyro helper rebuilds 16-bit samples from serial bits, and the solar helper counts
 * pulses until pin 3 rises. Both depend on the order of writes, since a pulse takes one write to
 * raise a pin and another to lower it.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "gba/cartridge/gyro.h"
#include "gba/cartridge/solar_sensor.h"

namespace {

using gba::GbaGyro;
using gba::GbaSolarSensor;

// Sets or clears an environment variable for the life of the object.
class ScopedEnv {
public:
    // A null value unsets the variable, so a case can ask for it to be absent whatever the
    // environment held. Only the pointer to the name is kept, so the string must outlive the
    // object.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (value) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    ~ScopedEnv() { unsetenv(name_); }

private:
    const char* name_;
};

std::vector<uint8_t> rom_with_code(const char* code, size_t size = 0x200) {
    std::vector<uint8_t> rom(size, 0);
    // The code fills bytes 0xAC to 0xAF, so an image shorter than 0xB0 (176) bytes has no room for
    // it and stays zero.
    if (size >= 0xB0) std::memcpy(rom.data() + 0xAC, code, 4);
    return rom;
}

// Latches a sample with pin 0 and clocks out the remaining 15 bits on
// falling edges of pin 1; returns the 16 bits, first bit highest.
uint16_t read_sample(GbaGyro& gyro) {
    gyro.write_pins(0x1);
    // The latch already puts the first bit on pin 2, so it is read before any clocking.
    uint16_t sample = static_cast<uint16_t>(gyro.read_pin(2));
    for (int i = 0; i < 15; ++i) {
        gyro.write_pins(0x2);
        gyro.write_pins(0x0);
        sample = static_cast<uint16_t>(sample << 1 | gyro.read_pin(2));
    }
    return sample;
}

TEST(Gyro, PresenceFromGameCode) {
    struct Case {
        const char* code;
        size_t size;
        bool present;
    };
    for (const Case c :
         {Case{"RZWE", 0x200, true}, Case{"RZWJ", 0x200, true}, Case{"RZWP", 0x200, true},
          Case{"RZWX", 0x200, false}, Case{"RZWE", 175, false}, Case{"RZWE", 176, true}}) {
        GbaGyro gyro;
        const std::vector<uint8_t> rom = rom_with_code(c.code, c.size);
        gyro.configure(rom.data(), rom.size());
        EXPECT_EQ(gyro.enabled(), c.present) << c.code << " " << c.size;
    }
    GbaGyro gyro;
    gyro.configure(nullptr, 1000);
    EXPECT_FALSE(gyro.enabled());
}

TEST(Gyro, SamplesAreTheClampedRateOffsetBy1792) {
    const std::vector<uint8_t> rom = rom_with_code("RZWE");
    struct Case {
        const char* env;
        uint16_t sample;
    };
    // Around the centre of 1792, 5000 would give 6792 but stops at 4095, -5000 stops at 0, 0x10 is
    // read as hexadecimal 16, and text that is no number leaves the rate at 0.
    for (const Case c :
         {Case{"5000", 4095}, Case{"-5000", 0}, Case{"0x10", 1808}, Case{"junk", 1792}}) {
        ScopedEnv env("GBAOSTREL_GYRO_TEST", c.env);
        GbaGyro gyro;
        gyro.configure(rom.data(), rom.size());
        EXPECT_EQ(gyro.read_pin(2), -1) << "nothing driven before the first shift";
        EXPECT_EQ(read_sample(gyro), c.sample) << c.env;
    }
    GbaGyro gyro;
    gyro.configure(rom.data(), rom.size());
    gyro.set_rate(-100);
    EXPECT_EQ(read_sample(gyro), 1692);
}

TEST(Gyro, SweepIsATriangleOver240Samples) {
    ScopedEnv env("GBAOSTREL_GYRO_TEST", "sweep");
    const std::vector<uint8_t> rom = rom_with_code("RZWE");
    GbaGyro gyro;
    gyro.configure(rom.data(), rom.size());
    std::vector<uint16_t> samples;
    // Each read latches once and moves the sweep one step. The rate climbs from 512 - 1792 = -1280
    // to 1280 at sample 119 and is back by sample 239.
    for (int i = 0; i < 240; ++i) samples.push_back(read_sample(gyro));
    EXPECT_EQ(samples[0], 512);
    EXPECT_EQ(samples[119], 3072);
    EXPECT_EQ(samples[239], 512);
}

TEST(Solar, PresenceAndPinnedLevel) {
    struct Case {
        const char* off;
        const char* fixed;
        bool enable, present, pinned;
        uint8_t level;
    };
    for (const Case c :
         {Case{nullptr, nullptr, true, true, false, 0},
          Case{nullptr, nullptr, false, false, false, 0}, Case{"", nullptr, true, false, false, 0},
          Case{nullptr, "0x80", true, true, true, 128}, Case{nullptr, "256", true, true, false, 0},
          Case{nullptr, "dark", true, true, false, 0},
          Case{nullptr, "12abc", true, true, true, 12}}) {
        ScopedEnv off("OSTREL_SOLAR_OFF", c.off);
        ScopedEnv fixed("OSTREL_SOLAR_FIXED", c.fixed);
        GbaSolarSensor solar;
        solar.configure(c.enable);
        EXPECT_EQ(solar.enabled(), c.present) << (c.fixed ? c.fixed : "-");
        EXPECT_EQ(solar.solar_pinned, c.pinned) << (c.fixed ? c.fixed : "-");
        if (c.pinned) {
            EXPECT_EQ(solar.light_level(), c.level);
        }
    }
}

// Sources are added from weakest to strongest and the earlier ones stay set, so each step shows
// the new one overriding the last.
TEST(Solar, LevelSourcesInOrder) {
    GbaSolarSensor solar;
    solar.configure(true);
    EXPECT_EQ(solar.light_level(), -1);
    solar.solar_light_provider = [] { return 77; };
    EXPECT_EQ(solar.light_level(), 77);
    solar.solar_pinned = true;
    solar.solar_pinned_level = 20;
    EXPECT_EQ(solar.light_level(), 20);
    solar.solar_live_level = 5;
    EXPECT_EQ(solar.light_level(), 5);
}

// Resets the counter and counts pulses until pin 3 rises.
int pulses_until_high(GbaSolarSensor& solar) {
    solar.write_pins(0x2);  // reset
    solar.write_pins(0x0);
    int pulses = 0;
    // The limit ends the loop if the pin stays low.
    while (solar.read_pin(3) == 0 && pulses < 5000) {
        solar.write_pins(0x1);
        solar.write_pins(0x0);
        ++pulses;
    }
    return pulses;
}

TEST(Solar, MoreLightMeansFewerPulses) {
    GbaSolarSensor solar;
    solar.configure(true);
    solar.solar_live_level = 255;
    EXPECT_EQ(pulses_until_high(solar), 0);
    solar.solar_live_level = 200;
    // The pin rises at 255 - 200 = 55 pulses.
    EXPECT_EQ(pulses_until_high(solar), 55);
    solar.solar_live_level = -1;  // no level: threshold 255
    EXPECT_EQ(pulses_until_high(solar), 255);
}

TEST(Solar, Pin2HighStopsDrivingAndCounting) {
    GbaSolarSensor solar;
    solar.configure(true);
    solar.solar_live_level = 100;
    solar.write_pins(0x2);
    solar.write_pins(0x0);
    solar.write_pins(0x1);
    EXPECT_EQ(solar.solar_counter, 1);
    solar.write_pins(0x4 | 0x1);
    solar.write_pins(0x4);
    solar.write_pins(0x4 | 0x1);
    EXPECT_EQ(solar.read_pin(3), -1);
    EXPECT_EQ(solar.solar_counter, 1);
    // A reset and a pulse in the same write count the pulse.
    solar.write_pins(0x0);
    // The reset comes first, then the pulse: 1 goes to 0 and back to 1. The other order would
    // leave 0.
    solar.write_pins(0x3);
    EXPECT_EQ(solar.solar_counter, 1);
}

}  // namespace
