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

/* The fast path of runtime_tick that translated code inlines
 * (translated_code.h) reads these:
 * - g_runtime_tick_direct: 1 while an active bus and PPU are set, the cycle
 *   probe is settled off, the clock is neither in lock-step nor detached, so
 *   a tick needs no pointer, probe or mode test;
 * - g_runtime_tick_pump_armed: 1 while a host pump hook is installed, and
 *   g_runtime_pump_ticks, the pump's tick counter;
 * - g_runtime_tick_stolen: the active bus's DMA request word (nonzero while
 *   a DMA transfer waits to run);
 * - g_runtime_tick_irq_regs: the active bus's IE and IF registers (four
 *   bytes, little-endian).
 * runtime_tick_settle does what a tick does after adding its cycles: the
 * device catch-up when the budget is used up, stolen DMA cycles, the waiting
 * DMA transfers (run access by access, the clock passing with each), the wake
 * from halt and interrupt delivery. runtime_tick_bind recomputes the view;
 * the active bus and PPU setters and the probe call it. */
extern uint8_t g_runtime_tick_direct;
extern uint8_t g_runtime_tick_pump_armed;
extern uint32_t g_runtime_pump_ticks;
extern const uint32_t* g_runtime_tick_stolen;
extern const uint8_t* g_runtime_tick_irq_regs;
void runtime_tick_settle(void);
void runtime_tick_bind(void);

/* The common case of runtime_tick done in place, for callers that keep work
 * off the tick when nothing is due (translated code, the interpreter bridge):
 * 0: the tick is done; 1: the cycles are counted and runtime_tick_settle must
 * follow; 2: nothing was counted and runtime_tick must make the whole tick
 * (lock-step, a detached clock, no active machine, an armed cycle probe, a
 * host pump check). Settling is due when the budget is used up, a DMA
 * transfer waits, an enabled interrupt is requested or an instruction has
 * just masked interrupts. */
static inline int runtime_tick_in_place(uint32_t cycles) {
    if (cycles == 0) return 0; /* a tick of nothing changes nothing */
    if (GBAOSTREL_UNLIKELY(!g_runtime_tick_direct)) return 2;
    if (GBAOSTREL_UNLIKELY(g_runtime_tick_pump_armed)) {
        if (((g_runtime_pump_ticks + 1u) & 16383u) == 0) return 2;
        g_runtime_pump_ticks += 1u;
    }
    g_runtime_cycles += cycles;
    g_runtime_event_budget -= cycles;
    g_runtime_pending_cycles += cycles;
    /* Every pointer is valid with or without a machine, so all four tests
     * are made and combined into one branch. */
    uint32_t ie_if;
    memcpy(&ie_if, g_runtime_tick_irq_regs, sizeof ie_if);
    return (g_runtime_event_budget <= 0) | (*g_runtime_tick_stolen != 0) |
           ((ie_if & (ie_if >> 16) & 0xFFFFu) != 0) | (g_runtime_irq_mask_lag != 0);
}
uint32_t runtime_mem_cycles(uint32_t addr, uint32_t width, uint32_t sequential);
int32_t runtime_prefetch_adjust_slow(uint32_t cycles, uint32_t pc, uint32_t thumb);
uint32_t runtime_mul_cycles(uint32_t multiplier, uint32_t signed_rule, uint32_t base);
void runtime_run_devices(uint32_t cycles);
void runtime_flush_pending_cycles(void);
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
}  // namespace gba

// Runs the machine's devices through n cycles, event by event (the console's
// device clock, with the runtime's VBlank count and hooks).
void runtime_advance_devices(gba::GbaBus& bus, gba::GbaPpu& ppu, uint32_t cycles);
#endif

#endif
