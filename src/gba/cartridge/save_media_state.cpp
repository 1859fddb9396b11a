// SAV0 payload of the save media. Payloads come from savestate files and
// from netplay peers, so the reader checks every size, count and position
// against what the parts can hold before anything is applied. Two shorter
// layouts of earlier versions load too: one that ends after the EEPROM
// fields and one that ends after the Flash fields; the parts they lack keep
// their current state.
#include <utility>

#include "gba/cartridge/save_media.h"
#include "gba/cartridge/save_media_limits.h"

namespace gba {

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

// The EEPROM is either still without a size (never enabled) or at one of
// its two widths; a request never grows past the longest one, and an answer
// in progress points at a whole block inside the part.
bool eeprom_fields_valid(const GbaSaveMedia& m) {
    const bool no_size =
        m.eeprom_size == 0 && m.eeprom_address_bits == 0 && m.eeprom_block_mask == 0;
    const bool small = m.eeprom_size == GbaSaveMedia::kEepromSmallBytes &&
                       m.eeprom_address_bits == 6 && m.eeprom_block_mask == 63;
    const bool large = m.eeprom_size == GbaSaveMedia::kEepromArrayBytes &&
                       m.eeprom_address_bits == 14 && m.eeprom_block_mask == 1023;
    if (!(small || large || (no_size && !m.eeprom_enabled))) return false;

    if (m.eeprom_request.size() > m.eeprom_address_bits + 67) return false;
    for (uint8_t bit : m.eeprom_request) {
        if (bit > 1) return false;
    }
    if (!m.eeprom_read_active) return m.eeprom_read_address == 0 && m.eeprom_read_position == 0;
    return m.eeprom_read_address % 8 == 0 && uint64_t{m.eeprom_read_address} + 8 <= m.eeprom_size &&
           m.eeprom_read_position < kEepromAnswerBits;
}

bool flash_fields_valid(const GbaSaveMedia& m) {
    if (m.flash_maker_id != 0xC2 || m.flash_state > kFlashBankSelect) return false;
    if (m.flash.size() != m.flash_size) return false;
    const uint64_t bank = GbaSaveMedia::kFlashBankBytes;
    const bool small = m.flash_size == bank && m.flash_banks == 1 && m.flash_device_id == 0x1C;
    const bool large = m.flash_size == 2 * bank && m.flash_banks == 2 && m.flash_device_id == 0x09;
    const bool never_on =
        m.flash_size == 0 && m.flash_banks == 1 && m.flash_device_id == 0x09 && !m.flash_enabled;
    return (small || large || never_on) && m.flash_bank < m.flash_banks;
}

bool sram_fields_valid(const GbaSaveMedia& m) {
    if (m.sram.size() != m.sram_size) return false;
    if (m.sram_size == 32768 || m.sram_size == 65536) return true;
    return m.sram_size == 0 && !m.sram_enabled;
}

}  // namespace

bool GbaSaveMedia::state_fields_valid() const {
    return eeprom_request.size() <= kEepromMaxRequestBits && eeprom_fields_valid(*this) &&
           flash_fields_valid(*this) && sram_fields_valid(*this);
}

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

bool GbaSaveMedia::read_state_into(SnapshotReader& r, GbaSaveMedia& m) {
    m.eeprom_enabled = r.read_u8() != 0;
    m.dirty = r.read_u8() != 0;
    m.eeprom_size = r.read_u64();
    m.eeprom_address_bits = r.read_u32();
    m.eeprom_block_mask = r.read_u32();
    r.read_bytes(m.eeprom, kEepromArrayBytes);
    if (!r.ok || !read_vector(r, kEepromMaxRequestBits, &m.eeprom_request)) return false;
    m.eeprom_read_active = r.read_u8() != 0;
    m.eeprom_read_address = r.read_u32();
    m.eeprom_read_position = r.read_u32();
    if (!r.ok || !eeprom_fields_valid(m)) return false;
    if (r.remaining() == 0) return true;

    m.flash_enabled = r.read_u8() != 0;
    m.flash_size = r.read_u64();
    m.flash_banks = r.read_u32();
    m.flash_maker_id = r.read_u8();
    m.flash_device_id = r.read_u8();
    m.flash_state = r.read_u8();
    m.flash_id_mode = r.read_u8() != 0;
    m.flash_bank = r.read_u8();
    if (!r.ok || !read_vector(r, 2 * kFlashBankBytes, &m.flash)) return false;
    if (!flash_fields_valid(m)) return false;
    if (r.remaining() == 0) return true;

    m.sram_enabled = r.read_u8() != 0;
    m.sram_size = r.read_u64();
    if (!r.ok || !read_vector(r, 65536, &m.sram)) return false;
    return sram_fields_valid(m) && r.remaining() == 0;
}

bool GbaSaveMedia::check_state(SnapshotReader& r) {
    GbaSaveMedia scratch;
    if (read_state_into(r, scratch)) return true;
    r.ok = false;
    return false;
}

bool GbaSaveMedia::load_state(SnapshotReader& r) {
    GbaSaveMedia staged = *this;
    if (!read_state_into(r, staged)) {
        r.ok = false;
        return false;
    }
    *this = std::move(staged);
    eeprom_request.reserve(kEepromMaxRequestBits);
    return true;
}

}  // namespace gba
