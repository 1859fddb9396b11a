// Reading the tool's inputs: a cartridge or BIOS image, its ELF when given,
// and the plan made from them. Every size is bounded; a refusal names the
// file and the fault.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

}  // namespace translate
