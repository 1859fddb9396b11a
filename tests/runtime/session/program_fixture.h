// The fixture of the end-to-end program tests: a tiny SRAM cartridge of our
// own, a blank BIOS and a copy of the program in a fresh temporary directory.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "digest/digest.h"
#include "program_runner.h"
#include "temp_dir.h"

namespace program_test {

namespace fs = std::filesystem;

using Outcome = ProgramOutcome;

// A tiny cartridge: a header that passes the check, then code that stores
// 0x42 into SRAM once and halts the CPU with no interrupt enabled, so the
// rest of the run is halted time.
inline std::vector<uint8_t> sram_cartridge() {
    std::vector<uint8_t> rom(0x100, 0);
    auto word = [&rom](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) rom[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    word(0, 0xEA00002E);  // b 0x080000C0
    const char title[] = "SAVETEST";
    std::copy(title, title + 8, rom.begin() + 0xA0);
    std::copy("TEST", "TEST" + 4, rom.begin() + 0xAC);
    rom[0xB2] = 0x96;
    uint8_t sum = 0;
    for (size_t i = 0xA0; i < 0xBD; ++i) sum = static_cast<uint8_t>(sum + rom[i]);
    rom[0xBD] = static_cast<uint8_t>(-(0x19 + sum));
    word(0xC0, 0xE3A0040E);  // mov r0, #0x0E000000
    word(0xC4, 0xE3A01042);  // mov r1, #0x42
    word(0xC8, 0xE5C01000);  // strb r1, [r0]
    word(0xCC, 0xE3A00301);  // mov r0, #0x04000000
    word(0xD0, 0xE3A01000);  // mov r1, #0
    word(0xD4, 0xE5C01301);  // strb r1, [r0, #0x301]  (HALTCNT: halt)
    word(0xD8, 0xEAFFFFFE);  // b .
    return rom;
}

// The same cartridge with its halt replaced by a branch to itself: it never
// halts, so every instruction of the run goes through the interpreter
// bridge entered once at top level.
inline std::vector<uint8_t> spinning_cartridge() {
    std::vector<uint8_t> rom = sram_cartridge();
    const uint32_t spin = 0xEAFFFFFE;  // b .
    for (int i = 0; i < 4; ++i) rom[0xD4 + i] = static_cast<uint8_t>(spin >> (8 * i));
    return rom;
}

// A cartridge that turns on the VBlank interrupt and spins, with a blank
// BIOS whose vector leads nowhere: every interrupt runs a handler that never
// returns, and each handler is interrupted again.
inline std::vector<uint8_t> broken_vector_cartridge() {
    std::vector<uint8_t> rom = sram_cartridge();
    const uint32_t code[] = {
        0xE3A00301,  // mov r0, #0x04000000
        0xE3A01008,  // mov r1, #8
        0xE1C010B4,  // strh r1, [r0, #4]  (DISPSTAT: VBlank interrupt)
        0xE2800C02,  // add r0, r0, #0x200
        0xE3A01001,  // mov r1, #1
        0xE1C010B0,  // strh r1, [r0]  (IE: VBlank)
        0xE5801008,  // str r1, [r0, #8]  (IME)
        0xE10F0000,  // mrs r0, cpsr
        0xE3C00080,  // bic r0, r0, #0x80
        0xE121F000,  // msr cpsr_c, r0
        0xEAFFFFFE,  // b .
    };
    rom.resize(0xC0 + sizeof(code));
    for (size_t n = 0; n < std::size(code); ++n) {
        for (int i = 0; i < 4; ++i)
            rom[0xC0 + 4 * n + i] = static_cast<uint8_t>(code[n] >> (8 * i));
    }
    return rom;
}

// Opening the mod catalog beside the program creates mods/packages, and
// activating it writes the (empty) choices to mods/state.toml: a run that
// leaves just that behind has written nothing of its own.
inline bool empty_mod_catalog(const fs::path& mods_root) {
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(mods_root, ec))) return false;
    for (const auto& m : fs::directory_iterator(mods_root, ec)) {
        const std::string part = m.path().filename().string();
        const bool empty_packages = part == "packages" && fs::is_empty(m.path(), ec);
        const bool empty_choices =
            part == "state.toml" && read_text_file(m.path().string()) == "format_version = 1\n";
        if (!empty_packages && !empty_choices) return false;
    }
    return true;
}

inline std::string sha1_of(const std::vector<uint8_t>& bytes) {
    return sha1_hex(sha1_digest(bytes.data(), bytes.size()));
}

class Program : public testing::Test {
protected:
    void SetUp() override {
        exe_ = dir_.file("gbaostrel");
        place_program(GBAOSTREL_UNTRANSLATED_PROGRAM, exe_);
        rom_ = sram_cartridge();
        bios_.assign(16384, 0);
        dir_.write_bytes("game.gba", rom_);
        dir_.write_bytes("bios.bin", bios_);
    }

    std::string good_toml(const std::string& rom_sha1) const {
        return "[bios]\npath = \"bios.bin\"\nsha1 = \"" + sha1_of(bios_) +
               "\"\nskip_intro = true\n"
               "[rom]\npath = \"game.gba\"\nsha1 = \"" +
               rom_sha1 + "\"\n[save]\ntype = \"sram\"\n";
    }

    Outcome run(std::vector<std::string> args, const std::vector<std::string>& env = {}) const {
        return run_program(exe_, std::move(args), env, dir_.path());
    }

    // Names in the run directory besides the ones the fixture put there.
    std::vector<std::string> new_files() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir_.path())) {
            const std::string name = entry.path().filename().string();
            if (name != "gbaostrel" && name != "game.gba" && name != "bios.bin" &&
                name != "game.toml" && !(name == "mods" && empty_mod_catalog(entry.path())))
                names.push_back(name);
        }
        return names;
    }

    TempDir dir_;
    std::string exe_;
    std::vector<uint8_t> rom_;
    std::vector<uint8_t> bios_;
};

inline bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

}  // namespace program_test
