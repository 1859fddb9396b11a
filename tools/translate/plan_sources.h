// Where an image's plan comes from: the ELF the image was linked from
// (mapping symbols give the code and its state exactly), or the bare image
// through the code finder (seeded with the image's entry).
#pragma once

#include "elf_reader.h"
#include "translation_plan.h"

namespace translate {

// Throws std::runtime_error when the ELF describes code or data that the
// image does not hold (a truncated image or an ELF of another image).
ImagePlan plan_from_elf(const CodeImageBytes& image, const ElfInfo& elf, bool bios,
                        const std::string& what);

// Code the cartridge copies into RAM while it runs (not by a load address in
// the ELF): `spec` is "START:END" with each side an ELF symbol or a hex
// address; the state is the state of the code at START. The stretch becomes
// native RAM functions besides its own translation. Throws
// std::runtime_error for a bad or unknown spec.
void add_ram_block(ImagePlan& plan, const ElfInfo* elf, const std::string& spec);

// The finder's functions become the runs; the entry (0x08000000 ARM for a
// cartridge, the exception vectors for a BIOS) seeds it.
ImagePlan plan_from_image(const CodeImageBytes& image, bool bios);

}  // namespace translate
