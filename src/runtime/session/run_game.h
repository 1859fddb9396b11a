// The runtime's entry: from the argument vector and the game's RunOptions to
// a verified BIOS and cartridge, one assembled console, a run in one of the
// run modes and the final reports. Returns the process exit status.
#pragma once

#include "runtime/session/run_options.h"

namespace gbaostrel {

int run_game(int argc, char** argv, const RunOptions& options);

// The program's translated code runs only the images it was made from: the
// entry point names their SHA-1 texts here (empty or null: no translated
// code, nothing to check). A run on other images without forced
// interpretation is refused.
void set_translated_image_digests(const char* rom_sha1, const char* bios_sha1);

}  // namespace gbaostrel
