// What the replay session needs from the running game: the configuration
// run_game gives it and the hooks through which it reads and drives the
// machine (regions, frame inputs, checkpoints, the runtime clock, the save
// media and the recompiler's native set), plus the texts those hooks
// exchange with the recording.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "runtime/core/runtime_clock.h"
#include "runtime/diagnostics/replay_types.h"

namespace gba {
class GbaBus;
class GbaPpu;
}  // namespace gba

namespace gbaostrel {

struct Session;

// Keys as lower-case hex without prefix, separated by single blanks.
std::string native_set_text(const std::vector<uint64_t>& keys);
// Reads such a text back (a "0x" prefix is accepted); any character other
// than a blank between keys is refused with "invalid native-set record".
bool parse_native_set(const std::string& text, std::vector<uint64_t>* keys, std::string* error);
// The five clock numbers as "%llu %llu %llu %llu %lld" and back; false
// unless exactly five convert.
std::string clock_state_text(const RuntimeClockState& state);
bool parse_clock_state_text(const std::string& text, RuntimeClockState* state);

// The eight fingerprinted regions in their fixed order.
void collect_diagnostic_regions(gba::GbaBus& bus, std::vector<DiagnosticRegion>& regions);
// The input the coming frame sees; touches no machine state.
void capture_frame_input(const gba::GbaBus& bus, const gba::GbaPpu& ppu,
                         DiagnosticFrameInput& input);
// The cartridge save media's bytes (empty without save media).
void save_media_bytes(const gba::GbaBus& bus, std::vector<uint8_t>& out);

// How the run mode carries out the parts of a replayed input and of a
// checkpoint load that depend on it.
struct ReplayModeActions {
    // Applies a recorded view (width, left, right, height, top, bottom).
    std::function<void(const DiagnosticFrameInput&)> apply_view;
    // After a checkpoint replaced the machine: restart pacing, forget the
    // rewind history.
    std::function<void()> after_state_replaced;
};

debug::ReplayConfig make_replay_config(const Session& session);
debug::ReplayHooks make_replay_hooks(Session& session, ReplayModeActions actions);

}  // namespace gbaostrel
