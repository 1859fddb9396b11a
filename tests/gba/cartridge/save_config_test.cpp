/*
 * Checks how the kind and size of a cartridge's save memory are settled. Small synthetic ROM
 * images go through scan_save_signature, and names through parse_save_type. The resolver joins a
 * detected type, a configured type and size, and an environment value into one SaveConfig or an
 * error text. It is handed its detected type directly, not the scanner's result, so the stages are
 * tested apart.
 */
#include "gba/cartridge/save_config.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// A small synthetic ROM holding the given strings at the given offsets.
std::vector<uint8_t> rom_with(std::initializer_list<std::pair<size_t, const char*>> strings,
                              size_t size = 0x4000) {
    std::vector<uint8_t> rom(size, 0);
    // The copy takes no terminator, because the zero fill ends the string. Nothing checks bounds,
    // so offset plus length must stay within size.
    for (const auto& [offset, text] : strings)
        std::memcpy(rom.data() + offset, text, std::strlen(text));
    return rom;
}

TEST(SaveSignature, DetectionTable) {
    struct Case {
        const char* name;
        std::vector<uint8_t> rom;
        SaveType type;
        uint32_t offset;
        const char* text;
    };
    // 0x501 is missed as unaligned, while 0x3FEC, a multiple of 4 but not of 8, is found. The last
    // 16 bytes are not searched: 0x4000 - 16 is 0x3FF0, where a match no longer counts, and a
    // 16-byte image has no place left to look. The reported text ends at the V, without the
    // version digits.
    const std::vector<Case> cases = {
        {"eeprom", rom_with({{0x100, "EEPROM_V124"}}), SaveType::Eeprom, 0x100, "EEPROM_V"},
        {"sram", rom_with({{0x200, "SRAM_V113"}}), SaveType::Sram, 0x200, "SRAM_V"},
        {"flash1m", rom_with({{0x300, "FLASH1M_V103"}}), SaveType::Flash1M, 0x300, "FLASH1M_V"},
        {"flash512", rom_with({{0x400, "FLASH512_V131"}}), SaveType::Flash512, 0x400, "FLASH512_V"},
        {"plain flash", rom_with({{0x500, "FLASH_V126"}}), SaveType::Flash512, 0x500, "FLASH_V"},
        {"lowest position wins", rom_with({{0x1000, "SRAM_V"}, {0x2000, "EEPROM_V"}}),
         SaveType::Sram, 0x1000, "SRAM_V"},
        {"unaligned is not found", rom_with({{0x501, "FLASH_V126"}}), SaveType::None, 0, ""},
        {"SRAM_F_V matches nothing", rom_with({{0x600, "SRAM_F_V100"}}), SaveType::None, 0, ""},
        {"inside the last 16 bytes", rom_with({{0x3FF0, "EEPROM_V"}}), SaveType::None, 0, ""},
        {"just before the last 16 bytes", rom_with({{0x3FEC, "EEPROM_V"}}), SaveType::Eeprom,
         0x3FEC, "EEPROM_V"},
        {"no signature", rom_with({}), SaveType::None, 0, ""},
        {"image of 16 bytes", rom_with({{0, "EEPROM_V"}}, 16), SaveType::None, 0, ""},
    };
    for (const Case& c : cases) {
        uint32_t offset = 0;
        std::string text;
        EXPECT_EQ(scan_save_signature(c.rom.data(), c.rom.size(), &offset, &text), c.type)
            << c.name;
        EXPECT_EQ(offset, c.offset) << c.name;
        EXPECT_EQ(text, c.text) << c.name;
    }
    // A null image gives None whatever length is stated, and both output pointers may be null in
    // this call.
    EXPECT_EQ(scan_save_signature(nullptr, 100, nullptr, nullptr), SaveType::None);
}

TEST(SaveTypeNames, ParseAndDescribe) {
    struct Case {
        const char* text;
        bool ok;
        SaveType type;
    };
    // Letter case is ignored, but a leading space is not trimmed. Plain "flash" is refused as a
    // name although the ROM signature FLASH_V is taken as Flash512.
    for (const Case c :
         {Case{"sram", true, SaveType::Sram}, Case{"FLASH1M", true, SaveType::Flash1M},
          Case{"Flash512", true, SaveType::Flash512}, Case{"eeprom", true, SaveType::Eeprom},
          Case{"flash", false, SaveType::None}, Case{" sram", false, SaveType::None},
          Case{"", false, SaveType::None}}) {
        SaveType out = SaveType::None;
        EXPECT_EQ(parse_save_type(c.text, std::strlen(c.text), &out), c.ok) << c.text;
        EXPECT_EQ(out, c.type) << c.text;
    }
    EXPECT_FALSE(parse_save_type("sram", 4, nullptr));
    EXPECT_STREQ(save_type_name(SaveType::Flash512), "Flash 64KB (512 Kbit)");
    EXPECT_STREQ(save_type_name(static_cast<SaveType>(9)), "?");
    EXPECT_EQ(default_save_size(SaveType::Eeprom), 8192u);
    EXPECT_TRUE(save_size_matches_type(SaveType::Eeprom, 512));
    // Size 0 goes with SaveType::None in the resolver's first row, but a value outside the
    // enumeration does not match even that.
    EXPECT_FALSE(save_size_matches_type(static_cast<SaveType>(9), 0));
    EXPECT_STREQ(save_config_source_name(static_cast<SaveConfigSource>(7)), "unknown");
}

TEST(SaveConfigResolution, PrecedenceAndErrors) {
    // Named objects, because the rows hold pointers to them; they must outlive the table.
    const SaveType sram = SaveType::Sram;
    const SaveType flash512 = SaveType::Flash512;
    // A null configured means no type was configured, and size 0 means no size was. A null env is
    // an unset variable, unlike an empty one, which is an error.
    struct Case {
        const char* name;
        SaveType detected;
        const SaveType* configured;
        uint64_t size;
        const char* env;
        bool ok;
        SaveConfig expected;
        const char* error;
    };
    // The type is chosen first: environment, then game config, then ROM signature. The size is
    // then checked against that type, or filled in from its default when 0. With sram and 32768
    // configured and "eeprom" in the environment, the type becomes EEPROM, 32768 stays, and the
    // call fails because only 512 or 8192 fit.
    const std::vector<Case> cases = {
        {"nothing at all",
         SaveType::None,
         nullptr,
         0,
         nullptr,
         true,
         {SaveType::None, 0, SaveConfigSource::RomSignature},
         ""},
        {"rom signature",
         SaveType::Flash1M,
         nullptr,
         0,
         nullptr,
         true,
         {SaveType::Flash1M, 131072, SaveConfigSource::RomSignature},
         ""},
        {"configured size on the signature",
         SaveType::Eeprom,
         nullptr,
         512,
         nullptr,
         true,
         {SaveType::Eeprom, 512, SaveConfigSource::RomSignature},
         ""},
        {"game config overrides the signature",
         SaveType::Eeprom,
         &flash512,
         0,
         nullptr,
         true,
         {SaveType::Flash512, 65536, SaveConfigSource::GameConfig},
         ""},
        {"environment overrides both",
         SaveType::Eeprom,
         &sram,
         0,
         "FLASH1M",
         true,
         {SaveType::Flash1M, 131072, SaveConfigSource::Environment},
         ""},
        {"configured size stays when the environment changes the type",
         SaveType::None,
         &sram,
         32768,
         "eeprom",
         false,
         {},
         "save size 32768 is incompatible with EEPROM (expected 512 or 8192)"},
        {"empty environment value",
         SaveType::Sram,
         nullptr,
         0,
         "",
         false,
         {},
         "unknown GBAOSTREL_SAVE_TYPE=\"\" (expected sram|eeprom|flash512|flash1m)"},
        {"unknown environment value",
         SaveType::Sram,
         nullptr,
         0,
         "flash",
         false,
         {},
         "unknown GBAOSTREL_SAVE_TYPE=\"flash\" (expected sram|eeprom|flash512|flash1m)"},
        {"sram of 64 KiB",
         SaveType::None,
         &sram,
         65536,
         nullptr,
         false,
         {},
         "save size 65536 is incompatible with SRAM (expected 32768)"},
        {"size without a type",
         SaveType::None,
         nullptr,
         8192,
         nullptr,
         false,
         {},
         "save size 8192 is incompatible with unknown (expected 0)"},
    };
    for (const Case& c : cases) {
        // No row expects size 1, so a result that was never written cannot pass for a correct one.
        SaveConfig out{SaveType::Sram, 1, SaveConfigSource::GameConfig};
        const SaveConfig untouched = out;
        std::string error;
        EXPECT_EQ(resolve_save_config(c.detected, c.configured, c.size, c.env, &out, &error), c.ok)
            << c.name;
        EXPECT_EQ(error, c.error) << c.name;
        // A failed call must leave the caller's configuration as it was, so the copy taken before
        // the call is expected instead.
        const SaveConfig& want = c.ok ? c.expected : untouched;
        EXPECT_EQ(out.type, want.type) << c.name;
        EXPECT_EQ(out.size, want.size) << c.name;
        EXPECT_EQ(out.source, want.source) << c.name;
    }
    std::string error;
    // The same inputs succeed in the first row, so the null output alone causes this failure.
    EXPECT_FALSE(resolve_save_config(SaveType::None, nullptr, 0, nullptr, nullptr, &error));
    EXPECT_EQ(error, "save configuration output is null");
}

}  // namespace
