/*
 * Settles which kind of save memory a cartridge has and how large it is. scan_save_signature looks
 * for a library marker in the ROM, and resolve_save_config combines that finding with a game
 * configuration and an environment override, then checks the size against the type. Names, default
 * sizes and the wording for errors come from one table, kSaveTypes. The functions keep no state,
 * and results are written only on success.
 */
#include "gba/cartridge/save_config.h"

#include <cstring>

namespace {

// A null config_word marks a type that cannot be chosen by text. accepted_sizes is only wording
// for the error message; save_size_matches_type makes the actual check, so the two must be changed
// together.
struct SaveTypeInfo {
    SaveType type;
    const char* config_word;
    const char* display_name;
    uint64_t default_size;
    const char* accepted_sizes;
};

constexpr SaveTypeInfo kSaveTypes[] = {
    {SaveType::None, nullptr, "unknown", 0, "0"},
    {SaveType::Sram, "sram", "SRAM", 32768, "32768"},
    {SaveType::Flash512, "flash512", "Flash 64KB (512 Kbit)", 65536, "65536"},
    {SaveType::Flash1M, "flash1m", "Flash 128KB (1 Mbit)", 131072, "131072"},
    {SaveType::Eeprom, "eeprom", "EEPROM", 8192, "512 or 8192"},
};

const SaveTypeInfo* find_info(SaveType type) {
    for (const SaveTypeInfo& info : kSaveTypes) {
        if (info.type == type) return &info;
    }
    return nullptr;
}

struct Signature {
    const char* text;
    SaveType type;
};

// Tested in this order at each position.
constexpr Signature kSignatures[] = {
    {"EEPROM_V", SaveType::Eeprom},   {"SRAM_V", SaveType::Sram},
    {"FLASH1M_V", SaveType::Flash1M}, {"FLASH512_V", SaveType::Flash512},
    {"FLASH_V", SaveType::Flash512},
};

// Converts ASCII letters only, so the result does not depend on the host's locale.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool parse_save_type(const char* text, size_t length, SaveType* out) {
    if (out == nullptr || (text == nullptr && length != 0)) return false;
    for (const SaveTypeInfo& info : kSaveTypes) {
        // Comparing the lengths first keeps the loop below inside both strings and rejects partial
        // words such as "flash". The text needs no terminator, and empty text matches nothing.
        if (info.config_word == nullptr || std::strlen(info.config_word) != length) continue;
        bool same = true;
        for (size_t i = 0; i < length && same; ++i) {
            same = ascii_lower(text[i]) == info.config_word[i];
        }
        if (same) {
            *out = info.type;
            return true;
        }
    }
    return false;
}

uint64_t default_save_size(SaveType type) {
    const SaveTypeInfo* info = find_info(type);
    return info != nullptr ? info->default_size : 0;
}

bool save_size_matches_type(SaveType type, uint64_t size) {
    switch (type) {
        case SaveType::None:
            return size == 0;
        // EEPROM is the one type with two valid sizes, so the default size in the table cannot
        // decide it alone.
        case SaveType::Eeprom:
            return size == 512 || size == 8192;
        default: {
            const SaveTypeInfo* info = find_info(type);
            return info != nullptr && size == info->default_size;
        }
    }
}

const char* save_type_name(SaveType type) {
    const SaveTypeInfo* info = find_info(type);
    return info != nullptr ? info->display_name : "?";
}

const char* save_config_source_name(SaveConfigSource source) {
    switch (source) {
        case SaveConfigSource::RomSignature:
            return "rom-signature";
        case SaveConfigSource::GameConfig:
            return "game-config";
        case SaveConfigSource::Environment:
            return "environment";
    }
    // Reached only by a value that names none of the enumerators, such as one made by a cast.
    return "unknown";
}

// Finds the signature at the lowest word-aligned position. offset and text may be null and are
// left alone when nothing is found; text receives the matched prefix, without any version digits
// that follow it in the ROM.
SaveType scan_save_signature(const uint8_t* rom, uint64_t size, uint32_t* offset,
                             std::string* text) {
    if (rom == nullptr || size <= 16) return SaveType::None;
    // Most words start with no signature's first letter: test that first.
    bool may_start[256] = {};
    for (const Signature& signature : kSignatures)
        may_start[static_cast<uint8_t>(signature.text[0])] = true;
    // Stopping while more than 16 bytes remain keeps each comparison inside the image, since the
    // longest signature has 10 characters. A 20-byte image is tested at 0 only, a 21-byte one at 0
    // and 4.
    for (uint64_t p = 0; p + 16 < size; p += 4) {
        if (!may_start[rom[p]]) continue;
        for (const Signature& signature : kSignatures) {
            const size_t length = std::strlen(signature.text);
            if (std::memcmp(rom + p, signature.text, length) != 0) continue;
            if (offset != nullptr) *offset = static_cast<uint32_t>(p);
            if (text != nullptr) *text = signature.text;
            return signature.type;
        }
    }
    return SaveType::None;
}

bool resolve_save_config(SaveType detected, const SaveType* configured_type,
                         uint64_t configured_size, const char* environment, SaveConfig* out,
                         std::string* error) {
    if (out == nullptr) {
        if (error != nullptr) *error = "save configuration output is null";
        return false;
    }
    // Later sources override earlier ones: the ROM signature, then the game configuration, then
    // the environment.
    SaveConfig result{detected, 0, SaveConfigSource::RomSignature};
    if (configured_type != nullptr) {
        result.type = *configured_type;
        result.source = SaveConfigSource::GameConfig;
    }
    if (environment != nullptr) {
        SaveType from_environment = SaveType::None;
        // An unknown word is an error and does not fall back to the detected type. An empty string
        // counts as unknown too; only a null pointer means that there is no override.
        if (!parse_save_type(environment, std::strlen(environment), &from_environment)) {
            if (error != nullptr) {
                *error = std::string("unknown GBAOSTREL_SAVE_TYPE=\"") + environment +
                         "\" (expected sram|eeprom|flash512|flash1m)";
            }
            return false;
        }
        result.type = from_environment;
        result.source = SaveConfigSource::Environment;
    }
    // A configured size stays in force even when the environment changes the type: 131,072 bytes
    // configured for flash1m fail the check below once the environment says sram. A size of 0 asks
    // for the default of the final type.
    result.size = configured_size != 0 ? configured_size : default_save_size(result.type);
    if (!save_size_matches_type(result.type, result.size)) {
        if (error != nullptr) {
            const SaveTypeInfo* info = find_info(result.type);
            *error = "save size " + std::to_string(result.size) + " is incompatible with " +
                     save_type_name(result.type) + " (expected " +
                     (info != nullptr ? info->accepted_sizes : "0") + ")";
        }
        return false;
    }
    *out = result;
    return true;
}
