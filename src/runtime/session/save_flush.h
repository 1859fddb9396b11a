// The per-frame flush policy of the cartridge save: written once the save
// memory has stayed unchanged for 60 frames, and at least every 600 frames
// while the game keeps writing it.
#pragma once

#include <cstdint>
#include <functional>

#include "gba/cartridge/save_media.h"
#include "runtime/session/savestate_files.h"

struct SaveFlushState {
    bool tracking = false;
    uint64_t last_write_frame = 0;
    uint64_t last_change_frame = 0;
    uint64_t last_write_count = 0;
};

struct SaveFlushContext {
    SaveFlushState* state;
    const gba::GbaSaveMedia* media;
    std::function<int()> write_save;  // write_save_file with the run's writer
    AutosaveState* autosave = nullptr;
};

inline constexpr uint64_t kSaveStableFrames = 60;
inline constexpr uint64_t kSaveDirtyFrames = 600;

void save_flush(SaveFlushContext& context, uint64_t frame);
