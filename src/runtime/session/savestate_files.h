// Whole-machine savestates as files: slot paths, the suspend state with its
// pending marker (tied to the save file it was taken with), the autosave,
// suspend on leaving the foreground and resume at the next start. The
// container bytes come from a SavestateIo so that the logic here does not
// depend on which machine writes them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "runtime/session/run_config.h"

struct SavestateIo {
    // Writes / loads the whole machine with its mod state; false with a reason.
    std::function<bool(const std::string& path, std::string* error)> save_file;
    std::function<bool(const std::string& path, std::string* error)> load_file;
};

std::string state_slot_path(const RunConfig& config, int slot);
std::string suspend_state_path(const RunConfig& config);
std::string suspend_pending_path(const RunConfig& config);

// "disabled" for an empty path, "missing" when no file is there, the SHA-1 of
// a readable file of at most 16 MiB, else the empty text.
std::string save_file_identity(const std::string& save_path);
// Two lines: the frame count and the save identity. Nothing is written and
// false is returned when the identity is empty.
bool write_suspend_marker(const std::string& marker_path, const std::string& save_path,
                          uint64_t frame_count);
bool suspend_marker_matches(const std::string& marker_path, const std::string& save_path);
void clear_suspend_marker(const RunConfig& config);

struct AutosaveState {
    bool enabled = false;
    uint64_t interval_frames = 0;
    uint64_t next_due_frame = 0;
    bool failure_reported = false;
    const SavestateIo* io = nullptr;
    const RunConfig* config = nullptr;
};

void autosave(AutosaveState& state, uint64_t frame);

// The suspend sequence's file work: writes the suspend state (unless no frame
// has run) and the marker, and prints the summary line with `event_word` and
// `save_word`. True when the suspend state was written or no frame had run
// (the previous state stands), i.e. when the marker should be kept.
bool write_suspend(const SavestateIo& io, const RunConfig& config, const char* event_word,
                   const char* save_word, uint64_t frame_count);

// Slot requests of the player (the frame pump serves them). Both print their
// result line; the caller of a successful load unwinds and marks the
// previous frame as handled. `pc` and `frame` describe the loaded machine.
bool save_state_slot(const SavestateIo& io, const RunConfig& config, int slot);
bool load_state_slot(const SavestateIo& io, const RunConfig& config, int slot,
                     const std::function<uint32_t()>& pc, const std::function<uint64_t()>& frame);

enum class ResumeResult { NotAttempted, Failed, Resumed };
// Resume from a pending suspend state when its marker matches the save file.
// `frame_count` gives the machine's frame count after a successful load.
ResumeResult try_suspend_resume(const SavestateIo& io, const RunConfig& config,
                                const std::function<uint64_t()>& frame_count);
