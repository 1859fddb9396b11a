/*
 * Checks that the snapshot of a GbaSaveMedia restores the same state and that a malformed one is
 * refused whole. Payload writes the layout by hand, independently of save_state, so the two can be
 * held against each other and single fields can be spoiled. busy_media supplies an object with
 * work pending in the Flash and EEPROM parts, used both as a source and as a target that must
 * survive a refused load. States are mostly compared as saved bytes.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "gba/cartridge/save_media.h"

namespace {

using gba::GbaSaveMedia;

// The SAV0 fields as a test writes them by hand, in payload order.
struct Payload {
    uint8_t eeprom_enabled = 1;
    uint8_t dirty = 1;
    // This and the next two values go together: 512 bytes are 64 blocks of 8, so a block number
    // takes 6 bits and its mask is 63.
    uint64_t eeprom_size = 512;
    uint32_t address_bits = 6;
    uint32_t block_mask = 63;
    uint8_t eeprom_fill = 0x3C;
    std::vector<uint8_t> request = {1, 1, 0};
    // UINT32_MAX stands for no override, so the row that tests an oversized count uses one less.
    uint32_t request_count_override = UINT32_MAX;
    uint8_t read_active = 1;
    // A byte offset, not a block number: 63 * 8, the last block of 512 bytes.
    uint32_t read_address = 504;
    // The answer opens with four dummy bits, so position 10 is data bit 10 - 4 = 6 counted from
    // the top. The shift is then 7 - 6 = 1, and 0x3C gives 0.
    uint32_t read_position = 10;
    uint8_t flash_enabled = 1;
    uint64_t flash_size = 65536;
    uint32_t flash_banks = 1;
    uint8_t maker = 0xC2;
    uint8_t device = 0x1C;
    uint8_t flash_state = 2;
    uint8_t id_mode = 0;
    uint8_t flash_bank = 0;
    // Separate from flash_size so that a test can make the two disagree; it also sets how many
    // content bytes are written.
    uint32_t flash_count = 65536;
    uint8_t sram_enabled = 1;
    uint64_t sram_size = 32768;
    uint32_t sram_count = 32768;

    // An array and its count make one field: 10 stops after the EEPROM part, 19 after Flash, and
    // another value writes all 22.
    std::vector<uint8_t> bytes(int fields = 22) const {
        SnapshotWriter w;
        snapshot_put_u8(w, eeprom_enabled);
        snapshot_put_u8(w, dirty);
        snapshot_put_u64(w, eeprom_size);
        snapshot_put_u32(w, address_bits);
        snapshot_put_u32(w, block_mask);
        // The full 8192-byte array is written even when the part has only 512 bytes.
        w.insert(w.end(), 8192, eeprom_fill);
        snapshot_put_u32(w, request_count_override != UINT32_MAX
                                ? request_count_override
                                : static_cast<uint32_t>(request.size()));
        snapshot_put_bytes(w, request.data(), request.size());
        snapshot_put_u8(w, read_active);
        snapshot_put_u32(w, read_address);
        snapshot_put_u32(w, read_position);
        if (fields == 10) return w;
        snapshot_put_u8(w, flash_enabled);
        snapshot_put_u64(w, flash_size);
        snapshot_put_u32(w, flash_banks);
        snapshot_put_u8(w, maker);
        snapshot_put_u8(w, device);
        snapshot_put_u8(w, flash_state);
        snapshot_put_u8(w, id_mode);
        snapshot_put_u8(w, flash_bank);
        snapshot_put_u32(w, flash_count);
        w.insert(w.end(), flash_count, 0x77);
        if (fields == 19) return w;
        snapshot_put_u8(w, sram_enabled);
        snapshot_put_u64(w, sram_size);
        snapshot_put_u32(w, sram_count);
        w.insert(w.end(), sram_count, 0x55);
        return w;
    }
};

std::vector<uint8_t> save(const GbaSaveMedia& m) {
    SnapshotWriter w;
    m.save_state(w);
    return w;
}

// A media object with every part on and something in flight in each.
GbaSaveMedia busy_media() {
    GbaSaveMedia m;
    m.init_sram(65536);
    m.write_sram(7, 0x42);
    // Size 0 gives the two-bank part, without which bank 1 could not be selected below.
    m.init_flash(0);
    m.write_flash(0x5555, 0xAA);
    m.write_flash(0x2AAA, 0x55);
    m.write_flash(0x5555, 0xB0);
    m.write_flash(0, 1);
    m.write_flash(0x5555, 0xAA);  // state 1, bank 1
    m.init_eeprom(8192);
    // Two command bits and 8 of the 14 address bits, so the request stays unfinished.
    for (int i = 0; i < 10; ++i) m.write_eeprom_bit(i < 2 ? 1 : 0);  // half a request
    m.dirty = true;
    return m;
}

TEST(SaveMediaState, SaveLoadSaveGivesTheSameBytes) {
    const GbaSaveMedia original = busy_media();
    const std::vector<uint8_t> first = save(original);

    GbaSaveMedia restored;
    SnapshotReader r(first);
    ASSERT_TRUE(restored.load_state(r));
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(save(restored), first);
    EXPECT_EQ(restored.flash_bank, 1);
    EXPECT_EQ(restored.flash_state, 1);
    EXPECT_EQ(restored.eeprom_request.size(), 10u);
    EXPECT_EQ(restored.read_sram(7), 0x42);

    // A fresh object round-trips too (every part off).
    GbaSaveMedia fresh;
    const std::vector<uint8_t> empty = save(fresh);
    // A busy target shows that loading switches parts off and drops their pending work instead of
    // merging.
    GbaSaveMedia other = busy_media();
    SnapshotReader r2(empty);
    ASSERT_TRUE(other.load_state(r2));
    EXPECT_EQ(save(other), empty);
}

TEST(SaveMediaState, HandWrittenPayloadLoads) {
    GbaSaveMedia m;
    const std::vector<uint8_t> bytes = Payload{}.bytes();
    SnapshotReader r(bytes);
    ASSERT_TRUE(m.load_state(r));
    // Ties the hand-written layout to save_state: equal bytes mean that both agree on order,
    // widths and contents.
    EXPECT_EQ(save(m), bytes);
    // The read in progress continues: position 10 is bit 6 of byte 504.
    EXPECT_EQ(m.read_eeprom_bit(), (0x3Cu >> 1) & 1);
}

TEST(SaveMediaState, EarlierShorterLayoutsKeepTheMissingParts) {
    for (int fields : {10, 19}) {
        // The busy Flash has 131072 bytes and bank 1 selected, the payload 65536 and bank 0, so
        // keeping and replacing can be told apart.
        GbaSaveMedia m = busy_media();
        const std::vector<uint8_t> before_flash = m.flash;
        const std::vector<uint8_t> before_sram = m.sram;
        const std::vector<uint8_t> bytes = Payload{}.bytes(fields);
        SnapshotReader r(bytes);
        ASSERT_TRUE(m.load_state(r)) << fields;
        EXPECT_EQ(m.eeprom_size, 512u);
        EXPECT_EQ(m.sram, before_sram) << fields;
        if (fields == 10) {
            EXPECT_EQ(m.flash, before_flash);
            EXPECT_EQ(m.flash_bank, 1);
        } else {
            EXPECT_EQ(m.flash_size, 65536u);
            EXPECT_EQ(m.flash[0], 0x77);
        }
    }
}

TEST(SaveMediaState, MalformedPayloadsAreRefusedAndChangeNothing) {
    struct Case {
        const char* name;
        std::function<std::vector<uint8_t>()> make;
    };
    // Each edit starts from the default payload, which loads, so a refusal comes from the edit.
    // The inner lambda copies edit because the parameter is gone by the time make runs.
    auto with = [](std::function<void(Payload&)> edit) {
        return [edit] {
            Payload p;
            edit(p);
            return p.bytes();
        };
    };
    // Limits for the 512-byte part: its longest request is 2 + 6 + 64 + 1 = 73 bits, so 74 is
    // refused. An answer is 4 + 64 = 68 bits, so 67 is the last position. A read address must
    // start a block of 8 and lie below 512.
    const std::vector<Case> cases = {
        {"eeprom size above the array", with([](Payload& p) { p.eeprom_size = 16384; })},
        {"eeprom size without matching bits", with([](Payload& p) { p.address_bits = 14; })},
        {"eeprom mask too wide", with([](Payload& p) { p.block_mask = 1023; })},
        {"enabled eeprom of size 0",
         with([](Payload& p) { p.eeprom_size = 0, p.address_bits = 0, p.block_mask = 0; })},
        {"request longer than any request", with([](Payload& p) { p.request.assign(74, 1); })},
        {"request bit not 0 or 1", with([](Payload& p) {
             p.request = {1, 2};
         })},
        {"request count past the end",
         with([](Payload& p) { p.request_count_override = 0xFFFFFFFF - 1; })},
        {"read address past the part", with([](Payload& p) { p.read_address = 512; })},
        {"read address inside a block", with([](Payload& p) { p.read_address = 3; })},
        {"read position past the answer", with([](Payload& p) { p.read_position = 68; })},
        {"idle read with a position", with([](Payload& p) { p.read_active = 0; })},
        {"flash state out of range", with([](Payload& p) { p.flash_state = 8; })},
        {"flash bank past the banks", with([](Payload& p) { p.flash_bank = 1; })},
        {"flash size not a flash size",
         with([](Payload& p) { p.flash_size = 4096, p.flash_count = 4096; })},
        {"flash vector shorter than its size", with([](Payload& p) { p.flash_count = 100; })},
        {"flash banks disagree with size", with([](Payload& p) { p.flash_banks = 2; })},
        {"flash device id disagrees with size", with([](Payload& p) { p.device = 0x09; })},
        {"sram size 0 while enabled", with([](Payload& p) { p.sram_size = 0, p.sram_count = 0; })},
        {"sram vector longer than its size",
         with([](Payload& p) { p.sram_size = 32768, p.sram_count = 65536; })},
        {"truncated inside the eeprom array",
         [] {
             auto b = Payload{}.bytes();
             // The fields before the array take 1 + 1 + 8 + 4 + 4 = 18 bytes, so a cut at 100
             // falls inside it.
             b.resize(100);
             return b;
         }},
        {"truncated inside the flash fields",
         [] {
             auto b = Payload{}.bytes(19);
             // One byte short of the 19-field layout must not be taken for the 10-field one.
             b.resize(b.size() - 1);
             return b;
         }},
        {"trailing bytes",
         [] {
             auto b = Payload{}.bytes();
             b.push_back(0);
             return b;
         }},
        {"empty payload", [] { return std::vector<uint8_t>{}; }},
    };
    for (const Case& c : cases) {
        GbaSaveMedia m = busy_media();
        const std::vector<uint8_t> before = save(m);
        const std::vector<uint8_t> bytes = c.make();

        // A reader is used up by a call and keeps its ok flag, so load_state gets its own.
        SnapshotReader check(bytes);
        EXPECT_FALSE(GbaSaveMedia::check_state(check)) << c.name;
        SnapshotReader r(bytes);
        EXPECT_FALSE(m.load_state(r)) << c.name;
        EXPECT_FALSE(r.ok) << c.name;
        // Comparing full snapshots would expose a part overwritten before a later field failed.
        EXPECT_EQ(save(m), before) << c.name;
    }
}

}  // namespace
