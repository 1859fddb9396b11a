#include "runtime/session/run_game.h"

#include "runtime/bridge/force_interp.h"
#include "runtime/core/dispatch.h"
#include "runtime/core/memory_entry.h"
#include "runtime/core/yield_hooks.h"
#include "runtime/session/session_state.h"

namespace gbaostrel {

namespace {

// The savestate container is not part of this build: every save and load is
// refused with a reason, so slot, suspend and final-state requests report it.
SavestateIo unavailable_savestates() {
    auto refuse = [](const std::string&, std::string* error) {
        if (error) *error = "savestates are not available in this build";
        return false;
    };
    return {refuse, refuse};
}

// Clears the process-wide state a run leaves behind, on every return, before
// the run's objects (which the hooks point into) are destroyed.
struct RunScope {
    ~RunScope() {
        runtime_set_present_hook({});
        runtime_set_host_pump_hook({});
        runtime_set_frame_start_hook({});
        runtime_set_vblank_hook({});
        g_runtime_ram_dispatch_hook = nullptr;
        g_runtime_force_interp_hook = nullptr;
        g_runtime_force_interp_all = 0;
        g_runtime_watch_hook = nullptr;
        runtime_set_active_ppu(nullptr);
        runtime_set_active_bus(nullptr);
    }
};

}  // namespace

int run_game(int argc, char** argv, const RunOptions& options) {
    Session session(options);
    RunScope scope;
    session.savestates = unavailable_savestates();
    if (const int status = run_startup(session, argc, argv); status >= 0) return status;
    if (const int status = assemble_machine(session); status >= 0) return status;
    return run_mode(session);
}

}  // namespace gbaostrel
