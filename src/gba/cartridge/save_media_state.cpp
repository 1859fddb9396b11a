// SAV0 payload of the save media. Payloads come from savestate files and
// from netplay peers, so the reader checks every size, count and position
// against what the parts can hold before anything is applied. Two shorter
// layouts of earlier versions load too: one that ends after the EEPROM
// fields and one that ends after the Flash fields; the parts they lack keep
// their current state.
#include <cstring>

#include "gba/cartridge/save_media.h"
#include "gba/cartridge/save_media_limits.h"

namespace gba {

struct GbaSaveMedia::SavedState {
    bool eeprom_enabled = false;
    bool dirty = false;
    uint64_t eeprom_size = 0;
    uint32_t eeprom_address_bits = 0;
    uint32_t eeprom_block_mask = 0;
    uint8_t eeprom[kEepromArrayBytes];
    std::vector<uint8_t> eeprom_request;
    bool eeprom_read_active = false;
    uint32_t eeprom_read_address = 0;
    uint32_t eeprom_read_position = 0;

    bool has_flash = false;
    bool flash_enabled = false;
    uint64_t flash_size = 0;
    uint32_t flash_banks = 1;
    uint8_t flash_maker_id = 0;
    uint8_t flash_device_id = 0;
    uint8_t flash_state = 0;
    bool flash_id_mode = false;
    uint8_t flash_bank = 0;
    std::vector<uint8_t> flash;

    bool has_sram = false;
    bool sram_enabled = false;
    uint64_t sram_size = 0;
    std::vector<uint8_t> sram;
};

namespace {

void put_flag(SnapshotWriter& w, bool v) { snapshot_put_u8(w, v ? 1 : 0); }

void put_vector(SnapshotWriter& w, const std::vector<uint8_t>& v) {
    snapshot_put_u32(w, static_cast<uint32_t>(v.size()));
    snapshot_put_bytes(w, v.data(), v.size());
}

// A count followed by that many bytes; a count larger than `limit` or than
// what is left is refused before any storage is sized from it.
bool read_vector(SnapshotReader& r, uint64_t limit, std::vector<uint8_t>* out) {
    const uint32_t count = r.read_u32();
    if (!r.ok || count > limit || count > r.remaining()) return false;
    out->resize(count);
    r.read_bytes(out->data(), count);
    return r.ok;
}

}  // namespace

void GbaSaveMedia::save_state(SnapshotWriter& w) const {
    put_flag(w, eeprom_enabled);
    put_flag(w, dirty);
    snapshot_put_u64(w, eeprom_size);
    snapshot_put_u32(w, eeprom_address_bits);
    snapshot_put_u32(w, eeprom_block_mask);
    snapshot_put_bytes(w, eeprom, kEepromArrayBytes);
    put_vector(w, eeprom_request);
    put_flag(w, eeprom_read_active);
    snapshot_put_u32(w, eeprom_read_address);
    snapshot_put_u32(w, eeprom_read_position);

    put_flag(w, flash_enabled);
    snapshot_put_u64(w, flash_size);
    snapshot_put_u32(w, flash_banks);
    snapshot_put_u8(w, flash_maker_id);
    snapshot_put_u8(w, flash_device_id);
    snapshot_put_u8(w, flash_state);
    put_flag(w, flash_id_mode);
    snapshot_put_u8(w, flash_bank);
    put_vector(w, flash);

    put_flag(w, sram_enabled);
    snapshot_put_u64(w, sram_size);
    put_vector(w, sram);
}

namespace {

// The EEPROM is off with no size, or on (or off after having been on) at one
// of its two widths; a request never grows past the longest one, and an
// answer in progress points at a whole block inside the part.
bool eeprom_fields_valid(const GbaSaveMedia::SavedState& s) {
    const bool no_size =
        s.eeprom_size == 0 && s.eeprom_address_bits == 0 && s.eeprom_block_mask == 0;
    const bool small = s.eeprom_size == GbaSaveMedia::kEepromSmallBytes &&
                       s.eeprom_address_bits == 6 && s.eeprom_block_mask == 63;
    const bool large = s.eeprom_size == GbaSaveMedia::kEepromArrayBytes &&
                       s.eeprom_address_bits == 14 && s.eeprom_block_mask == 1023;
    if (!(small || large || (no_size && !s.eeprom_enabled))) return false;

    if (s.eeprom_request.size() > s.eeprom_address_bits + 67) return false;
    for (uint8_t bit : s.eeprom_request) {
        if (bit > 1) return false;
    }
    if (!s.eeprom_read_active) {
        return s.eeprom_read_address == 0 && s.eeprom_read_position == 0;
    }
    return s.eeprom_read_address % 8 == 0 &&
           uint64_t{s.eeprom_read_address} + 8 <= s.eeprom_size &&
           s.eeprom_read_position < kEepromAnswerBits;
}

bool flash_fields_valid(const GbaSaveMedia::SavedState& s) {
    if (s.flash_maker_id != 0xC2 || s.flash_state > kFlashBankSelect) return false;
    if (s.flash.size() != s.flash_size) return false;
    const uint64_t bank = GbaSaveMedia::kFlashBankBytes;
    const bool small = s.flash_size == bank && s.flash_banks == 1 && s.flash_device_id == 0x1C;
    const bool large =
        s.flash_size == 2 * bank && s.flash_banks == 2 && s.flash_device_id == 0x09;
    const bool never_on = s.flash_size == 0 && s.flash_banks == 1 &&
                          s.flash_device_id == 0x09 && !s.flash_enabled;
    return (small || large || never_on) && s.flash_bank < s.flash_banks;
}

bool sram_fields_valid(const GbaSaveMedia::SavedState& s) {
    if (s.sram.size() != s.sram_size) return false;
    if (s.sram_size == 32768 || s.sram_size == 65536) return true;
    return s.sram_size == 0 && !s.sram_enabled;
}

}  // namespace

bool GbaSaveMedia::read_saved_state(SnapshotReader& r, SavedState* out) {
    SavedState& s = *out;
    s.eeprom_enabled = r.read_u8() != 0;
    s.dirty = r.read_u8() != 0;
    s.eeprom_size = r.read_u64();
    s.eeprom_address_bits = r.read_u32();
    s.eeprom_block_mask = r.read_u32();
    r.read_bytes(s.eeprom, kEepromArrayBytes);
    if (!r.ok || !read_vector(r, kEepromMaxRequestBits, &s.eeprom_request)) return false;
    s.eeprom_read_active = r.read_u8() != 0;
    s.eeprom_read_address = r.read_u32();
    s.eeprom_read_position = r.read_u32();
    if (!r.ok || !eeprom_fields_valid(s)) return false;
    if (r.remaining() == 0) return true;

    s.has_flash = true;
    s.flash_enabled = r.read_u8() != 0;
    s.flash_size = r.read_u64();
    s.flash_banks = r.read_u32();
    s.flash_maker_id = r.read_u8();
    s.flash_device_id = r.read_u8();
    s.flash_state = r.read_u8();
    s.flash_id_mode = r.read_u8() != 0;
    s.flash_bank = r.read_u8();
    if (!r.ok || !read_vector(r, 2 * kFlashBankBytes, &s.flash)) return false;
    if (!flash_fields_valid(s)) return false;
    if (r.remaining() == 0) return true;

    s.has_sram = true;
    s.sram_enabled = r.read_u8() != 0;
    s.sram_size = r.read_u64();
    if (!r.ok || !read_vector(r, 65536, &s.sram)) return false;
    return sram_fields_valid(s) && r.remaining() == 0;
}

bool GbaSaveMedia::check_state(SnapshotReader& r) {
    SavedState s;
    if (read_saved_state(r, &s)) return true;
    r.ok = false;
    return false;
}

bool GbaSaveMedia::load_state(SnapshotReader& r) {
    SavedState s;
    if (!read_saved_state(r, &s)) {
        r.ok = false;
        return false;
    }
    eeprom_enabled = s.eeprom_enabled;
    dirty = s.dirty;
    eeprom_size = s.eeprom_size;
    eeprom_address_bits = s.eeprom_address_bits;
    eeprom_block_mask = s.eeprom_block_mask;
    std::memcpy(eeprom, s.eeprom, kEepromArrayBytes);
    eeprom_request.assign(s.eeprom_request.begin(), s.eeprom_request.end());
    eeprom_read_active = s.eeprom_read_active;
    eeprom_read_address = s.eeprom_read_address;
    eeprom_read_position = s.eeprom_read_position;
    if (s.has_flash) {
        flash_enabled = s.flash_enabled;
        flash_size = s.flash_size;
        flash_banks = s.flash_banks;
        flash_maker_id = s.flash_maker_id;
        flash_device_id = s.flash_device_id;
        flash_state = s.flash_state;
        flash_id_mode = s.flash_id_mode;
        flash_bank = s.flash_bank;
        flash = std::move(s.flash);
    }
    if (s.has_sram) {
        sram_enabled = s.sram_enabled;
        sram_size = s.sram_size;
        sram = std::move(s.sram);
    }
    return true;
}

}  // namespace gba
