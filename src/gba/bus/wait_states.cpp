/*
 * Binds the wait-state methods to the C-style functions that hold the timing rules, passing this
 * object as their state; the two const queries only read it, while the prefetch and jump calls can
 * change it.
 */
#include "gba/bus/wait_states.h"

// Starts at the reset tables; the active bus copies its own in on publication.
extern "C" {
// Built by a constexpr function, so the tables are valid before dynamic initializers run.
gba::GbaWaitStates g_runtime_waits = gba::make_reset_wait_states();
}

namespace gba {

uint32_t GbaWaitStates::access_cycles(uint32_t address, uint8_t width, bool sequential) const {
    return gba_access_cycles(this, address, width, sequential ? 1u : 0u);
}

uint32_t GbaWaitStates::fetch_waits(uint32_t pc, bool thumb, bool sequential) const {
    return gba_fetch_waits(this, pc, thumb, sequential);
}

int32_t GbaWaitStates::prefetch_adjust(uint32_t c, uint32_t pc, bool thumb) {
    (void)thumb;
    // Address 0 is outside the cartridge, so c counts as time off its bus; the result is dropped.
    gba_prefetch_data(this, c, 0u, pc);
    return static_cast<int32_t>(c);
}

uint32_t GbaWaitStates::prefetch_cartridge_access(uint32_t pc) {
    // No cycles off the bus; the cartridge's base address marks this as a cartridge access.
    return gba_prefetch_data(this, 0u, 0x08000000u, pc);
}

uint32_t GbaWaitStates::prefetch_fetch_waits(uint32_t pc, bool thumb, bool sequential) {
    return gba_prefetch_fetch(this, pc, thumb ? 1u : 0u, sequential ? 1u : 0u);
}

uint32_t GbaWaitStates::refill_waits(uint32_t target, bool thumb) {
    return gba_take_jump(this, target, thumb ? 1u : 0u);
}

uint32_t GbaWaitStates::bl_second_half_waits(uint32_t pc, uint32_t target) {
    return gba_take_bl_second_half(this, pc, target);
}

}  // namespace gba
