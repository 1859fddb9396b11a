// The undefined-instruction exception: Undefined mode with its banked SP and
// LR, the interrupt mask set, ARM state, and the CPU at vector 0x04.
#include "gba/bus/runtime_waits.h"
#include "runtime/core/guest_cpu.h"
#include "runtime/core/runtime_clock.h"
#include "runtime/exceptions/exception_state.h"

namespace {

constexpr uint32_t kModeUndefined = 0x1B;
constexpr uint32_t kUndefinedVector = 0x04;

}  // namespace

extern "C" void runtime_undefined_enter(uint32_t insn_pc) {
    const uint32_t old = g_cpu.cpsr;
    const bool thumb = (old & CPSR_T_BIT) != 0;
    const uint32_t ret = insn_pc + (thumb ? 2u : 4u);
    const uint32_t mode = old & CPSR_MODE_MASK;
    if (mode != kModeUndefined) runtime_rebank(mode, kModeUndefined);
    g_cpu.cpsr = (old & 0xFFFFFF00u) | (old & CPSR_F_BIT) | CPSR_I_BIT | kModeUndefined;
    g_cpu.spsr[runtime_mode_bank(kModeUndefined)] = old;
    g_cpu.R[14] = ret;
    g_cpu.R[15] = kUndefinedVector;
    // The instruction's own fetch, then the refill at the vector: the same
    // cost as the SWI entry. The jump empties the game-pak prefetch buffer.
    g_runtime_waits.prefetch_state = GBA_PREFETCH_STEADY;
    runtime_tick(gba_fetch_waits(&g_runtime_waits, insn_pc, thumb, 1) + 3);
}
