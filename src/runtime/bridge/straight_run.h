// Straight runs: the instructions that the bridge and the forced run make
// one after another inside a page of plain code, each going on to the next
// one and running nothing but itself, with the per-instruction work cut to
// what such an instruction needs: the fetch from the page and the prefetch
// queue, the decode's own handler, the cycle count in place and the queue's
// note. Everything else the loops test after an instruction is tested once
// where the straight run ends: at the first instruction that did more than
// itself (a jump, an exception, an access beyond plain memory, a write into
// the cartridge's space, a change of the status word beyond the condition
// flags, a tick with work), at the end of the page, or at the bounds its
// caller sets (the addresses the next instruction may lie at, and a count).
#pragma once

#include <cstdint>
#include <type_traits>

#include "armv4t/interpreter/cpu_state.h"
#include "armv4t/interpreter/execute_on.h"
#include "gba/bus/gba_bus.h"
#include "runtime/bridge/cpu_exchange.h"
#include "runtime/bridge/force_interp_bus.h"
#include "runtime/bridge/interp_step.h"
#include "runtime/core/guest_cpu.h"
#include "runtime/core/pending_services.h"
#include "runtime/core/runtime_clock.h"
#include "runtime/core/runtime_support.h"
#include "runtime/core/yield_poll.h"

namespace gbaostrel::exec {

// Where a straight run stops, and what it leaves.
struct StraightBounds {
    // The next instruction must lie at an address a with a - begin < length.
    uint32_t begin = 0;
    uint32_t length = 0xFFFFFFFFu;
    // Instructions run (counted on) and the count the run stops at.
    uint64_t count = 0;
    uint64_t limit = 0;
};

// The last instruction of a straight run, handed to the caller's loop as if
// its own had run it.
struct StraightEnd {
    enum Kind : uint8_t {
        // Nothing ran: the caller's loop fetches at R15 after a quiet
        // instruction, as it would have without the straight run.
        None,
        // It ran but was not completed (no tick, no queue note): the caller
        // completes it. `step` is valid.
        Ran,
        // It ran and was completed; `quiet` tells whether its tick had no
        // work. `step` is not valid (the tick's work may have decoded
        // other code), `op` is.
        Completed,
    };
    Kind kind = None;
    bool quiet = false;
    armv4t::ExecResult result = armv4t::ExecResult::Continue;
    uint16_t op = 0;
    uint32_t pc = 0;
    uint32_t cycles = 0;
    uint64_t irq_before = 0;  // the interrupt entries before its completion
    const DecodedStep* step = nullptr;
};

// The status bits beyond the condition flags: while they stay as they were
// at the last instruction that published the CPSR word (published_psr),
// g_cpu.cpsr's interrupt mask, state and mode are those of the register
// file, and the flags, which nothing in a straight run reads, are written to
// g_cpu whenever the file is written to it in full.
inline constexpr uint16_t kPsrBeyondFlags = static_cast<uint16_t>(
    ~(armv4t::psr_bits::kN | armv4t::psr_bits::kZ | armv4t::psr_bits::kC | armv4t::psr_bits::kV));

// Runs straight from R15, where the instruction before was quiet and went on
// to it in state Thumb: the prefetch queue is valid, g_cpu holds R15 and the
// CPSR of it, bus.bios_readable is 0 and the window holds that instruction's
// page (or none). With kForced, a step that a native-pc hook or the poll may
// act on is left to the caller, as the forced run's steps check before each.
template <bool Thumb, bool kForced>
inline StraightEnd run_straight(armv4t::CpuState& cpu, ForceInterpBus& data_bus,
                                const CodeWindow& window, uint32_t published_psr,
                                StraightBounds& bounds, const char* tag) {
    using Opcode = std::conditional_t<Thumb, uint16_t, uint32_t>;
    constexpr uint32_t size = sizeof(Opcode);
    PrefetchQueue& q = g_prefetch;
    const uint8_t* const bytes = window.bytes;
    const uint32_t begin = window.begin;
    const uint32_t span = window.span;
    uint64_t count = bounds.count;
    StraightEnd end;
    for (;;) {
        const uint32_t pc = cpu.R[15];
        const uint32_t offset = pc - begin;
        if ((uint64_t{offset} + 3 * size > span) | ((offset & (size - 1)) != 0)) [[unlikely]]
            break;
        if constexpr (kForced) {
            if (native_pc_hooks_any_enabled() || runtime_poll_may_act(pc) != 0) [[unlikely]]
                break;
        }
        g_cpu.R[15] = pc;
        // The queue's next opcode is the one at pc (the instruction before
        // went on to it at this moment), and the page holds the one it
        // fetches now.
        const uint32_t opcode = q.opcode[0];
        q.opcode[0] = q.opcode[1];
        q.opcode[1] = load_code<Opcode>(bytes + offset + 2 * size);
        q.next_pc = pc + size;
        q.valid = 0;  // until the instruction is seen to fall through
        const DecodedStep& step = decoded(opcode, pc, Thumb);
        data_bus.unsynced = &cpu;
        uint32_t cycles = 1;
        const armv4t::ExecResult result = step(cpu, data_bus, &cycles);
        count += 1;
        end.result = result;
        end.op = step.insn.op;
        end.pc = pc;
        end.cycles = cycles;
        if ((result != armv4t::ExecResult::Continue) | (data_bus.unsynced == nullptr) |
            data_bus.wrote_cartridge | (((cpu.psr ^ published_psr) & kPsrBeyondFlags) != 0))
            [[unlikely]] {
            end.kind = StraightEnd::Ran;
            end.step = &step;
            break;
        }
        // complete_in_place: the interrupt mask stood still, so no mask lag.
        const int rest = runtime_tick_in_place(cycles);
        if (rest != 0) [[unlikely]] {
            end.irq_before = g_runtime_irq_entries;
            runtime_cpu_from_interp(cpu, g_cpu);
            g_runtime_probe_tag = tag;
            runtime_tick_finish(cycles, rest);
            g_runtime_probe_tag = "gen";
            runtime_cpu_to_interp(g_cpu, cpu);
            note_prefetch_after(result, cpu.R[15], Thumb ? 1 : 0);
            end.kind = StraightEnd::Completed;
            end.quiet = false;
            break;
        }
        // note_prefetch_after for an instruction that fell through.
        q.valid = 1;
        q.at_cycles = g_runtime_cycles;
        if ((pc + size - bounds.begin >= bounds.length) | (count >= bounds.limit)) [[unlikely]] {
            end.kind = StraightEnd::Completed;
            end.quiet = true;
            break;
        }
    }
    bounds.count = count;
    return end;
}

template <bool kForced>
[[gnu::always_inline]] inline StraightEnd run_straight(armv4t::CpuState& cpu,
                                                       ForceInterpBus& data_bus,
                                                       const CodeWindow& window,
                                                       uint32_t published_psr,
                                                       StraightBounds& bounds, const char* tag) {
    return cpu.thumb
               ? run_straight<true, kForced>(cpu, data_bus, window, published_psr, bounds, tag)
               : run_straight<false, kForced>(cpu, data_bus, window, published_psr, bounds, tag);
}

}  // namespace gbaostrel::exec
