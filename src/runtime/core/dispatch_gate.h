// What besides the dispatch tables may answer a lookup, in one word for the
// lookup's fast path (dispatch_lookup.cpp), and the setters of its sources.
//
// RUNTIME_DISPATCH_GATE_OTHER is set while a yield is pending, the trace is
// on, pcs are watched, the forced-interpretation hook is set or native RAM
// code with a cartridge form is registered; RUNTIME_DISPATCH_GATE_RAM_HOOK
// while the RAM hook is set (it answers RAM pcs only);
// RUNTIME_DISPATCH_GATE_NATIVE_RAM while native RAM code without a cartridge
// form is registered: it answers RAM pcs only, and a pc whose instruction
// the memory view holds is not the tables' either. The sources stay plain globals, read in
// place (dispatch.h, runtime_trace.h); every writer keeps the word: through
// the setters below, or by calling runtime_dispatch_gate_refresh after
// writing them in place (the execution context's restore and reset).
#pragma once

#include <cstdint>

#include "runtime/core/dispatch.h"

inline constexpr uint32_t RUNTIME_DISPATCH_GATE_OTHER = 1u;
inline constexpr uint32_t RUNTIME_DISPATCH_GATE_RAM_HOOK = 2u;
inline constexpr uint32_t RUNTIME_DISPATCH_GATE_NATIVE_RAM = 4u;

extern "C" {
void runtime_dispatch_gate_refresh(void);
// The watch hook with the pcs it watches (pcs null: the watched pcs stay).
void runtime_set_watch(RuntimeWatchHookFn hook, const RuntimeWatchPcs* pcs);
void runtime_set_force_interp_hook(RuntimeForceInterpHookFn hook);
void runtime_set_ram_dispatch_hook(RuntimeRamDispatchHookFn hook);
void runtime_set_trace_on(int on);
}
