// Save media construction, the SRAM part and the import helpers shared by
// all three parts.
#include "gba/cartridge/save_media.h"

#include <cstring>

#include "gba/cartridge/save_media_limits.h"

namespace gba {

// Builds the EEPROM array in its erased state and runs the SRAM part. init_sram sizes the buffer,
// load_sram refills it from a save, and reads and writes wrap their offset to the buffer's length.
// An SRAM write that changes a byte goes through note_change, which marks the media dirty; writing
// an equal byte does not.
GbaSaveMedia::GbaSaveMedia() {
    std::memset(eeprom, 0xFF, sizeof eeprom);
    eeprom_request.reserve(kEepromMaxRequestBits);
}

void GbaSaveMedia::note_change() {
    dirty = true;
    ++write_count;
}

void GbaSaveMedia::init_sram(uint64_t size) {
    sram_enabled = true;
    sram_size = size == 65536 ? 65536 : 32768;
    sram.assign(sram_size, 0xFF);
    dirty = false;
}

bool GbaSaveMedia::load_sram(const uint8_t* bytes, uint64_t length) {
    if (!import_allowed(sram_enabled, sram_size, bytes, length)) return false;
    // A short import leaves 0xFF past its end: 8,192 bytes fill the first quarter of a 32 KiB
    // part.
    sram.assign(sram_size, 0xFF);
    if (length != 0) std::memcpy(sram.data(), bytes, length);
    dirty = false;
    return true;
}

std::vector<uint8_t> GbaSaveMedia::sram_bytes() const {
    return sram_enabled ? sram : std::vector<uint8_t>{};
}

int32_t GbaSaveMedia::read_sram(uint32_t offset) const {
    if (!sram_enabled || sram.empty()) return -1;
    return sram[offset % sram.size()];
}

void GbaSaveMedia::write_sram(uint32_t offset, uint32_t value) {
    if (!sram_enabled || sram.empty()) return;
    uint8_t& byte = sram[offset % sram.size()];
    const uint8_t v = static_cast<uint8_t>(value);
    if (byte == v) return;
    byte = v;
    note_change();
}

}  // namespace gba
