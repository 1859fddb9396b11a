/* One machine's execution context, listed once.
 *
 * The core keeps the state of the machine that runs now in process-wide
 * globals that translated code reads directly. The rows below are every such
 * global that belongs to the machine, in the order in which the context is
 * carried everywhere. Written from these rows: the members of CpuContinuation
 * and its capture and restore, the clock's capture and restore,
 * runtime_execution_context_reset (what a fresh machine starts from), and the
 * savestate's CPU0 and TIME payloads. RuntimeClockState spells its fields out
 * (translated code includes its header and should not be rebuilt when a row
 * changes) and is checked against the clock rows where the clock is kept.
 *
 * RUNTIME_EXECUTION_CONTEXT(X) rows are X(kind, type, member, global):
 * `member` is the CpuContinuation field of type `type` that holds `global`
 * while another machine runs. The kind says who carries the row besides the
 * context:
 *   SAVED    the savestate's CPU0 payload, in this order, and the linked
 *            machines' continuation record;
 *   CARRIED  the linked machines' continuation record, after the SAVED rows
 *            (and after the context's own IRQ frames, which the record puts
 *            between the call-return entries and the ledger);
 *   LOCAL    nobody: kept per machine while it is parked, never serialised.
 * The IRQ frames of multi-machine interrupts are no global: they live in the
 * installed context itself (CpuContinuation::irq_frames), pushed by the IRQ
 * entry and popped by the IRQ-mode exception return.
 *
 * RUNTIME_CLOCK_STATE(X) rows are X(field, global): the runtime clock as
 * RuntimeClockState holds it (each field a u64; a signed global is kept as
 * its bit pattern), in the order of the savestate's TIME payload. The linked
 * machines save it per machine beside the context.
 *
 * Left out on purpose, because they are settings of the process or of the
 * session rather than state of one machine, or are rebuilt on every switch:
 * - g_runtime_interp_active: cleared by every restore and reset (no
 *   forced-interpretation step is under way when a machine is switched in);
 * - g_runtime_irq_mask_lag, the idle-loop sites, the last I/O read, the
 *   VCOUNT spin count, g_runtime_access_count: per-instruction leftovers and
 *   caches that runtime_clock_restore_and_reset clears or bumps;
 * - g_runtime_timeline_epoch, g_runtime_call_evictions, the trace rings and
 *   logs: counted over the life of the process;
 * - g_runtime_force_interp_all, the BIOS backend, the present, VBlank,
 *   frame-start and host-pump hooks, the trace switches, the active bus and
 *   PPU: chosen by the session for every machine alike;
 * - the multi-machine yield flags, the installed context and the lock-step
 *   controls: the linked-machine session's own, set for each slice;
 * - g_runtime_detached_clock and its counter, g_runtime_in_scheduler,
 *   g_runtime_probe_tag, g_runtime_native_ram_base: held only while one host
 *   call runs, or set again by every lookup.
 *
 * Only macros: the rows name globals declared in guest_cpu.h, dispatch.h,
 * memory_entry.h, pending_services.h, runtime_clock.h and translated_code.h,
 * which an expansion needs in scope. Compiles as C and as C++ (the rows with
 * C++ types are expanded only in C++). */
#ifndef GBAOSTREL_RUNTIME_CORE_EXECUTION_CONTEXT_LIST_H
#define GBAOSTREL_RUNTIME_CORE_EXECUTION_CONTEXT_LIST_H

/* clang-format off */
#define RUNTIME_EXECUTION_CONTEXT(X)                                                          \
    X(SAVED,   GuestCpuState,            cpu,                 g_cpu)                          \
    X(SAVED,   std::vector<uint32_t>,    call_return_entries, g_runtime_call_return_stack)    \
    X(SAVED,   std::vector<uint64_t>,    swi_ledger,          g_runtime_swi_ledger)           \
    X(CARRIED, uint32_t,                 floor,               g_runtime_call_return_stack.floor) \
    X(CARRIED, uint32_t,                 irq_depth,           g_runtime_irq_depth)            \
    X(CARRIED, uint32_t,                 irq_return_depth,    g_runtime_irq_return_depth)     \
    X(CARRIED, uint32_t,                 resume_pc,           g_runtime_resume_pc)            \
    X(CARRIED, uint32_t,                 irq_from_halt,       g_runtime_irq_from_halt)        \
    X(LOCAL,   uint64_t,                 irq_entries,         g_runtime_irq_entries)          \
    X(LOCAL,   RuntimeValueHookFn,       value_hook,          g_runtime_value_hook)           \
    X(LOCAL,   RuntimeReadHookFn,        read_hook,           g_runtime_read_hook)            \
    X(LOCAL,   RuntimeRamDispatchHookFn, ram_dispatch_hook,   g_runtime_ram_dispatch_hook)    \
    X(LOCAL,   RuntimeForceInterpHookFn, force_interp_hook,   g_runtime_force_interp_hook)    \
    X(LOCAL,   RuntimeFnEntryHookFn,     fn_entry_hook,       g_runtime_fn_entry_hook)        \
    X(LOCAL,   RuntimeSwiHookFn,         swi_hook,            g_runtime_swi_hook)

#define RUNTIME_CLOCK_STATE(X)                          \
    X(cycles,            g_runtime_cycles)              \
    X(vblank_count,      g_runtime_vblank_count)        \
    X(last_yield_vblank, g_runtime_last_yield_vblank)   \
    X(pending_cycles,    g_runtime_pending_cycles)      \
    X(event_budget,      g_runtime_event_budget)
/* clang-format on */

#endif
