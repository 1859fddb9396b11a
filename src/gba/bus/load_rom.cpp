// Attaching a cartridge image to the machine and setting up its devices.
#include <vector>

#include "gba/apu/mp2k/mp2k_scan.h"
#include "gba/bus/gba_bus.h"

namespace gba {

void GbaBus::load_rom(const uint8_t* bytes, uint64_t size) {
    rom = bytes;
    rom_size = bytes != nullptr ? size : 0;
    matrix.configure(rom, rom_size);
    // The attach order is the port's priority when several devices drive a pin.
    rtc.detect(rom, rom_size);
    gpio.attach(&rtc);
    gyro.configure(rom, rom_size);
    gpio.attach(&gyro);
    solar.configure(solar_requested != 0);
    gpio.attach(&solar);
    const std::vector<Mp2kDriverMatch> drivers =
        find_mp2k_drivers(std::span<const uint8_t>(rom, static_cast<size_t>(rom_size)));
    apu.arm_mp2k_shadow(drivers, rom, rom_size, ewram, kEwramSize, iwram, kIwramSize,
                        mp2k_shadow_default != 0);
}

}  // namespace gba
