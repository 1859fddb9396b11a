// The settle of a tick whose only work is an enabled interrupt request that
// the CPU masks: the interpreter bridge and the forced run settle such ticks
// without handing their register file over and back, since that settle reads
// and changes no register.
#pragma once

#include "runtime/core/runtime_clock.h"

// runtime_tick_settle after runtime_tick_in_place answered 1, where it can be
// seen to read no register but CPSR.I and to change none: the attention byte
// is 1 (the tick is direct), the budget is not used up (no catch-up, no host
// pump), no DMA work waits, the CPU is not halted (no wake), and `masked`,
// CPSR.I of the register file as the instruction ends, is set with no mask
// lag (no interrupt is taken). Then it does what runtime_tick_settle does
// there (its notes, the closing fetch's hold on the interrupt pipeline and
// the rearm) and returns true; otherwise it does nothing and returns false,
// and the caller settles in full. `r15` is R15 as the instruction leaves it
// and `tail` its tail word (armv4t::internal_tail_word), as the full settle
// would be given them.
bool runtime_tick_settle_masked(bool masked, uint32_t r15, uint32_t tail);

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
MaskedSettle runtime_tick_settle_masked_how(bool masked, uint32_t r15, uint32_t tail);
inline bool runtime_tick_settle_masked_again() {
    return runtime_budget_unfolded(g_runtime_event_budget) > 0;
}
