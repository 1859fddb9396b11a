#include "runtime/session/run_game.h"

#include "runtime/bridge/force_interp.h"
#include "runtime/core/dispatch.h"
#include "runtime/core/dispatch_gate.h"
#include "runtime/core/memory_entry.h"
#include "runtime/core/yield_hooks.h"
#include "runtime/recompiler/heal/self_heal.h"
#include "runtime/session/savestate_io.h"
#include "runtime/session/session_state.h"

namespace gbaostrel {

namespace {

// Clears the process-wide state a run leaves behind, on every return, before
// the run's objects (which the hooks point into) are destroyed.
struct RunScope {
    ~RunScope() {
        self_heal_shutdown();  // before the machine whose ROM the worker reads goes
        runtime_set_present_hook({});
        runtime_set_host_pump_hook({});
        runtime_set_frame_start_hook({});
        runtime_set_vblank_hook({});
        runtime_set_ram_dispatch_hook(nullptr);
        runtime_set_force_interp_hook(nullptr);
        g_runtime_force_interp_all = 0;
        runtime_set_watch(nullptr, nullptr);
        runtime_set_active_ppu(nullptr);
        runtime_set_active_bus(nullptr);
    }
};

}  // namespace

void set_translated_image_digests(const char* rom_sha1, const char* bios_sha1) {
    translated_images() = {rom_sha1 ? rom_sha1 : "", bios_sha1 ? bios_sha1 : ""};
}

TranslatedImages& translated_images() {
    static TranslatedImages images;
    return images;
}

int run_game(int argc, char** argv, const RunOptions& options) {
    Session session(options);
    RunScope scope;
    session.savestates = make_savestate_io(session);
    if (const int status = run_startup(session, argc, argv); status >= 0) return status;
    if (const int status = assemble_machine(session); status >= 0) return status;
    return run_mode(session);
}

}  // namespace gbaostrel
