// The cartridge save file as the session loads it, and the save-type
// detection over image bytes. The first byte picks the save configuration
// (type and size as game.toml or the ROM signature would give them); the
// rest is the file. The same bytes are then scanned as a ROM image for a
// save-library signature and resolved with the environment text that
// follows the last NUL byte.
#include <cstring>
#include <string>

#include "fuzz_target.h"
#include "gba/cartridge/save_config.h"
#include "gba/cartridge/save_media.h"
#include "runtime/session/run_config.h"
#include "runtime/session/save_file.h"

namespace {

constexpr SaveConfig kConfigs[] = {
    {SaveType::Sram, 32768, SaveConfigSource::GameConfig},
    {SaveType::Flash512, 65536, SaveConfigSource::RomSignature},
    {SaveType::Flash1M, 131072, SaveConfigSource::RomSignature},
    {SaveType::Eeprom, 512, SaveConfigSource::GameConfig},
    {SaveType::Eeprom, 8192, SaveConfigSource::RomSignature},
    {SaveType::None, 0, SaveConfigSource::RomSignature},
};

}  // namespace

std::vector<fuzz::Bytes> fuzz::seed_inputs() {
    std::vector<fuzz::Bytes> seeds;
    for (uint8_t pick = 0; pick < std::size(kConfigs); ++pick) {
        fuzz::Bytes seed{pick};
        const size_t length = pick == 3 ? 512 : pick == 4 ? 8192 : 64 + pick;
        for (size_t i = 0; i < length; ++i) seed.push_back(static_cast<uint8_t>(i * 7 + pick));
        seeds.push_back(std::move(seed));
    }
    fuzz::Bytes rom{5};
    rom.resize(0x100, 0);
    const char signature[] = "FLASH1M_V103\0\0\0\0\0\0\0\0";
    rom.insert(rom.end(), signature, signature + sizeof signature);
    const char env[] = "\0eeprom";
    rom.insert(rom.end(), env, env + sizeof env - 1);
    seeds.push_back(std::move(rom));
    return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const SaveConfig& save = kConfigs[data[0] % std::size(kConfigs)];
    {
        fuzz::MemoryFile file(data + 1, size - 1);
        if (!file.ok()) return 0;
        gba::GbaSaveMedia media;
        RunConfig config;
        config.quiet = true;
        config.save_path = file.path();
        load_save_file(media, save, config);
    }

    uint32_t offset = 0;
    std::string text;
    const SaveType detected = scan_save_signature(data, size, &offset, &text);
    if (detected != SaveType::None && (offset + text.size() > size)) __builtin_trap();
    const void* nul = std::memchr(data, 0, size);
    const char* env = nullptr;
    std::string env_text;
    if (nul != nullptr) {
        const auto* after = static_cast<const uint8_t*>(nul) + 1;
        env_text.assign(reinterpret_cast<const char*>(after), data + size - after);
        env = env_text.c_str();
    }
    uint64_t configured_size = size > 8 ? (uint64_t{data[1]} << 8 | data[2]) << 8 : 0;
    SaveConfig out{};
    std::string error;
    resolve_save_config(detected, data[0] & 0x80 ? &save.type : nullptr, configured_size, env, &out,
                        &error);
    return 0;
}
