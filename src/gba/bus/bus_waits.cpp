// Publication of a bus's wait tables into g_runtime_waits.
#include "gba/bus/gba_bus.h"

namespace gba {

namespace {

GbaBus* g_published_bus = nullptr;

}  // namespace

GbaBus* GbaBus::published_bus() { return g_published_bus; }

void GbaBus::publish_wait_states(GbaWaitStates* target) {
    if (target == nullptr) {
        if (waits_in_use != &waits) {
            waits = *waits_in_use;
            waits_in_use = &waits;
        }
        // The destructor also comes through here, so this pointer never outlives its bus.
        if (g_published_bus == this) {
            g_published_bus = nullptr;
        }
        return;
    }
    // The other bus's live tables may sit in target itself, so they are copied home before the
    // assignment below overwrites them.
    if (GbaBus* other = g_published_bus; other != nullptr && other != this) {
        if (other->waits_in_use != &other->waits) {
            other->waits = *other->waits_in_use;
            other->waits_in_use = &other->waits;
        }
        g_published_bus = nullptr;
    }
    if (waits_in_use != target) {
        *target = *waits_in_use;
        waits_in_use = target;
    }
    g_published_bus = this;
}

void GbaBus::refresh_wait_states() {
    waits_in_use->set_waitcnt(io.load16(io_reg::kWaitcnt));
    // Turns the EWRAM wait back into its register field, the complement in bits 24-27: a wait of 2
    // gives 0xD, hence 0x0D000000.
    waits_in_use->set_memory_control(static_cast<uint32_t>((~waits_in_use->n16[2]) & 0xF) << 24);
}

}  // namespace gba
