// State shared by the lookup and the dispatcher: the multi-machine yield
// flags and the installed execution context.
#pragma once

#include <cstdint>

#include "runtime/core/guest_cpu.h"

struct CpuContinuation;

namespace gbaostrel::core {

struct YieldState {
    uint8_t allowed = 0;
    uint8_t pending = 0;
    uint32_t saved_pc = 0;
    CpuContinuation* context = nullptr;
};

extern YieldState g_yield;

// True (and R15 put back to the saved pc) while a soft yield is pending.
// Inline: every dispatch asks it first.
inline bool yield_pending_restore_pc() {
    if (!g_yield.pending) return false;
    g_cpu.R[15] = g_yield.saved_pc;
    return true;
}

}  // namespace gbaostrel::core
