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
#include <stdexcept>
#include <string>
#include <vector>

#include "input_images.h"
#include "output_directory.h"
#include "translation_output.h"

namespace {

void usage(FILE* to) {
    std::fputs(
        "usage: gbaostrel-translate --out DIR [--rom IMAGE [--rom-elf ELF]]\n"
        "                           [--bios IMAGE [--bios-elf ELF]] [--units N]\n"
        "                           [--ram-block START:END]...\n",
        to);
}

}  // namespace

int main(int argc, char** argv) {
    std::string out_dir;
    translate::ToolInputs inputs;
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
        if (arg == "--out")
            out_dir = value;
        else if (arg == "--rom")
            inputs.rom = value;
        else if (arg == "--rom-elf")
            inputs.rom_elf = value;
        else if (arg == "--bios")
            inputs.bios = value;
        else if (arg == "--bios-elf")
            inputs.bios_elf = value;
        else if (arg == "--ram-block")
            inputs.ram_blocks.push_back(value);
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
    if (out_dir.empty() || (inputs.rom.empty() && inputs.bios.empty()) ||
        (inputs.rom.empty() && !inputs.rom_elf.empty()) ||
        (inputs.bios.empty() && !inputs.bios_elf.empty()) ||
        (inputs.rom.empty() && !inputs.ram_blocks.empty())) {
        usage(stderr);
        return 2;
    }
    try {
        translate::write_output_files(out_dir, translate::translate_inputs(inputs, options));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "gbaostrel-translate: %s\n", e.what());
        return 1;
    }
    return 0;
}
