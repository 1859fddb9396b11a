// The run's savestates in the "GBAS" container: the SavestateIo that the
// slot, suspend, resume, --load-state and --dump-state steps use, and the
// state-load routine that every load goes through.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/session/savestate_files.h"

namespace gbaostrel {

struct Session;

// Writes and loads the session's machine (with its mod state) as files.
SavestateIo make_savestate_io(Session& session);

// Restores the machine from container bytes. Nothing changes when the
// container is refused (the reason is in *error). On success the player's
// keys are applied again, the slice runner's frame copy follows the restored
// frame counter, the cycle counter and the instruction-fingerprint ring start
// afresh and the state generation advances.
bool load_state_bytes(Session& session, const uint8_t* data, size_t size, std::string* error);
// The same for a replay checkpoint, which leaves the mod audio playing.
bool load_checkpoint_bytes(Session& session, const uint8_t* data, size_t size, std::string* error);
bool load_state_file(Session& session, const std::string& path, std::string* error);
// The whole machine into *out (replaced only on success).
bool save_state_bytes(Session& session, std::vector<uint8_t>* out, std::string* error);

}  // namespace gbaostrel
