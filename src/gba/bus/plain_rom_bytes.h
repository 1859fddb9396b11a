// Where a cartridge read is nothing but the image's bytes. GbaBus::read_rom
// serves such reads from the image first; the interpreter's opcode fetch
// reads them the same way without a call into the bus. Everything else a
// cartridge read can meet (the GPIO port in the header area, the EEPROM in
// region 0x0D, the page mapper's window, a replacing read hook, the end of
// the image) takes the bus's full read.
#pragma once

#include <cstdint>

#include "gba/bus/gba_bus.h"

namespace gba {

// Bumped by every writer of what decides plain cartridge bytes besides the
// bytes themselves: the image and its size (GbaBus::load_rom), the page
// mapper's switch (GbaMatrixMapper configure, reset, load_state) and the
// read hooks (set_rom_read_hooks). A caller that found a span plain may keep
// that answer while the word stands still.
extern uint32_t g_plain_code_generation;

inline void note_plain_code_changed() { ++g_plain_code_generation; }

// Sets both cartridge read hooks (null for none), noting the change.
void set_rom_read_hooks(GbaRomReadHook16 read16, GbaRomReadHook32 read32);

// Inline in the interpreter's data reads, which meet it at every literal
// pool and table in the cartridge.
[[gnu::always_inline]] inline const uint8_t* plain_rom_bytes(const GbaBus& bus, uint32_t address,
                                                             uint32_t width) {
    const uint32_t top = address >> 24;
    if (top < 0x08 || top > 0x0C) return nullptr;
    const uint32_t o = address & 0x1FFFFFF;
    const bool mapped = bus.matrix.enabled && o < GbaMatrixMapper::kWindowSize;
    if (o < 0x100 || mapped || bus.rom == nullptr || o + uint64_t{width} > bus.rom_size ||
        g_gba_rom_read16_hook != nullptr || g_gba_rom_read32_hook != nullptr) {
        return nullptr;
    }
    return bus.rom + o;
}

}  // namespace gba
