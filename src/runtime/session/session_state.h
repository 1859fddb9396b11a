// Everything one run of gbaostrel::run_game owns, shared by its start-up,
// machine assembly, run mode, frame loop and shutdown steps. One instance
// lives on run_game's stack for the whole run.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gba/bus/gba_bus.h"
#include "gba/cartridge/save_config.h"
#include "gba/console/gba_console.h"
#include "gba/image/bios_image.h"
#include "gba/image/rom_header.h"
#include "gba/ppu/gba_ppu.h"
#include "runtime/diagnostics/replay_session.h"
#include "runtime/savestate/mod_state_registry.h"
#include "runtime/session/frame_traces.h"
#include "runtime/session/input_trace.h"
#include "runtime/session/run_config.h"
#include "runtime/session/run_environment.h"
#include "runtime/session/run_options.h"
#include "runtime/session/save_flush.h"
#include "runtime/session/save_lock.h"
#include "runtime/session/savestate_files.h"

namespace gbaostrel {

// One GBAOSTREL_CHEATS entry: the host bytes it pokes every frame.
struct CheatPoke {
    uint8_t* host;
    uint32_t count;
    uint32_t value;
};

// Frame dumps requested through the environment.
struct FrameDumpSettings {
    std::string directory;  // empty: no dumps
    uint64_t first_frame = 0;
    uint64_t count = 200;
    uint64_t written = 0;
};

// The run state shared by the loop and the per-frame hooks.
struct RunState {
    bool quit = false;
    bool paused = false;
    bool fast_forward = false;
    uint64_t last_handled_frame = UINT64_MAX;
    uint64_t start_frame = 0;
    int32_t presented = 0;
    int64_t step_limit = -1;
    bool present_in_place = true;
    FrameDumpSettings frame_dump;
};

// Counters of the slice runner, read by the final report.
struct SliceCounters {
    uint32_t last_slice_cycles = 0;
    uint64_t halted_slices = 0;
    uint64_t halted_cycles = 0;
    uint64_t slices = 0;
    uint64_t last_frame = 0;
    bool between_done = false;  // see run_guest_slice
};

struct Session {
    explicit Session(const RunOptions& run_options) : options(run_options) {}

    const RunOptions& options;
    RunConfig config;
    RunEnvironment environment;          // read once, after the command line
    std::string program_path;            // argument 0
    std::vector<std::string> arguments;  // the whole command line

    // Start-up results.
    gba::GbaBiosImage bios;
    std::vector<uint8_t> rom;
    std::string rom_sha1;
    RomHeaderCheck header;
    bool bios_path_given = false;  // remembered once start-up has passed
    bool rom_path_given = false;
    bool netplay_active = false;
    bool mods_decide_view = false;
    bool mods_open = false;        // the mod catalog opened and activated
    uint32_t mods_view_width = 0;  // the width a trusted plugin asked for, 0 none
    bool mod_cheats = false;       // mod cheats apply at every frame start
    std::atomic<uint64_t> mod_cheat_frames{0};
    float gyro_calibration = 1.0f;

    // The console, and its bus and picture unit.
    std::unique_ptr<gba::GbaConsole> console;
    gba::GbaBus* bus = nullptr;
    gba::GbaPpu* ppu = nullptr;
    SaveConfig save_config;
    std::vector<CheatPoke> cheats;
    std::string miss_proposal_path;
    std::string coverage_path;

    // Persistence.
    SaveLock save_lock;                  // held while the run owns the save
    bool save_refusal_reported = false;  // a refused write-back was reported
    SaveFlushState save_flush_state;
    AutosaveState autosave_state;
    SavestateIo savestates;
    // Frames presented from the internal-resolution surface.
    uint64_t hd_presented = 0;

    // Record and replay of the run; idle unless the run mode starts it.
    debug::ReplaySession replay;
    // The key-input trace and the assist script of the environment.
    KeyTrace key_trace;
    AssistScript assist_script;
    // The memory-write trace and the frame-phase ring (null when off).
    WramTrace wram_trace;
    std::unique_ptr<FramePhaseRing> frame_phase;

    // The run.
    RunState run;
    SliceCounters slices;
    std::vector<uint8_t> present_buffer;
    std::chrono::steady_clock::time_point loop_start;
    std::chrono::steady_clock::time_point loop_end;
    uint64_t end_frame = 0;
    bool keep_suspend_marker = false;

    uint32_t view_width() const { return ppu ? ppu->view_width() : 240; }
    uint32_t view_height() const { return ppu ? ppu->view_height() : 160; }
    uint64_t frame_counter() const { return ppu ? ppu->frame_count : 0; }
};

// The images the linked translated code was made from (empty: none).
struct TranslatedImages {
    std::string rom_sha1;
    std::string bios_sha1;
};
TranslatedImages& translated_images();

// Start-up (configuration and images). -1: continue; otherwise the status.
int run_startup(Session& session, int argc, char** argv);
// A netplay launch: the launch record's runner plays the match; the status.
int run_netplay_branch(Session& session);
// Records the given image paths as the remembered ones.
void remember_given_images(const Session& session);
// Machine assembly and backends. -1: continue; otherwise the status.
int assemble_machine(Session& session);
// The headless run mode with its frame loop and shutdown; the status.
int run_mode(Session& session);
// Runs one guest slice; returns the frame counter after it. With
// `forced_run`, forced interpretation takes many steps in one slice (the
// headless frame loop's form, run_mode.cpp); otherwise one. With the
// counters' `between_done` (set by that loop once its work ran for the frame
// the slice begins with), a bridge run the slice's dispatch miss enters may
// end the slice and run the next ones in place while that work has nothing
// to do.
uint64_t run_guest_slice(Session& session, bool forced_run = false);
// Drains every sample the sound unit produced; nothing is output headless.
void audio_pump(Session& session);
// Writes the final savestate and frame dumps; false when the savestate failed.
bool write_final_dumps(Session& session);
// Trace rings and the work RAM dump requested through the environment.
void dump_trace_rings(Session& session);

}  // namespace gbaostrel
