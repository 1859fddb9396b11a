/*
 * Builds a small ROM whose header passes, changes single fields and looks at what check_rom_header
 * reports. The entry word, the fixed byte and the unit code decide ok, and problem names the one
 * that failed. The complement, the logo area and the save signature are reported without touching
 * the verdict. Tests start from a new good_rom(), so edits do not carry over.
 */
#include "gba/image/rom_header.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

namespace {

// Stores v little-endian, lowest byte first. The caller must leave four bytes from at, as nothing
// is checked.
void put32(std::vector<uint8_t>& rom, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) rom[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A header that passes: branch entry, a busy logo area, fixed byte 0x96.
std::vector<uint8_t> good_rom() {
    std::vector<uint8_t> rom(0x400, 0);
    // The offset field 0x2E counts words from the entry plus 8: 0x08000000 + 8 + 0x2E * 4 =
    // 0x080000C0.
    put32(rom, 0, 0xEA00002E);
    for (size_t i = 0x04; i <= 0x9F; ++i) rom[i] = static_cast<uint8_t>(i);
    // Zeros and spaces are mixed as padding after the name; the reported title must still be just
    // "ABC".
    std::memcpy(rom.data() + 0xA0, "ABC\0 \0      ", 12);
    std::memcpy(rom.data() + 0xAC, "BXYE", 4);
    std::memcpy(rom.data() + 0xB0, "01", 2);
    rom[0xB2] = 0x96;
    // Has to come after the fields above, since it sums 0xA0 to 0xBC. The byte at 0xBD then brings
    // the sum plus 0x19 to zero modulo 256.
    unsigned sum = 0;
    for (size_t i = 0xA0; i <= 0xBC; ++i) sum += rom[i];
    rom[0xBD] = static_cast<uint8_t>(0u - (sum + 0x19));
    // The reported signature text stops at "_V"; the digits after it are left out.
    std::memcpy(rom.data() + 0x200, "FLASH1M_V103", 12);
    return rom;
}

TEST(RomHeader, GoodHeaderFields) {
    const std::vector<uint8_t> rom = good_rom();
    const RomHeaderCheck h = check_rom_header(rom.data(), rom.size());
    EXPECT_TRUE(h.ok);
    EXPECT_EQ(h.problem, "");
    EXPECT_EQ(h.entry_target, 0x080000C0u);
    EXPECT_EQ(h.title, "ABC");
    EXPECT_EQ(h.game_code, "BXYE");
    EXPECT_EQ(h.maker_code, "01");
    EXPECT_TRUE(h.complement_ok);
    EXPECT_TRUE(h.logo_plausible);
    EXPECT_EQ(h.save_signature, SaveType::Flash1M);
    EXPECT_EQ(h.signature_offset, 0x200u);
    EXPECT_EQ(h.signature_text, "FLASH1M_V");
}

TEST(RomHeader, VerdictTable) {
    struct Case {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> edit;
        bool ok;
        const char* problem;
        uint32_t entry_target;
    };
    // The offset is signed: 0xFFFFFE is -2 words, so the first row lands on 0x08000000 + 8 - 8,
    // the entry itself. A word that is no unconditional B or BL leaves the target at 0, while
    // later failures still report it.
    const std::vector<Case> cases = {
        {"branch to itself", [](auto& r) { put32(r, 0, 0xEAFFFFFE); }, true, "", 0x08000000},
        {"BL is a branch too", [](auto& r) { put32(r, 0, 0xEB000000); }, true, "", 0x08000008},
        {"BX is not", [](auto& r) { put32(r, 0, 0xE12FFF1E); }, false,
         "entry word is not an ARM B/BL", 0},
        {"conditional branch is not", [](auto& r) { put32(r, 0, 0x0A00002E); }, false,
         "entry word is not an ARM B/BL", 0},
        {"fixed byte wins over the unit code",
         [](auto& r) {
             r[0xB2] = 0;
             r[0xB3] = 1;
         },
         false, "fixed byte 0xB2 != 0x96", 0x080000C0},
        {"unit code", [](auto& r) { r[0xB3] = 1; }, false, "main unit code != 0", 0x080000C0},
        {"wrong complement still passes", [](auto& r) { r[0xBD] ^= 0xFF; }, true, "", 0x080000C0},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> rom = good_rom();
        c.edit(rom);
        const RomHeaderCheck h = check_rom_header(rom.data(), rom.size());
        EXPECT_EQ(bool(h.ok), c.ok) << c.name;
        EXPECT_EQ(h.problem, c.problem) << c.name;
        EXPECT_EQ(h.entry_target, c.entry_target) << c.name;
    }
}

TEST(RomHeader, ComplementAndLogoAreReportedOnly) {
    std::vector<uint8_t> rom = good_rom();
    rom[0xBD] ^= 1;
    EXPECT_FALSE(check_rom_header(rom.data(), rom.size()).complement_ok);

    // The logo area holds 156 bytes. 140 blanks leave 16 others, 0x90 to 0x9F, which is just
    // enough; 141 leave 15, which is not.
    for (int blanks : {140, 141}) {
        std::vector<uint8_t> r = good_rom();
        std::memset(r.data() + 4, 0xFF, blanks);
        const RomHeaderCheck h = check_rom_header(r.data(), r.size());
        EXPECT_EQ(bool(h.logo_plausible), blanks == 140) << blanks;
        EXPECT_TRUE(h.ok);
    }
}

TEST(RomHeader, TitleKeepsInnerSpaces) {
    std::vector<uint8_t> rom = good_rom();
    // The trailing space goes together with the zeros, but the one between the words stays.
    std::memcpy(rom.data() + 0xA0, "MY GAME \0\0\0\0", 12);
    EXPECT_EQ(check_rom_header(rom.data(), rom.size()).title, "MY GAME");
    std::memcpy(rom.data() + 0xA0, "  \0\0\0\0\0\0\0\0\0\0", 12);
    EXPECT_EQ(check_rom_header(rom.data(), rom.size()).title, "");
}

TEST(RomHeader, TooSmall) {
    // One byte short of the 0xC0 needed.
    const std::vector<uint8_t> rom(0xBF, 0);
    const RomHeaderCheck h = check_rom_header(rom.data(), rom.size());
    EXPECT_FALSE(h.ok);
    EXPECT_EQ(h.problem, "rom smaller than header (need at least 0xC0 bytes)");
    EXPECT_EQ(h.game_code, "");
    // A null pointer gets the same refusal even though the size given would be large enough.
    EXPECT_EQ(check_rom_header(nullptr, 0x1000).problem, h.problem);
}

}  // namespace
