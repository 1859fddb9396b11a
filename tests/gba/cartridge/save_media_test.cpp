/*
 * Drives the SRAM, Flash and EEPROM parts of GbaSaveMedia through the writes and serial bits a
 * game would send, then checks contents, dirty and write_count. A part is off until its init call,
 * which also settles its size. The Flash tests send unlock sequences through flash_command, and
 * the EEPROM tests build whole requests from eeprom_send. Some checks read the public arrays
 * directly, to see the stored bytes apart from the read protocol.
 */
#include "gba/cartridge/save_media.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using gba::GbaSaveMedia;

// Sends the three-write unlock-and-command sequence of the Flash part.
void flash_command(GbaSaveMedia& m, uint8_t command) {
    m.write_flash(0x5555, 0xAA);
    m.write_flash(0x2AAA, 0x55);
    m.write_flash(0x5555, command);
}

// Sends the low count bits, highest first; bits above count are dropped.
void eeprom_send(GbaSaveMedia& m, uint64_t bits, int count) {
    for (int i = count - 1; i >= 0; --i) m.write_eeprom_bit(static_cast<uint32_t>(bits >> i) & 1);
}

// The request is 2 command bits, the block number, 64 data bits and a closing 0: 73 bits with a
// 6-bit address, 81 with 14. The width is read from the part, so init_eeprom must come first.
void eeprom_write_block(GbaSaveMedia& m, uint32_t block, uint64_t data) {
    eeprom_send(m, 0b10, 2);
    eeprom_send(m, block, static_cast<int>(m.eeprom_address_bits));
    eeprom_send(m, data, 64);
    m.write_eeprom_bit(0);
}

// Sends a request of 9 or 17 bits, then takes all 68 answer bits: four zeros and the data, top bit
// first. Stopping early would leave the read active.
uint64_t eeprom_read_block(GbaSaveMedia& m, uint32_t block) {
    eeprom_send(m, 0b11, 2);
    eeprom_send(m, block, static_cast<int>(m.eeprom_address_bits));
    m.write_eeprom_bit(0);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(m.read_eeprom_bit(), 0u) << "dummy bit " << i;
    uint64_t data = 0;
    for (int i = 0; i < 64; ++i) data = data << 1 | m.read_eeprom_bit();
    return data;
}

TEST(Sram, SizesWrapAndDirtyCounting) {
    GbaSaveMedia m;
    EXPECT_EQ(m.read_sram(0), -1);
    m.init_sram(65535);
    EXPECT_EQ(m.sram_size, 32768u);
    m.write_sram(0x8000, 0x1234);  // wraps to offset 0, low byte only
    EXPECT_EQ(m.read_sram(0), 0x34);
    EXPECT_TRUE(m.dirty);
    EXPECT_EQ(m.write_count, 1u);
    m.write_sram(0, 0x34);  // same value: no change
    EXPECT_EQ(m.write_count, 1u);
    m.init_sram(65536);
    EXPECT_EQ(m.sram_size, 65536u);
    EXPECT_FALSE(m.dirty);
    EXPECT_EQ(m.read_sram(0), 0xFF);
}

TEST(SaveImport, RefusalsChangeNothingAndAcceptedBytesFillTheStart) {
    GbaSaveMedia m;
    const std::vector<uint8_t> three = {1, 2, 3};
    EXPECT_FALSE(m.load_sram(three.data(), 3));  // part off
    m.init_sram(0);
    // A changed byte and a set dirty flag let the refusals below be checked for side effects.
    m.write_sram(5, 9);
    EXPECT_FALSE(m.load_sram(nullptr, 3));
    std::vector<uint8_t> too_big(32769, 0);
    EXPECT_FALSE(m.load_sram(too_big.data(), too_big.size()));
    EXPECT_EQ(m.read_sram(5), 9);
    EXPECT_TRUE(m.dirty);

    ASSERT_TRUE(m.load_sram(three.data(), 3));
    // An import clears dirty and refills the rest with 0xFF, which is why byte 5 no longer reads
    // 9.
    EXPECT_FALSE(m.dirty);
    std::vector<uint8_t> out = m.sram_bytes();
    ASSERT_EQ(out.size(), 32768u);
    EXPECT_EQ(out[2], 3);
    EXPECT_EQ(out[5], 0xFF);

    m.init_flash(65536);
    ASSERT_TRUE(m.load_flash(three.data(), 3));
    EXPECT_EQ(m.flash_bytes().size(), 65536u);
    m.init_eeprom(512);
    std::vector<uint8_t> big_eeprom(513, 0);
    EXPECT_FALSE(m.load_eeprom(big_eeprom.data(), big_eeprom.size()));
    ASSERT_TRUE(m.load_eeprom(three.data(), 3));
    EXPECT_EQ(m.eeprom_bytes().size(), 512u);
    EXPECT_EQ(m.eeprom_bytes()[1], 2);
}

TEST(Flash, InitSizes) {
    struct Case {
        uint64_t asked, size;
        uint32_t banks;
        uint8_t device;
    };
    // Of these requests only 65536 gives one bank; the others, 12345 included, become 131072 bytes
    // in two banks.
    for (const Case c : {Case{65536, 65536, 1, 0x1C}, Case{0, 131072, 2, 0x09},
                         Case{131072, 131072, 2, 0x09}, Case{12345, 131072, 2, 0x09}}) {
        GbaSaveMedia m;
        m.init_flash(c.asked);
        EXPECT_EQ(m.flash_size, c.size) << c.asked;
        EXPECT_EQ(m.flash_banks, c.banks) << c.asked;
        EXPECT_EQ(m.flash_device_id, c.device) << c.asked;
        EXPECT_EQ(m.flash.size(), c.size);
    }
}

TEST(Flash, IdentificationModeUntilReset) {
    GbaSaveMedia m;
    m.init_flash(0);
    flash_command(m, 0x90);
    EXPECT_EQ(m.read_flash(0), 0xC2);
    EXPECT_EQ(m.read_flash(1), 0x09);
    EXPECT_EQ(m.read_flash(2), -1);
    // One write ends the mode, with no unlock before it and at an address that is not an unlock
    // address.
    m.write_flash(0x1234, 0xF0);
    EXPECT_FALSE(m.flash_id_mode);
    EXPECT_EQ(m.read_flash(0), 0xFF);
}

TEST(Flash, ProgramStoresTheByteAsGiven) {
    GbaSaveMedia m;
    m.init_flash(0);
    flash_command(m, 0xA0);
    m.write_flash(0x0100, 0xF0);  // 0xF0 is data while programming
    EXPECT_EQ(m.read_flash(0x0100), 0xF0);
    EXPECT_EQ(m.write_count, 1u);

    flash_command(m, 0xA0);
    m.write_flash(0x0200, 0x5A);
    flash_command(m, 0xA0);
    m.write_flash(0x0200, 0x00);
    EXPECT_EQ(m.read_flash(0x0200), 0x00);
    flash_command(m, 0xA0);
    m.write_flash(0x0200, 0xFF);  // not ANDed with the old value
    // An AND of the old 0x00 with 0xFF would have left 0x00.
    EXPECT_EQ(m.read_flash(0x0200), 0xFF);
    EXPECT_TRUE(m.dirty);

    // A write without the unlock sequence programs nothing.
    m.write_flash(0x0300, 0x12);
    EXPECT_EQ(m.read_flash(0x0300), 0xFF);
    // A broken unlock returns to idle.
    m.write_flash(0x5555, 0xAA);
    // The second unlock write belongs at 0x2AAA, so the 0xA0 that follows does not start
    // programming.
    m.write_flash(0x1111, 0x55);
    m.write_flash(0x5555, 0xA0);
    m.write_flash(0x0300, 0x12);
    EXPECT_EQ(m.read_flash(0x0300), 0xFF);
}

TEST(Flash, BankSelectAndErase) {
    GbaSaveMedia m;
    m.init_flash(0);
    std::vector<uint8_t> zeros(131072, 0);
    ASSERT_TRUE(m.load_flash(zeros.data(), zeros.size()));

    flash_command(m, 0xB0);
    m.write_flash(0x0000, 1);
    EXPECT_EQ(m.flash_bank, 1);
    // Sector erase addressed at 0x5555 in bank 1 clears 0x15000-0x15FFF.
    flash_command(m, 0x80);
    // The second unlock is sent by hand because the closing 0x30 goes to an address in the target
    // sector. Bank 1 starts at 0x10000 and 0x5555 lies in the 4 KiB sector at 0x5000, giving
    // 0x15000.
    m.write_flash(0x5555, 0xAA);
    m.write_flash(0x2AAA, 0x55);
    m.write_flash(0x5555, 0x30);
    EXPECT_EQ(m.flash[0x14FFF], 0);
    EXPECT_EQ(m.flash[0x15000], 0xFF);
    EXPECT_EQ(m.flash[0x15FFF], 0xFF);
    EXPECT_EQ(m.flash[0x16000], 0);
    EXPECT_EQ(m.flash[0x05000], 0);
    // An erase counts once, not per byte; the import and the bank switch add nothing.
    EXPECT_EQ(m.write_count, 1u);

    // Chip erase clears both banks and counts once even over blank bytes.
    for (int i = 0; i < 2; ++i) {
        flash_command(m, 0x80);
        flash_command(m, 0x10);
    }
    EXPECT_EQ(m.write_count, 3u);
    for (uint8_t byte : m.flash) ASSERT_EQ(byte, 0xFF);

    GbaSaveMedia small;
    small.init_flash(65536);
    flash_command(small, 0xB0);
    small.write_flash(0, 1);
    EXPECT_EQ(small.flash_bank, 0);
}

TEST(Eeprom, WidthFromInitAndDmaLength) {
    GbaSaveMedia m;
    EXPECT_EQ(m.read_eeprom_bit(), 1u);  // off
    EXPECT_FALSE(m.size_eeprom_from_dma(9));
    m.init_eeprom(0);
    EXPECT_EQ(m.eeprom_size, 8192u);
    EXPECT_EQ(m.eeprom_address_bits, 14u);
    EXPECT_EQ(m.eeprom_block_mask, 1023u);
    // Marks a byte beyond 512, so that the refill on a size change can be seen.
    m.eeprom[600] = 0x12;
    // A length of 9 is 2 + 6 + 1, a read request with a 6-bit address; 73 and 81 are the write
    // requests for 6 and 14 bits. The result tells whether the size changed, so a second 9 and
    // then 73 give false. No request is 12 bits long.
    EXPECT_TRUE(m.size_eeprom_from_dma(9));
    EXPECT_EQ(m.eeprom_size, 512u);
    EXPECT_EQ(m.eeprom_address_bits, 6u);
    EXPECT_EQ(m.eeprom[600], 0xFF);
    EXPECT_FALSE(m.size_eeprom_from_dma(9));
    EXPECT_FALSE(m.size_eeprom_from_dma(73));
    EXPECT_TRUE(m.size_eeprom_from_dma(81));
    EXPECT_EQ(m.eeprom_size, 8192u);
    EXPECT_FALSE(m.size_eeprom_from_dma(12));
}

TEST(Eeprom, WriteThenReadBackAtBothWidths) {
    for (uint64_t size : {uint64_t{512}, uint64_t{8192}}) {
        GbaSaveMedia m;
        m.init_eeprom(size);
        // Block 63 or 1023, whose eight bytes are the last of the part.
        const uint32_t last_block = static_cast<uint32_t>(size / 8 - 1);
        const uint64_t data = 0x0123456789ABCDEFull;
        eeprom_write_block(m, last_block, data);
        EXPECT_EQ(m.read_eeprom_bit(), 1u) << "a write completes at once";
        EXPECT_EQ(m.eeprom[size - 8], 0x01);
        EXPECT_EQ(m.eeprom[size - 1], 0xEF);
        // Counted per changed byte: none of the eight data bytes equals the 0xFF fill.
        EXPECT_EQ(m.write_count, 8u);
        EXPECT_EQ(eeprom_read_block(m, last_block), data) << size;
        EXPECT_FALSE(m.eeprom_read_active);
        EXPECT_EQ(m.read_eeprom_bit(), 1u);
    }
}

TEST(Eeprom, BlockNumberIsMaskedToThePart) {
    GbaSaveMedia m;
    m.init_eeprom(8192);
    // 0x2005 fits in 14 bits, and the mask 1023 leaves 5, so the low data byte lands at 5 * 8 + 7
    // = 47.
    eeprom_write_block(m, 0x2000 | 5, 0xA5);
    EXPECT_EQ(m.eeprom[5 * 8 + 7], 0xA5);
    EXPECT_EQ(eeprom_read_block(m, 5), 0xA5u);
}

// Both commands open with a 1, but the check comes only when two bits are held, so a lone 0 stays
// queued.
TEST(Eeprom, RequestsThatStartWithZeroAreDroppedAtTheSecondBit) {
    GbaSaveMedia m;
    m.init_eeprom(512);
    m.write_eeprom_bit(0);
    EXPECT_EQ(m.eeprom_request.size(), 1u);
    m.write_eeprom_bit(1);
    EXPECT_TRUE(m.eeprom_request.empty());
}

}  // namespace
