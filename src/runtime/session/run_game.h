// The runtime's entry: from the argument vector and the game's RunOptions to
// a verified BIOS and cartridge, one assembled console, a run in one of the
// run modes and the final reports. Returns the process exit status.
#pragma once

#include "runtime/session/run_options.h"

namespace gbaostrel {

int run_game(int argc, char** argv, const RunOptions& options);

}  // namespace gbaostrel
