// One console: its memory bus (RAMs, I/O block, sound unit, save media,
// cartridge devices) and its picture unit, made and linked in one place, and
// its device clock.
//
// The bus keeps pointers into itself and to the picture unit, so a console
// never moves: it is neither copied nor moved, and since the bus holds all of
// the console's memory it lives behind an owning pointer
// (std::make_unique<gba::GbaConsole>()). The bus is made first and destroyed
// last. A console knows nothing of the execution core: the runtime publishes
// it as its active machine (runtime_set_active_console).
#pragma once

#include <cstdint>

#include "gba/bus/gba_bus.h"
#include "gba/console/device_clock.h"
#include "gba/ppu/gba_ppu.h"

namespace gba {

class GbaBiosImage;

// A cartridge as it goes into the slot: its image (not owned; it must stay
// alive and unchanged while the console uses it) and the devices its
// circuit board carries beyond what the image itself reveals.
struct GbaCartridge {
    const uint8_t* rom = nullptr;
    uint64_t size = 0;
    // The board carries a light sensor on its GPIO port.
    bool solar_sensor = false;
    // The sound driver's shadow mixer starts enabled.
    bool mp2k_shadow = false;
};

class GbaConsole {
public:
    // A bare console: reset hardware, no BIOS image, no cartridge.
    GbaConsole();
    GbaConsole(const GbaConsole&) = delete;
    GbaConsole& operator=(const GbaConsole&) = delete;

    // The BIOS image the bus reads (not owned; null reads as an empty BIOS).
    void set_bios(const GbaBiosImage* bios) { bus.bios = bios; }
    // Attaches the cartridge and sets up its devices: page mapper, clock,
    // gyro and light sensor on the GPIO port, the sound driver's shadow mixer.
    void load_cartridge(const GbaCartridge& cartridge);

    // The device clock (device_clock.h) of this console.
    uint32_t cycles_to_next_event() const { return cycles_to_next_device_event(bus, ppu); }
    void advance(uint32_t cycles, const GbaDeviceListener& listener = {}) {
        advance_devices(bus, ppu, cycles, listener);
    }

    GbaBus bus;
    GbaPpu ppu;
};

}  // namespace gba
