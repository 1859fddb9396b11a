/*
 * Decides at start-up whether the run replays a recording, records itself or does neither, and
 * starts the choice on the session's replay. A given replay path takes precedence, and failing to
 * start it ends the run with status 2. A capture that is refused or fails to start lets the run go
 * on. The decision itself reads only CaptureInputs, which start_replay_or_capture fills from the
 * settings, the mods, the environment and the run mode.
 */
#include "runtime/session/replay_start.h"

#include <cstdio>

#include "runtime/recompiler/heal/self_heal.h"
#include "runtime/mods/mods_runtime.h"
#include "runtime/session/environment.h"
#include "runtime/session/session_state.h"

namespace gbaostrel {

namespace {

std::string config_ini_beside(const std::string& program_path) {
    const size_t slash = program_path.find_last_of('/');
    if (slash == std::string::npos) return "config.ini";
    return program_path.substr(0, slash + 1) + "config.ini";
}

}  // namespace

// Later sources override earlier ones: the setting, then the mods, then the environment. With
// setting false, mods_value 1 and diagnostics "0", the result is Off.
CaptureChoice decide_replay_capture(const CaptureInputs& in) {
    bool wished = in.setting;
    if (in.mods_open && in.mods_value >= 0) wished = in.mods_value != 0;
    // Only the first character counts: "0" and "01" switch capture off, any other non-empty text
    // switches it on.
    if (in.diagnostics && *in.diagnostics) wished = in.diagnostics[0] != '0';
    if (!wished) return CaptureChoice::Off;
    // Cheats are tested before the run mode, so a headless run with cheats reports the refusal
    // instead of staying silent.
    if (in.env_cheats) return CaptureChoice::EnvCheats;
    if (in.mod_cheats) return CaptureChoice::ModCheats;
    if (!in.windowed || in.tcp) return CaptureChoice::Off;
    if (!in.present_in_place) return CaptureChoice::NeedsInPlace;
    return CaptureChoice::Start;
}

const char* capture_choice_message(CaptureChoice choice) {
    switch (choice) {
        case CaptureChoice::EnvCheats:
            return "[gbaostrel:diagnostics] replay capture disabled while GBAOSTREL_CHEATS is "
                   "active\n";
        case CaptureChoice::ModCheats:
            return "[gbaostrel:diagnostics] replay capture disabled while mod cheats are enabled\n";
        case CaptureChoice::NeedsInPlace:
            return "[gbaostrel:diagnostics] replay capture needs present-in-place; not recording\n";
        case CaptureChoice::Off:
        case CaptureChoice::Start:
            break;
    }
    return nullptr;
}

int start_replay_or_capture(Session& s, bool windowed, const ReplayModeActions& actions) {
    const RunConfig& config = s.config;
    const bool tcp = config.tcp_port > 0;
    if (!config.replay_diagnostic_path.empty()) {
        if (!s.run.present_in_place || tcp) {
            std::fprintf(stderr,
                         "[gbaostrel:diagnostics] --replay-diagnostic needs present-in-place and "
                         "no --tcp\n");
            return 2;
        }
        if (!s.replay.start_replay(config.replay_diagnostic_path, make_replay_config(s),
                                   make_replay_hooks(s, actions)))
            return 2;
        // The mode is set only after the replay has started; a refused one leaves it unchanged.
        self_heal_set_install_mode(2);
        return -1;
    }
    CaptureInputs inputs;
    inputs.setting = debug::read_replay_capture_setting(config_ini_beside(s.program_path),
                                                        s.options.replay_capture_default != 0);
    inputs.mods_open = s.mods_open;
    inputs.mods_value = s.mods_open ? mods_replay_capture() : -1;
    inputs.diagnostics = env_text("GBAOSTREL_DIAGNOSTICS");
    inputs.env_cheats = !s.cheats.empty();
    inputs.mod_cheats = s.mod_cheats;
    inputs.windowed = windowed;
    inputs.tcp = tcp;
    inputs.present_in_place = s.run.present_in_place;
    const CaptureChoice choice = decide_replay_capture(inputs);
    if (const char* message = capture_choice_message(choice)) std::fputs(message, stderr);
    // The configuration, which hashes the whole ROM, and the hooks are built only when the choice
    // is Start.
    if (choice == CaptureChoice::Start &&
        s.replay.start_capture(make_replay_config(s), make_replay_hooks(s, actions)))
        self_heal_set_install_mode(1);
    return -1;
}

}  // namespace gbaostrel
