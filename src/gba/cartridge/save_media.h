// Battery-backed save memory of one cartridge: SRAM and Flash in the
// 0x0E000000 region, EEPROM (a one-bit-per-access serial device) in the
// 0x0D000000 region. Each part is absent until the session enables it; the
// session imports the save file into the enabled part, and writes it back
// from the export once `dirty` has settled.
#pragma once

#include <cstdint>
#include <vector>

#include "gba/state/snapshot_stream.h"

// Command states of the Flash part.
enum FlashCommandState : uint8_t {
    kFlashIdle = 0,
    kFlashUnlock1 = 1,
    kFlashUnlocked = 2,
    kFlashEraseArmed = 3,
    kFlashEraseUnlock1 = 4,
    kFlashEraseUnlocked = 5,
    kFlashProgramByte = 6,
    kFlashBankSelect = 7,
};

namespace gba {

class GbaSaveMedia {
public:
    static constexpr uint64_t kEepromArrayBytes = 8192;
    static constexpr uint64_t kEepromSmallBytes = 512;
    static constexpr uint64_t kFlashBankBytes = 65536;

    bool sram_enabled = false;
    uint64_t sram_size = 0;
    std::vector<uint8_t> sram;

    bool eeprom_enabled = false;
    bool dirty = false;        // content changed since the last enable or import
    uint64_t write_count = 0;  // content changes over the object's life; not saved
    uint64_t eeprom_size = 0;
    uint32_t eeprom_address_bits = 0;
    uint32_t eeprom_block_mask = 0;
    uint8_t eeprom[kEepromArrayBytes];
    std::vector<uint8_t> eeprom_request;  // request bits received, first bit first
    bool eeprom_read_active = false;
    uint32_t eeprom_read_address = 0;
    uint32_t eeprom_read_position = 0;

    bool flash_enabled = false;
    uint64_t flash_size = 0;
    uint32_t flash_banks = 1;
    uint8_t flash_maker_id = 0xC2;
    uint8_t flash_device_id = 0x09;
    uint8_t flash_state = kFlashIdle;
    bool flash_id_mode = false;
    uint8_t flash_bank = 0;
    std::vector<uint8_t> flash;

    GbaSaveMedia();

    // SRAM: 64 KiB when exactly 65,536 is asked, else 32 KiB.
    void init_sram(uint64_t size);
    bool load_sram(const uint8_t* bytes, uint64_t length);
    std::vector<uint8_t> sram_bytes() const;
    int32_t read_sram(uint32_t offset) const;
    void write_sram(uint32_t offset, uint32_t value);

    // Flash: 64 KiB when exactly 65,536 is asked, else 128 KiB in two banks.
    void init_flash(uint64_t size);
    bool load_flash(const uint8_t* bytes, uint64_t length);
    std::vector<uint8_t> flash_bytes() const;
    int32_t read_flash(uint32_t offset) const;
    void write_flash(uint32_t offset, uint32_t value);

    // EEPROM: 0 or above 8,192 gives 8 KiB; up to 512 bytes uses 6 address
    // bits, larger sizes 14.
    void init_eeprom(uint64_t size);
    bool load_eeprom(const uint8_t* bytes, uint64_t length);
    std::vector<uint8_t> eeprom_bytes() const;
    void write_eeprom_bit(uint32_t value);
    uint32_t read_eeprom_bit();
    // Settles the EEPROM width from a DMA3 transfer's unit count; true when
    // the width changed.
    bool size_eeprom_from_dma(uint32_t unit_count);

    // SAV0 payload. load_state reads and checks the whole payload before it
    // changes anything; a malformed one clears the reader's ok, leaves the
    // media as they were and gives false. check_state does the same without
    // applying.
    void save_state(SnapshotWriter& w) const;
    bool load_state(SnapshotReader& r);
    static bool check_state(SnapshotReader& r);
    // The invariants every state reader checks before the parts are used:
    // each part's size, width and vector length agree, and every position
    // (EEPROM request and answer, Flash command and bank) lies inside it.
    bool state_fields_valid() const;

private:
    // Reads a SAV0 payload into `into` and checks what it read; the parts a
    // shorter layout lacks keep what `into` held.
    static bool read_state_into(SnapshotReader& r, GbaSaveMedia& into);

    void note_change();
    void clear_eeprom_request();
    void set_eeprom_width(uint64_t size, uint32_t address_bits);
    uint32_t eeprom_request_block() const;
    void begin_eeprom_read();
    void finish_eeprom_write();
    void erase_flash_range(uint64_t start, uint64_t count);
};

}  // namespace gba
