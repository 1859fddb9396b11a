// The EEPROM part: requests arrive one bit per bus access (two command bits,
// the block address, for writes 64 data bits, then a stop bit); a read
// answers with 4 dummy bits and the block's 64 bits, most significant first.
#include <algorithm>
#include <cstring>

#include "gba/cartridge/save_media.h"
#include "gba/cartridge/save_media_limits.h"

namespace gba {

// Runs the EEPROM as a bit-serial device. write_eeprom_bit collects request bits until a request
// is complete, then arms an answer through begin_eeprom_read or stores a block through
// finish_eeprom_write; read_eeprom_bit shifts the answer out. Both depend on the address width,
// which init_eeprom picks from the size and size_eeprom_from_dma can change later. Clearing the
// request also drops an answer in progress.
void GbaSaveMedia::clear_eeprom_request() {
    eeprom_request.clear();
    eeprom_read_active = false;
    eeprom_read_address = 0;
    eeprom_read_position = 0;
}

void GbaSaveMedia::init_eeprom(uint64_t size) {
    eeprom_enabled = true;
    if (size == 0 || size > kEepromArrayBytes) size = kEepromArrayBytes;
    eeprom_size = size;
    eeprom_address_bits = size <= kEepromSmallBytes ? 6 : 14;
    // Block count less one: 512 bytes give 63 and 8,192 give 1023.
    eeprom_block_mask = static_cast<uint32_t>(size / 8) - 1;
    std::memset(eeprom, 0xFF, sizeof eeprom);
    clear_eeprom_request();
    dirty = false;
}

bool GbaSaveMedia::load_eeprom(const uint8_t* bytes, uint64_t length) {
    if (!import_allowed(eeprom_enabled, eeprom_size, bytes, length)) return false;
    std::memset(eeprom, 0xFF, sizeof eeprom);
    if (length != 0) std::memcpy(eeprom, bytes, length);
    clear_eeprom_request();
    dirty = false;
    return true;
}

std::vector<uint8_t> GbaSaveMedia::eeprom_bytes() const {
    if (!eeprom_enabled) return {};
    return std::vector<uint8_t>(eeprom, eeprom + std::min(eeprom_size, kEepromArrayBytes));
}

// Needs the command and address bits already in the request, which the length tests in
// write_eeprom_bit ensure. With 14 address bits and mask 1023, address 1025 wraps to block 1.
uint32_t GbaSaveMedia::eeprom_request_block() const {
    uint32_t block = 0;
    for (uint32_t i = 0; i < eeprom_address_bits; ++i) {
        block = block << 1 | eeprom_request[2 + i];
    }
    return block & eeprom_block_mask;
}

void GbaSaveMedia::begin_eeprom_read() {
    // Must come before the clear, which empties the request the address is read from.
    const uint32_t address = eeprom_request_block() * 8;
    clear_eeprom_request();
    eeprom_read_active = true;
    eeprom_read_address = address;
}

void GbaSaveMedia::finish_eeprom_write() {
    const uint64_t base = uint64_t{eeprom_request_block()} * 8;
    // With 6 address bits the data starts at index 8, so byte 1 is built from bits 16 to 23.
    const uint32_t first_data_bit = eeprom_address_bits + 2;
    for (uint32_t k = 0; k < 8; ++k) {
        uint8_t byte = 0;
        for (uint32_t i = 0; i < 8; ++i) {
            byte = static_cast<uint8_t>(byte << 1 | eeprom_request[first_data_bit + 8 * k + i]);
        }
        const uint64_t address = base + k;
        if (address < eeprom_size && eeprom[address] != byte) {
            eeprom[address] = byte;
            note_change();
        }
    }
    clear_eeprom_request();
}

void GbaSaveMedia::write_eeprom_bit(uint32_t value) {
    if (!eeprom_enabled) return;
    eeprom_request.push_back(static_cast<uint8_t>(value & 1));
    const size_t n = eeprom_request.size();
    if (n < 2) return;
    const uint32_t b = eeprom_address_bits;
    const unsigned command = eeprom_request[0] << 1 | eeprom_request[1];
    if (command == 0b11) {
        // Command, address and stop bit: 9 bits at width 6, 17 at width 14. The stop bit's value
        // is not looked at.
        if (n == b + 3) {
            begin_eeprom_read();
        } else if (n > b + 67) {
            clear_eeprom_request();
        }
    } else if (command == 0b10) {
        if (n >= b + 67) finish_eeprom_write();
    } else {
        // Any other command is dropped at its second bit, so the next bit starts a new request.
        clear_eeprom_request();
    }
}

uint32_t GbaSaveMedia::read_eeprom_bit() {
    // An idle part answers 1, which software polling after a write takes as finished.
    if (!eeprom_enabled || !eeprom_read_active) return 1;
    const uint32_t p = eeprom_read_position;
    uint32_t bit = 0;
    if (p >= 4) {
        const uint64_t address = uint64_t{eeprom_read_address} + (p - 4) / 8;
        if (address < eeprom_size && address < kEepromArrayBytes) {
            // Position 4 gives bit 7 of the block's first byte, position 12 bit 7 of its second.
            bit = (eeprom[address] >> (7 - (p - 4) % 8)) & 1;
        }
    }
    if (++eeprom_read_position >= kEepromAnswerBits) {
        eeprom_read_active = false;
        eeprom_read_address = 0;
        eeprom_read_position = 0;
    }
    return bit;
}

void GbaSaveMedia::set_eeprom_width(uint64_t size, uint32_t address_bits) {
    // Going from 8,192 to 512 bytes wipes all above the first 512; growing keeps those 512 and
    // fills the rest with 0xFF.
    const uint64_t keep = std::min(eeprom_size, size);
    if (keep < kEepromArrayBytes) {
        std::memset(eeprom + keep, 0xFF, kEepromArrayBytes - keep);
    }
    eeprom_size = size;
    eeprom_address_bits = address_bits;
    eeprom_block_mask = static_cast<uint32_t>(size / 8) - 1;
    clear_eeprom_request();
}

bool GbaSaveMedia::size_eeprom_from_dma(uint32_t unit_count) {
    if (!eeprom_enabled) return false;
    // Dropping bit 6 folds a write's length onto a read's: 9 and 73 both give 9, 17 and 81 both
    // give 17. A 68-unit answer transfer gives 4 and leaves the width alone.
    const uint32_t u = unit_count & ~0x40u;
    if (u == 9) {
        if (eeprom_address_bits == 6) return false;
        set_eeprom_width(kEepromSmallBytes, 6);
        return true;
    }
    if (u == 17) {
        if (eeprom_address_bits == 14) return false;
        set_eeprom_width(kEepromArrayBytes, 14);
        return true;
    }
    return false;
}

}  // namespace gba
