/*
 * Turns file paths into translation plans and hands them to the translator. Each image is read
 * whole and checked for size, then planned either from its ELF or by discovery from the image
 * alone, after which the requested RAM blocks are added. The plans refer to the image bytes, so
 * both loaded images stay alive until the translation returns.
 */
#include "input_images.h"

#include <filesystem>
#include <optional>
#include <stdexcept>

#include "elf_reader.h"
#include "gba/image/binary_file.h"
#include "plan_sources.h"

namespace translate {
namespace {

constexpr uint64_t kMaxRomBytes = uint64_t{32} << 20;
constexpr uint64_t kBiosBytes = 16384;
constexpr uint64_t kMaxElfBytes = uint64_t{64} << 20;
constexpr uint64_t kCartridgeHeaderBytes = 0xC0;

// `limit` is the largest size accepted, in bytes; `what` opens the message of either refusal.
std::vector<uint8_t> read_input(const std::string& path, uint64_t limit, const char* what) {
    std::string error;
    std::vector<uint8_t> bytes = read_binary_file(path, &error, limit);
    if (!error.empty()) throw std::runtime_error(std::string(what) + ": " + error);
    if (bytes.empty()) throw std::runtime_error(std::string(what) + ": empty file: " + path);
    return bytes;
}

}  // namespace

void load_image(LoadedImage& out, const std::string& image_path, const std::string& elf_path,
                bool bios, const std::vector<std::string>& ram_blocks) {
    const char* what = bios ? "BIOS image" : "cartridge image";
    out.bytes = read_input(image_path, bios ? kBiosBytes : kMaxRomBytes, what);
    if (bios && out.bytes.size() != kBiosBytes)
        throw std::runtime_error(std::string("BIOS image: ") + image_path + " has " +
                                 std::to_string(out.bytes.size()) + " bytes, not 16384");
    if (!bios && out.bytes.size() < kCartridgeHeaderBytes)
        throw std::runtime_error("cartridge image: " + image_path +
                                 " is shorter than a cartridge header (truncated?)");
    // Takes a pointer into out.bytes, which must not be resized or replaced while the plan is in
    // use.
    const CodeImageBytes image{out.bytes.data(), out.bytes.size(), bios ? 0u : 0x08000000u};
    // Declared outside the branch because the RAM blocks below still look up symbols in it.
    std::optional<ElfInfo> elf;
    if (elf_path.empty()) {
        out.plan = plan_from_image(image, bios);
    } else {
        const std::vector<uint8_t> elf_bytes = read_input(elf_path, kMaxElfBytes, "ELF");
        elf = parse_elf(elf_bytes, elf_path);
        out.plan = plan_from_elf(image, *elf, bios, elf_path);
    }
    // Blocks come last: each must lie in a run that the plan already has. Without an ELF only hex
    // addresses can name them.
    for (const std::string& spec : ram_blocks) add_ram_block(out.plan, elf ? &*elf : nullptr, spec);
}

std::string image_label(const std::string& image_path) {
    return std::filesystem::path(image_path).filename().string();
}

OutputFiles translate_inputs(const ToolInputs& inputs, TranslationOptions options) {
    LoadedImage game, bios;
    // RAM blocks go to the cartridge only; the BIOS gets an empty list.
    if (!inputs.rom.empty()) load_image(game, inputs.rom, inputs.rom_elf, false, inputs.ram_blocks);
    if (!inputs.bios.empty()) load_image(bios, inputs.bios, inputs.bios_elf, true, {});
    options.game_label = image_label(inputs.rom);
    options.bios_label = image_label(inputs.bios);
    // A null plan tells the translator that this image was not given.
    return translate_plans(inputs.rom.empty() ? nullptr : &game.plan,
                           inputs.bios.empty() ? nullptr : &bios.plan, options);
}

}  // namespace translate
