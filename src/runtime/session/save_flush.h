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

// Whether save_flush at `frame` begins with an autosave (`autosave_state` as
// its context holds it).
inline bool save_autosave_due(const AutosaveState* autosave_state, uint64_t frame) {
    return autosave_state && autosave_state->enabled && frame >= autosave_state->next_due_frame;
}

// Where save_flush at `frame` would do nothing but note a changed write
// count of a save it already tracks (no autosave due, no flush): notes it as
// save_flush would and returns true. Otherwise changes nothing and returns
// false. After a true the state is what that save_flush call would leave, so
// the frame loop may skip the call. (A changed count never flushes for
// stability: only where the last flush lies kSaveDirtyFrames back.)
inline bool save_flush_notes_write(SaveFlushState& s, const gba::GbaSaveMedia& media,
                                   const AutosaveState* autosave_state, uint64_t frame) {
    if (save_autosave_due(autosave_state, frame) || !media.dirty || !s.tracking ||
        media.write_count == s.last_write_count || frame - s.last_write_frame >= kSaveDirtyFrames)
        return false;
    s.last_write_count = media.write_count;
    s.last_change_frame = frame;
    return true;
}
