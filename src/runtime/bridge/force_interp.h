// Running single guest instructions in the reference interpreter instead of
// translated code: the forced step and its helpers. The bus its data
// accesses go through is force_interp_bus.h; the register exchange between
// g_cpu and armv4t::CpuState is cpu_exchange.h.
#pragma once

#include <cstdint>
#include <optional>

#include "armv4t/decoded_instruction.h"
#include "armv4t/interpreter/cpu_state.h"
#include "runtime/bridge/cpu_exchange.h"
#include "runtime/core/guest_cpu.h"

namespace gba {
class GbaBus;
}

extern "C" {
// Nonzero: every instruction runs in the interpreter (GBAOSTREL_FORCE_INTERP).
extern uint32_t g_runtime_force_interp_all;

// Runs at most the one instruction at g_cpu R15 in the interpreter. 0 when
// it ran nothing because the yield poll asked to return (or no machine is
// active), else 1.
uint32_t runtime_force_interp_step(void);
// Strict static mode forbids interpretation: message, trace dump, abort.
[[noreturn]] void runtime_strict_static_fatal(uint32_t pc, const char* kind);
}

namespace gbaostrel::exec {

// GBAOSTREL_STRICT_STATIC as the settings read it (bridge_settings.h).
bool strict_static_on();

// The fetch, the decode and the quiet completion of the bridge and the
// forced run are in interp_step.h.

// Empties the prefetch queue (the next fetch reads memory).
void flush_prefetch();

// After the interpreter ran `insn` (fetched at pc) with `result`: writes the
// registers back to g_cpu (with `whole_file` the banks and saved status
// words too, else R0-R15 and the CPSR alone) and either enters the SWI (R15
// set past it, no cycles charged) or notes an exception return and charges
// the cycles under the probe tag `tag`.
void complete_interpreted(const armv4t::CpuState& cpu, armv4t::ExecResult result,
                          const armv4t::DecodedInstruction& insn, uint32_t pc, uint32_t mode_before,
                          uint32_t cycles, const char* tag, bool whole_file);

// The end of a forced step after the interpreter ran `insn` (fetched at pc
// in mode mode_before) with `result`: an undefined instruction enters its
// exception, one the interpreter cannot run is fatal; otherwise the step is
// counted, completed as complete_interpreted does under the probe tag
// "finterp", and after_forced_step follows.
void finish_forced_step(gba::GbaBus& bus, const armv4t::CpuState& cpu, armv4t::ExecResult result,
                        const armv4t::DecodedInstruction& insn, uint32_t pc, uint32_t mode_before,
                        uint32_t cycles, bool whole_file);
// What follows every forced step that ran: the BIOS readable from where R15
// now is, and a CPU halted in the BIOS leaves the opcode after it on the bus.
void after_forced_step(gba::GbaBus& bus);

// Forced steps one after another on one register file, loaded from g_cpu
// when the run begins and written back when it ends, so the steps between
// exchange nothing but R15 and the CPSR (what the memory entry points and
// the yield poll read): each step is runtime_force_interp_step. The run ends
// after `max_steps` steps, after a step that yielded (ran nothing), and after
// the first step that did more than run an instruction on the registers,
// plain memory (runtime_publish_pc_to_bus's regions without hooks) and the
// cycle count: any other access, a tick with work to do (device events, DMA,
// an interrupt entered), an SWI, an exception entry or return, a native-pc
// hook, the instruction trace, a poll with something to do, BIOS code. So
// whatever the caller looks at between steps (the frame counter, the save
// media, the halt flag, the IRQ return depth) can have changed only at the
// step that ended the run, and every writer of g_cpu between steps (IRQ
// entry, SWIs, savestate loads, the debug server) writes it while no run
// holds the registers.
//
// With a watch, a step that ends a run by an access beyond plain memory or
// by a tick with work lets the steps go on when the watch finds unchanged
// what its caller looks at between runs: the steps then go on exactly as the
// caller's next run would have begun, so the caller sees the same steps with
// fewer runs. The watch reads no register: while it is asked, g_cpu may hold
// only R15 and the CPSR of the file (it is written whole where the run ends).
// Inside a straight run both kinds of step go on in place where the watch
// lets them (straight_run.h, ForcedStraight).
struct ForcedSteps {
    uint64_t ran = 0;      // steps that ran (runtime_force_interp_step returned 1)
    bool yielded = false;  // the step after them returned 0
};
struct ForcedRunWatch {
    bool (*unchanged)(const void* context);
    const void* context;
};
ForcedSteps force_interp_steps(uint64_t max_steps, const ForcedRunWatch* watch = nullptr);

// What the headless slice runner offers a bridge run entered straight from
// its dispatch at R15 (a miss at the slice's first pc): one call that asks
// whether the loop's work between slices would find nothing to do now (the
// frame counter, the save media, the quit flag, the halt and the
// interpretation switches as the slice began) and, where so, ends the slice
// and starts the next one (counted, the recompiler's results taken in),
// returning true; false leaves the slice as it is. A top-level run that ends
// at its stop with no native code there asks it and then goes on in place as
// the next slice's dispatch miss would enter it: the miss is recorded and
// the run starts afresh at the stop.
struct SliceWatch {
    bool (*next_slice_if_unchanged)(const void* context);
    const void* context;
};
// Offered (or withdrawn with null) by the slice runner around its dispatch.
// The miss handler hands it to the bridge run it enters, which takes it;
// the first bridge entry of any other kind withdraws it.
void offer_slice_watch(const SliceWatch* watch);

const char* exec_result_name(armv4t::ExecResult result);

// A register file for one forced step, taken from per-thread scratch while
// steps nest no deeper than the scratch holds (an interrupt handler run from
// a step's tick steps again), else made here. Its contents are whatever the
// last step left: the step fills it completely before use.
class ScratchCpu {
public:
    ScratchCpu();
    ~ScratchCpu();
    ScratchCpu(const ScratchCpu&) = delete;
    ScratchCpu& operator=(const ScratchCpu&) = delete;

private:
    std::optional<armv4t::CpuState> own_;

public:
    armv4t::CpuState& cpu;
};

}  // namespace gbaostrel::exec
