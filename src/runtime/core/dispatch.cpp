// Entering guest code at an address, the call-return stack that pairs
// translated calls with their waiting host frames, and multi-machine yields.
#include "runtime/core/dispatch.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gba/bus/runtime_waits.h"
#include "runtime/core/dispatch_gate.h"
#include "runtime/core/dispatch_state.h"
#include "runtime/core/env_switches.h"
#include "runtime/core/guest_cpu.h"
#include "runtime/core/runtime_clock.h"
#include "runtime/core/runtime_trace.h"

// Entries from floor up to hostless_top have no host frame waiting for them; those above it were
// pushed by calls whose frames still wait. Code that lowers depth must lower hostless_top with it.
RuntimeCallReturnStack g_runtime_call_return_stack;
uint64_t g_runtime_call_evictions = 0;

namespace gbaostrel::core {

YieldState g_yield;

}  // namespace gbaostrel::core

using gbaostrel::core::g_yield;

namespace {

RuntimeCallReturnStack& crs() { return g_runtime_call_return_stack; }

inline void trace_call(uint32_t pc, uint32_t addr, uint32_t value, uint32_t aux) {
    if (g_runtime_trace_on) runtime_trace_event(RUNTIME_TRACE_CALL, pc, addr, value, aux);
}

// Out-of-line BX through register `reg` of the translated BIOS.
void bx_register(uint32_t reg, bool may_return) {
    if (g_runtime_insn_trace) runtime_insn_fp();
    const uint32_t target = g_cpu.R[reg];
    g_cpu.R[15] = target & ~1u;
    // Bit 0 of the target selects Thumb: 0x00000101 sets the T bit and leaves 0x00000100 in R15.
    g_cpu.cpsr = (g_cpu.cpsr & ~CPSR_T_BIT) | ((target & 1u) ? CPSR_T_BIT : 0u);
    runtime_tick(3 + gba_take_jump(&g_runtime_waits, target & ~1u, target & 1u));
    if (may_return && runtime_call_should_return(g_cpu.R[15])) return;
    runtime_dispatch_exchange(target);
}

}  // namespace

extern "C" {

// runtime_dispatch is beside the lookup (dispatch_lookup.cpp).

void runtime_dispatch_exchange(uint32_t target) {
    g_cpu.cpsr = (g_cpu.cpsr & ~CPSR_T_BIT) | ((target & 1u) ? CPSR_T_BIT : 0u);
    if (g_runtime_trace_on) runtime_trace_event(RUNTIME_TRACE_EXCHANGE, target & ~1u, target, 0, 0);
    runtime_dispatch(target);
}

void runtime_call_push_return(uint32_t return_pc) {
    RuntimeCallReturnStack& s = crs();
    return_pc &= ~1u;
    if (s.depth >= RUNTIME_CALL_RETURN_CAPACITY) {
        // With no host-less entries left there is nothing to evict, since dropping any other entry
        // would strand a waiting host frame.
        if (s.floor >= s.hostless_top) {
            std::fprintf(stderr,
                         "runtime_arm: generated call-return stack overflow at return_pc=0x%08X\n",
                         return_pc);
            runtime_trace_dump(96);
            std::fflush(stderr);
            std::abort();
        }
        // Drops the oldest half of the host-less entries, rounded up so that even a single one
        // frees a slot. With floor 0 and hostless_top 1024, n is 512 and both depth and
        // hostless_top fall to 512.
        const uint32_t n = (s.hostless_top + 1 - s.floor) / 2;
        std::memmove(&s.entries[s.floor], &s.entries[s.floor + n],
                     (s.depth - s.floor - n) * sizeof(uint32_t));
        s.depth -= n;
        s.hostless_top -= n;
        const uint64_t count = ++g_runtime_call_evictions;
        // Reports evictions 1, 2, 4, 8 and so on, so a long run doesn't flood stderr.
        if (gbaostrel::core::is_power_of_two(count)) {
            std::fprintf(stderr,
                         "runtime_arm: evicted %u host-less call-return entries at "
                         "return_pc=0x%08X (eviction #%llu)\n",
                         n, return_pc, static_cast<unsigned long long>(count));
        }
        trace_call(return_pc, n, s.depth, 6);
    }
    s.entries[s.depth++] = return_pc;
    trace_call(return_pc, return_pc, s.depth, 1);
}

// Searches from the newest entry down to floor, so the innermost of duplicate addresses wins. A
// match below the top also discards everything above it: with entries A, B, C and pc B, depth goes
// from 3 to 1. A miss leaves the stack unchanged.
int runtime_call_should_return(uint32_t pc) {
    RuntimeCallReturnStack& s = crs();
    pc &= ~1u;
    for (uint32_t i = s.depth; i > s.floor; --i) {
        if (s.entries[i - 1] == pc) {
            trace_call(pc, pc, s.depth, i == s.depth ? 2 : 5);
            s.depth = i - 1;
            // Without this clamp, later pushes would land below hostless_top and be evicted
            // although their host frames wait.
            if (s.hostless_top > s.depth) s.hostless_top = s.depth;
            return 1;
        }
    }
    trace_call(pc, s.depth ? s.entries[s.depth - 1] : 0xFFFFFFFFu, s.depth, 3);
    return 0;
}

// Removes the entry only if it is still on top and above floor, so a call whose return was already
// matched normally finds nothing to do. During a pending yield the entry stays.
void runtime_call_cancel_return(uint32_t return_pc) {
    if (gbaostrel::core::yield_pending_restore_pc()) return;
    RuntimeCallReturnStack& s = crs();
    if (s.depth <= s.floor) return;
    return_pc &= ~1u;
    if (s.entries[s.depth - 1] != return_pc) return;
    trace_call(return_pc, return_pc, s.depth, 4);
    --s.depth;
    if (s.hostless_top > s.depth) s.hostless_top = s.depth;
}

uint32_t runtime_call_depth(void) { return crs().depth; }
uint32_t runtime_call_floor(void) { return crs().floor; }
uint32_t* runtime_call_entries(void) { return crs().entries; }

// Replaces the contents from index 0 and marks them all host-less, because no host frame waits for
// a restored entry. A count above the capacity keeps the first 1024; floor is not touched.
void runtime_call_restore(const uint32_t* entries, uint32_t count) {
    RuntimeCallReturnStack& s = crs();
    const uint32_t n = count < RUNTIME_CALL_RETURN_CAPACITY ? count : RUNTIME_CALL_RETURN_CAPACITY;
    // The source may overlap the stack's own array, which runtime_call_entries hands out, hence
    // memmove.
    if (n != 0) std::memmove(s.entries, entries, n * sizeof(uint32_t));
    s.depth = n;
    s.hostless_top = n;
}

void runtime_bx_lr(void) { bx_register(14, true); }
void runtime_bx_r12(void) { bx_register(12, false); }

void runtime_set_yield_allowed(uint8_t allowed) {
    g_yield.allowed = allowed;
    g_yield.pending = 0;
    runtime_dispatch_gate_refresh();
}

// Without permission to yield, this unwinds the host stack by throwing and never returns.
// Otherwise it records the current R15 and returns 1, leaving the callers to unwind by checking
// for the pending yield.
int runtime_request_yield(void) {
    if (!g_yield.allowed) throw gbaostrel::RuntimeDispatchYield{};
    g_yield.pending = 1;
    g_yield.saved_pc = g_cpu.R[15];
    runtime_dispatch_gate_refresh();
    return 1;
}

uint8_t runtime_yield_pending(void) {
    gbaostrel::core::yield_pending_restore_pc();
    return g_yield.pending;
}

}  // extern "C"

void runtime_set_session_context(CpuContinuation* context) {
    g_yield.context = context;
    // Changing the context also drops a pending yield and goes back to yielding by exception.
    runtime_set_yield_allowed(0);
}

bool runtime_has_session_context() { return g_yield.context != nullptr; }

CpuContinuation* runtime_session_context() { return g_yield.context; }
