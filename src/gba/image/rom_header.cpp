/*
 * Decodes the fixed fields of a cartridge header and judges whether the image looks bootable. The
 * fields, the complement and the save signature are filled in before the verdict, so a refused
 * header can still be shown in full; an image too short for a header returns with the defaults.
 */
#include "gba/image/rom_header.h"

namespace {

constexpr uint64_t kHeaderBytes = 0xC0;

// Widening each byte first keeps the shift by 24 out of signed int, where a high byte would reach
// the sign bit.
uint32_t load_le32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// The explicit length keeps NUL bytes inside the field.
std::string header_text(const uint8_t* bytes, size_t start, size_t length) {
    return std::string(reinterpret_cast<const char*>(bytes + start), length);
}

}  // namespace

RomHeaderCheck check_rom_header(const uint8_t* bytes, uint64_t size) {
    RomHeaderCheck check;
    if (bytes == nullptr || size < kHeaderBytes) {
        check.problem = "rom smaller than header (need at least 0xC0 bytes)";
        return check;
    }

    check.entry_word = load_le32(bytes);
    // An ARM B or BL with the condition "always".
    if (((check.entry_word >> 25) & 7) == 0b101 && (check.entry_word >> 28) == 0xE) {
        check.entry_is_branch = 1;
        // Shifting up drops the condition and opcode bits, and shifting back extends the sign of
        // the 24-bit offset. 0xEA00002E gives 0x2E and the target 0x080000C0; 0xEAFFFFFE gives -2
        // and 0x08000000.
        const int32_t offset = static_cast<int32_t>(check.entry_word << 8) >> 8;
        check.entry_target = 0x08000008u + static_cast<uint32_t>(offset) * 4u;
    }

    // A logo area that is almost all 0x00 or all 0xFF was never written.
    unsigned zeros = 0, ones = 0;
    for (size_t i = 0x04; i <= 0x9F; ++i) {
        zeros += bytes[i] == 0x00;
        ones += bytes[i] == 0xFF;
    }
    // The area holds 156 bytes, so more than 140 of one value rules it out.
    check.logo_plausible = zeros <= 140 && ones <= 140;

    check.title = header_text(bytes, 0xA0, 12);
    while (!check.title.empty() && (check.title.back() == '\0' || check.title.back() == ' ')) {
        check.title.pop_back();
    }
    check.game_code = header_text(bytes, 0xAC, 4);
    check.maker_code = header_text(bytes, 0xB0, 2);
    check.fixed_byte = bytes[0xB2];
    check.unit_code = bytes[0xB3];
    check.version = bytes[0xBC];
    check.complement = bytes[0xBD];
    unsigned sum = 0;
    for (size_t i = 0xA0; i <= 0xBC; ++i) sum += bytes[i];
    // Negated modulo 256: a byte sum of 0x96 gives 0x100 - 0xAF = 0x51.
    check.computed_complement = static_cast<uint8_t>(0u - (sum + 0x19));
    check.complement_ok = check.complement == check.computed_complement;

    check.save_signature =
        scan_save_signature(bytes, size, &check.signature_offset, &check.signature_text);

    // The order decides which problem is named when several checks fail.
    if (!check.entry_is_branch) {
        check.problem = "entry word is not an ARM B/BL";
    } else if (check.fixed_byte != 0x96) {
        check.problem = "fixed byte 0xB2 != 0x96";
    } else if (check.unit_code != 0) {
        check.problem = "main unit code != 0";
    } else {
        check.ok = 1;
    }
    return check;
}
