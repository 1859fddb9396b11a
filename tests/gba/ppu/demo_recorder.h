// Runs the demo cartridge headless (forced interpretation, our BIOS) and
// records the video state of one frame of its play screen.
#pragma once

#include <string>

#include "recorded_frame.h"

namespace gba::test {

// Records the frame `frames_into_play` frames after the play screen (sprites
// on) first appears. False, with `error` set, when the cartridge or the
// BIOS is missing or the screen never appears within `max_frames`.
bool record_demo_frame(const std::string& rom_path, const std::string& bios_path,
                       uint32_t frames_into_play, uint32_t max_frames, RecordedFrame* out,
                       std::string* error);

}  // namespace gba::test
