/*
 * Runs once per frame to decide when a dirty save is written and when an autosave accompanies it.
 */
#include "runtime/session/save_flush.h"

void save_flush(SaveFlushContext& context, uint64_t frame) {
    SaveFlushState& s = *context.state;
    const gba::GbaSaveMedia& media = *context.media;
    AutosaveState* autosave_state = context.autosave;
    if (save_autosave_due(autosave_state, frame)) autosave(*autosave_state, frame);
    if (!media.dirty) {
        s.tracking = false;
        return;
    }
    bool write_now = false;
    // The first dirty frame starts both clocks: dirty at frame 100 and then unchanged, the save is
    // written at 160.
    if (!s.tracking) {
        s.tracking = true;
        s.last_write_frame = frame;
        s.last_change_frame = frame;
        s.last_write_count = media.write_count;
    } else if (media.write_count != s.last_write_count) {
        s.last_write_count = media.write_count;
        s.last_change_frame = frame;
    } else if (frame - s.last_change_frame >= kSaveStableFrames) {
        write_now = true;
    }
    if (!write_now && frame - s.last_write_frame < kSaveDirtyFrames) return;
    context.write_save();
    // Both clocks restart whatever write_save returned, so a save still dirty is tried again 60
    // frames later.
    s.last_change_frame = frame;
    s.last_write_frame = frame;
    // The new save file no longer matches the old suspend marker, so state and marker are renewed.
    if (autosave_state && autosave_state->enabled) autosave(*autosave_state, frame);
}
