// Time passing while the CPU is halted: the devices run event by event until
// an enabled interrupt request ends the halt.
#include "gba/bus/gba_bus.h"
#include "gba/console/device_clock.h"
#include "gba/ppu/gba_ppu.h"
#include "runtime/core/memory_entry.h"
#include "runtime/core/runtime_clock.h"
#include "runtime/exceptions/exception_state.h"

namespace gbaostrel::exec {

uint64_t idle_while_halted(uint64_t max_cycles) {
    uint64_t idled = 0;
    for (;;) {
        gba::GbaBus* bus = runtime_active_bus();
        gba::GbaPpu* ppu = runtime_active_ppu();
        if (bus == nullptr || ppu == nullptr || !bus->io.halted || idled >= max_cycles) break;
        // Device event times count from the devices' clock, which lags the
        // CPU's by the cycles still pending: catch up first.
        runtime_flush_pending_cycles();
        uint64_t step = max_cycles - idled;
        // Every device that can raise a request bounds the step, so the
        // halt ends at the cycle of the request.
        const uint32_t next = gba::cycles_to_next_device_event(*bus, *ppu);
        if (next < step) step = next;
        if (step == 0) step = 1;
        runtime_tick(static_cast<uint32_t>(step));
        idled += step;
    }
    return idled;
}

}  // namespace gbaostrel::exec
