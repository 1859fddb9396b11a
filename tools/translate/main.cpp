// gbaostrel-translate: translates a cartridge image and/or a BIOS image into
// the C units and tables of the translated code.
//
//   gbaostrel-translate --out DIR [--rom IMAGE [--rom-elf ELF]]
//                       [--bios IMAGE [--bios-elf ELF]] [--units N]
//                       [--ram-block START:END]...
//
// With an ELF the code, its state and the names come from its symbols;
// without one the code finder discovers the code from the image's entry.
// --ram-block names cartridge code that the game copies into RAM at run time
// (symbols of the ELF or hex addresses): it also becomes native RAM functions.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "elf_reader.h"
#include "gba/image/binary_file.h"
#include "output_directory.h"
#include "plan_sources.h"
#include "translation_output.h"

namespace {

constexpr uint64_t kMaxRomBytes = uint64_t{32} << 20;
constexpr uint64_t kBiosBytes = 16384;
constexpr uint64_t kMaxElfBytes = uint64_t{64} << 20;

void usage(FILE* to) {
    std::fputs("usage: gbaostrel-translate --out DIR [--rom IMAGE [--rom-elf ELF]]\n"
               "                           [--bios IMAGE [--bios-elf ELF]] [--units N]\n"
               "                           [--ram-block START:END]...\n",
               to);
}

std::vector<uint8_t> read_input(const std::string& path, uint64_t limit, const char* what) {
    std::string error;
    std::vector<uint8_t> bytes = read_binary_file(path, &error, limit);
    if (!error.empty()) throw std::runtime_error(std::string(what) + ": " + error);
    if (bytes.empty()) throw std::runtime_error(std::string(what) + ": empty file: " + path);
    return bytes;
}

struct LoadedImage {
    std::vector<uint8_t> bytes;
    translate::ImagePlan plan;
};

void load(LoadedImage& out, const std::string& image_path, const std::string& elf_path, bool bios,
          const std::vector<std::string>& ram_blocks) {
    const char* what = bios ? "BIOS image" : "cartridge image";
    out.bytes = read_input(image_path, bios ? kBiosBytes : kMaxRomBytes, what);
    if (bios && out.bytes.size() != kBiosBytes)
        throw std::runtime_error(std::string("BIOS image: ") + image_path + " has " +
                                 std::to_string(out.bytes.size()) + " bytes, not 16384");
    if (!bios && out.bytes.size() < 0xC0)
        throw std::runtime_error("cartridge image: " + image_path +
                                 " is shorter than a cartridge header (truncated?)");
    const translate::CodeImageBytes image{out.bytes.data(), out.bytes.size(),
                                          bios ? 0u : 0x08000000u};
    std::optional<translate::ElfInfo> elf;
    if (elf_path.empty()) {
        out.plan = translate::plan_from_image(image, bios);
    } else {
        const std::vector<uint8_t> elf_bytes = read_input(elf_path, kMaxElfBytes, "ELF");
        elf = translate::parse_elf(elf_bytes, elf_path);
        out.plan = translate::plan_from_elf(image, *elf, bios, elf_path);
    }
    for (const std::string& spec : ram_blocks)
        translate::add_ram_block(out.plan, elf ? &*elf : nullptr, spec);
}

}  // namespace

int main(int argc, char** argv) {
    std::string out_dir, rom, rom_elf, bios, bios_elf;
    std::vector<std::string> ram_blocks;
    translate::TranslationOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            usage(stdout);
            return 0;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "gbaostrel-translate: %s needs a value\n", arg.c_str());
            usage(stderr);
            return 2;
        }
        const std::string value = argv[++i];
        if (arg == "--out") out_dir = value;
        else if (arg == "--rom") rom = value;
        else if (arg == "--rom-elf") rom_elf = value;
        else if (arg == "--bios") bios = value;
        else if (arg == "--bios-elf") bios_elf = value;
        else if (arg == "--ram-block") ram_blocks.push_back(value);
        else if (arg == "--units") {
            char* end = nullptr;
            const unsigned long n = std::strtoul(value.c_str(), &end, 10);
            if (end == value.c_str() || *end != '\0' || n == 0 || n > 1024) {
                std::fprintf(stderr, "gbaostrel-translate: --units wants 1 to 1024, not '%s'\n",
                             value.c_str());
                return 2;
            }
            options.units = static_cast<uint32_t>(n);
        } else {
            std::fprintf(stderr, "gbaostrel-translate: unknown option %s\n", arg.c_str());
            usage(stderr);
            return 2;
        }
    }
    if (out_dir.empty() || (rom.empty() && bios.empty()) || (rom.empty() && !rom_elf.empty()) ||
        (bios.empty() && !bios_elf.empty()) || (rom.empty() && !ram_blocks.empty())) {
        usage(stderr);
        return 2;
    }
    try {
        LoadedImage game, bios_image;
        if (!rom.empty()) load(game, rom, rom_elf, false, ram_blocks);
        if (!bios.empty()) load(bios_image, bios, bios_elf, true, {});
        options.game_label = rom;
        options.bios_label = bios;
        const translate::OutputFiles files = translate::translate_plans(
            rom.empty() ? nullptr : &game.plan, bios.empty() ? nullptr : &bios_image.plan, options);
        translate::write_output_files(out_dir, files);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "gbaostrel-translate: %s\n", e.what());
        return 1;
    }
    return 0;
}
