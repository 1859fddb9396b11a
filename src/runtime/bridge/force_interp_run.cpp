// Forced steps in a run on one register file: the register exchange with
// g_cpu happens when the run begins and ends, not around every step.
#include <cstdint>

#include "armv4t/interpreter/execute_on.h"
#include "gba/bus/gba_bus.h"
#include "gba/image/bios_image.h"
#include "runtime/bridge/dispatch_miss_log.h"
#include "runtime/bridge/force_interp.h"
#include "runtime/bridge/force_interp_bus.h"
#include "runtime/bridge/interp_step.h"
#include "runtime/bridge/straight_run.h"
#include "runtime/core/memory_entry.h"
#include "runtime/core/runtime_support.h"
#include "runtime/core/runtime_trace.h"
#include "runtime/core/yield_poll.h"

namespace gbaostrel::exec {

namespace {

// The host-stack half of runtime_force_interp_step's poll test
// (translated_code.h): the run keeps one frame for all its steps, so it is
// asked once.
inline bool the_stack_is_low() {
    char frame_probe;
    return reinterpret_cast<uintptr_t>(&frame_probe) < g_runtime_stack_floor;
}

// The last step of a run is one runtime_force_interp_step with g_cpu whole.
ForcedSteps end_with_one_step(ForcedSteps out) {
    if (runtime_force_interp_step() != 0) {
        out.ran += 1;
    } else {
        out.yielded = true;
    }
    return out;
}

}  // namespace

ForcedSteps force_interp_steps(uint64_t max_steps, const ForcedRunWatch* watch) {
    ForcedSteps out;
    if (max_steps == 0) return out;
    gba::GbaBus* bus = runtime_active_bus();
    // Without a machine the step does nothing; strict mode makes it fatal;
    // near the host stack's limits the poll decides.
    if (bus == nullptr || strict_static_on() || the_stack_is_low()) return end_with_one_step(out);
    static DispatchMissLog& miss_log = dispatch_miss_log();

    ScratchCpu scratch;
    armv4t::CpuState& cpu = scratch.cpu;
    runtime_cpu_to_interp(g_cpu, cpu);
    // g_cpu holds R15 and the CPSR of the register file at every step (the
    // CPSR word rebuilt only when the status changed) and the rest only
    // where the file is written back.
    uint32_t published_psr = 0x10000;  // no psr value: the first step builds the word
    uint32_t published_cpsr = 0;
    ForceInterpBus data_bus(bus);
    CodeWindow window;  // no page held: the first fetch checks its own
    // The next fetch is the first of a run as the steps see it: the run's
    // first step, or the first after a step that ended a run that the
    // caller's watch let go on.
    bool first_fetch = true;
    // After a step that ends a run: true when the caller's watch lets the
    // steps go on, as the next run would have begun (on the file the steps
    // hold, which g_cpu holds R15 and the CPSR of; the same machine; the
    // step's end done).
    const auto goes_on = [&] {
        after_forced_step(*bus);
        if (watch == nullptr || out.ran == max_steps || runtime_active_bus() != bus ||
            !watch->unchanged(watch->context)) {
            return false;
        }
        // The page stays held unless the step wrote into the cartridge's
        // space; the next fetch asks whether its check still stands.
        if (data_bus.wrote_cartridge) window.forget();
        data_bus.wrote_cartridge = false;
        first_fetch = true;
        return true;
    };
    // Whether the prefetch queue holds the opcodes at pc as the fetch there
    // would take them (fetch_checked_in): filled by this bus at this very
    // moment by the step that fell through to pc.
    // The straight runs' policy: an instruction that reaches beyond plain
    // memory goes on in the run where goes_on would let the steps go on
    // after it.
    ForcedStraight policy;
    policy.bus = bus;
    if (watch != nullptr) {
        policy.unchanged = watch->unchanged;
        policy.context = watch->context;
    }
    const auto queue_holds = [&](uint32_t pc) {
        const PrefetchQueue& q = g_prefetch;
        return q.valid && q.thumb == cpu.thumb && q.next_pc == pc && q.bus == bus &&
               q.at_cycles == g_runtime_cycles;
    };
    for (;;) {
        // After a quiet step that went on to the next one, the steps that do
        // the same run straight (straight_run.h); the loop below takes over
        // with the last of them.
        StraightEnd straight;
        // The first fetch after a step that ended a run (or the steps' very
        // first) may start a straight run too: where the queue was filled
        // for it at this very moment, at code past the BIOS, where the fetch
        // reads pc's page afresh otherwise, as a straight run's first fetch
        // does where the page is plain (the queue then marked as holding
        // nothing), and in the BIOS where nothing is due before the step.
        // The page's check is asked first, the status word published and,
        // past the BIOS, the BIOS made unreadable, as the fetch's step would.
        // After a quiet step that jumped (the queue holds nothing) to code
        // past the BIOS, likewise: the run starts there (a jump that switched
        // the state, which ends the run it was made in, above all); and in
        // the BIOS (a handler's return to it, above all) where nothing is due.
        // A BIOS step with nothing due makes the poll with the gate clear
        // (the BIOS latch, which the run's fetch notes, and the host-stack
        // guard, tested with a margin as the steps began), reads its opcodes
        // from the BIOS image, readable from there on, as the run does, and
        // ends like a step that reached beyond plain memory only for the
        // watch: where it is quiet, nothing the watch reads moved (the gate
        // clear, the CPU is not halted either, so the step's end leaves no
        // latch), and the run goes on past it as the watch would.
        bool straight_start = false;
        const uint32_t at = cpu.R[15];
        if (!data_bus.wrote_cartridge) {
            const bool past_bios = at >= 0x02000000u;
            const bool in_bios = at < gba::GbaBiosImage::kSize;
            const auto nothing_due = [] {
                return !native_pc_hooks_any_enabled() && g_runtime_poll_gate == 0;
            };
            bool start = false;
            if (first_fetch) {
                // (Before the steps' very first, the BIOS's readability is the
                // caller's until the step runs: the run starts only where it
                // runs one, nothing due before it.)
                const bool held = queue_holds(at);
                start = (held && out.ran != 0) || (past_bios && out.ran != 0) ||
                        ((past_bios || in_bios) && nothing_due());
                if (start) {
                    window.forget_if_stale();
                    if (!held) g_prefetch.valid = 0;
                }
            } else {
                start = g_prefetch.valid || past_bios || (in_bios && nothing_due());
            }
            if (start && (first_fetch || !g_prefetch.valid)) {
                if (cpu.psr != published_psr) {
                    published_psr = cpu.psr;
                    published_cpsr = cpu.cpsr();
                }
                g_cpu.cpsr = published_cpsr;
                if (past_bios) bus->bios_readable = 0;
            }
            // (With a hook on or the gate set the run would end before its
            // first step, with nothing done that the step below does not do
            // itself: it is not begun.)
            straight_start = start && straight_may_start(at) && nothing_due();
        }
        if (straight_start) {
            StraightBounds bounds;
            bounds.count = out.ran;
            bounds.limit = max_steps;
            straight =
                run_straight(cpu, data_bus, window, published_psr, bounds, policy, "finterp");
            miss_log.add_interpreted(bounds.count - out.ran -
                                     (straight.kind == StraightEnd::Ran ? 1 : 0));
            out.ran = bounds.count;
            if (straight.kind != StraightEnd::None) first_fetch = false;
        }
        if (straight.kind == StraightEnd::Completed) {
            if (!straight.quiet) {
                if (goes_on()) continue;
                return out;
            }
            if (out.ran == max_steps) {
                runtime_cpu_from_interp(cpu, g_cpu);
                after_forced_step(*bus);
                return out;
            }
            continue;
        }
        const DecodedStep* fetched;
        uint32_t pc;
        uint32_t cycles = 1;
        armv4t::ExecResult result;
        // A step in BIOS code ends like one that reached beyond plain memory.
        bool bios_step = false;
        if (straight.kind == StraightEnd::Ran) {
            fetched = straight.step;
            pc = straight.pc;
            cycles = straight.cycles;
            result = straight.result;
        } else {
            pc = cpu.R[15];
            g_cpu.R[15] = pc;
            if (cpu.psr != published_psr) {
                published_psr = cpu.psr;
                published_cpsr = cpu.cpsr();
            }
            g_cpu.cpsr = published_cpsr;
            // A step that calls out before it runs anything (a native-pc
            // hook, the poll with something to do, the instruction trace) is
            // made with the registers in g_cpu: it is the one
            // runtime_force_interp_step that would have ended the run, and
            // the steps go on after it as the next run would begin.
            if (native_pc_hooks_any_enabled() || runtime_poll_may_act(pc) != 0) {
                // What the run's last step left behind it (it reads R15 and
                // the CPSR).
                if (out.ran != 0) after_forced_step(*bus);
                // (Inside an interrupt handler a new frame that is not overdue
                // there sets the gate, and the poll does no more than with
                // the gate clear: the step is made as with the gate clear.)
                if (native_pc_hooks_any_enabled() ||
                    (g_runtime_poll_gate != 0 && runtime_poll_gate_only_handler_frame() == 0)) {
                    // (g_cpu holds the whole file for this step.)
                    runtime_cpu_from_interp(cpu, g_cpu);
                    if (runtime_force_interp_step() == 0) {
                        out.yielded = true;
                        return out;
                    }
                    out.ran += 1;
                    if (!goes_on()) return out;
                    runtime_cpu_to_interp(g_cpu, cpu);
                    published_psr = 0x10000;
                    continue;
                }
                // BIOS code with nothing else due: the poll
                // runtime_force_interp_step makes there (the BIOS latch and
                // the checks it makes in BIOS code, which read R15 and the
                // CPSR), then the step on the run's own registers, ending
                // like a step that reached beyond plain memory. (The gate
                // reads 0 here, or is set only for that frame.) Past the
                // BIOS that poll has nothing to do.
                if (pc <= 0x3FFF) {
                    g_runtime_interp_active = 1;
                    const uint8_t yield = runtime_should_yield_gate_clear();
                    g_runtime_interp_active = 0;
                    if (yield != 0) {
                        runtime_cpu_from_interp(cpu, g_cpu);
                        out.yielded = true;
                        return out;
                    }
                    bios_step = true;
                }
            }
            bus->bios_readable = pc <= 0x3FFF ? 1 : 0;
            const bool thumb = cpu.thumb != 0;
            // Every step but the run's first follows a quiet one (one that
            // ended no run): the fetch keeps its page of plain code, unless
            // that step wrote into the cartridge's space.
            if (data_bus.wrote_cartridge) {
                window.forget();
                data_bus.wrote_cartridge = false;
            }
            fetched = bios_step     ? &fetch_and_decode(*bus, pc, thumb)
                      : first_fetch ? &fetch_checked(*bus, pc, thumb, window)
                                    : &fetch_after_quiet(*bus, pc, thumb, window);
            first_fetch = false;
            data_bus.unsynced = &cpu;
            const armv4t::Stepped stepped = (*fetched)(cpu, data_bus);
            result = stepped.result;
            cycles = stepped.cycles;
            out.ran += 1;
        }
        const armv4t::DecodedInstruction& insn = fetched->insn;
        if (result != armv4t::ExecResult::Continue && result != armv4t::ExecResult::Branch) {
            // g_cpu holds the file as the step began (written by the first
            // access beyond plain memory) or R15 and the CPSR of it only.
            // (published_psr holds the status word as the step began, beyond
            // the condition flags after a straight run.)
            const uint32_t mode_before =
                (published_psr & armv4t::psr_bits::kModeMask) >> armv4t::psr_bits::kModeShift;
            finish_forced_step(*bus, cpu, result, insn, pc, mode_before, cycles, true);
            return out;
        }
        miss_log.add_interpreted(1);
        // An access beyond plain memory wrote g_cpu for code that reads it.
        const bool reached_out = bios_step || data_bus.unsynced == nullptr;
        // An instruction that has just masked interrupts (an MSR setting I)
        // ticks with the mask lag. Where that tick's settle is the masked one
        // (nothing requested, the line still: masked_settle.h), it reads and
        // changes no register, so it is made on the run's own registers and
        // the step ends as quietly as one whose tick had no work; the status
        // word is published as the next run's begin would publish it.
        const bool masks_here = !reached_out && result == armv4t::ExecResult::Continue &&
                                (g_cpu.cpsr & CPSR_I_BIT) == 0 && cpu.flag(armv4t::psr_bits::kI);
        // With the attention byte clear nothing is due (no request, no DMA
        // work, a still line, no mask lag): where the budget then lasts and
        // the CPU is not halted with no stolen cycles to charge, the mask
        // lag's tick counts its cycles and its masked settle clears the lag
        // and the attention it raised again, leaving only its notes. That is
        // done here in place.
        if (masks_here && g_runtime_tick_attention == 0 && cycles != 0 &&
            g_runtime_event_budget > static_cast<int64_t>(cycles) && bus->io.halted == 0 &&
            bus->io.dma_stolen_cycles == 0) {
            // (The tick counts its cycles in place and answers 0: nothing is
            // due and the budget lasts, as just tested.)
            runtime_tick_in_place(cycles);
            runtime_tick_forget_settle_notes();
            note_prefetch_after(result, cpu.R[15], cpu.thumb);
        } else if (complete_in_place(
                       cpu, result, cycles, "finterp",
                       masks_here || ((cpu.psr ^ published_psr) & kPsrBeyondFlags) == 0)) {
            // The tick wrote g_cpu for its work, which may have changed it,
            // and the registers were loaded again from it (or, for a masked
            // request after a step that moved the status word, wrote it for
            // the settle).
            if (goes_on()) continue;
            return out;
        }
        if (masks_here) {
            // (As after any quiet step, the watch is not asked and the page
            // stays held: the settle moved nothing either reads.)
            published_psr = cpu.psr;
            published_cpsr = cpu.cpsr();
            g_cpu.cpsr = published_cpsr;
            if (out.ran == max_steps) {
                runtime_cpu_from_interp(cpu, g_cpu);
                after_forced_step(*bus);
                return out;
            }
            continue;
        }
        if (reached_out) {
            // g_cpu holds the file as an access found it (or R15 and the
            // CPSR of it only, after a BIOS step). Where the steps
            // go on, what runs before the next step reads only R15 and the
            // CPSR of it (the step's end; the watch reads no register), so
            // the file is written whole only where the run ends.
            g_cpu.R[15] = cpu.R[15];
            if (cpu.psr != published_psr) {
                published_psr = cpu.psr;
                published_cpsr = cpu.cpsr();
            }
            g_cpu.cpsr = published_cpsr;
            if (goes_on()) continue;
            runtime_cpu_from_interp(cpu, g_cpu);
            return out;
        }
        if (out.ran == max_steps) {
            runtime_cpu_from_interp(cpu, g_cpu);
            after_forced_step(*bus);
            return out;
        }
    }
}

}  // namespace gbaostrel::exec
