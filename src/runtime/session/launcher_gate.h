// The gate before the game: decides whether the launcher window runs first.
// This build has no launcher window, so the gate always lets the run
// continue with the arguments as given.
#pragma once

#include <string>
#include <vector>

#include "runtime/session/run_options.h"

// Nonzero ends the program with status 0 (the user quit the launcher).
int launcher_seam_run(std::vector<std::string>& arguments, gbaostrel::RunOptions& options);
