/*
 * Brings a session from assembled machine to the point where a frame loop can start: input
 * drivers, memory trace, replay or capture, step limit, starting state and start frame, in that
 * order. The first step that fails ends the preparation with an exit status.
 */
#include "runtime/session/run_preparation.h"

#include <cstdio>
#include <string>

#include "runtime/core/guest_cpu.h"
#include "runtime/core/pending_services.h"
#include "runtime/debug_server/ws_probes.h"
#include "runtime/session/environment.h"
#include "runtime/session/replay_start.h"
#include "runtime/session/savestate_files.h"

namespace gbaostrel {

namespace {

int refuse(int status) {
    runtime_reset_stacks();
    return status;
}

// --load-state, else the suspend resume when the game enables it. False when
// the given state cannot be loaded.
bool load_starting_state(Session& s) {
    const RunConfig& config = s.config;
    if (!config.load_state_path.empty()) {
        std::string error;
        if (!s.savestates.load_file(config.load_state_path, &error)) {
            std::fprintf(stderr, "[gbaostrel:runtime] --load-state \"%s\" failed: %s\n",
                         config.load_state_path.c_str(), error.c_str());
            return false;
        }
        std::printf("savestate_loaded path=\"%s\" pc=0x%08x frame=%llu\n",
                    config.load_state_path.c_str(), g_cpu.R[15],
                    static_cast<unsigned long long>(s.frame_counter()));
        std::fflush(stdout);
    } else if (s.options.resume_suspend_enabled && !s.replay.replaying()) {
        // A given state file rules the suspend resume out, and so does a replay. After a resume at
        // frame 500 the last handled frame becomes 499, so the loop still does the work of frame
        // 500.
        if (try_suspend_resume(s.savestates, config, [&s] { return s.frame_counter(); }) ==
            ResumeResult::Resumed)
            s.run.last_handled_frame = s.frame_counter() - 1;
    }
    return true;
}

}  // namespace

int prepare_run(Session& s, bool windowed, const ReplayModeActions& replay_actions) {
    const RunConfig& config = s.config;
    // Only the first character counts: a value starting with 0 turns presenting in place off, an
    // unset variable leaves it on.
    const char* in_place = env_text("GBAOSTREL_PRESENT_IN_PLACE");
    // The sidecar calls guest code from the frame loop, between guest slices.
    s.run.present_in_place = !(in_place && in_place[0] == '0') && !ws_sidecar_is_armed();
    if (!setup_input_drivers(s.key_trace, s.assist_script, config.quiet)) return refuse(1);
    wram_trace_setup(s.wram_trace, *s.bus);
    // Must precede the starting state, which asks whether a replay is running. A status of 0 ends
    // the run too.
    if (const int status = start_replay_or_capture(s, windowed, replay_actions); status >= 0)
        return refuse(status);
    // Without --steps the limit is -1, meaning none. Zero or a negative count gives 0, and the
    // headless loop then returns before its first pass.
    s.run.step_limit = config.steps_set ? (config.steps > 0 ? config.steps : 0) : -1;
    if (!load_starting_state(s)) return refuse(1);
    remember_given_images(s);
    // Read after the state load, which may have moved the frame counter.
    s.run.start_frame = s.frame_counter();
    return -1;
}

}  // namespace gbaostrel
