/* Guest cycle accounting and the device scheduler.
 *
 * Rules of the scheduler:
 * - Guest time advances only through runtime_tick. Cycles gather in a pending
 *   count while the event budget counts down to the earliest device event.
 * - Devices are caught up when the budget runs out, before every guest I/O
 *   access (runtime_flush_pending_cycles) and after every guest I/O write
 *   (runtime_resync_after_io_write).
 * - A catch-up runs the console's device clock (gba/console/device_clock.h)
 *   through the pending cycles: steps that never cross a device event, so
 *   every timer overflow, sound sample, HBlank, line end and VBlank is
 *   handled at its own cycle, in a fixed order: sound, timers, serial,
 *   picture, then the interrupt requests. The runtime counts the VBlanks and
 *   calls the session's VBlank and frame-start hooks from it.
 * - In lock-step mode runtime_tick only counts; the linked-machine session
 *   runs the devices itself.
 * The runtime clock is saved and restored as RuntimeClockState (five u64).
 * Compiles as C and as C++. */
#ifndef GBAOSTREL_RUNTIME_CORE_RUNTIME_CLOCK_H
#define GBAOSTREL_RUNTIME_CORE_RUNTIME_CLOCK_H

#include <stdint.h>
#include <string.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Marks the rare side of a branch on the per-instruction paths. */
#ifdef __TINYC__
#define GBAOSTREL_UNLIKELY(x) (x)
#else
#define GBAOSTREL_UNLIKELY(x) __builtin_expect(!!(x), 0)
#endif

/* One field per row of RUNTIME_CLOCK_STATE (execution_context_list.h), in
 * its order; runtime_clock.cpp checks that they agree. Spelled out here so
 * that translated code, which includes this header, does not depend on the
 * list. */
typedef struct RuntimeClockState {
    uint64_t cycles;
    uint64_t vblank_count;
    uint64_t last_yield_vblank;
    uint64_t pending_cycles;
    uint64_t event_budget; /* bit pattern of the signed budget */
} RuntimeClockState;

extern uint64_t g_runtime_cycles;
extern int64_t g_runtime_event_budget;
extern uint64_t g_runtime_pending_cycles;
extern uint64_t g_runtime_vblank_count;
extern uint64_t g_runtime_last_yield_vblank;
extern uint8_t g_runtime_in_scheduler;
extern uint32_t g_runtime_irq_from_halt;
extern uint64_t g_runtime_timeline_epoch;
extern uint8_t g_runtime_lockstep;
extern uint8_t g_runtime_lockstep_started;
extern uint8_t g_runtime_lockstep_run_ahead;
extern uint8_t g_runtime_lockstep_stop;
extern uint64_t g_runtime_lockstep_target;
extern uint32_t g_runtime_detached_clock;
extern uint64_t g_runtime_detached_cycles;
extern const char* g_runtime_probe_tag;
extern uint8_t g_runtime_phase_prof;
extern uint64_t g_runtime_render_line_ns;
extern uint64_t g_runtime_render_line_calls;
/* 1 from the moment an instruction sets CPSR.I (it was clear) until the tick
 * that ends the instruction. The core decides on an interrupt with the I bit
 * it had when the instruction began, so an interrupt requested while an MSR
 * (or a flag-setting compare with R15) masks interrupts is still taken right
 * after it, with I set in the saved status word. Set by runtime_msr_cpsr,
 * runtime_restore_cpsr_from_spsr and the interpreter step; every tick reads
 * and clears it. */
extern uint8_t g_runtime_irq_mask_lag;

void runtime_tick(uint32_t cycles);

/* The fast path of runtime_tick that translated code and the interpreter
 * bridge inline (translated_code.h) counts the cycles and makes one test:
 * the event budget used up, or g_runtime_tick_attention nonzero. The
 * attention byte is 0 while a tick has nothing to do beyond counting, 1 while
 * the tick must settle (a DMA transfer waits, an enabled interrupt is
 * requested, an instruction has just masked interrupts) and 3 while the tick
 * must be made whole by runtime_tick (no active bus and PPU, an armed cycle
 * probe, lock-step, a detached clock). runtime_tick_rearm recomputes it from
 * those sources; the places that change them call it: every settle, device
 * catch-up and I/O write resync, the active machine setters and the probe
 * (through runtime_tick_bind), the instructions that set CPSR.I and the
 * clock restore; the active machine's interrupt requests set it through the
 * I/O block's irq_notice (runtime_tick_attend). A condition seen late only costs a settle, so
 * the byte may be set when nothing is due, never the other way round.
 * runtime_tick_settle does what a tick does after adding its cycles: the
 * device catch-up when the budget is used up, stolen DMA cycles, the waiting
 * DMA transfers (run access by access, the clock passing with each), the wake
 * from halt, interrupt delivery and the host pump check (when a pump hook is
 * installed, at most once per 16384 cycles). runtime_tick_bind recomputes
 * which machine the tick serves. */
extern uint8_t g_runtime_tick_attention;
/* While the attention byte is set, the event budget is folded: lowered by
 * RUNTIME_BUDGET_FOLD, far below any budget a device could give, so that the
 * inline tick's one budget test catches attention too. The fold is told by
 * the value alone: arithmetic on the budget keeps it, the budget setters of
 * the clock keep it, every test of the budget's value reads it through
 * runtime_budget_unfolded, runtime_tick_rearm sets or clears it with the
 * byte, and the clock capture saves the unfolded value. Attention is
 * raised through runtime_tick_attend (the interrupt requests of the active
 * machine reach it through the I/O block's notice). */
#define RUNTIME_BUDGET_FOLD ((int64_t)1 << 62)
static inline int runtime_budget_folded(int64_t budget) {
    return budget < -(RUNTIME_BUDGET_FOLD / 2);
}
static inline int64_t runtime_budget_unfolded(int64_t budget) {
    return runtime_budget_folded(budget) ? budget + RUNTIME_BUDGET_FOLD : budget;
}
static inline void runtime_tick_attend(void) {
    g_runtime_tick_attention |= 1;
    if (!runtime_budget_folded(g_runtime_event_budget))
        g_runtime_event_budget -= RUNTIME_BUDGET_FOLD;
}
void runtime_tick_settle(void);
void runtime_tick_bind(void);
void runtime_tick_rearm(void);
/* runtime_tick after runtime_tick_in_place answered `rest` (1 or 3): the
 * settle, or the cycles taken back and the whole tick made. */
void runtime_tick_finish(uint32_t cycles, int rest);
/* runtime_tick_finish for an instruction whose tail word `tail` (0: none)
 * tells the internal cycles before its closing fetch: a DMA transfer that its
 * settle runs may start beside those. */
void runtime_tick_finish_tail(uint32_t cycles, int rest, uint32_t tail);

/* The common case of runtime_tick done in place, for callers that keep work
 * off the tick when nothing is due (translated code, the interpreter bridge):
 * 0: the tick is done; 1: the cycles are counted and runtime_tick_settle must
 * follow; 3: the cycles are counted but runtime_tick must make the whole tick
 * instead (runtime_tick_finish takes them back). */
static inline int runtime_tick_in_place(uint32_t cycles) {
    g_runtime_cycles += cycles;
    g_runtime_pending_cycles += cycles;
    const int64_t budget = g_runtime_event_budget - (int64_t)cycles;
    g_runtime_event_budget = budget;
    return (budget <= 0) | g_runtime_tick_attention;
}
uint32_t runtime_mem_cycles(uint32_t addr, uint32_t width, uint32_t sequential);
/* The wait of an access at addr (VRAM or OAM) for the active machine's
 * sprite unit, at the devices' time plus the pending cycles: the cycle the
 * current instruction began for the CPU, the access's own for a DMA unit
 * (gba/ppu/sprite_fetch.h); 0 without an active machine. */
uint32_t runtime_sprite_fetch_wait(uint32_t addr);
/* 1 while there is an active machine, whose wait tables runtime_set_active_bus
 * published as g_runtime_waits: runtime_mem_cycles then answers from those
 * tables alone, except for VRAM and OAM (0x06000000-0x07FFFFFF), where it
 * adds the wait for the sprite unit's reads (gba/ppu/sprite_fetch.h); so
 * translated code reads the tables in place for every other region
 * (translated_code.h). */
extern uint8_t g_runtime_waits_published;
/* The prefetch buffer's out-of-line steps for translated code
 * (translated_code.h): a data access or internal cycles, and the fetch that
 * follows an instruction (the change to its counted fetch). */
int32_t runtime_prefetch_adjust_slow(uint32_t cycles, uint32_t address, uint32_t pc);
int32_t runtime_prefetch_fetch_slow(uint32_t pc, uint32_t thumb, uint32_t sequential);
/* runtime_tick of `cycles` plus runtime_prefetch_fetch_slow's change: the
 * out-of-line step of translated code's combined tick and fetch. */
void runtime_tick_fetch_slow(uint32_t cycles, uint32_t pc, uint32_t thumb, uint32_t sequential);
/* runtime_tick_fetch_slow for an instruction with a tail (translated_code.h
 * runtime_tick_fetch_tail): the buffer's change to the closing fetch counts
 * in the tail's fetch cycles too. */
void runtime_tick_fetch_tail_slow(uint32_t cycles, uint32_t pc, uint32_t thumb, uint32_t sequential,
                                  uint32_t tail);
uint32_t runtime_mul_cycles(uint32_t multiplier, uint32_t signed_rule, uint32_t base);
void runtime_run_devices(uint32_t cycles);
void runtime_flush_pending_cycles(void);
/* The catch-up of runtime_flush_pending_cycles alone, for an I/O store that
 * runtime_resync_after_io_write follows: its rearm reads the attention
 * byte, the budget and the poll gate from their sources after the store,
 * and nothing in the store reads them. */
void runtime_catch_up_before_io_write(void);
void runtime_resync_after_io_write(void);
void runtime_clock_capture(RuntimeClockState* out);
void runtime_clock_restore(const RuntimeClockState* state);
void runtime_clock_restore_and_reset(const RuntimeClockState* state);
void runtime_set_lockstep(uint8_t on);
void runtime_lockstep_single(void);
void runtime_lockstep_run_ahead(uint64_t target_cycles);
void runtime_lockstep_ram_gate(uint32_t pc);

#ifdef __cplusplus
}

namespace gba {
class GbaBus;
class GbaPpu;
enum class IoStoreAhead : uint8_t;
}  // namespace gba

// Runs the machine's devices through n cycles, event by event (the console's
// device clock, with the runtime's VBlank count and hooks).
void runtime_advance_devices(gba::GbaBus& bus, gba::GbaPpu& ppu, uint32_t cycles);

// The notes every settle leaves: the devices' next event as the last settle
// found it becomes unknown, and the idle loop's hint is dropped. For a caller
// that makes in place a settle known to do nothing else.
void runtime_tick_forget_settle_notes();

// An I/O store the devices may meet later (gba::GbaIo::store_may_go_ahead
// answered `ahead`), unheard by any observer: the cycles the devices lag
// behind it when they may stay behind for it (the clock runs them, no stolen
// cycles wait, and the lag holds none of their events, nor a timer overflow
// where `ahead` asks so), with `next` set to their next CPU event; 0 when the
// store catches them up first (runtime_catch_up_before_io_write).
uint64_t runtime_io_store_lag(gba::IoStoreAhead ahead, uint32_t* next);
// What runtime_resync_after_io_write does after a store made `lag` cycles
// ahead of the devices whose next event was `next` (runtime_io_store_lag): the
// catch-up that did not run counts its access, nothing is charged, the budget
// counts from the clock with the devices behind (their next event asked again
// where the store may have moved it), and the tick is rearmed.
void runtime_resync_after_store_ahead(gba::IoStoreAhead ahead, uint32_t next, uint64_t lag);
#endif

#endif
