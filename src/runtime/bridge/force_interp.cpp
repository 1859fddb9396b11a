// The forced-interpretation step and the register exchange with the
// reference interpreter.
#include "runtime/bridge/force_interp.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "gba/bus/gba_bus.h"
#include "gba/bus/plain_rom_bytes.h"
#include "runtime/bridge/bridge_settings.h"
#include "runtime/bridge/dispatch_miss_log.h"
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

void ForceInterpBus::sync_before(uint32_t a) {
    if (unsynced == nullptr) return;
    // EWRAM, IWRAM, palette, VRAM and OAM, and the cartridge without read
    // hooks, read no register but R15 and CPSR.T (runtime_publish_pc_to_bus).
    const uint32_t region = a >> 24;
    const bool plain = inner->observer == nullptr && g_runtime_read_hook == nullptr &&
                       ((region >= 0x02 && region <= 0x07 && region != 0x04) ||
                        (region >= 0x08 && region <= 0x0D && g_gba_rom_read16_hook == nullptr &&
                         g_gba_rom_read32_hook == nullptr));
    if (plain) return;
    runtime_cpu_from_interp(*unsynced, g_cpu);
    unsynced = nullptr;
}

uint8_t ForceInterpBus::read8(uint32_t a) {
    sync_before(a);
    return static_cast<uint8_t>(bus_read_u8(a));
}
uint16_t ForceInterpBus::read16(uint32_t a) {
    sync_before(a);
    return static_cast<uint16_t>(bus_read_u16(a));
}
uint32_t ForceInterpBus::read32(uint32_t a) {
    sync_before(a);
    return bus_read_u32(a);
}
void ForceInterpBus::write8(uint32_t a, uint8_t v) {
    sync_before(a);
    bus_write_u8(a, v);
}
void ForceInterpBus::write16(uint32_t a, uint16_t v) {
    sync_before(a);
    bus_write_u16(a, v);
}
void ForceInterpBus::write32(uint32_t a, uint32_t v) {
    sync_before(a);
    bus_write_u32(a, v);
}
// The timing queries ask the console's wait tables in use directly, which is
// all the console bus's own answers do, without a second virtual call.
uint32_t ForceInterpBus::mem_cycles(uint32_t a, uint8_t width, bool sequential) {
    return inner->waits_in_use->access_cycles(a, width, sequential);
}
uint32_t ForceInterpBus::fetch_waits(uint32_t pc, bool thumb, bool sequential) {
    return gba_fetch_waits(inner->waits_in_use, pc, thumb ? 1u : 0u, sequential ? 1u : 0u);
}
int32_t ForceInterpBus::prefetch_adjust(uint32_t cycles, uint32_t pc, bool thumb) {
    return inner->waits_in_use->prefetch_adjust(cycles, pc, thumb);
}

namespace gbaostrel::exec {

bool strict_static_on() { return bridge_settings().strict_static; }

namespace {

// The CPU's prefetch: while an instruction executes, the next one is
// already decoded and the one after it fetched, so a store into either
// does not change what runs. The queue holds those two opcodes; it is used
// only when the previous interpreted instruction fell through to this pc
// and no cycles passed since (no interrupt, halt or translated code ran in
// between), and is refilled after every other change of flow.
struct PrefetchQueue {
    uint32_t addr[2] = {};
    uint32_t opcode[2] = {};
    uint64_t at_cycles = 0;  // g_runtime_cycles when the queue was last valid
    uint32_t next_pc = 0;    // where the fetching instruction falls through
    uint8_t thumb = 0;
    uint8_t valid = 0;
    uint8_t unmapped = 0;  // the last fetched instruction lies in unmapped space
    // The machine whose fetches these are: after a switch of the active
    // machine the clock can read the same for another one.
    const gba::GbaBus* bus = nullptr;
};

PrefetchQueue g_prefetch;

bool is_unmapped(uint32_t address) { return gba::classify_address(address) == gba::kRegionOpenBus; }

template <typename T>
T load_code(const uint8_t* bytes) {
    T v;
    std::memcpy(&v, bytes, sizeof v);
    return v;
}

// The opcode at an aligned address where reading it has no side effect and
// no hook can replace it: EWRAM, IWRAM, and the cartridge image where the
// bus's own read would give its bytes unchanged. Null elsewhere.
[[gnu::always_inline]] inline const uint8_t* plain_code(const gba::GbaBus& bus, uint32_t address,
                                                        uint32_t size) {
    switch (address >> 24) {
        case 0x02:
            return bus.ewram + (address & (gba::GbaBus::kEwramSize - 1));
        case 0x03:
            return bus.iwram + (address & (gba::GbaBus::kIwramSize - 1));
        default:
            return gba::plain_rom_bytes(bus, address, size);
    }
}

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
        if (const uint8_t* code = plain_code(bus, address, size)) {
            return thumb ? load_code<uint16_t>(code) : load_code<uint32_t>(code);
        }
    }
    return fetch_through_bus(bus, address, thumb);
}

// The bytes of `length` bytes of code from an aligned address where plain_code
// answers for every one of them: one region check for the fetch at pc and
// the two prefetched after it. Null where any of them needs more.
[[gnu::always_inline]] inline const uint8_t* plain_code_run(const gba::GbaBus& bus,
                                                            uint32_t address, uint32_t length) {
    switch (address >> 24) {
        case 0x02: {
            const uint32_t o = address & (gba::GbaBus::kEwramSize - 1);
            return o + length <= gba::GbaBus::kEwramSize ? bus.ewram + o : nullptr;
        }
        case 0x03: {
            const uint32_t o = address & (gba::GbaBus::kIwramSize - 1);
            return o + length <= gba::GbaBus::kIwramSize ? bus.iwram + o : nullptr;
        }
        default:
            // Past its first byte a run of plain cartridge bytes stays inside
            // the image, which ends within one 32 MiB window.
            return gba::plain_rom_bytes(bus, address, length);
    }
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

// Recent decodes, one slot per halfword address modulo the table size. A slot
// answers for its address, state and opcode only, so a write to the code, a
// mirror or a change of state simply decodes again; nothing is allocated and
// nothing needs invalidating. The three are one 64-bit key: the opcode above
// the address, whose bit 0 (always clear in a fetch address) holds the
// state. No fetch has the key of all ones (a Thumb opcode has 16 bits, an ARM
// address an even pc), which marks an empty slot.
constexpr uint64_t kEmptySlot = ~uint64_t{0};

struct DecodeSlot {
    uint64_t key = kEmptySlot;
    armv4t::DecodedInstruction insn{};
};

constexpr uint32_t kDecodeSlots = 8192;
DecodeSlot g_decoded[kDecodeSlots];

__attribute__((noinline)) const armv4t::DecodedInstruction& decode_into(DecodeSlot& slot,
                                                                        uint64_t key,
                                                                        uint32_t opcode,
                                                                        uint32_t pc, bool thumb) {
    slot.insn = thumb ? armv4t::decode_thumb(static_cast<uint16_t>(opcode), pc)
                      : armv4t::decode_arm(opcode, pc);
    slot.key = key;
    return slot.insn;
}

inline uint64_t decode_key(uint32_t opcode, uint32_t pc, bool thumb) {
    return uint64_t{opcode} << 32 | pc | (thumb ? 1u : 0u);
}

[[gnu::always_inline]] inline const armv4t::DecodedInstruction& decoded(uint32_t opcode,
                                                                        uint32_t pc, bool thumb) {
    DecodeSlot& slot = g_decoded[(pc >> 1) & (kDecodeSlots - 1)];
    const uint64_t key = decode_key(opcode, pc, thumb);
    if (slot.key == key) [[likely]]
        return slot.insn;
    return decode_into(slot, key, opcode, pc, thumb);
}

// The prefetch queue after an instruction: a branch flushes it even when it
// lands on the next instruction.
void note_prefetch_after(armv4t::ExecResult result, uint32_t next_pc, uint8_t thumb) {
    PrefetchQueue& q = g_prefetch;
    q.valid = (result == armv4t::ExecResult::Continue && next_pc == q.next_pc && q.thumb == thumb)
                  ? 1
                  : 0;
    q.at_cycles = g_runtime_cycles;
}

}  // namespace

namespace {

// fetch_and_decode where pc, or one of the two opcodes after it, lies outside
// plain memory (or pc is unaligned): each fetch on its own, through the bus
// where needed.
__attribute__((noinline)) const armv4t::DecodedInstruction& fetch_and_decode_general(
    gba::GbaBus& bus, uint32_t pc, bool thumb, bool from_queue, bool same_moment) {
    const uint32_t size = thumb ? 2u : 4u;
    PrefetchQueue& q = g_prefetch;
    uint32_t opcode = 0;
    const bool unmapped = is_unmapped(pc);
    if (from_queue) {
        opcode = q.opcode[0];
        q.addr[0] = q.addr[1];
        q.opcode[0] = q.opcode[1];
    } else {
        if (unmapped) enter_unmapped(bus, pc, q.unmapped && same_moment);
        opcode = fetch_opcode(bus, pc, thumb);
        q.addr[0] = pc + size;
        q.opcode[0] = fetch_opcode(bus, pc + size, thumb);
    }
    q.addr[1] = pc + 2 * size;
    q.opcode[1] = fetch_opcode(bus, pc + 2 * size, thumb);
    q.thumb = thumb ? 1 : 0;
    q.unmapped = unmapped ? 1 : 0;
    q.next_pc = pc + size;
    q.bus = &bus;
    q.valid = 0;  // until the instruction is seen to fall through
    return decoded(opcode, pc, thumb);
}

}  // namespace

const armv4t::DecodedInstruction& fetch_and_decode(gba::GbaBus& bus, uint32_t pc, bool thumb) {
    const uint32_t size = thumb ? 2u : 4u;
    PrefetchQueue& q = g_prefetch;
    const bool same_moment = q.bus == &bus && q.at_cycles == g_runtime_cycles;
    const bool from_queue = q.valid && q.thumb == (thumb ? 1 : 0) && q.addr[0] == pc && same_moment;
    const uint8_t* run = (pc & (size - 1)) == 0 ? plain_code_run(bus, pc, 3 * size) : nullptr;
    if (run == nullptr) [[unlikely]]
        return fetch_and_decode_general(bus, pc, thumb, from_queue, same_moment);
    // The common case: pc and the two opcodes after it in plain memory, read
    // as the general path reads them (the queue's pc + size is the address
    // after pc whichever way it was filled).
    const auto at = [&](uint32_t k) {
        return thumb ? load_code<uint16_t>(run + k * size) : load_code<uint32_t>(run + k * size);
    };
    const uint32_t opcode = from_queue ? q.opcode[0] : at(0);
    q.opcode[0] = from_queue ? q.opcode[1] : at(1);
    q.addr[0] = pc + size;
    q.addr[1] = pc + 2 * size;
    q.opcode[1] = at(2);
    q.thumb = thumb ? 1 : 0;
    q.unmapped = 0;
    q.next_pc = pc + size;
    q.bus = &bus;
    q.valid = 0;  // until the instruction is seen to fall through
    return decoded(opcode, pc, thumb);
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
        g_runtime_tick_attention |= 1;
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
    const int rest = runtime_tick_in_place(cycles);
    if (rest != 0) {
        g_runtime_probe_tag = tag;
        runtime_tick_finish(cycles, rest);
        g_runtime_probe_tag = "gen";
    }
    note_prefetch_after(result, g_cpu.R[15], thumb_after);
}

bool complete_in_place(armv4t::CpuState& cpu, armv4t::ExecResult result, uint32_t cycles,
                       const char* tag) {
    if ((g_cpu.cpsr & CPSR_I_BIT) == 0 && cpu.flag(armv4t::psr_bits::kI) &&
        result == armv4t::ExecResult::Continue) {
        g_runtime_irq_mask_lag = 1;
        g_runtime_tick_attention |= 1;
    }
    const uint8_t thumb_after = cpu.thumb;
    // runtime_tick itself makes a tick of nothing (it ends the mask lag).
    const int rest = runtime_tick_in_place(cycles);
    if (rest != 0) {
        runtime_cpu_from_interp(cpu, g_cpu);
        g_runtime_probe_tag = tag;
        runtime_tick_finish(cycles, rest);
        g_runtime_probe_tag = "gen";
        runtime_cpu_to_interp(g_cpu, cpu);
    }
    note_prefetch_after(result, cpu.R[15], thumb_after);
    return rest != 0;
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
    const armv4t::DecodedInstruction& insn = fetch_and_decode(*bus, pc, thumb_now != 0);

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
    uint32_t cycles = 1;
    const armv4t::ExecResult result = cpu.execute(data_bus, insn, &cycles);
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
