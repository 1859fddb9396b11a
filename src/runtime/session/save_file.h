// The cartridge save file: the raw bytes of the enabled save memory, loaded
// once at start-up and written back atomically (temporary file, flush,
// rename) with a one-time backup before a write that would shrink it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gba/cartridge/save_config.h"
#include "gba/cartridge/save_media.h"
#include "runtime/session/run_config.h"

struct SaveWriter {
    gba::GbaSaveMedia* media;
    const RunConfig* config;
    std::string* error;
};

// Reads a whole file. False with "could not open ", "could not stat " or
// "could not read " + path.
bool read_file_bytes(const std::string& path, std::vector<uint8_t>& bytes, std::string* error);

// The save path rule: the ROM path with its extension replaced by ".sav"
// (appended when it has none).
std::string default_save_path_for(const std::string& rom_path);

// Sets up the save memory the configuration names and loads the save file
// into it. An empty config.save_path is derived from the ROM path and stored
// back. Messages go to stdout/stderr; false ends start-up.
bool load_save_file(gba::GbaSaveMedia& media, const SaveConfig& save, RunConfig& config);

// 0: nothing to write; 1: the file now holds the memory; 2: the write failed
// (already reported).
int write_save_file(const SaveWriter& writer);
