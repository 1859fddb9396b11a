// Plausibility check of a cartridge image's 192-byte header, with the
// header's fields and the save-library signature found in the image.
#pragma once

#include <cstdint>
#include <string>

#include "gba/cartridge/save_config.h"

struct RomHeaderCheck {
    uint32_t entry_word = 0;
    uint32_t entry_target = 0;  // 0x08000008 + 4 x offset; 0 when no branch
    uint8_t entry_is_branch = 0;
    std::string title;       // 0xA0-0xAB, trailing NUL and space removed
    std::string game_code;   // 0xAC-0xAF
    std::string maker_code;  // 0xB0-0xB1
    uint8_t fixed_byte = 0;  // 0xB2, 0x96 on a good header
    uint8_t unit_code = 0;   // 0xB3
    uint8_t version = 0;     // 0xBC
    uint8_t complement = 0;  // 0xBD
    uint8_t computed_complement = 0;
    uint8_t complement_ok = 0;
    uint8_t logo_plausible = 0;
    SaveType save_signature = SaveType::None;
    uint32_t signature_offset = 0;
    std::string signature_text;
    uint8_t ok = 0;
    std::string problem;  // the first failed check; empty when ok
};

// Never fails; the complement and the logo are reported but do not decide
// the verdict.
RomHeaderCheck check_rom_header(const uint8_t* bytes, uint64_t size);
