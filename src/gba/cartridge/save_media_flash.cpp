// The Flash part: a byte-wide memory driven by unlock-and-command sequences
// written to 0x5555 and 0x2AAA, with an identification mode, sector and chip
// erase, byte programming and, on 128 KiB parts, a bank select.
#include <algorithm>
#include <cstring>

#include "gba/cartridge/save_media.h"
#include "gba/cartridge/save_media_limits.h"

namespace gba {

namespace {

// Runs the Flash part as a state machine held in flash_state. Each write_flash call moves it one
// step: two unlock writes, then a command that turns on identification mode or arms an erase, a
// byte program or a bank select. read_flash does not look at the command state; it answers with
// the ID bytes or with the selected bank's data.
constexpr uint32_t kUnlockAddress1 = 0x5555;
constexpr uint32_t kUnlockAddress2 = 0x2AAA;
constexpr uint64_t kSectorBytes = 4096;

}  // namespace

void GbaSaveMedia::init_flash(uint64_t size) {
    flash_enabled = true;
    // Size, bank count and device ID are set together because the state reader accepts them only
    // in these combinations.
    const bool small = size == kFlashBankBytes;
    flash_size = small ? kFlashBankBytes : 2 * kFlashBankBytes;
    flash_banks = small ? 1 : 2;
    flash_device_id = small ? 0x1C : 0x09;
    flash_maker_id = 0xC2;
    flash_state = kFlashIdle;
    flash_id_mode = false;
    flash_bank = 0;
    flash.assign(flash_size, 0xFF);
    dirty = false;
}

bool GbaSaveMedia::load_flash(const uint8_t* bytes, uint64_t length) {
    if (!import_allowed(flash_enabled, flash_size, bytes, length)) return false;
    flash.assign(flash_size, 0xFF);
    if (length != 0) std::memcpy(flash.data(), bytes, length);
    flash_bank = 0;
    flash_state = kFlashIdle;
    dirty = false;
    return true;
}

std::vector<uint8_t> GbaSaveMedia::flash_bytes() const {
    return flash_enabled ? flash : std::vector<uint8_t>{};
}

int32_t GbaSaveMedia::read_flash(uint32_t offset) const {
    if (!flash_enabled) return -1;
    const uint32_t a = offset & 0xFFFF;
    // Identification mode hides the array until a 0xF0 reset; offsets other than 0 and 1 give -1.
    if (flash_id_mode) {
        if (a == 0) return flash_maker_id;
        if (a == 1) return flash_device_id;
        return -1;
    }
    // The bank supplies the bit above the 64 KiB window: bank 1, offset 0x1234 reads position
    // 0x11234.
    const uint64_t position = uint64_t{flash_bank} * kFlashBankBytes + a;
    return position < flash.size() ? flash[position] : -1;
}

void GbaSaveMedia::erase_flash_range(uint64_t start, uint64_t count) {
    if (start < flash.size()) {
        const uint64_t stop = std::min<uint64_t>(flash.size(), start + count);
        std::fill(flash.begin() + static_cast<std::ptrdiff_t>(start),
                  flash.begin() + static_cast<std::ptrdiff_t>(stop), 0xFF);
    }
    // Counts as one change however many bytes were erased, even when they already held 0xFF.
    note_change();
}

void GbaSaveMedia::write_flash(uint32_t offset, uint32_t value) {
    if (!flash_enabled) return;
    const uint32_t a = offset & 0xFFFF;
    const uint8_t v = static_cast<uint8_t>(value);

    // Reset leaves every command and the identification mode, except while a
    // byte is being programmed, where 0xF0 is data.
    if (v == 0xF0 && flash_state != kFlashProgramByte) {
        flash_state = kFlashIdle;
        flash_id_mode = false;
        return;
    }

    switch (flash_state) {
        case kFlashIdle:
            if (a == kUnlockAddress1 && v == 0xAA) flash_state = kFlashUnlock1;
            break;
        case kFlashUnlock1:
            // A wrong address or value drops the sequence, which must then start again from 0xAA.
            flash_state = (a == kUnlockAddress2 && v == 0x55) ? kFlashUnlocked : kFlashIdle;
            break;
        case kFlashUnlocked:
            // Idle is the default, so an unknown command or a wrong address ends the sequence.
            // 0x90 also stays idle because identification is a separate flag, which lets further
            // commands be unlocked while it is on.
            flash_state = kFlashIdle;
            if (a != kUnlockAddress1) break;
            if (v == 0x80) {
                // An erase needs a second unlock: 0xAA, 0x55, 0x80, 0xAA, 0x55, then 0x10 or 0x30.
                flash_state = kFlashEraseArmed;
            } else if (v == 0x90) {
                flash_id_mode = true;
            } else if (v == 0xA0) {
                flash_state = kFlashProgramByte;
            } else if (v == 0xB0) {
                flash_state = kFlashBankSelect;
            }
            break;
        case kFlashEraseArmed:
            flash_state = (a == kUnlockAddress1 && v == 0xAA) ? kFlashEraseUnlock1 : kFlashIdle;
            break;
        case kFlashEraseUnlock1:
            flash_state = (a == kUnlockAddress2 && v == 0x55) ? kFlashEraseUnlocked : kFlashIdle;
            break;
        case kFlashEraseUnlocked:
            // Chip erase must be written to 0x5555 and covers both banks.
            if (a == kUnlockAddress1 && v == 0x10) {
                erase_flash_range(0, flash.size());
            } else if (v == 0x30) {
                // The written address picks the sector within the current bank: bank 1 with 0x3ABC
                // erases 0x13000 to 0x13FFF.
                erase_flash_range(uint64_t{flash_bank} * kFlashBankBytes + (a & 0xF000),
                                  kSectorBytes);
            }
            flash_state = kFlashIdle;
            break;
        case kFlashProgramByte: {
            const uint64_t position = uint64_t{flash_bank} * kFlashBankBytes + a;
            if (position < flash.size() && flash[position] != v) {
                flash[position] = v;
                note_change();
            }
            // One command programs one byte; the next byte needs the unlock writes and 0xA0 again.
            flash_state = kFlashIdle;
            break;
        }
        case kFlashBankSelect:
            // The mask keeps the bank below flash_banks: on a two-bank part, value 3 selects bank
            // 1.
            flash_bank = flash_banks > 1 ? static_cast<uint8_t>(v & (flash_banks - 1)) : 0;
            flash_state = kFlashIdle;
            break;
        default:
            // Only a loaded state could hold another value; only the reset
            // above leaves it.
            break;
    }
}

}  // namespace gba
