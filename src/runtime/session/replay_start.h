// The run's replay session set-up, shared by the windowed and the headless
// run: a replay verification of --replay-diagnostic, or else the decision
// whether to record this run and the start of the capture.
#pragma once

#include <cstdint>

#include "runtime/session/replay_hooks.h"

namespace gbaostrel {

struct Session;

// What the capture decision looks at.
struct CaptureInputs {
    bool setting = true;                // config.ini's [Diagnostics] replay_capture
    bool mods_open = false;             // the mod catalog opened
    int32_t mods_value = -1;            // mods_replay_capture, -1 when unset
    const char* diagnostics = nullptr;  // GBAOSTREL_DIAGNOSTICS
    bool env_cheats = false;            // GBAOSTREL_CHEATS writes are active
    bool mod_cheats = false;            // mod cheats are enabled
    bool windowed = false;
    bool tcp = false;  // the debug server runs on a port
    bool present_in_place = true;
};

enum class CaptureChoice {
    Off,           // not wished, or not possible here (no message)
    EnvCheats,     // refused: GBAOSTREL_CHEATS
    ModCheats,     // refused: mod cheats
    NeedsInPlace,  // refused: present-in-place is off
    Start,
};

CaptureChoice decide_replay_capture(const CaptureInputs& inputs);
// The line a refusal prints, or null.
const char* capture_choice_message(CaptureChoice choice);

// -1: go on; otherwise the exit status (2: the replay was refused or did
// not start). Starts the replay or the capture on the session's replay.
int start_replay_or_capture(Session& session, bool windowed, const ReplayModeActions& actions);

}  // namespace gbaostrel
