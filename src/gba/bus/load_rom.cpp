// Attaching a cartridge image to the machine and setting up its devices.
#include <span>

#include "gba/apu/mp2k/mp2k_scan.h"
#include "gba/bus/gba_bus.h"
#include "gba/bus/plain_rom_bytes.h"
#include "gba/cartridge/rtc.h"

namespace gba {

GbaCartridgeScan scan_cartridge(const uint8_t* rom, uint64_t size) {
    GbaCartridgeScan scan;
    scan.rom = rom;
    scan.size = rom != nullptr ? size : 0;
    scan.rtc_signature = GbaRtc::has_signature(rom, scan.size);
    scan.mp2k_drivers =
        find_mp2k_drivers(std::span<const uint8_t>(rom, static_cast<size_t>(scan.size)));
    return scan;
}

void GbaBus::load_rom(const uint8_t* bytes, uint64_t size) {
    load_rom(bytes, size, scan_cartridge(bytes, size));
}

void GbaBus::load_rom(const uint8_t* bytes, uint64_t size, const GbaCartridgeScan& scan) {
    rom = bytes;
    rom_size = bytes != nullptr ? size : 0;
    note_plain_code_changed();
    if (scan.rom != rom || scan.size != rom_size) {
        load_rom(bytes, size);  // a scan of other bytes is no scan of these
        return;
    }
    matrix.configure(rom, rom_size);
    // The attach order is the port's priority when several devices drive a pin.
    rtc.attach_scanned(scan.rtc_signature);
    gpio.attach(&rtc);
    gyro.configure(rom, rom_size);
    gpio.attach(&gyro);
    solar.configure(solar_requested != 0);
    gpio.attach(&solar);
    apu.arm_mp2k_shadow(scan.mp2k_drivers, rom, rom_size, ewram, kEwramSize, iwram, kIwramSize,
                        mp2k_shadow_default != 0);
}

}  // namespace gba
