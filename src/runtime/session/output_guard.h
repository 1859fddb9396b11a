// Outputs never aimed at inputs: the save and the exit savestate may not
// land on the cartridge image or the BIOS, nor the savestate on the save.
#pragma once

#include <string>

#include "runtime/session/run_config.h"

// True when a and b name one existing file (after symbolic links; hard
// links too).
bool same_existing_file(const std::string& a, const std::string& b);

// Checks config.save_path (or the save path the ROM's name gives) and
// config.dump_state_path against config.rom_path, config.bios_path and the
// save. False with "<option> <path> is the <input> (<input path>); refusing
// to write over it" in *error.
bool outputs_spare_inputs(const RunConfig& config, std::string* error);
