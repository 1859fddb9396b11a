// The end of a headless run: final save, reports, exit dumps and the exit
// status.
#pragma once

#include "runtime/session/session_state.h"

namespace gbaostrel {

int shut_down(Session& session);

}  // namespace gbaostrel
