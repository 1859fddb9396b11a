/*
 * Ignores both parameters and answers 0, so the run continues.
 */
#include "runtime/session/launcher_gate.h"

int launcher_seam_run(std::vector<std::string>& /*arguments*/, gbaostrel::RunOptions& /*options*/) {
    return 0;
}
