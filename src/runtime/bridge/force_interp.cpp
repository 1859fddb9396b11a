// The forced-interpretation step and the register exchange with the
// reference interpreter.
#include "runtime/bridge/force_interp.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <type_traits>

#include "armv4t/interpreter/execute_on.h"
#include "gba/bus/bios_read.h"
#include "gba/bus/gba_bus.h"
#include "gba/image/bios_image.h"
#include "runtime/bridge/bridge_settings.h"
#include "runtime/bridge/dispatch_miss_log.h"
#include "runtime/bridge/force_interp_bus.h"
#include "runtime/bridge/interp_step.h"
#include "runtime/bridge/miss_reports.h"
#include "runtime/core/memory_entry.h"
#include "runtime/core/pending_services.h"
#include "runtime/core/runtime_clock.h"
#include "runtime/core/runtime_support.h"
#include "runtime/core/runtime_trace.h"
#include "runtime/core/translated_code.h"
#include "runtime/core/yield_poll.h"
#include "runtime/exceptions/exception_state.h"

uint32_t g_runtime_force_interp_all = 0;

void ForceInterpBus::sync_now() {
    runtime_cpu_from_interp(*unsynced, g_cpu);
    unsynced = nullptr;
    left_plain = true;
}

namespace gbaostrel::exec {

bool strict_static_on() { return bridge_settings().strict_static; }

PrefetchQueue g_prefetch;
StepTable g_decoded;

namespace {

bool is_unmapped(uint32_t address) { return gba::classify_address(address) == gba::kRegionOpenBus; }

__attribute__((noinline)) uint32_t fetch_through_bus(gba::GbaBus& bus, uint32_t address,
                                                     bool thumb) {
    if (is_unmapped(address)) return bus.fetch_unmapped(address, thumb);
    armv4t::Bus& b = bus;
    return thumb ? b.read16(address) : b.read32(address);
}

[[gnu::always_inline]] inline uint32_t fetch_opcode(gba::GbaBus& bus, uint32_t address,
                                                    bool thumb) {
    // An unaligned fetch (an ARM pc with bit 1 set) keeps the bus's own read.
    const uint32_t size = thumb ? 2u : 4u;
    if ((address & (size - 1)) == 0) {
        // BIOS code while the BIOS reads as itself: read as the bus reads it.
        if (address < gba::GbaBiosImage::kSize && bus.bios_readable && bus.bios != nullptr) {
            return thumb ? gba::read_bios_as_itself<uint16_t>(bus, address)
                         : gba::read_bios_as_itself<uint32_t>(bus, address);
        }
        if (const uint8_t* code = plain_code_run(bus, address, size)) {
            return thumb ? load_code<uint16_t>(code) : load_code<uint32_t>(code);
        }
    }
    return fetch_through_bus(bus, address, thumb);
}

// The CPU's fetches go to unmapped space at pc, where no memory drives the
// bus: they read what it last carried. A load into R15 (LDR, LDM, POP) that
// jumped there left the loaded word, which the jump cleared at most the low
// two bits of. Any other jump left the opcode prefetched before it, known
// here as the prefetch of the last instruction that read memory; translated
// code, which makes no fetches, leaves exactly the same traces. A jump
// within unmapped space fetched the latch itself, which therefore stays.
void enter_unmapped(gba::GbaBus& bus, uint32_t pc, bool from_unmapped) {
    if ((g_runtime_last_word_read ^ pc) <= 3) {
        bus.fetch_latch = g_runtime_last_word_read;
    } else if (!from_unmapped) {
        bus.fetch_latch = bus.open_bus_value(bus.exec_pc, bus.exec_thumb != 0);
    }
}

// The fetch at pc and the two after it from the BIOS image's bytes, where
// all three lie in the BIOS while it reads as itself: the values
// fetch_opcode reads there. The last fetch (the one after the next
// instruction) leaves on the bus what the bus's own read of it leaves.
template <bool Thumb>
const DecodedStep& fetch_from_bios(gba::GbaBus& bus, uint32_t pc, bool from_queue) {
    const DecodedStep& step = fetch_from_run<Thumb>(bus, pc, bus.bios->bytes + pc, from_queue);
    using Opcode = std::conditional_t<Thumb, uint16_t, uint32_t>;
    gba::read_bios_as_itself<Opcode>(bus, pc + 2 * sizeof(Opcode));
    return step;
}

// fetch_and_decode_general with each fetch on its own, through the bus where
// needed. Out of line: the BIOS's fetches above need none of its registers.
__attribute__((noinline)) const DecodedStep& fetch_each(gba::GbaBus& bus, uint32_t pc, bool thumb,
                                                        bool from_queue, bool same_moment) {
    const uint32_t size = thumb ? 2u : 4u;
    PrefetchQueue& q = g_prefetch;
    uint32_t opcode = 0;
    const bool unmapped = is_unmapped(pc);
    if (from_queue) {
        opcode = q.opcode[0];
        q.opcode[0] = q.opcode[1];
    } else {
        if (unmapped) enter_unmapped(bus, pc, q.unmapped && same_moment);
        opcode = fetch_opcode(bus, pc, thumb);
        q.opcode[0] = fetch_opcode(bus, pc + size, thumb);
    }
    q.opcode[1] = fetch_opcode(bus, pc + 2 * size, thumb);
    q.thumb = thumb ? 1 : 0;
    q.unmapped = unmapped ? 1 : 0;
    q.next_pc = pc + size;
    q.bus = &bus;
    q.valid = 0;  // until the instruction is seen to fall through
    return decoded(opcode, pc, thumb);
}

}  // namespace

// fetch_and_decode where pc, or one of the two opcodes after it, lies outside
// plain memory (or pc is unaligned).
const DecodedStep& fetch_and_decode_general(gba::GbaBus& bus, uint32_t pc, bool thumb,
                                            bool from_queue, bool same_moment) {
    const uint32_t size = thumb ? 2u : 4u;
    if (pc <= gba::GbaBiosImage::kSize - 3 * size && (pc & (size - 1)) == 0 && bus.bios_readable &&
        bus.bios != nullptr && bus.bios->loaded) {
        return thumb ? fetch_from_bios<true>(bus, pc, from_queue)
                     : fetch_from_bios<false>(bus, pc, from_queue);
    }
    return fetch_each(bus, pc, thumb, from_queue, same_moment);
}

void flush_prefetch() { g_prefetch.valid = 0; }

void complete_interpreted(const armv4t::CpuState& cpu, armv4t::ExecResult result,
                          const armv4t::DecodedInstruction& insn, uint32_t pc, uint32_t mode_before,
                          uint32_t cycles, const char* tag, bool whole_file) {
    // An instruction that went on to the next one and masked interrupts on
    // the way (MSR, a compare with R15) still lets an interrupt requested
    // during it through; an exception return ends with its own decision.
    const bool i_was_clear = (g_cpu.cpsr & CPSR_I_BIT) == 0;
    if (whole_file) {
        runtime_cpu_from_interp(cpu, g_cpu);
    } else {
        runtime_cpu_from_interp_current(cpu, g_cpu);
    }
    if (i_was_clear && (g_cpu.cpsr & CPSR_I_BIT) && result == armv4t::ExecResult::Continue) {
        g_runtime_irq_mask_lag = 1;
        runtime_tick_attend();
    }
    if (result == armv4t::ExecResult::Swi) {
        g_cpu.R[15] = pc + (cpu.thumb ? 2u : 4u);
        runtime_swi_dispatch(insn.extra_imm);
        return;
    }
    if (result == armv4t::ExecResult::PsrRestored) runtime_note_exception_return(mode_before);
    // The tick can deliver an interrupt whose handler runs nested and reuses
    // the caller's scratch register file: what follows reads g_cpu only.
    const uint8_t thumb_after = cpu.thumb ? 1 : 0;
    // runtime_tick's common case in place; the probe tag matters only to the
    // whole tick, which prints it.
    const int rest = tick_in_place(cycles);
    if (rest != 0) {
        g_runtime_probe_tag = tag;
        runtime_tick_finish_tail(cycles, rest, cpu.internal_tail);
        g_runtime_probe_tag = "gen";
    }
    note_prefetch_after(result, g_cpu.R[15], thumb_after);
}

void finish_forced_step(gba::GbaBus& bus, const armv4t::CpuState& cpu, armv4t::ExecResult result,
                        const armv4t::DecodedInstruction& insn, uint32_t pc, uint32_t mode_before,
                        uint32_t cycles, bool whole_file) {
    static DispatchMissLog& miss_log = dispatch_miss_log();
    const auto write_back = [&] {
        if (whole_file) {
            runtime_cpu_from_interp(cpu, g_cpu);
        } else {
            runtime_cpu_from_interp_current(cpu, g_cpu);
        }
    };
    if (result == armv4t::ExecResult::Undefined) {
        write_back();
        miss_log.add_interpreted(1);
        runtime_undefined_enter(pc);
        flush_prefetch();
        bus.bios_readable = 1;
        return;
    }
    if (result == armv4t::ExecResult::NotImplemented) {
        write_back();
        runtime_fatal(
            "runtime_arm: FORCE-INTERP hit interpreter %s at pc=0x%08X. The reference interpreter "
            "cannot execute this op; add its lowering in src/armv4t/interpreter.\n",
            exec_result_name(result), pc);
    }
    miss_log.add_interpreted(1);
    complete_interpreted(cpu, result, insn, pc, mode_before, cycles, "finterp", whole_file);
    after_forced_step(bus);
}

void after_forced_step(gba::GbaBus& bus) {
    bus.bios_readable = g_cpu.R[15] <= 0x3FFF ? 1 : 0;
    if (bus.io.halted && g_cpu.R[15] <= 0x3FFF) {
        bus.bios_latch = bus.open_bus_value(g_cpu.R[15], (g_cpu.cpsr & CPSR_T_BIT) != 0);
    }
}

namespace {
struct ScratchFiles {
    armv4t::CpuState file[8];
    uint32_t depth = 0;
};
thread_local ScratchFiles t_scratch;
}  // namespace

ScratchCpu::ScratchCpu()
    : cpu(t_scratch.depth < std::size(t_scratch.file) ? t_scratch.file[t_scratch.depth]
                                                      : own_.emplace()) {
    t_scratch.depth += 1;
}

ScratchCpu::~ScratchCpu() { t_scratch.depth -= 1; }

const char* exec_result_name(armv4t::ExecResult result) {
    return result == armv4t::ExecResult::Undefined ? "Undefined" : "NotImplemented";
}

}  // namespace gbaostrel::exec

extern "C" uint32_t runtime_force_interp_step(void) {
    using namespace gbaostrel::exec;
    gba::GbaBus* bus = runtime_active_bus();
    if (bus == nullptr) return 0;
    const uint32_t thumb_now = (g_cpu.cpsr & CPSR_T_BIT) ? 1u : 0u;
    if (native_pc_hooks_invoke(g_cpu.R[15], thumb_now, &g_cpu) != 0) return 1;
    g_runtime_interp_active = 1;
    const uint8_t yield = runtime_should_yield_inline();
    g_runtime_interp_active = 0;
    if (yield != 0) return 0;
    if (strict_static_on()) runtime_strict_static_fatal(g_cpu.R[15], "forced");

    const uint32_t pc = g_cpu.R[15];
    bus->bios_readable = pc <= 0x3FFF ? 1 : 0;
    if (g_runtime_insn_trace) runtime_insn_fp();
    const DecodedStep& fetched = fetch_and_decode(*bus, pc, thumb_now != 0);
    const armv4t::DecodedInstruction& insn = fetched.insn;

    // The register file comes from per-thread scratch instead of being
    // cleared for every instruction; the exchange fills every field the
    // instruction can reach, the banks and saved status words only for the
    // few instructions that reach them.
    ScratchCpu scratch;
    armv4t::CpuState& cpu = scratch.cpu;
    const bool whole_file = runtime_interp_reaches_banks(insn) != 0;
    if (whole_file) {
        runtime_cpu_to_interp(g_cpu, cpu);
    } else {
        runtime_cpu_to_interp_current(g_cpu, cpu);
    }
    const uint32_t mode_before = cpu.mode();

    ForceInterpBus data_bus(bus);
    const auto [result, cycles] = fetched(cpu, data_bus);
    finish_forced_step(*bus, cpu, result, insn, pc, mode_before, cycles, whole_file);
    return 1;
}

extern "C" void runtime_strict_static_fatal(uint32_t pc, const char* kind) {
    std::fprintf(stderr,
                 "runtime_arm: STRICT_STATIC %s interpreter execution for pc=0x%08X is forbidden; "
                 "use verified AOT coverage.\n",
                 kind, pc);
    runtime_trace_dump(96);
    std::fflush(stderr);
    std::abort();
}
