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
    // Set once a refusal (a read-only save, or no regular file at the save
    // path) has been reported, so that later flushes do not repeat it; may
    // be null.
    bool* refusal_reported = nullptr;
};

// Largest file read as a save: the largest save memory (128 KiB Flash).
constexpr uint64_t kMaxSaveFileBytes = 131072;

// Reads a whole regular file of at most max_bytes. False with "could not
// open ", "could not stat ", "not a regular file: ", "file too large: " or
// "could not read " + path.
bool read_file_bytes(const std::string& path, std::vector<uint8_t>& bytes, std::string* error,
                     uint64_t max_bytes = kMaxSaveFileBytes);

// Whether the regular file at `path` (not a link) holds exactly the `size`
// bytes at `data`. A writer about to put the same bytes there again leaves
// the file as it is and spares the flushes and the rename of a replacement.
bool file_holds_bytes(const std::string& path, const void* data, size_t size);

// The save path rule: the ROM path with its extension replaced by ".sav"
// (appended when it has none).
std::string default_save_path_for(const std::string& rom_path);

// Sets up the save memory the configuration names and loads the save file
// into it. An empty config.save_path is derived from the ROM path and stored
// back. Messages go to stdout/stderr; false ends start-up.
bool load_save_file(gba::GbaSaveMedia& media, const SaveConfig& save, RunConfig& config);

// 0: nothing to write; 1: the file now holds the memory; 2: the write failed
// or was refused (already reported). A save path that is a symbolic link is
// written through to its target, replaced in the target's folder; a
// read-only save, or anything but a regular file, is never replaced.
int write_save_file(const SaveWriter& writer);
