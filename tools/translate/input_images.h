// Reading the tool's inputs: a cartridge or BIOS image, its ELF when given,
// and the plan made from them. Every size is bounded; a refusal names the
// file and the fault. The translation names each image by its file name
// alone, so that the same image gives the same text wherever it lies.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "translation_output.h"
#include "translation_plan.h"

namespace translate {

struct LoadedImage {
    std::vector<uint8_t> bytes;
    ImagePlan plan;  // points into `bytes`

    LoadedImage() = default;
    LoadedImage(const LoadedImage&) = delete;
    LoadedImage& operator=(const LoadedImage&) = delete;
};

// Throws std::runtime_error: unreadable or empty files, a BIOS that is not
// 16,384 bytes, a cartridge shorter than its header or above 32 MiB, a bad
// ELF, an image shorter than its ELF, a bad RAM block.
void load_image(LoadedImage& out, const std::string& image_path, const std::string& elf_path,
                bool bios, const std::vector<std::string>& ram_blocks);

// What one run of the tool translates (an empty path: not given).
struct ToolInputs {
    std::string rom;
    std::string rom_elf;
    std::string bios;
    std::string bios_elf;
    std::vector<std::string> ram_blocks;
};

// The name of an image in the generated text: its file name, without the
// directories that lead to it.
std::string image_label(const std::string& image_path);

// Loads the inputs and translates them, labelled by image_label; `options`
// gives the unit count. Throws std::runtime_error as load_image and
// translate_plans do.
OutputFiles translate_inputs(const ToolInputs& inputs, TranslationOptions options);

}  // namespace translate
