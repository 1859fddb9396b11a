// Per-frame pieces that run_game plugs into the execution core's hook slots
// or calls from its frame loop: the cheat and game frame hooks, the sound
// driver watch, the audio pump and the bounded headless stop hook.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "runtime/session/session_state.h"

namespace gbaostrel {

// Handed to RunOptions::frame_hook once per frame.
struct GameFrameInfo {
    uint64_t frame;
    int32_t view_width;
    int32_t margin_left;
    int32_t margin_right;
    int32_t view_height;
    int32_t margin_top;
    int32_t margin_bottom;
    const uint8_t* io_regs;
    uint64_t io_regs_size;
    uint64_t state_generation;
};

void call_game_frame_hook(Session& session);
// Installs the frame-start hook that writes the cheat pokes and calls the
// game's frame hook; the game's hook also runs once right away.
void install_frame_cheat_hook(Session& session);
// Hands a watched sound-driver address to the active machine's sound unit.
void mp2k_watch_hook(uint32_t pc, uint32_t thumb);

// The widened-view sidecar's work of a new frame: the active fill while it
// is on and the view is wider than the console's, else the passive copy.
void widened_view_frame_work(const Session& session);

// Where drained audio goes: (samples, count, rate in Hz). Empty = dropped.
using AudioSink = std::function<void(const int16_t* samples, size_t count, uint32_t rate_hz)>;
// Drains the whole output ring in runs of one rate, so no sample a frame
// produced is left behind at any output rate, after the active machine's
// devices caught up (runtime_catch_up_for_reader). Returns the samples drained.
size_t drain_all_audio(gba::GbaApu& apu, bool fast_forward, const AudioSink& sink);

// The key-input trace's keys for the current frame, when its first event
// has been reached.
void apply_input_replay(Session& session);

// True once the frame counter is `frames` past the start frame.
bool headless_stop_hook(uint64_t frame_counter, uint64_t start_frame, int32_t frames);

}  // namespace gbaostrel
