// Which save memory the cartridge has and how large it is. Three sources,
// the later overriding the earlier: the save-library signature in the ROM,
// the game configuration's [save] table, and GBAOSTREL_SAVE_TYPE.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

enum class SaveType : uint32_t {
    None = 0,
    Sram = 1,
    Flash512 = 2,
    Flash1M = 3,
    Eeprom = 4,
};

enum class SaveConfigSource : uint32_t {
    RomSignature = 0,
    GameConfig = 1,
    Environment = 2,
};

struct SaveConfig {
    SaveType type = SaveType::None;
    uint64_t size = 0;
    SaveConfigSource source = SaveConfigSource::RomSignature;
};

// Accepts "sram", "flash512", "flash1m" and "eeprom" in any ASCII case; any
// other text gives false and leaves *out unchanged.
bool parse_save_type(const char* text, size_t length, SaveType* out);
uint64_t default_save_size(SaveType type);
bool save_size_matches_type(SaveType type, uint64_t size);
const char* save_type_name(SaveType type);
const char* save_config_source_name(SaveConfigSource source);

// First save-library signature at a 4-byte aligned position (the image's
// last 16 bytes are not searched). Writes the offset and the signature text
// only when one is found.
SaveType scan_save_signature(const uint8_t* rom, uint64_t size, uint32_t* offset,
                             std::string* text);

// configured_type may be null (none); configured_size 0 means none;
// environment null means GBAOSTREL_SAVE_TYPE is unset. *out is written only on
// success; on failure *error (when given) says why.
bool resolve_save_config(SaveType detected, const SaveType* configured_type,
                         uint64_t configured_size, const char* environment, SaveConfig* out,
                         std::string* error);
