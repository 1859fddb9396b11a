// The settle of a tick whose only work is an enabled interrupt request that
// the CPU masks: the interpreter bridge and the forced run settle such ticks
// without handing their register file over and back, since that settle reads
// and changes no register.
#pragma once

// runtime_tick_settle after runtime_tick_in_place answered 1, where it can be
// seen to read no register but CPSR.I and to change none: the attention byte
// is 1 (the tick is direct), the budget is not used up (no catch-up, no host
// pump), no DMA work waits, the CPU is not halted (no wake), and `masked`,
// CPSR.I of the register file as the instruction ends, is set with no mask
// lag (no interrupt is taken). Then it does what runtime_tick_settle does
// there (its notes and the rearm) and returns true; otherwise it does
// nothing and returns false, and the caller settles in full.
bool runtime_tick_settle_masked(bool masked);
