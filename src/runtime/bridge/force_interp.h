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

// Fetches the instruction at pc from the console bus itself and decodes it
// (EWRAM, IWRAM and plain cartridge code straight from the bus's arrays,
// which is what the bus's own read returns there).
// Like the CPU it has the next two instructions in its prefetch queue by
// then: when the previous interpreted instruction fell through to pc with
// no time passing in between, pc's opcode comes from the queue, so stores
// into the two instructions after a store do not change what runs.
// The decoded form comes from a table of recent decodes kept by address and
// state and checked against the opcode, valid until the next fetch.
const armv4t::DecodedInstruction& fetch_and_decode(gba::GbaBus& bus, uint32_t pc, bool thumb);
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

// complete_interpreted for a result other than Swi and PsrRestored, with
// `cpu` the live register file and g_cpu holding only its R15 and CPSR as
// they were before the instruction: g_cpu is written in full, and `cpu`
// reloaded from it after the tick, only when the tick has work to do (device
// events, DMA, an interrupt) that may read or change the registers.
void complete_in_place(armv4t::CpuState& cpu, armv4t::ExecResult result, uint32_t cycles,
                       const char* tag);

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
