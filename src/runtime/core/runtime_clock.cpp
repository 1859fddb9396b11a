// Guest cycle accounting: runtime_tick, the lazy device catch-up, stolen DMA
// cycles, interrupt delivery between instructions, the runtime clock state
// and the lock-step controls of linked machines.
#include "runtime/core/runtime_clock.h"

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "armv4t/arm_rules.h"
#include "armv4t/decoded_instruction.h"
#include "armv4t/interpreter/multiply.h"
#include "gba/bus/gba_bus.h"
#include "gba/bus/prefetch_beside_dma.h"
#include "gba/console/device_clock.h"
#include "gba/io/gba_io.h"
#include "gba/ppu/gba_ppu.h"
#include "gba/ppu/sprite_fetch.h"
#include "runtime/core/dispatch.h"
#include "runtime/core/env_switches.h"
#include "runtime/core/execution_context_list.h"
#include "runtime/core/guest_cpu.h"
#include "runtime/core/idle_switches.h"
#include "runtime/core/idle_tick.h"
#include "runtime/core/masked_settle.h"
#include "runtime/core/memory_entry.h"
#include "runtime/core/memory_entry_ram.h"
#include "runtime/core/output_readers.h"
#include "runtime/core/pending_services.h"
#include "runtime/core/yield_hooks.h"
#include "runtime/core/yield_poll.h"

uint64_t g_runtime_cycles = 0;
int64_t g_runtime_event_budget = 0;
uint64_t g_runtime_pending_cycles = 0;
uint64_t g_runtime_vblank_count = 0;
uint64_t g_runtime_last_yield_vblank = 0;
uint8_t g_runtime_in_scheduler = 0;
uint32_t g_runtime_irq_from_halt = 0;
uint64_t g_runtime_timeline_epoch = 0;
uint8_t g_runtime_lockstep = 0;
uint8_t g_runtime_lockstep_started = 0;
uint8_t g_runtime_lockstep_run_ahead = 0;
uint8_t g_runtime_lockstep_stop = 0;
uint64_t g_runtime_lockstep_target = 0;
uint32_t g_runtime_detached_clock = 0;
uint64_t g_runtime_detached_cycles = 0;
const char* g_runtime_probe_tag = "gen";
uint64_t g_runtime_render_line_ns = 0;
uint64_t g_runtime_render_line_calls = 0;
uint8_t g_runtime_irq_mask_lag = 0;

// The fast path's test (see runtime_clock.h); whole ticks until a machine
// is bound.
uint8_t g_runtime_tick_attention = 3;
namespace {
// Whether a tick may be counted in place (runtime_tick_bind).
bool g_tick_direct = false;

// The I/O block's notice of an interrupt request.
void notice_request() { runtime_tick_attend(); }
}  // namespace

namespace {

// Cycle probe bounds (GBAOSTREL_CYC_LO / GBAOSTREL_CYC_HI).
struct CycleProbe {
    bool loaded = false;
    int64_t lo = 0;
    int64_t hi = 0;
    // Whether the probe can no longer print: its bounds are read, the low
    // bound is not negative and the high bound is 0. Kept as one flag, as
    // every wait a settle counts asks it.
    bool off = false;
} g_probe;

bool cycle_probe_settled_off() { return g_probe.off; }

__attribute__((noinline)) void cycle_probe_slow(const char* event, uint32_t amount) {
    if (!g_probe.loaded || g_probe.lo < 0) {
        g_probe.loaded = true;
        g_probe.lo = gbaostrel::core::env_signed("GBAOSTREL_CYC_LO", 0);
        g_probe.hi = gbaostrel::core::env_signed("GBAOSTREL_CYC_HI", 0);
        g_probe.off = g_probe.lo >= 0 && g_probe.hi == 0;
        if (cycle_probe_settled_off()) runtime_tick_bind();
    }
    if (g_probe.hi == 0) return;
    const int64_t now = static_cast<int64_t>(g_runtime_cycles);
    if (now < g_probe.lo || now > g_probe.hi) return;
    std::fprintf(stderr, "[cycprobe] %-12s [%s] +%u  clk=%llu->%llu  pc=%08x cpsr=%08x pf=%04x\n",
                 event, g_runtime_probe_tag, amount,
                 static_cast<unsigned long long>(g_runtime_cycles),
                 static_cast<unsigned long long>(g_runtime_cycles + amount), g_cpu.R[15],
                 g_cpu.cpsr, g_runtime_waits.prefetch_state);
}

// A probe that is settled off prints nothing and reads no bound again: that
// test stays in line at every caller (a store made ahead of the devices asks
// it), the rest is cycle_probe_slow.
[[gnu::always_inline]] inline void cycle_probe(const char* event, uint32_t amount) {
    if (cycle_probe_settled_off()) return;
    cycle_probe_slow(event, amount);
}

// Host event pump, called at most once per 8 ms (the time is read at most
// once per 16384 guest cycles, when a tick settles).
struct HostPump {
    bool have_time = false;
    std::chrono::steady_clock::time_point last;
    uint64_t next_check = 0;  // guest cycle count of the next time check
} g_pump;

constexpr uint64_t kPumpCheckCycles = 16384;

// Whether the host hook ran.
inline bool maybe_pump_host() {
    if (!g_runtime_host_pump_hook) return false;
    if (g_runtime_cycles < g_pump.next_check &&
        g_runtime_cycles + kPumpCheckCycles > g_pump.next_check) {
        return false;
    }
    g_pump.next_check = g_runtime_cycles + kPumpCheckCycles;
    const auto now = std::chrono::steady_clock::now();
    if (!g_pump.have_time) {
        g_pump.have_time = true;
        g_pump.last = now;
        return false;
    }
    if (now - g_pump.last > std::chrono::nanoseconds(7999999)) {
        g_pump.last = now;
        g_runtime_host_pump_hook();
        return true;
    }
    return false;
}

// Cycles from now (`g_runtime_cycles`) to the first clock value at which
// maybe_pump_host reads the time: a run of steps ended at each clock value
// reaching it meets the pump at the same step as steps checked one by one.
// At least 1; UINT32_MAX with no pump.
uint32_t cycles_to_pump_check() {
    if (!g_runtime_host_pump_hook) return UINT32_MAX;
    if (g_runtime_cycles < g_pump.next_check &&
        g_runtime_cycles + kPumpCheckCycles > g_pump.next_check)
        return static_cast<uint32_t>(g_pump.next_check - g_runtime_cycles);
    return 1;
}

// The budget's value, the fold aside (runtime_clock.h).
int64_t unfolded_budget() { return runtime_budget_unfolded(g_runtime_event_budget); }

// A new budget drops the fold: every path that sets one ends in rearm,
// which folds it again while the tick wants attention.
void set_budget(uint32_t next) { g_runtime_event_budget = next == 0 ? 1 : next; }

void refresh_budget(gba::GbaBus& bus, gba::GbaPpu& ppu) {
    set_budget(gba::cycles_to_next_cpu_event(bus, ppu));
}

uint32_t advance_devices_from(gba::GbaBus& bus, gba::GbaPpu& ppu, uint32_t cycles, uint32_t next);
uint32_t advance_devices_from_request(gba::GbaBus& bus, gba::GbaPpu& ppu, uint32_t cycles,
                                      uint32_t request);

// The devices' next event as the idle loop computed it with no cycles
// pending, good for the catch-up of exactly `pending` cycles that follows.
struct IdleHint {
    bool set = false;
    uint32_t next = 0;
    uint64_t pending = 0;
} g_idle_hint;

// What the last settle left as the devices' next event, when nothing but
// the catch-up touched them after it was computed (runtime_idle_tick).
uint64_t g_settled_next = kNextUnknown;

void catch_up_pending(gba::GbaBus& bus, gba::GbaPpu& ppu) {
    if (g_runtime_pending_cycles == 0) return;
    const uint64_t pending = g_runtime_pending_cycles;
    g_runtime_pending_cycles = 0;
    runtime_advance_devices(bus, ppu, static_cast<uint32_t>(pending));
}

// refresh_budget with the devices g_runtime_pending_cycles behind the clock,
// none of their events among those cycles: their next event, less the
// cycles they owe. The catch-up that did not run counts its access, as it
// would have. Should the event have come within them, they catch up now.
void budget_behind_devices(gba::GbaBus& bus, gba::GbaPpu& ppu) {
    const uint64_t owed = g_runtime_pending_cycles;
    const uint32_t next = gba::cycles_to_next_cpu_event(bus, ppu);
    if (next <= owed) {
        catch_up_pending(bus, ppu);
        refresh_budget(bus, ppu);
        return;
    }
    g_runtime_access_count += 1;
    set_budget(static_cast<uint32_t>(next - owed));
}

// Catches up and sets the budget from the walk's own last answer; the idle
// loop's hint saves the walk's first one.
void catch_up_and_refresh(gba::GbaBus& bus, gba::GbaPpu& ppu) {
    const uint64_t pending = g_runtime_pending_cycles;
    if (pending == 0) {
        refresh_budget(bus, ppu);
        return;
    }
    const bool hinted = g_idle_hint.set && g_idle_hint.pending == pending;
    g_idle_hint.set = false;
    g_runtime_pending_cycles = 0;
    // Without the hint the walk starts from the request events' answer
    // alone: the sound unit's timed event bounds only the answer after it.
    const uint32_t next =
        hinted ? advance_devices_from(bus, ppu, static_cast<uint32_t>(pending), g_idle_hint.next)
               : advance_devices_from_request(bus, ppu, static_cast<uint32_t>(pending),
                                              gba::cycles_to_next_request_event(bus, ppu));
    set_budget(next);
    g_settled_next = next;
}

// The CPU stood waiting for DMA's bus over the device cycles [from, to), and
// its interrupt pipeline with it: a change of the interrupt line that it had
// not yet sampled (within the sampling delay before `from`, or during the
// wait) reaches the pipeline that much later. The line's history is kept so
// (it is saved with the I/O block), and the sampling reads it as ever.
void stall_irq_sampling(gba::GbaIo& io, uint64_t from, uint64_t to) {
    const uint64_t length = to - from;
    for (uint64_t* change : {&io.irq_line_rise, &io.irq_line_fall}) {
        if (*change == 0 || *change + gba::GbaIo::kIrqSampleDelay <= from) continue;
        *change = *change < from ? *change + length : (*change < to ? to : *change);
    }
}

// The CPU's clock stands still while it waits on a bus, and its interrupt
// pipeline with it. A DMA transfer's wait is one (run_dma_transfers); the
// others are opcode fetches that close the instruction just counted.
// - A branch operation's (its tick's tail word is armv4t::kRefillTail) that
//   refilled from the cartridge bus (the buffer steady after it): its three
//   fetches at the new R15, the non-sequential one and two sequential ones,
//   each its wait cycles followed by one active cycle, placed back from the
//   end of the count. Only the active cycles move the pipeline on.
// - Otherwise the closing fetch, when it waited for the prefetch buffer's
//   read under way (gba_buffer_wait_before): those cycles end one cycle
//   before the instruction's count does. A plain fetch from the bus (the
//   buffer steady, stopped or off) after any other instruction does not hold
//   the pipeline.
// `pc` is R15 as the instruction leaves it, the state is g_cpu's.
void stall_irq_sampling_for_fetch(gba::GbaIo& io, const GbaRuntimeWaits& waits, uint32_t pc,
                                  bool refill) {
    const uint32_t thumb = (g_cpu.cpsr & CPSR_T_BIT) != 0 ? 1u : 0u;
    if (refill && (pc >> 24) - 8u < 6u && waits.prefetch_state == GBA_PREFETCH_STEADY) {
        const uint64_t n = gba_fetch_waits(&waits, pc, thumb, 0);
        const uint64_t sq = gba_fetch_waits(&waits, pc, thumb, 1);
        const uint64_t end = io.device_cycles + g_runtime_pending_cycles;
        if (end < 3 + n + 2 * sq) return;
        stall_irq_sampling(io, end - 3 - 2 * sq - n, end - 3 - 2 * sq);
        stall_irq_sampling(io, end - 2 - 2 * sq, end - 2 - sq);
        stall_irq_sampling(io, end - 1 - sq, end - 1);
        return;
    }
    const uint32_t wait = gba_buffer_wait_before(&waits, pc, thumb);
    if (wait == 0) return;
    const uint64_t end = io.device_cycles + g_runtime_pending_cycles;
    if (end <= uint64_t{wait} + 1) return;
    stall_irq_sampling(io, end - 1 - wait, end - 1);
}

// The tick being settled, when it ends an instruction whose tail word
// (armv4t::internal_tail_word) is nonzero: runtime_tick_finish_tail sets it
// for the settle it makes, and the DMA run that settle starts takes it.
struct CpuTail {
    uint32_t word = 0;
    uint32_t cycles = 0;
} g_tick_tail;

// Charges the bus cycles that DMA took from the CPU.
void charge_stolen_cycles(gba::GbaBus& bus, gba::GbaPpu& ppu) {
    const uint32_t stolen = bus.io.dma_stolen_cycles;
    bus.io.dma_stolen_cycles = 0;
    if (stolen == 0) return;
    cycle_probe("dma_steal", stolen);
    g_runtime_cycles += stolen;
    if (g_runtime_in_scheduler) {
        g_runtime_event_budget -= stolen;
        g_runtime_pending_cycles += stolen;
        return;
    }
    catch_up_pending(bus, ppu);
    runtime_advance_devices(bus, ppu, stolen);
    refresh_budget(bus, ppu);
}

// The CPU's next instruction, decoded from its code; false where that is
// not plain memory.
bool decode_next_instruction(const gba::GbaBus& bus, armv4t::DecodedInstruction& next) {
    const uint32_t pc = g_cpu.R[15];
    const bool thumb = (g_cpu.cpsr & CPSR_T_BIT) != 0;
    const uint32_t length = thumb ? 2 : 4;
    const uint8_t* code = bus.code_view(pc, length);
    // Plain cartridge code (no mapper) is the image itself.
    const uint32_t offset = pc & 0x1FFFFFF;
    const uint32_t region = pc >> 24;
    if (code == nullptr && region >= 8 && region <= 13 && !bus.matrix.enabled &&
        bus.rom != nullptr && uint64_t{offset} + length <= bus.rom_size)
        code = bus.rom + offset;
    if (code == nullptr) return false;
    if (thumb) {
        uint16_t halfword = 0;
        std::memcpy(&halfword, code, sizeof halfword);
        next = armv4t::decode_thumb(halfword, pc);
    } else {
        uint32_t word = 0;
        std::memcpy(&word, code, sizeof word);
        next = armv4t::decode_arm(word, pc);
    }
    return true;
}

// The internal cycles the CPU's next instruction begins with before any bus
// access of its own, when its condition passes: a multiply's (its operands
// are final, the instruction before it has ended) and a register shift's
// that does not write R15; 0 for any other, or where its code is not plain
// memory.
uint32_t next_leading_internal_cycles(const gba::GbaBus& bus) {
    armv4t::DecodedInstruction next;
    if (!decode_next_instruction(bus, next)) return 0;
    if (next.is_undefined || !arm_cond_passes(next.cond)) return 0;
    if (next.op >= armv4t::And && next.op <= armv4t::Mvn) {
        const bool by_register =
            next.operand.kind == armv4t::OperandKind::Register && next.operand.shift.by_register;
        return armv4t::op_internal_tail(next.op, by_register) != 0 && next.rd != 15 ? 1 : 0;
    }
    if (next.op < armv4t::Mul || next.op > armv4t::Smlal) return 0;
    return armv4t::multiply_internal_cycles(next.op, next.thumb != 0, g_cpu.R[next.rm & 15],
                                            g_cpu.R[next.rs & 15]);
}

// Whether the CPU's next instruction makes its opcode fetch, as a
// sequential one, before any other access: one whose condition fails, a data
// operation that does not write R15, a multiply, MRS or MSR. A load, store,
// swap or block transfer begins with its data access and a jump with the
// fetch at its target, both non-sequential anyway.
bool next_begins_with_sequential_fetch(const gba::GbaBus& bus) {
    armv4t::DecodedInstruction next;
    if (!decode_next_instruction(bus, next) || next.is_undefined) return false;
    if (!arm_cond_passes(next.cond)) return true;
    if (next.op >= armv4t::And && next.op <= armv4t::Mvn) return next.rd != 15;
    return (next.op >= armv4t::Mul && next.op <= armv4t::Smlal) || next.op == armv4t::Mrs ||
           next.op == armv4t::Msr;
}

// Counts `cycles` the CPU waits within a settle (a DMA unit's, or a fetch's
// made longer by the transfers), under the probe's `tag`; the devices catch
// up where they fall due.
[[gnu::always_inline]] inline void count_settle_wait(gba::GbaBus& bus, gba::GbaPpu& ppu,
                                                     const char* tag, uint32_t cycles) {
    if (!cycle_probe_settled_off()) cycle_probe(tag, cycles);
    g_runtime_cycles += cycles;
    g_runtime_event_budget -= cycles;
    g_runtime_pending_cycles += cycles;
    if (unfolded_budget() <= 0) {
        catch_up_pending(bus, ppu);
        refresh_budget(bus, ppu);
    }
}

// The transfers beside a jump's refill, whose fetches at the new R15 read
// the bus (the buffer starts again behind them).
gba::DmaBesideCpu refill_beside(const gba::GbaBus& bus, uint64_t request, uint64_t cpu_end,
                                uint32_t cycles) {
    const GbaRuntimeWaits* waits = bus.waits_in_use;
    const uint32_t pc = g_cpu.R[15];
    const uint32_t thumb = (g_cpu.cpsr & CPSR_T_BIT) != 0 ? 1 : 0;
    return gba::dma_beside_refill(request, cpu_end, cycles,
                                  1 + gba_fetch_waits(waits, pc, thumb, 0),
                                  1 + gba_fetch_waits(waits, pc, thumb, 1));
}

// The refill's fetches that wait behind transfers taking the bus between
// them (refill_beside) come from the prefetch buffer, which reads on
// meanwhile: the clock takes back what it counted for them beyond that.
gba::RefillBehindDma refill_behind_dma(const gba::GbaBus& bus, const gba::DmaBesideCpu& start) {
    if (start.bus_offset >= 0) return {};
    return gba::RefillBehindDma(*bus.waits_in_use, g_cpu.R[15], (g_cpu.cpsr & CPSR_T_BIT) != 0,
                                static_cast<uint64_t>(-start.bus_offset));
}

// A word the arrays do not hold whole, read through the bus.
[[gnu::noinline]] uint32_t dma_read_through_bus(gba::GbaBus& bus, uint32_t address) {
    return bus.read32(address);
}

// The bus's read of a word in work RAM for a DMA unit, from the array where
// it holds the word whole (no observer hears work RAM reads). In line: a
// FIFO transfer reads four in a row.
[[gnu::always_inline]] inline uint32_t dma_read_work_ram(gba::GbaBus& bus, uint32_t address) {
    const uint8_t* word = gbaostrel::memory_entry::ram_bytes(bus, address, 4);
    if (word == nullptr) [[unlikely]]
        return dma_read_through_bus(bus, address);
    uint32_t value;
    std::memcpy(&value, word, sizeof value);
    return value;
}

// The picture unit's and the serial port's part of the devices' next event
// (cycles_to_next_picture_or_serial_event) as the last lone FIFO transfer in
// one go left it, at the device cycle `at`: the halted idle's carry
// (carry_refill) takes it while the devices still stand at `at`; 0 when not
// known.
struct LoneRefillOthers {
    uint64_t at = 0;
    uint32_t others = 0;
} g_lone_refill_others;

// A halted CPU's lone sound FIFO transfer in one go, where each step of it
// up to its last word taken alone (run_dma_transfers' lone steps) would
// leave the devices behind: its cycles, known up front (the
// wait states stay put while the CPU sleeps), end before the devices' next
// event for the CPU or their next timer overflow
// (cycles_to_next_cpu_event_or_overflow), and the budget it starts with
// lasts past the first word's write. So each write's budget_behind_devices
// would find its answer no nearer than that bound and set a budget that no
// step after it uses up. The clock, the budget
// (the last write's answer less the owed cycles) and the access count end
// as the steps leave them, and each word is written at its own clock cycle.
// The closing step follows as the lone steps take it. Returns whether the
// transfer was taken.
bool run_lone_fifo_transfer_behind(gba::GbaBus& bus, gba::GbaPpu& ppu, gba::DmaController& dma,
                                   bool beside_buffer) {
    gba::GbaIo& io = bus.io;
    if (bus.observer != nullptr || !cycle_probe_settled_off() ||
        io.bus != static_cast<armv4t::Bus*>(&bus))
        return false;
    const uint64_t now = io.device_cycles + g_runtime_pending_cycles;
    uint32_t source = 0;
    uint32_t fifo = 0;
    const int ch = dma.lone_fifo_transfer_ahead(now, source, fifo);
    if (ch < 0) return false;
    const uint32_t lead = dma.fifo_lead_left(ch, now);
    // The bus's access cycles (GbaBus::mem_cycles), read from its tables here.
    const GbaRuntimeWaits* waits = bus.waits_in_use;
    const uint32_t read_n = gba_access_cycles(waits, source, 4, 0);
    const uint32_t read_s = gba_access_cycles(waits, source, 4, 1);
    const uint32_t write_n = gba_access_cycles(waits, fifo, 4, 0);
    const uint32_t write_s = gba_access_cycles(waits, fifo, 4, 1);
    const uint64_t first_word = uint64_t{lead} + read_n + write_n;
    const uint64_t owed_end =
        g_runtime_pending_cycles + first_word + 3 * uint64_t{read_s + write_s};
    if (unfolded_budget() <= static_cast<int64_t>(first_word)) return false;
    // The devices stay behind through the words, so the bound before them
    // and the budget's answer after them share the picture unit's and the
    // serial port's part; the timers' and the sound unit's are asked anew.
    const uint32_t others = gba::cycles_to_next_picture_or_serial_event(bus, ppu);
    if (owed_end >= gba::cycles_to_next_cpu_event_or_overflow_beside(bus, others)) return false;
    bus.waits_in_use->prefetch_yield_to_dma();
    dma.begin_lone_fifo_transfer(ch);
    // The four words lie in the source's region (lone_fifo_transfer_ahead),
    // whose mirror holds an aligned word whole: each is read at its offset.
    const bool in_ewram = (source >> 24) == 0x02;
    const uint8_t* const region = in_ewram ? bus.ewram : bus.iwram;
    const uint32_t mirror = in_ewram ? gba::GbaBus::kEwramSize - 1 : gba::GbaBus::kIwramSize - 1;
    const bool aligned = (source & 3) == 0;
    const auto read = [&bus, region, mirror, aligned](uint32_t address) {
        if (!aligned) [[unlikely]]
            return dma_read_work_ram(bus, address);
        uint32_t value;
        std::memcpy(&value, region + (address & mirror), sizeof value);
        return value;
    };
    if (dma.move_lone_fifo_words(ch, read)) {
        // No one records the words' cycles.
        g_runtime_cycles += owed_end - g_runtime_pending_cycles;
        g_runtime_pending_cycles = owed_end;
    } else {
        uint32_t cycles = lead + read_n + write_n;
        for (int word = 0; word < 4; ++word) {
            g_runtime_cycles += cycles;
            g_runtime_pending_cycles += cycles;
            dma.move_lone_fifo_word(ch, read);
            // The steps' budget answer after each word keeps the timers'
            // kept request as they leave it.
            if (word < 3) io.cycles_to_next_timer_request();
            cycles = read_s + write_s;
        }
    }
    g_runtime_access_count += 4;
    set_budget(static_cast<uint32_t>(gba::cycles_to_next_cpu_event_beside(bus, others) - owed_end));
    // The closing step, as the lone steps take it.
    constexpr uint32_t kClosing = gba::DmaController::kClosingCycles;
    if (beside_buffer && (bus.waits_in_use->prefetch_state & GBA_PREFETCH_STOPPED) != 0)
        gba::prefetch_beside_dma_step(*bus.waits_in_use, g_cpu.R[15], kClosing, false, true);
    bus.waits_in_use->prefetch_yield_to_dma();
    count_settle_wait(bus, ppu, "dma", kClosing);
    dma.close_lone_fifo_transfer(ch);
    g_lone_refill_others = LoneRefillOthers{io.device_cycles, others};
    return true;
}

// Runs the armed DMA transfers access by access while the CPU waits. Each
// access's cycles pass on the clock before it takes effect, so the devices
// see every access at its own cycle and a request that comes meanwhile (an
// HBlank, a sound FIFO) takes the bus over at the next unit. A read the
// prefetch buffer had just begun gives way to the first access that makes
// the CPU wait (GbaWaitStates::prefetch_yield_to_dma).
//
// The tick that ends an instruction with internal cycles before its closing
// fetch hands them over (runtime_tick_finish_tail): the transfers' first
// cycles pass beside those, on the clock with the instruction already, and
// the CPU waits from their end. Transfers asked for at the very cycle the
// instruction ends wait for the next instruction's end
// (DmaController::put_off_to_next_instruction).
void run_dma_transfers(gba::GbaBus& bus, gba::GbaPpu& ppu) {
    gba::GbaIo& io = bus.io;
    gba::DmaController dma = io.dma();
    const CpuTail tail = g_tick_tail;
    g_tick_tail = CpuTail{};
    const uint64_t cpu_end = io.device_cycles + g_runtime_pending_cycles;
    if (dma.put_off_to_next_instruction(cpu_end)) {
        // The next instruction's tick settles, so nothing (a loop's elision
        // either) runs the clock past its end first.
        set_budget(1);
        return;
    }
    const bool refill = tail.word == armv4t::kRefillTail;
    const bool internal = armv4t::internal_tail_has_internal(tail.word);
    // A halted CPU fetches nothing, and without a tail nothing passes beside
    // its instruction: the transfers take the bus at `cpu_end` (the halted
    // idle's every settle).
    const bool bare_halt = io.halted && tail.word == 0;
    // A sound FIFO's request late in the closing fetch that the tail word
    // counts waits for the next instruction's end.
    if (!refill && !bare_halt &&
        dma.misses_closing_fetch(cpu_end, armv4t::internal_tail_fetch(tail.word))) {
        set_budget(1);
        return;
    }
    gba::DmaBesideCpu start =
        bare_halt ? gba::DmaBesideCpu{0, cpu_end}
        : refill  ? refill_beside(bus, io.dma_request_cycle, cpu_end, tail.cycles)
                  : gba::dma_beside_cpu(io.dma_request_cycle, cpu_end, tail.cycles, tail.word,
                                        internal && dma.sound_fifo_requested_first());
    if (((!refill && !internal) || (refill && start.cpu_waits_from == cpu_end)) && !io.halted) {
        start = gba::dma_beside_next_cpu(io.dma_request_cycle, cpu_end,
                                         next_leading_internal_cycles(bus));
    }
    // The first CPU access after transfers that used the cartridge: the
    // next instruction's opcode fetch, unless the enabling store's own
    // closing fetch waited for them (the store's fetch is non-sequential
    // anyway) or the transfers began beside this instruction's internal
    // cycles, ahead of its closing fetch.
    bool fetch_follows = !refill && !io.halted && (!internal || start.cycles == 0);
    if (!refill && !internal && start.cycles == 0 && !io.halted && dma.asked_by_enabling_store()) {
        fetch_follows = false;
        start = gba::dma_beside_enabling_store(
            cpu_end, gba::prefetch_answered_fetch(*bus.waits_in_use, g_cpu.R[15]));
    }
    const uint64_t waits_from = start.cpu_waits_from;
    uint32_t beside = start.cycles;
    gba::RefillBehindDma behind = refill ? refill_behind_dma(bus, start) : gba::RefillBehindDma{};
    // Outside a followed refill the buffer hears of the steps that stop it
    // or let a stopped one begin its next read.
    const bool beside_buffer =
        !behind.follows() && gba_prefetch_applies(bus.waits_in_use, g_cpu.R[15]) != 0;
    bool used_cartridge = false;
    while (io.dma_armed != 0) {
        const uint64_t now = io.device_cycles + g_runtime_pending_cycles;
        uint32_t cycles = 0;
        bool touches_io = false;
        // A halted CPU's lone sound FIFO transfer of work RAM: nothing passes
        // beside the CPU, and its units touch neither object memory nor the
        // cartridge, so of the general step's adjustments below only the
        // closing cycles' word to a stopped prefetch buffer is left.
        if (io.halted && beside == 0 && !behind.follows() &&
            run_lone_fifo_transfer_behind(bus, ppu, dma, beside_buffer))
            continue;
        const bool lone =
            beside == 0 && !behind.follows() && dma.begin_lone_fifo_step(now, cycles, touches_io);
        if (lone) {
            if (beside_buffer && (bus.waits_in_use->prefetch_state & GBA_PREFETCH_STOPPED) != 0 &&
                dma.pending_closes())
                gba::prefetch_beside_dma_step(*bus.waits_in_use, g_cpu.R[15], cycles, false, true);
        } else {
            // A transfer not yet due takes the bus at a later boundary.
            if (!dma.wants_bus(now)) break;
            // A general unit may write the picture unit's or the serial
            // port's registers: the lone transfer's kept answer no longer
            // holds.
            g_lone_refill_others.others = 0;
            cycles = dma.begin_step(now, beside != 0);
            // A unit reading or writing object VRAM or OAM meets the sprite
            // unit's reads as the CPU's accesses do.
            const uint32_t address = dma.pending_address();
            if ((address >> 24) - 6u < 2u) cycles += runtime_sprite_fetch_wait(address);
            const uint32_t counted = cycles < beside ? cycles : beside;
            beside -= counted;
            cycles -= counted;
            // A transfer's cartridge access stops a buffer left running behind
            // a branch out of the cartridge (gba_prefetch_leave).
            if (bus.waits_in_use->away_head != 0 && dma.pending_touches_cartridge())
                bus.waits_in_use->away_head = 0;
            if (behind.follows())
                cycles -=
                    behind.take_back(*bus.waits_in_use, cycles, dma.pending_touches_cartridge());
            else if (beside_buffer && dma.pending_touches_cartridge())
                gba::prefetch_beside_dma_step(*bus.waits_in_use, g_cpu.R[15], cycles, true, false);
            else if (beside_buffer &&
                     (bus.waits_in_use->prefetch_state & GBA_PREFETCH_STOPPED) != 0 &&
                     dma.pending_closes())
                gba::prefetch_beside_dma_step(*bus.waits_in_use, g_cpu.R[15], cycles, false, true);
            touches_io = dma.pending_touches_io();
            used_cartridge = used_cartridge || dma.pending_touches_cartridge();
        }
        if (cycles != 0) {
            bus.waits_in_use->prefetch_yield_to_dma();
            count_settle_wait(bus, ppu, "dma", cycles);
        }
        // A unit that reads or writes I/O sees the devices at its cycle; one
        // that wrote there may have started or moved a device event (a timer
        // started, a serial transfer begun), so the budget is counted again.
        // A lone word for a sound FIFO reads only the FIFO, which nothing
        // but a timer overflow (its pop and its want) reads: with no device
        // event among the pending cycles (the budget stands, no timer
        // overflows) the devices stay behind, to catch up in one walk where
        // the next catch-up falls (a step whose budget runs out, the wake,
        // the flush after the run), which ends where the steps' walks would
        // (device_clock.h). The budget meanwhile counts from the clock with
        // them behind (budget_behind_devices).
        const bool devices_behind = lone && touches_io && bus.observer == nullptr &&
                                    g_runtime_pending_cycles != 0 && unfolded_budget() > 0 &&
                                    g_runtime_pending_cycles < io.cycles_to_next_timer_event() &&
                                    dma.pending_writes_sound_fifo();
        if (touches_io && !devices_behind) catch_up_pending(bus, ppu);
        if (lone)
            dma.finish_lone_fifo_step(bus.observer == nullptr, [&bus](uint32_t address) {
                return dma_read_work_ram(bus, address);
            });
        else
            dma.finish_step();
        if (devices_behind)
            budget_behind_devices(bus, ppu);
        else if (touches_io)
            refresh_budget(bus, ppu);
    }
    if (io.dma_armed != 0) dma.rebase_request();
    // A halted CPU is in internal cycles: its pipeline runs on, and so does
    // the pipeline of a CPU whose internal cycles outlasted the transfers.
    const uint64_t waited_to = io.device_cycles + g_runtime_pending_cycles;
    if (behind.follows()) bus.waits_in_use->prefetch_state = behind.state(*bus.waits_in_use);
    const uint64_t bus_to = waited_to + behind.taken_back() + start.bus_offset;
    if (!io.halted && beside == 0 && bus_to > waits_from)
        stall_irq_sampling(io, waits_from, bus_to);
    // That fetch starts the cartridge's access again: it waits as a
    // non-sequential one (the clock counts the difference here, before it).
    if (used_cartridge && fetch_follows && next_begins_with_sequential_fetch(bus)) {
        const uint32_t extra = gba::fetch_after_cartridge_dma_waits(*bus.waits_in_use, g_cpu.R[15],
                                                                    (g_cpu.cpsr & CPSR_T_BIT) != 0);
        if (extra != 0) count_settle_wait(bus, ppu, "fetch-n", extra);
    }
}

// Restores the scheduler flag when the device walk ends or throws.
struct SchedulerScope {
    uint8_t saved = g_runtime_in_scheduler;
    SchedulerScope() { g_runtime_in_scheduler = 1; }
    ~SchedulerScope() { g_runtime_in_scheduler = saved; }
};

bool outside_lockstep_and_detached() { return !g_runtime_lockstep && !g_runtime_detached_clock; }

// The runtime's side of the console's device clock: the VBlank count and the
// session's hooks, which lock-step mode holds back (the linked-machine
// session runs its machines' devices itself).
void count_vblank(void*) {
    g_runtime_vblank_count += 1;
    g_runtime_poll_gate |= RUNTIME_POLL_GATE_DUE;  // a frame for the poll to handle
    if (!g_runtime_lockstep && g_runtime_vblank_hook) g_runtime_vblank_hook();
}

// Frame starts the clock has seen, so the idle run can tell that the hook
// may have run.
uint64_t g_frame_starts = 0;

void start_frame(void*) {
    g_frame_starts += 1;
    if (!g_runtime_lockstep && g_runtime_frame_start_hook) g_runtime_frame_start_hook();
}

// The listener of every walk, with the line-drawing counters when the
// profiling switch (read at start-up) is on. In line: every settle's walk
// asks for it.
const gba::GbaDeviceListener kListener = {.vblank = count_vblank, .frame_start = start_frame};
const gba::GbaDeviceListener kProfilingListener = {
    .vblank = count_vblank,
    .frame_start = start_frame,
    .render_line_ns = &g_runtime_render_line_ns,
    .render_line_calls = &g_runtime_render_line_calls};

inline const gba::GbaDeviceListener& runtime_device_listener() {
    return g_runtime_phase_prof ? kProfilingListener : kListener;
}

}  // namespace

namespace {
uint32_t advance_devices_from(gba::GbaBus& bus, gba::GbaPpu& ppu, uint32_t cycles, uint32_t next) {
    SchedulerScope scope;
    g_runtime_access_count += 1;
    return gba::advance_devices_from(bus, ppu, cycles, next, runtime_device_listener());
}

// The same from `request`, what cycles_to_next_request_event answers now.
uint32_t advance_devices_from_request(gba::GbaBus& bus, gba::GbaPpu& ppu, uint32_t cycles,
                                      uint32_t request) {
    SchedulerScope scope;
    g_runtime_access_count += 1;
    const uint32_t after =
        gba::advance_devices_to_request(bus, ppu, cycles, request, runtime_device_listener());
    const uint32_t sound = apu_cycles_to_next_timed_event(bus.apu);
    return sound < after ? sound : after;
}
}  // namespace

void runtime_advance_devices(gba::GbaBus& bus, gba::GbaPpu& ppu, uint32_t cycles) {
    SchedulerScope scope;
    g_runtime_access_count += 1;
    gba::advance_devices(bus, ppu, cycles, runtime_device_listener());
}

extern "C" {

void runtime_tick(uint32_t cycles) {
    if (g_runtime_lockstep) {
        g_runtime_irq_mask_lag = 0;
        g_runtime_cycles += cycles;
        return;
    }
    if (g_runtime_detached_clock) {
        g_runtime_irq_mask_lag = 0;
        g_runtime_detached_cycles += cycles;
        return;
    }
    if (runtime_active_bus() == nullptr || runtime_active_ppu() == nullptr || cycles == 0) {
        g_runtime_irq_mask_lag = 0;
        return;
    }
    cycle_probe("tick", cycles);
    g_runtime_cycles += cycles;
    g_runtime_event_budget -= cycles;
    g_runtime_pending_cycles += cycles;
    runtime_tick_settle();
}

void runtime_tick_finish(uint32_t cycles, int rest) {
    if (rest == 1 && cycles != 0) {
        runtime_tick_settle();
        return;
    }
    g_runtime_cycles -= cycles;
    g_runtime_pending_cycles -= cycles;
    g_runtime_event_budget += cycles;
    runtime_tick(cycles);
    runtime_tick_rearm();
}

void runtime_tick_finish_tail(uint32_t cycles, int rest, uint32_t tail) {
    g_tick_tail = CpuTail{tail, cycles};
    runtime_tick_finish(cycles, rest);
    g_tick_tail = CpuTail{};
}

namespace {

// The CPU takes an interrupt from the line as it stood kIrqSampleDelay
// cycles before the end of the instruction's count (which holds the opcode
// fetch after it): a request that rises later waits for a later boundary,
// and one whose line fell again in that window is still taken.
constexpr uint64_t kIrqSampleDelay = gba::GbaIo::kIrqSampleDelay;
// Cycles a halted CPU takes to wake once an enabled request stands (a timer
// overflow in a halt is read 8 cycles later in its handler than without one),
// counted from the cycle the request reaches the interrupt line: a picture
// unit request reaches it a cycle after its flag (GbaIo::raise_irq). With IME
// off the line stays low and the wake counts from the flag.
constexpr uint32_t kHaltWakeCycles = 8;

// A halted CPU is in internal cycles, so its wake runs on while DMA holds
// the bus: of a wake that began during a transfer (which ran from
// `dma_from`), only what is left of its cycles, and at least its last
// kHaltWakeBusCycles, follow the transfer's end.
constexpr uint32_t kHaltWakeBusCycles = 3;

uint32_t halt_wake_cycles(const gba::GbaIo& io, uint64_t dma_from) {
    const uint64_t now = io.device_cycles;
    if (io.irq_line == 0) return kHaltWakeCycles;
    if (io.irq_line_rise > now) {
        return kHaltWakeCycles + static_cast<uint32_t>(io.irq_line_rise - now);
    }
    if (dma_from >= now) return kHaltWakeCycles;
    const uint64_t began = io.irq_line_rise > dma_from ? io.irq_line_rise : dma_from;
    const uint64_t woken = began + kHaltWakeCycles;
    if (woken <= now + kHaltWakeBusCycles) return kHaltWakeBusCycles;
    return static_cast<uint32_t>(woken - now);
}

bool irq_sampled(const gba::GbaIo& io) {
    const uint64_t now = io.device_cycles + g_runtime_pending_cycles;
    return now >= kIrqSampleDelay && io.irq_line_at(now - kIrqSampleDelay);
}
// A line that rose or fell within the sampling delay still needs a settle
// (a line that never moved, both cycles 0, does not).
bool irq_line_moving(const gba::GbaIo& io) {
    const uint64_t now = io.device_cycles + g_runtime_pending_cycles;
    const uint64_t last = io.irq_line_fall > io.irq_line_rise ? io.irq_line_fall : io.irq_line_rise;
    return last != 0 && last + kIrqSampleDelay > now;
}

// What a settle does after its DMA run (which began at `dma_from` for a
// halted CPU, else UINT64_MAX): the wake from a halt and the interrupt.
[[gnu::always_inline]] inline void settle_wake_and_interrupt(gba::GbaBus* bus, gba::GbaPpu* ppu,
                                                             bool mask_lag, uint64_t dma_from) {
    // A halted CPU wakes as soon as an enabled interrupt is requested,
    // whatever IME and CPSR.I say; those only decide whether it is taken.
    bool woke = false;
    if (bus->io.halted && (bus->io.interrupt_enable() & bus->io.interrupt_flags()) != 0) {
        woke = true;
        g_settled_next = kNextUnknown;
        g_runtime_irq_from_halt = 1;
        bus->io.halted = 0;
        catch_up_pending(*bus, *ppu);
        const uint32_t wake = halt_wake_cycles(bus->io, dma_from);
        cycle_probe("irq_wake", wake);
        g_runtime_cycles += wake;
        runtime_advance_devices(*bus, *ppu, wake);
        refresh_budget(*bus, *ppu);
    }
    if (!irq_sampled(bus->io) || ((g_cpu.cpsr & CPSR_I_BIT) && !mask_lag)) return;
    if (!woke) g_runtime_irq_from_halt = 0;
    runtime_irq(g_cpu.R[15]);
    // The handler's own settles leave answers that its later code outdated.
    g_settled_next = kNextUnknown;
}

// What a settle does after the catch-up and the host pump: stolen DMA
// cycles, armed transfers, the wake from a halt and the interrupt.
void settle_tail(gba::GbaBus* bus, gba::GbaPpu* ppu, bool mask_lag) {
    if (!bus->io.halted)
        stall_irq_sampling_for_fetch(bus->io, *bus->waits_in_use, g_cpu.R[15],
                                     g_tick_tail.word == armv4t::kRefillTail);
    if (bus->io.dma_stolen_cycles != 0 || bus->io.dma_armed != 0) g_settled_next = kNextUnknown;
    if (bus->io.dma_stolen_cycles != 0) charge_stolen_cycles(*bus, *ppu);
    // Where a halted CPU's DMA run began (past the clock: none ran).
    uint64_t dma_from = UINT64_MAX;
    if (bus->io.dma_armed != 0) {
        if (bus->io.halted) dma_from = bus->io.device_cycles + g_runtime_pending_cycles;
        run_dma_transfers(*bus, *ppu);
    }
    settle_wake_and_interrupt(bus, ppu, mask_lag, dma_from);
}

// settle_tail's rest after its DMA run, for the halted idle's own DMA run.
[[gnu::noinline]] void settle_tail_after_dma(gba::GbaBus* bus, gba::GbaPpu* ppu,
                                             uint64_t dma_from) {
    settle_wake_and_interrupt(bus, ppu, /*mask_lag=*/false, dma_from);
}

// Returns whether only the device walk ran: no tail work, no host pump, no
// VBlank or frame start (whose hooks the session owns). Then nothing the
// poll gate reads has changed but what sets the gate itself (a VBlank), and
// nothing is due for the tick (rearm_tick_quiet).
bool settle(gba::GbaBus* bus, gba::GbaPpu* ppu) {
    const bool mask_lag = g_runtime_irq_mask_lag != 0;
    g_runtime_irq_mask_lag = 0;
    g_settled_next = kNextUnknown;
    const uint64_t vblanks = g_runtime_vblank_count;
    const uint64_t frames = g_frame_starts;
    bool pumped = false;
    if (unfolded_budget() <= 0) {
        catch_up_and_refresh(*bus, *ppu);
        if (maybe_pump_host()) {
            g_settled_next = kNextUnknown;
            pumped = true;
        }
    }
    g_idle_hint.set = false;
    // With no DMA work, no enabled request and an interrupt line that has
    // stood still for the sampling delay, the tail has nothing to do (no wake,
    // no interrupt): the common settle, at a device event, ends here.
    const gba::GbaIo& io = bus->io;
    if (io.dma_stolen_cycles == 0 && io.dma_armed == 0 &&
        (io.interrupt_enable() & io.interrupt_flags()) == 0 && !irq_line_moving(io)) {
        return !pumped && vblanks == g_runtime_vblank_count && frames == g_frame_starts;
    }
    settle_tail(bus, ppu, mask_lag);
    return false;
}

// The attention byte from its sources, `bus` the active machine's bus, and
// the budget folded with it.
inline void rearm_tick(const gba::GbaBus* bus) {
    uint8_t attention = 3;
    if (g_tick_direct) {
        const gba::GbaIo& io = bus->io;
        const bool due = io.dma_armed != 0 || (io.interrupt_enable() & io.interrupt_flags()) != 0 ||
                         g_runtime_irq_mask_lag != 0 || irq_line_moving(io);
        attention = due ? 1 : 0;
    }
    g_runtime_tick_attention = attention;
    const int64_t budget = unfolded_budget();
    g_runtime_event_budget = attention != 0 ? budget - RUNTIME_BUDGET_FOLD : budget;
}

// rearm_tick after a settle that returned true: its last test found no DMA
// work, no enabled request and a still line, and it cleared the mask lag, so
// nothing is due.
inline void rearm_tick_quiet() {
    const uint8_t attention = g_tick_direct ? 0 : 3;
    g_runtime_tick_attention = attention;
    const int64_t budget = unfolded_budget();
    g_runtime_event_budget = attention != 0 ? budget - RUNTIME_BUDGET_FOLD : budget;
}

// The poll gate and the attention byte from their sources.
inline void rearm(const gba::GbaBus* bus) {
    runtime_poll_gate_refresh();
    rearm_tick(bus);
}

}  // namespace

void runtime_tick_settle(void) {
    gba::GbaBus* bus = runtime_active_bus();
    if (settle(bus, runtime_active_ppu())) {
        rearm_tick_quiet();
        return;
    }
    // The interrupt taken may have run guest code that changed the machine.
    rearm(runtime_active_bus());
}

void runtime_tick_rearm(void) { rearm(runtime_active_bus()); }

}  // extern "C"

MaskedSettle runtime_tick_settle_masked_how(const armv4t::CpuState& cpu) {
    if ((cpu.psr & armv4t::psr_bits::kI) == 0 || g_runtime_tick_attention != 1)
        return MaskedSettle::None;
    gba::GbaBus* bus = runtime_active_bus();
    gba::GbaIo& io = bus->io;
    if (io.halted || io.dma_stolen_cycles != 0 || io.dma_armed != 0 || unfolded_budget() <= 0)
        return MaskedSettle::None;
    const bool requested = (io.interrupt_enable() & io.interrupt_flags()) != 0;
    const bool nothing_stands = !requested && !irq_line_moving(io);
    // With the mask lag (the instruction has just set I) a request standing
    // is still taken; with none and a still line the settle ends at its
    // first test, as below, and only clears the lag.
    if (g_runtime_irq_mask_lag != 0 && !nothing_stands) return MaskedSettle::None;
    // settle: no catch-up; its tail, where it runs, takes no wake, no DMA and
    // (interrupts masked) no interrupt; then runtime_tick_settle's rearm.
    g_runtime_irq_mask_lag = 0;
    g_settled_next = kNextUnknown;
    g_idle_hint.set = false;
    if (nothing_stands) {
        rearm_tick_quiet();
        return MaskedSettle::Rearmed;
    }
    // settle_tail's first step, the fetch's hold on the pipeline; then
    // rearm: the request still stands (or the line still moves), so the
    // attention byte stays 1 and the budget stays folded as they are; only
    // the poll gate is read again from its sources.
    stall_irq_sampling_for_fetch(io, *bus->waits_in_use, cpu.R[15],
                                 cpu.internal_tail == armv4t::kRefillTail);
    runtime_poll_gate_refresh();
    // The settles after a standing one do nothing new only where no fetch
    // can hold the pipeline on a change it still sees: with the prefetch
    // buffer off (only a write to WAITCNT, an access beyond the instruction,
    // turns it on) no closing fetch waits on it, and a branch's refill holds
    // only the cycles of its own instruction, which begins after a line that
    // has stopped moving is sampled as it stands.
    const bool same_again =
        requested && bus->waits_in_use->prefetch_enabled == 0 && !irq_line_moving(io);
    return same_again ? MaskedSettle::Standing : MaskedSettle::Rearmed;
}

bool runtime_tick_settle_masked(const armv4t::CpuState& cpu) {
    return runtime_tick_settle_masked_how(cpu) != MaskedSettle::None;
}

void runtime_tick_forget_settle_notes() {
    g_settled_next = kNextUnknown;
    g_idle_hint.set = false;
}

extern "C" {

uint64_t runtime_idle_tick(uint32_t cycles, uint32_t next) {
    g_settled_next = kNextUnknown;
    if (g_runtime_pending_cycles == 0 && outside_lockstep_and_detached()) {
        g_idle_hint = IdleHint{true, next, cycles};
    }
    runtime_tick(cycles);
    g_idle_hint.set = false;
    const uint64_t known = g_settled_next;
    g_settled_next = kNextUnknown;
    return g_runtime_pending_cycles == 0 ? known : kNextUnknown;
}

}  // extern "C"

namespace {

inline uint32_t saturating_add(uint32_t a, uint32_t b) {
    return a > UINT32_MAX - b ? UINT32_MAX : a + b;
}

// After a settle of a halted idle that ran a sound FIFO refill and left the
// same machine halted with the transfer's cycles pending, short of the
// devices' next event (the lone transfer's case), with no wake and no
// interrupt (the line low and still): the halted loop's next turn would
// flush those cycles (one step of the devices, one access, and the rearm),
// find the CPU's next event and take a quiet walk from it. Here the rearm
// runs as the flush's, and the pending cycles are handed to the next walk
// as `owed`, its first cycles: the devices advance the same however their
// cycles are cut (with the serial port idle: a linked device hears each
// advance), and no event falls among the owed ones, so the walk's
// steps end where the flush's step and the next turn's steps end. `next`
// and `request` are set as that turn finds them (counted from the clock).
// Returns false, changing nothing, where that turn would not walk (its
// budget above the room left takes the rest as one tick) or the case does
// not hold; the turn's usual end follows.
[[gnu::flatten]] bool carry_refill(gba::GbaBus& bus, gba::GbaPpu& ppu, uint64_t room,
                                   uint32_t& next, uint32_t& request, uint32_t& owed) {
    const gba::GbaIo& io = bus.io;
    const uint64_t pending = g_runtime_pending_cycles;
    if (pending == 0 || io.halted == 0 || io.dma_armed != 0 || io.dma_stolen_cycles != 0 ||
        (io.interrupt_enable() & io.interrupt_flags()) != 0 || io.irq_line != 0 ||
        irq_line_moving(io) || runtime_active_bus() != &bus || runtime_active_ppu() != &ppu ||
        !g_tick_direct || !outside_lockstep_and_detached() || g_runtime_irq_mask_lag != 0 ||
        !io.serial_quiet())
        return false;
    // The lone transfer's part of the answer holds while the devices stand
    // where it left them (the walk of a closing step's catch-up moves them).
    const LoneRefillOthers lone = g_lone_refill_others;
    const uint32_t request_now = lone.others != 0 && lone.at == io.device_cycles
                                     ? gba::cycles_to_next_request_event_beside(bus, lone.others)
                                     : gba::cycles_to_next_request_event(bus, ppu);
    const uint32_t sound_now = apu_cycles_to_next_timed_event(bus.apu);
    if (pending >= request_now || pending >= sound_now) return false;
    const uint32_t after =
        (sound_now < request_now ? sound_now : request_now) - static_cast<uint32_t>(pending);
    const uint64_t wide = after < room ? after : room;
    if (unfolded_budget() > static_cast<int64_t>(wide)) return false;
    g_runtime_pending_cycles = 0;
    // The flush's walk counts its access, and its rearm follows it.
    g_runtime_access_count += 1;
    rearm(&bus);
    owed = static_cast<uint32_t>(pending);
    request = request_now;
    next = after;
    return true;
}

// One turn of runtime_idle_run: the idle from `next` up to `max_cycles` as
// its contract tells. Where the turn ends at a settle that leaves the same
// machine halted with cycles to go, `go_on` is set and `next` is what the
// halted loop (idle_while_halted) works out for its next turn, from the
// same state: the turn's answer where it is known with nothing pending, else
// the answer after the flush of the pending cycles.
[[gnu::always_inline]] inline uint64_t idle_run_turn(uint64_t max_cycles, uint32_t& next,
                                                     uint64_t* known, bool& go_on) {
    gba::GbaBus* bus = runtime_active_bus();
    gba::GbaPpu* ppu = runtime_active_ppu();
    // Steps runtime_tick takes as a catch-up of exactly the step with the
    // idle loop's hint, on a bound machine of its own clock. A quiet step
    // leaves all of this as it found it.
    const bool plain = g_tick_direct && !g_runtime_lockstep && !g_runtime_detached_clock &&
                       bus != nullptr && ppu != nullptr && bus->io.halted &&
                       g_runtime_pending_cycles == 0 && g_runtime_irq_mask_lag == 0;
    const gba::GbaDeviceListener& listener = runtime_device_listener();
    // A quiet step runs to the next event that can raise a request, through
    // the sample events before it: a tick of that many cycles walks them
    // the same way (see device_clock.h).
    uint32_t request = 0;
    if (plain) {
        const uint32_t sound = apu_cycles_to_next_timed_event(bus->apu);
        request = next < sound ? next : gba::cycles_to_next_request_event(*bus, *ppu);
    }
    uint64_t idled = 0;
    // The cycles the devices are still owed after a refill carried into the
    // next walk (carry_refill), which takes them as its first cycles.
    uint32_t owed = 0;
    for (;;) {
        uint64_t wide = max_cycles - idled;
        if (next < wide) wide = next;
        if (!plain || unfolded_budget() > static_cast<int64_t>(wide)) {
            const uint32_t step = wide == 0 ? 1 : static_cast<uint32_t>(wide);
            *known = runtime_idle_tick(step, next);
            return idled + step;
        }
        // The quiet steps up to the next line event that runs the listener
        // in one walk: each step of it is one that this loop took alone, and
        // the walk stops after the first that is not quiet on the devices'
        // side, or at the host pump's next check.
        wide = max_cycles - idled;
        const uint32_t room = wide < UINT32_MAX ? static_cast<uint32_t>(wide) : UINT32_MAX;
        // (The devices' next line event, less what they are owed.)
        const uint32_t listener_event = gba::cycles_to_next_listener_event(*ppu) - owed;
        if (listener_event < wide) wide = listener_event;
        const uint32_t bound = wide == 0 ? 1 : static_cast<uint32_t>(wide);
        const uint32_t soft = cycles_to_pump_check();
        // runtime_tick(step) and its settle, in their order: the clock moves
        // before the walk (the listener's hooks read it), by what it walked.
        g_runtime_cycles += bound;
        g_runtime_event_budget -= bound;
        g_settled_next = kNextUnknown;
        const uint64_t vblanks = g_runtime_vblank_count;
        const uint64_t frames = g_frame_starts;
        // Owed cycles come first in the walk: its bounds count from the
        // devices, that many cycles further off.
        const uint32_t run_room = room < bound ? bound : room;
        gba::QuietRun run{.cycles = owed + bound,
                          .room = saturating_add(run_room, owed),
                          .soft = saturating_add(soft, owed),
                          .request = request};
        {
            SchedulerScope scope;
            gba::advance_devices_while_quiet(*bus, *ppu, run, listener);
            // One access per step, as each step taken alone counts.
            g_runtime_access_count += run.steps;
        }
        request = run.request;
        const uint32_t step = run.walked - owed;
        owed = 0;
        g_runtime_cycles -= bound - step;
        g_runtime_event_budget += bound - step;
        const uint32_t sound = apu_cycles_to_next_timed_event(bus->apu);
        const uint32_t after = sound < request ? sound : request;
        set_budget(after);
        g_settled_next = after;
        if (maybe_pump_host()) g_settled_next = kNextUnknown;
        g_idle_hint.set = false;
        idled += step;
        const gba::GbaIo& io = bus->io;
        // Quiet: the rest of the settle has nothing to do, no hook ran and
        // the machine is still the active one, so the next step starts
        // where runtime_idle_tick's caller would start it.
        const bool quiet = g_settled_next != kNextUnknown && io.dma_stolen_cycles == 0 &&
                           io.dma_armed == 0 &&
                           (io.interrupt_enable() & io.interrupt_flags()) == 0 &&
                           vblanks == g_runtime_vblank_count && frames == g_frame_starts &&
                           runtime_active_bus() == bus;
        if (!quiet) {
            // A lone sound FIFO refill: DMA work alone, the interrupt line
            // low and still.
            const bool refill =
                io.halted != 0 && g_settled_next != kNextUnknown && io.dma_stolen_cycles == 0 &&
                io.dma_armed != 0 && (io.interrupt_enable() & io.interrupt_flags()) == 0 &&
                vblanks == g_runtime_vblank_count && frames == g_frame_starts &&
                runtime_active_bus() == bus && io.irq_line == 0 && !irq_line_moving(io);
            if (refill) {
                // settle_tail for a halted CPU with DMA work alone: its run,
                // from the clock, then (unless the refill is carried) the rest.
                g_settled_next = kNextUnknown;
                const uint64_t dma_from = io.device_cycles + g_runtime_pending_cycles;
                g_lone_refill_others.others = 0;
                run_dma_transfers(*bus, *ppu);
                if (idled < max_cycles &&
                    carry_refill(*bus, *ppu, max_cycles - idled, next, request, owed))
                    continue;
                settle_tail_after_dma(bus, ppu, dma_from);
            } else {
                settle_tail(bus, ppu, /*mask_lag=*/false);
            }
            *known = g_runtime_pending_cycles == 0 ? g_settled_next : kNextUnknown;
            g_settled_next = kNextUnknown;
            // The halted loop's test for its next turn, and its `next`. (A
            // wake fails it at its first term.)
            go_on = bus->io.halted != 0 && idled < max_cycles && runtime_active_bus() == bus &&
                    runtime_active_ppu() == ppu;
            const bool flush = go_on && (*known == kNextUnknown || g_runtime_pending_cycles != 0);
            // The flush's rearm reads the poll gate, the attention byte and
            // the budget from their sources again, and its walk of the
            // pending cycles, short of the next VBlank and frame start, runs
            // no hook that reads them: that rearm does for both.
            const bool rearmed_by_flush =
                flush && g_runtime_pending_cycles != 0 && outside_lockstep_and_detached() &&
                g_runtime_pending_cycles < gba::cycles_to_next_listener_event(*ppu);
            if (!rearmed_by_flush) rearm(runtime_active_bus());
            if (flush) {
                runtime_flush_pending_cycles();
                next = gba::cycles_to_next_cpu_event(*bus, *ppu);
            } else if (go_on) {
                next = static_cast<uint32_t>(*known);
            }
            return idled;
        }
        if (idled >= max_cycles) {
            rearm(bus);
            *known = after;
            g_settled_next = kNextUnknown;
            return idled;
        }
        next = after;
    }
}

}  // namespace

extern "C" {

uint64_t runtime_idle_run(uint64_t max_cycles, uint32_t next, uint64_t* known) {
    // The turns the halted loop would take one call each, while a settle
    // leaves the machine halted (the FIFO refills of a sound-playing idle).
    uint64_t idled = 0;
    for (;;) {
        bool go_on = false;
        idled += idle_run_turn(max_cycles - idled, next, known, go_on);
        if (!go_on) return idled;
    }
}

void runtime_tick_bind(void) {
    gba::GbaBus* bus = runtime_active_bus();
    // A machine once active keeps notifying: a request on a machine that is
    // not active only costs the active one a settle.
    if (bus != nullptr) bus->io.irq_notice = notice_request;
    const bool machine = bus != nullptr && runtime_active_ppu() != nullptr;
    // Lock-step and a detached clock take the whole tick as well, so the
    // inline fast path tests this one byte for all of them.
    g_tick_direct =
        machine && cycle_probe_settled_off() && !g_runtime_lockstep && !g_runtime_detached_clock;
    // The active machine's DMA transfers run between instructions, access by
    // access (runtime_tick_settle); in lock-step the clock only counts, so
    // they run at once as on a machine of its own.
    gba::set_dma_stepped_io(machine && !g_runtime_lockstep ? &bus->io : nullptr);
    runtime_tick_rearm();
}

uint32_t runtime_sprite_fetch_wait(uint32_t addr) {
    gba::GbaBus* bus = runtime_active_bus();
    gba::GbaPpu* ppu = runtime_active_ppu();
    if (bus == nullptr || ppu == nullptr) return 0;
    // The access meets the sprite unit's reads as the instruction's first
    // cycle places it: the devices' time plus the cycles not yet given to
    // them.
    const uint64_t cycle = uint64_t{ppu->dot} * gba::GbaPpu::kCyclesPerDot + ppu->cycle_remainder +
                           g_runtime_pending_cycles;
    const auto work = [bus, ppu](uint32_t frames_ahead, uint32_t line) {
        return ppu->sprite_line_work(bus->oam, ppu->frame_count + frames_ahead, line);
    };
    return gba::sprite_fetch::stall(bus->io.load16(gba::io_reg::kDispcnt), ppu->line, cycle,
                                    addr >> 24, gba::region_offset(addr), work);
}

uint32_t runtime_mem_cycles(uint32_t addr, uint32_t width, uint32_t sequential) {
    gba::GbaBus* bus = runtime_active_bus();
    if (bus == nullptr) return 1;
    const uint32_t cycles =
        bus->mem_cycles(addr, static_cast<uint8_t>(width & 0xFF), sequential != 0);
    if ((addr >> 24) - 6u >= 2u) return cycles;
    return cycles + runtime_sprite_fetch_wait(addr);
}

// Cycles counted on a detached clock leave the machine, and so its prefetch
// buffer, as they were.
int32_t runtime_prefetch_adjust_slow(uint32_t cycles, uint32_t address, uint32_t pc) {
    const uint32_t kept = g_runtime_waits.prefetch_state;
    const uint32_t wait = gba_prefetch_data(&g_runtime_waits, cycles, address, pc);
    if (g_runtime_detached_clock) g_runtime_waits.prefetch_state = kept;
    return static_cast<int32_t>(wait);
}

int32_t runtime_prefetch_fetch_slow(uint32_t pc, uint32_t thumb, uint32_t sequential) {
    const uint32_t kept = g_runtime_waits.prefetch_state;
    const int32_t change = gba_prefetch_fetch_change(&g_runtime_waits, pc, thumb, sequential);
    if (g_runtime_detached_clock) g_runtime_waits.prefetch_state = kept;
    return change;
}

void runtime_tick_fetch_slow(uint32_t cycles, uint32_t pc, uint32_t thumb, uint32_t sequential) {
    runtime_tick(cycles +
                 static_cast<uint32_t>(runtime_prefetch_fetch_slow(pc, thumb, sequential)));
}

void runtime_tick_fetch_tail_slow(uint32_t cycles, uint32_t pc, uint32_t thumb, uint32_t sequential,
                                  uint32_t tail) {
    const int32_t change = runtime_prefetch_fetch_slow(pc, thumb, sequential);
    const uint32_t total = cycles + static_cast<uint32_t>(change);
    const uint32_t moved = static_cast<uint32_t>(change) << armv4t::kInternalTailFetchShift;
    g_tick_tail = CpuTail{tail != 0 ? tail + moved : 0, total};
    runtime_tick(total);
    g_tick_tail = CpuTail{};
}

uint32_t runtime_mul_cycles(uint32_t m, uint32_t signed_rule, uint32_t base) {
    return arm_multiply_cycles(m, signed_rule, base);
}

void runtime_run_devices(uint32_t cycles) {
    gba::GbaBus* bus = runtime_active_bus();
    gba::GbaPpu* ppu = runtime_active_ppu();
    if (bus == nullptr || ppu == nullptr) return;
    runtime_advance_devices(*bus, *ppu, cycles);
}

}  // extern "C"

namespace {
// The pending cycles caught up where a clock runs them; false where none does.
bool catch_up_active_devices() {
    if (!outside_lockstep_and_detached()) return false;
    gba::GbaBus* bus = runtime_active_bus();
    gba::GbaPpu* ppu = runtime_active_ppu();
    if (bus == nullptr || ppu == nullptr) return false;
    catch_up_pending(*bus, *ppu);
    return true;
}
}  // namespace

extern "C" {

void runtime_flush_pending_cycles(void) {
    if (catch_up_active_devices()) runtime_tick_rearm();
}

void runtime_catch_up_before_io_write(void) { catch_up_active_devices(); }

}  // extern "C"

void runtime_catch_up_for_reader(const gba::GbaApu& apu) {
    const gba::GbaBus* bus = runtime_active_bus();
    if (bus != nullptr && &bus->apu == &apu) runtime_flush_pending_cycles();
}

extern "C" {

void runtime_resync_after_io_write(void) {
    // The write may have halted the CPU: the poll gate is read again here,
    // or by the rearm at the end.
    gba::GbaBus* bus = runtime_active_bus();
    gba::GbaPpu* ppu = runtime_active_ppu();
    if (!outside_lockstep_and_detached() || bus == nullptr || ppu == nullptr) {
        runtime_poll_gate_refresh();
        return;
    }
    cycle_probe("resync", 0);
    charge_stolen_cycles(*bus, *ppu);
    refresh_budget(*bus, *ppu);
    runtime_tick_rearm();
}

}  // extern "C"

uint64_t runtime_io_store_lag(gba::IoStoreAhead ahead, uint32_t* next) {
    const uint64_t lag = g_runtime_pending_cycles;
    if (lag == 0 || !outside_lockstep_and_detached()) return 0;
    gba::GbaBus* bus = runtime_active_bus();
    gba::GbaPpu* ppu = runtime_active_ppu();
    if (bus == nullptr || ppu == nullptr || bus->io.dma_stolen_cycles != 0) return 0;
    if (ahead == gba::IoStoreAhead::kOverflowFreeLag && bus->io.cycles_to_next_timer_event() <= lag)
        return 0;
    *next = gba::cycles_to_next_cpu_event(*bus, *ppu);
    return *next > lag ? lag : 0;
}

// The catch-up's walk and the refresh's answer after it: the walk holds no
// event, so the devices' next event after it is their next one less the
// cycles it would have walked (budget_behind_devices).
void runtime_resync_after_store_ahead(gba::IoStoreAhead ahead, uint32_t next, uint64_t lag) {
    g_runtime_access_count += 1;
    cycle_probe("resync", 0);
    if (ahead == gba::IoStoreAhead::kOverflowFreeLag)
        next = gba::cycles_to_next_cpu_event(*runtime_active_bus(), *runtime_active_ppu());
    set_budget(static_cast<uint32_t>(next - lag));
    runtime_tick_rearm();
}

extern "C" {

// RuntimeClockState is the list's rows as u64 fields, in the list's order.
namespace {
#define CLOCK_FIELD_OFFSET(field, global) offsetof(RuntimeClockState, field),
constexpr size_t kClockFieldOffsets[] = {RUNTIME_CLOCK_STATE(CLOCK_FIELD_OFFSET)};
#undef CLOCK_FIELD_OFFSET
constexpr bool clock_fields_follow_the_list() {
    for (size_t i = 0; i < std::size(kClockFieldOffsets); ++i) {
        if (kClockFieldOffsets[i] != i * sizeof(uint64_t)) return false;
    }
    return sizeof(RuntimeClockState) == std::size(kClockFieldOffsets) * sizeof(uint64_t);
}
static_assert(clock_fields_follow_the_list(),
              "RuntimeClockState must hold the rows of RUNTIME_CLOCK_STATE in their order");
}  // namespace

void runtime_clock_capture(RuntimeClockState* out) {
#define CLOCK_CAPTURE(field, global) out->field = static_cast<uint64_t>(global);
    RUNTIME_CLOCK_STATE(CLOCK_CAPTURE)
#undef CLOCK_CAPTURE
    out->event_budget = static_cast<uint64_t>(unfolded_budget());
}

void runtime_clock_restore(const RuntimeClockState* s) {
#define CLOCK_RESTORE(field, global) global = static_cast<decltype(global)>(s->field);
    RUNTIME_CLOCK_STATE(CLOCK_RESTORE)
#undef CLOCK_RESTORE
    runtime_tick_rearm();
}

void runtime_clock_restore_and_reset(const RuntimeClockState* s) {
    runtime_clock_restore(s);
    runtime_idle_sites_clear();
    g_runtime_access_count += 1;
    g_runtime_timeline_epoch += 1;
    g_runtime_last_io_read = RuntimeLastIoRead{0, 0, 0};
    g_runtime_vcount_spin_elisions = 0;
    g_runtime_irq_mask_lag = 0;
    runtime_tick_rearm();
}

void runtime_set_lockstep(uint8_t on) {
    g_runtime_lockstep = on;
    runtime_idle_off_refresh();
    g_runtime_lockstep_started = 0;
    g_runtime_lockstep_run_ahead = 0;
    runtime_tick_bind();
    runtime_poll_bind();
}

void runtime_lockstep_single(void) {
    g_runtime_lockstep_started = 0;
    g_runtime_lockstep_run_ahead = 0;
}

void runtime_lockstep_run_ahead(uint64_t target_cycles) {
    g_runtime_lockstep_started = 0;
    g_runtime_lockstep_stop = 0;
    g_runtime_lockstep_run_ahead = 1;
    g_runtime_lockstep_target = target_cycles;
}

void runtime_lockstep_ram_gate(uint32_t pc) {
    if (!g_runtime_lockstep) return;
    if (g_runtime_lockstep_started) {
        // Ends the slice before the RAM code: a pending yield the lookup
        // returns on, or a throw where yields are forbidden.
        g_cpu.R[15] = pc;
        runtime_request_yield();
        return;
    }
    g_runtime_lockstep_run_ahead = 0;
}

}  // extern "C"
