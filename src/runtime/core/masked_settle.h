// The settle of a tick whose only work is an enabled interrupt request that
// the CPU masks: the interpreter bridge and the forced run settle such ticks
// without handing their register file over and back, since that settle reads
// and changes no register.
#pragma once

#include "armv4t/interpreter/cpu_state.h"
#include "runtime/core/runtime_clock.h"

// runtime_tick_settle after runtime_tick_in_place answered 1, where it can be
// seen to read no register but CPSR.I, R15 and the tail word and to change
// none: the attention byte is 1 (the tick is direct), the budget is not used
// up (no catch-up, no host pump), no DMA work waits, the CPU is not halted
// (no wake), and CPSR.I of `cpu`, the register file as its instruction
// leaves it, is set with no mask lag, or with the mask lag (the instruction
// has just set it) and no request and a still line (no interrupt is taken;
// the lag is cleared, as the settle clears it). Then it does
// what runtime_tick_settle does there (its notes, the closing fetch's hold on
// the interrupt pipeline, which reads R15 and the tail word
// armv4t::internal_tail_word, and the rearm) and returns true; otherwise it
// does nothing and returns false, and the caller settles in full.
bool runtime_tick_settle_masked(const armv4t::CpuState& cpu);

// runtime_tick_settle_masked with what it did where it settled: Standing
// where an enabled request stands, its line no longer moves and the prefetch
// buffer is off, so that no later opcode fetch can hold the interrupt
// pipeline on a change it still sees (the budget stays folded), Rearmed for
// any other settle. After Standing, the same settle is due again at every later
// tick that runtime_tick_in_place answers with 1, and does nothing new,
// while only instructions run that reach nothing beyond themselves (no
// access to I/O, no tick with work: nothing changes the request, the halt,
// DMA, the attention byte or the poll gate's sources) and the budget is not
// used up: runtime_tick_settle_masked_again answers it.
enum class MaskedSettle : int { None = 0, Rearmed = 1, Standing = 2 };
MaskedSettle runtime_tick_settle_masked_how(const armv4t::CpuState& cpu);
inline bool runtime_tick_settle_masked_again() {
    return runtime_budget_unfolded(g_runtime_event_budget) > 0;
}
