// Time passing while the CPU is halted: the devices run event by event until
// an enabled interrupt request ends the halt.
#include "gba/bus/gba_bus.h"
#include "gba/console/device_clock.h"
#include "gba/ppu/gba_ppu.h"
#include "runtime/core/idle_tick.h"
#include "runtime/core/memory_entry.h"
#include "runtime/core/runtime_clock.h"
#include "runtime/exceptions/exception_state.h"

namespace gbaostrel::exec {

uint64_t idle_while_halted(uint64_t max_cycles) {
    uint64_t idled = 0;
    // The devices' next event as the last tick left it, and whose it is.
    uint64_t known = kNextUnknown;
    const gba::GbaBus* known_bus = nullptr;
    for (;;) {
        gba::GbaBus* bus = runtime_active_bus();
        gba::GbaPpu* ppu = runtime_active_ppu();
        if (bus == nullptr || ppu == nullptr || !bus->io.halted || idled >= max_cycles) break;
        uint32_t next = 0;
        if (known != kNextUnknown && known_bus == bus && g_runtime_pending_cycles == 0) {
            next = static_cast<uint32_t>(known);
        } else {
            // Device event times count from the devices' clock, which lags
            // the CPU's by the cycles still pending: catch up first.
            runtime_flush_pending_cycles();
            next = gba::cycles_to_next_cpu_event(*bus, *ppu);
        }
        // Every device that can raise a request bounds each step, so the
        // halt ends at the cycle of the request.
        idled += runtime_idle_run(max_cycles - idled, next, &known);
        known_bus = bus;
    }
    return idled;
}

}  // namespace gbaostrel::exec
