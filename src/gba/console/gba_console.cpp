// Making a console: the bus and picture unit linked, the cartridge attached.
#include "gba/console/gba_console.h"

namespace gba {

GbaConsole::GbaConsole() {
    // The I/O block reaches the picture unit for the live display status and
    // the affine reference writes, and the bus for its DMA transfers.
    bus.io.ppu = &ppu;
    bus.io.bus = &bus;
}

void GbaConsole::load_cartridge(const GbaCartridge& cartridge) {
    bus.solar_requested = cartridge.solar_sensor ? 1 : 0;
    bus.mp2k_shadow_default = cartridge.mp2k_shadow ? 1 : 0;
    bus.load_rom(cartridge.rom, cartridge.size);
}

}  // namespace gba
