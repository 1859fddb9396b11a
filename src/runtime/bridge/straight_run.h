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
// Where the policy allows it (the bridge, and the forced run under its
// caller's watch), an instruction that fell through after an access beyond
// plain memory is completed in the run with the caller's tests made in
// place, and the run goes on; so is one whose tick had work.
#pragma once

#include <bit>
#include <cstdint>
#include <type_traits>

#include "armv4t/interpreter/cpu_state.h"
#include "armv4t/interpreter/execute_on.h"
#include "gba/bus/gba_bus.h"
#include "gba/image/bios_image.h"
#include "runtime/bridge/cpu_exchange.h"
#include "runtime/bridge/force_interp.h"
#include "runtime/bridge/force_interp_bus.h"
#include "runtime/bridge/interp_step.h"
#include "runtime/core/guest_cpu.h"
#include "runtime/core/masked_settle.h"
#include "runtime/core/memory_entry.h"
#include "runtime/core/pending_services.h"
#include "runtime/core/runtime_clock.h"
#include "runtime/core/runtime_support.h"
#include "runtime/core/yield_poll.h"

namespace gbaostrel::exec {

// Where a straight run stops, and what it leaves.
struct StraightBounds {
    // After each instruction the next one must lie at an address a with
    // a - begin < length.
    uint32_t begin = 0;
    uint32_t length = 0xFFFFFFFFu;
    // A second interval (none while other_length is 0) that a jump may go
    // on into as well, without the questions of Policy::reach: the two
    // intervals then swap places.
    uint32_t other_begin = 0;
    uint32_t other_length = 0;
    // Instructions run (counted on) and the count the run stops at.
    uint64_t count = 0;
    uint64_t limit = 0;

    // The jump into the other interval: the two swap places.
    void swap_intervals() {
        const uint32_t first_begin = begin;
        const uint32_t first_length = length;
        begin = other_begin;
        length = other_length;
        other_begin = first_begin;
        other_length = first_length;
    }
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
    // A jump it made was noted by the policy already (Completed, quiet).
    bool jump_noted = false;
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

namespace straight_detail {

// A tick in a straight run: 0 where it is done (the counts moved, and where
// the budget was used up, a settle that takes no register, a masked request,
// made here as runtime_tick_settle_masked does), else runtime_tick_in_place's
// answer, 1 | attention, for the tick with work. `standing` tells whether the
// last settle found an enabled request standing with no instruction since
// that reached beyond itself: the settle then due again (masked_settle.h) is
// answered alike. kStandingFirst: that answer is sought before the attention
// byte is read; ARM code in IWRAM, where an interrupt handler runs with the
// next request standing, meets it at most of its ticks. The bridge's Thumb
// run keeps the other order: there the compiler's registers come out better
// with it (measured).
// (tick_rest_used_up: the kStandingFirst answer after the counting, where
// tick_used_up found the budget used up.)
[[gnu::always_inline]] inline int tick_rest_used_up(uint32_t cycles, bool& standing,
                                                    const armv4t::CpuState& cpu) {
    if (standing && cycles != 0 && (g_runtime_tick_attention & 2) == 0 &&
        runtime_tick_settle_masked_again())
        return 0;
    const int rest = 1 | g_runtime_tick_attention;
    if (rest == 1 && cycles != 0) {
        const MaskedSettle how = runtime_tick_settle_masked_how(cpu);
        standing = how == MaskedSettle::Standing;
        if (how != MaskedSettle::None) return 0;
    }
    return rest;
}
template <bool kStandingFirst>
[[gnu::always_inline]] inline int tick_rest(uint32_t cycles, bool& standing,
                                            const armv4t::CpuState& cpu) {
    if constexpr (kStandingFirst) {
        if (!tick_used_up(cycles)) [[likely]]
            return 0;
        return tick_rest_used_up(cycles, standing, cpu);
    } else {
        const int rest = tick_in_place(cycles);
        if (rest == 1 && cycles != 0) {
            if (standing && runtime_tick_settle_masked_again()) return 0;
            const MaskedSettle how = runtime_tick_settle_masked_how(cpu);
            standing = how == MaskedSettle::Standing;
            if (how != MaskedSettle::None) return 0;
        }
        return rest;
    }
}

// Of `in_page` instructions from pc that may be fetched from the page, how
// many may start: the instruction at pc runs whatever the bounds (it may lie
// outside them, as the bridge's entry at its own stop does); those after it
// while they lie inside and the count stays below the limit. kWholeSpace: the
// bounds are the whole address space (no page reaches their end), and only
// the limit is asked. kBelowLimit: the caller found the count below the
// limit already.
template <uint32_t kSize, bool kWholeSpace = false, bool kBelowLimit = false>
[[gnu::always_inline]] inline uint64_t room_within(uint32_t pc, uint64_t in_page,
                                                   const StraightBounds& bounds, uint64_t count) {
    if constexpr (kWholeSpace) {
        const uint64_t below_limit = kBelowLimit || count < bounds.limit ? bounds.limit - count : 0;
        return in_page < below_limit ? in_page : below_limit;
    } else {
        const uint32_t after = pc + kSize - bounds.begin;
        const uint64_t in_bounds =
            after < bounds.length ? 2 + (uint64_t{bounds.length} - after - 1) / kSize : 1;
        const uint64_t below_limit = kBelowLimit || count < bounds.limit ? bounds.limit - count : 0;
        uint64_t room = in_page < in_bounds ? in_page : in_bounds;
        return room < below_limit ? room : below_limit;
    }
}

// The page held and the bounds' intervals as a straight run's jumps measure
// a target against them, each by its last address: the distance from a
// target to it tells at once whether the target lies inside and how many
// instructions may start from there (room_at's answer but the limit). Kept
// by the run wherever it takes a page or bounds.
template <uint32_t kSize>
struct KeptRoom {
    static constexpr int kShift = kSize == 2 ? 1 : 2;
    // The last address whose fetch and the two after it lie in the page,
    // and the instructions from the page's start up to it (0: no page).
    uint32_t page_last = 0;
    uint32_t page_steps = 0;
    // Each interval's last address and its length; 0 where an instruction
    // past its last address may land at its first, which the distance does
    // not count (an interval of all but less than an instruction, going
    // round: from 0 it goes round only above every page).
    uint32_t bounds_last = 0;
    uint32_t bounds_length = 0;
    uint32_t other_last = 0;
    uint32_t other_length = 0;

    [[gnu::always_inline]] void take_page(const CodeWindow& window) {
        page_last = window.begin + window.span - 3 * kSize;
        page_steps = window.span >= 3 * kSize ? (window.span - 3 * kSize) / kSize + 1 : 0;
    }
    static uint32_t measured(uint32_t begin, uint32_t length) {
        return length > 0u - kSize && begin != 0 ? 0u : length;
    }
    [[gnu::always_inline]] void take_bounds(const StraightBounds& bounds) {
        bounds_last = bounds.begin + bounds.length - 1;
        bounds_length = measured(bounds.begin, bounds.length);
        other_last = bounds.other_begin + bounds.other_length - 1;
        other_length = measured(bounds.other_begin, bounds.other_length);
    }
    // How many instructions may start one after another from pc where its
    // fetch lies in the page (rotated, an unaligned distance is too far) and
    // pc inside the bounds' first interval, or where kOtherPiece inside
    // their other one: the intervals then swap places first, in `bounds` and
    // here, as the run's jump path swaps them. False (nothing changed)
    // elsewhere. kWholeSpace: the bounds are not asked.
    template <bool kWholeSpace, bool kOtherPiece>
    [[gnu::always_inline]] bool room(uint32_t pc, StraightBounds& bounds, uint64_t& steps) {
        uint32_t in_page = std::rotr(page_last - pc, kShift);
        if (in_page >= page_steps) return false;
        if constexpr (!kWholeSpace) {
            uint32_t in_bounds = bounds_last - pc;
            if (in_bounds >= bounds_length) [[unlikely]] {
                if (!kOtherPiece) return false;
                const uint32_t in_other = other_last - pc;
                if (in_other >= other_length) return false;
                bounds.swap_intervals();
                other_last = bounds_last;
                other_length = bounds_length;
                bounds_last = in_other + pc;
                bounds_length = measured(bounds.begin, bounds.length);
                in_bounds = in_other;
            }
            if ((in_bounds >> kShift) < in_page) in_page = in_bounds >> kShift;
        }
        steps = uint64_t{in_page} + 1;
        return true;
    }
};

// How many instructions may start one after another from pc: each must be
// fetched from the window's page with the two after it, and after each but
// the last the next must lie inside the bounds and the count stay below the
// limit. Where pc's own fetch lies outside the page held, the window takes
// pc's page (hold_page), as fetch_after_quiet would (quiet instructions
// change nothing its check reads). 0 where pc's fetch is not in a plain
// page (or pc is unaligned). `base`, where given, is set to the host bytes
// of address 0 in the page taken (run_straight's base): a page held keeps
// its own, and `kept`, where given, takes the page taken. kBelowLimit as for
// room_within.
template <uint32_t kSize, bool kWholeSpace = false, bool kBelowLimit = false>
[[gnu::always_inline]] inline uint64_t room_at(uint32_t pc, gba::GbaBus& bus, CodeWindow& window,
                                               const StraightBounds& bounds, uint64_t count,
                                               uintptr_t* base = nullptr,
                                               KeptRoom<kSize>* kept = nullptr) {
    uint32_t offset = pc - window.begin;
    if ((uint64_t{offset} + 3 * kSize > window.span) | ((offset & (kSize - 1)) != 0)) {
        if (!hold_page<kSize>(bus, pc, window)) return 0;
        offset = pc - window.begin;
        if (base != nullptr) *base = reinterpret_cast<uintptr_t>(window.bytes) - window.begin;
        if (kept != nullptr) kept->take_page(window);
    }
    const uint64_t in_page = (window.span - 3 * kSize - offset) / kSize + 1;
    return room_within<kSize, kWholeSpace, kBelowLimit>(pc, in_page, bounds, count);
}

// room_at for BIOS code, fetched from the BIOS image's bytes, which the
// BIOS reads as while the CPU runs in it (loaded: the caller's test): the
// whole BIOS is one page.
template <uint32_t kSize, bool kWholeSpace = false, bool kBelowLimit = false>
[[gnu::always_inline]] inline uint64_t bios_room_at(uint32_t pc, const StraightBounds& bounds,
                                                    uint64_t count) {
    constexpr uint32_t kLast = gba::GbaBiosImage::kSize - 3 * kSize;
    if ((pc > kLast) | ((pc & (kSize - 1)) != 0)) return 0;
    return room_within<kSize, kWholeSpace, kBelowLimit>(pc, (kLast - pc) / kSize + 1, bounds,
                                                        count);
}

// The prefetch queue's pair at a fetch: its low half (the opcode fetched) is
// returned, and `ahead` (the opcode the fetch takes in, in the low half of
// its value) goes in at the top. On x86-64 with GCC the pair stays in memory
// (the run's frame) and the fetch is a load and one double shift there: held
// in a register, the pair costs the loop the compiler's copies around the
// shift and a register the loop's other values need.
template <class Pair>
[[gnu::always_inline]] inline uint32_t take_and_shift_in(Pair& queued, Pair ahead) {
    constexpr int kHalf = 4 * static_cast<int>(sizeof(Pair));
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
    uint32_t low;
    if constexpr (kHalf == 16) {
        asm("movzwl %[queued], %[low]\n\t"
            "shrdl %[half], %[ahead], %[queued]"
            : [queued] "+m"(queued), [low] "=&r"(low)
            : [ahead] "r"(ahead), [half] "i"(kHalf)
            : "cc");
    } else {
        asm("movl %[queued], %[low]\n\t"
            "shrdq %[half], %[ahead], %[queued]"
            : [queued] "+m"(queued), [low] "=&r"(low)
            : [ahead] "r"(ahead), [half] "i"(kHalf)
            : "cc");
    }
    return low;
#else
    const uint32_t low = static_cast<uint32_t>(queued & ((Pair{1} << kHalf) - 1));
    queued = queued >> kHalf | ahead << kHalf;
    return low;
#endif
}

// Decodes into the slot of a fetch at pc that missed it. Out of line: the
// test before it is all the loop makes.
template <bool Thumb>
[[gnu::noinline]] inline void decode_into(StepTable::Slot& slot, uint32_t opcode, uint32_t pc) {
    g_decoded.get_in(slot, opcode, pc, Thumb);
}

}  // namespace straight_detail

// Whether a straight run may start at pc at all: plain code lies in EWRAM,
// IWRAM and the cartridge; BIOS code runs straight from the BIOS image's
// bytes (run_straight's kBios). Nothing between them (I/O space and the
// unmapped space below EWRAM) is ever plain.
[[gnu::always_inline]] inline bool straight_may_start(uint32_t pc) {
    return pc >= 0x02000000u || pc < gba::GbaBiosImage::kSize;
}

// A policy for the forced run: every jump that stays in the page goes on,
// and a step that a native-pc hook or the poll may act on is left to the
// caller, as the forced run's steps check before each.
struct ForcedStraight {
    static constexpr bool kChecksEachStep = true;
    // A step that reached beyond plain memory and fell through goes on where
    // the caller's loop would go on after it (a step that ends a run, which
    // its watch lets go on: the same machine, the watch's look unchanged),
    // with what that loop does before the next run: the page forgotten
    // after a write into the cartridge's space, its check asked again, the
    // BIOS unreadable (the run's code lies past it; a run in the BIOS makes
    // it readable again). Without a watch (`unchanged` null) it ends the run.
    static constexpr bool kGoesOnPastReach = true;
    gba::GbaBus* bus = nullptr;
    bool (*unchanged)(const void* context) = nullptr;
    const void* context = nullptr;
    bool goes_on_after_reach(ForceInterpBus& data_bus, CodeWindow& window) const {
        if (unchanged == nullptr || runtime_active_bus() != bus || !unchanged(context))
            return false;
        if (data_bus.wrote_cartridge) window.forget();
        data_bus.wrote_cartridge = false;
        bus->bios_readable = 0;
        window.forget_if_stale();
        return true;
    }
    // A step whose tick had work (g_cpu written whole for it, the registers
    // loaded again from it) goes on alike: the step's end
    // (after_forced_step), then the same tests and work as above but the
    // BIOS's readability, which the tick left as it was.
    static constexpr bool kGoesOnPastTick = true;
    bool goes_on_after_tick(ForceInterpBus& data_bus, CodeWindow& window) const {
        after_forced_step(*bus);
        if (unchanged == nullptr || runtime_active_bus() != bus || !unchanged(context))
            return false;
        if (data_bus.wrote_cartridge) window.forget();
        data_bus.wrote_cartridge = false;
        window.forget_if_stale();
        return true;
    }
    // It notes no jump (and every jump goes on).
    static constexpr bool kNotesJumps = false;
    static bool jump_goes_on(uint16_t) { return true; }
    static void note_jump(uint32_t, uint32_t, uint16_t, uint32_t, uint64_t) {}
    static bool reach(uint32_t, StraightBounds&) { return false; }
    // Its bounds have no other interval, and are the whole address space:
    // the forced run goes on at any address (its caller leaves them as
    // StraightBounds begins them).
    static constexpr bool kOtherPiece = false;
    static constexpr bool kWholeSpace = true;
};

// Runs straight from R15, where the instruction before was quiet and went on
// to it in state Thumb at this very moment (the prefetch queue is valid
// unless that instruction jumped), g_cpu holds R15 and the CPSR of it,
// bus.bios_readable is 0 and the window holds that instruction's page (or
// none; the run takes the page of code it jumps to where that is plain). Policy::jump_goes_on (op)
// tells whether a quiet jump inside the bounds may go on at all; note_jump (pc, target, op, lr,
// count) then does what the caller's loop does with it (neither is asked without
// Policy::kNotesJumps, and the end's jump_noted stays false); for a target outside the bounds,
// the bounds' other interval is taken where the target lies in it (with Policy::kOtherPiece), and
// elsewhere
// Policy::reach (target, bounds) asks what the caller's loop would ask there and, where the run
// may go on, gives the bounds for the target (their intervals: the limit stays); with
// Policy::kChecksEachStep the hooks and the poll
// are checked before each step. With Policy::kWholeSpace the bounds are the whole address
// space and only their count is asked. Out of line: its own frame keeps the loop's values in
// registers across the handlers' calls.
// kBios: R15 lies in the BIOS, whose image is loaded. The run fetches from the
// image's bytes (the window is neither asked nor changed) with
// bus.bios_readable 1, and each fetch leaves what the fetch through the bus
// leaves: a word fetch notes its last word as the last BIOS word read, and
// with Policy::kChecksEachStep (the forced run, whose poll before each BIOS
// step notes it) the BIOS latch is what the bus carries at that instruction.
// A jump out of the BIOS ends the run before the policy notes it: the
// caller's loop notes what leaving the BIOS leaves.
template <bool Thumb, class Policy, bool kBios = false>
[[gnu::noinline]] StraightEnd run_straight(armv4t::CpuState& cpu, ForceInterpBus& data_bus,
                                           CodeWindow& window, uint32_t published_psr,
                                           StraightBounds& bounds, Policy& policy,
                                           const char* tag) {
    using Opcode = std::conditional_t<Thumb, uint16_t, uint32_t>;
    constexpr uint32_t size = sizeof(Opcode);
    // Inside one page the slots of successive instructions follow each other.
    static_assert(CodeWindow::kPage <= 2 * StepTable::kSlots &&
                  (2 * StepTable::kSlots) % CodeWindow::kPage == 0 &&
                  CodeWindow::kWidePage <= 2 * StepTable::kSlots &&
                  (2 * StepTable::kSlots) % CodeWindow::kWidePage == 0 &&
                  CodeWindow::kCartridgePage <= 2 * StepTable::kSlots &&
                  (2 * StepTable::kSlots) % CodeWindow::kCartridgePage == 0);
    using Slot = StepTable::Slot;
    PrefetchQueue& q = g_prefetch;
    // `room`: how many more instructions may start; the count of those run
    // is `stop - room` (the loop keeps one number moving, not two).
    gba::GbaBus& console = *data_bus.inner;
    uint64_t room;
    if constexpr (kBios) {
        if (console.bios == nullptr || console.bios->loaded == 0) return StraightEnd{};
        console.bios_readable = 1;
        room = straight_detail::bios_room_at<size, Policy::kWholeSpace>(cpu.R[15], bounds,
                                                                        bounds.count);
    } else {
        room = straight_detail::room_at<size, Policy::kWholeSpace>(cpu.R[15], console, window,
                                                                   bounds, bounds.count);
    }
    if (room == 0) return StraightEnd{};
    uint64_t stop = bounds.count + room;
    // What the jumps measure their targets against (in Thumb state, not in
    // the BIOS: ARM code jumps less, and its run's registers come out
    // better without it, measured).
    constexpr bool kKeptJumps = Thumb && !kBios;
    straight_detail::KeptRoom<size> kept;
    straight_detail::KeptRoom<size>* const kept_for = kKeptJumps ? &kept : nullptr;
    if constexpr (kKeptJumps) {
        kept.take_page(window);
        kept.take_bounds(bounds);
    }
    // The host bytes of an address in the window's page (base + address),
    // or in the BIOS, and the decode table's slot for R15.
    uintptr_t base = kBios ? reinterpret_cast<uintptr_t>(console.bios->bytes)
                           : reinterpret_cast<uintptr_t>(window.bytes) - window.begin;
    const auto code_at = [&](uint32_t at) __attribute__((always_inline)) {
        return reinterpret_cast<const uint8_t*>(base + at);
    };
    Slot* slot = &g_decoded.slot_of(cpu.R[15]);
    // The queue's opcodes and whether it holds the one at R15, kept here
    // while the run lasts (nothing a step runs reads the queue) and given
    // back to it where the run ends, with the rest of its note: next_pc, the
    // address after the last instruction fetched, and at_cycles, the clock
    // after the last instruction completed. The note of the fetches from
    // plain memory: no unmapped fetch.
    // The two opcodes are one value, the first in the low half: a fetch
    // takes the low half and shifts the next opcode in at the top. Where the
    // queue does not hold R15's opcode (the instruction before jumped) it is
    // filled from the page before the fetch, as the fetch itself would read
    // it, so that every fetch takes its opcode from it. The forced run's
    // check before a step tells what the queue held from `filled_at`, the
    // count of instructions run where it was last filled from the page
    // (none: it held R15's opcode as the run began); no instruction that
    // goes on needs to note it.
    using Pair = std::conditional_t<Thumb, uint32_t, uint64_t>;
    constexpr uint32_t half = 8 * size;
    const auto pair_of = [](const uint8_t* at) __attribute__((always_inline)) {
        return Pair{load_code<Opcode>(at)} | Pair{load_code<Opcode>(at + size)} << half;
    };
    const bool entered_held = q.valid != 0;
    uint64_t filled_at = entered_held ? ~uint64_t{0} : bounds.count;
    Pair queued =
        entered_held ? Pair{q.opcode[0]} | Pair{q.opcode[1]} << half : pair_of(code_at(cpu.R[15]));
    if (!entered_held) {
        // The queue is filled here for this state and bus, as the fetch
        // fills it.
        q.thumb = Thumb ? 1 : 0;
        q.bus = data_bus.inner;
    }
    q.unmapped = 0;
    // The pc of the instruction fetched last.
    uint32_t pc = cpu.R[15];
    // The run's end after an instruction fetched at pc: `valid` where it
    // fell through (the queue holds the next opcode), `completed` where its
    // tick was made (the clock as it left it is the queue's moment). The
    // exits are inline: a closure called out of line would keep the loop's
    // values in memory.
    const auto finish = [&](const StraightEnd& end, bool valid, bool completed)
        __attribute__((always_inline)) {
        q.opcode[0] = static_cast<Opcode>(queued);
        q.opcode[1] = static_cast<Opcode>(queued >> half);
        q.next_pc = pc + size;
        q.valid = valid ? 1 : 0;
        if (completed) q.at_cycles = g_runtime_cycles;
        bounds.count = stop - room;
        return end;
    };
    const auto completed_end = [&](armv4t::ExecResult result, uint16_t op, bool quiet,
                                   bool jump_noted, uint64_t irq_before)
        __attribute__((always_inline)) {
        StraightEnd end;
        end.kind = StraightEnd::Completed;
        end.quiet = quiet;
        end.jump_noted = jump_noted;
        end.result = result;
        end.op = op;
        end.pc = pc;
        end.irq_before = irq_before;
        return end;
    };
    // A tick with work after the instruction at pc: the run ends with it,
    // completed as the caller's loop would (the queue given back first, as
    // not holding the next opcode: the tick's work may fetch).
    const auto tick_with_work = [&](armv4t::ExecResult result, uint16_t op, uint32_t cycles,
                                    int rest) __attribute__((always_inline)) {
        const StraightEnd end = completed_end(result, op, false, false, g_runtime_irq_entries);
        finish(end, false, false);
        runtime_cpu_from_interp(cpu, g_cpu);
        g_runtime_probe_tag = tag;
        runtime_tick_finish_tail(cycles, rest, cpu.internal_tail);
        g_runtime_probe_tag = "gen";
        runtime_cpu_to_interp(g_cpu, cpu);
        note_prefetch_after(result, cpu.R[15], Thumb ? 1 : 0);
        return end;
    };
    // Every step sets the file it runs on as the bus's unsynced one; only a
    // step that reaches beyond plain memory forgets it, and that ends the run,
    // as a write into the cartridge's space does: the bus notes both in one
    // byte (a write noted before the run ends it after its first step, as
    // the sticky wrote_cartridge did).
    data_bus.unsynced = &cpu;
    data_bus.left_plain = data_bus.wrote_cartridge;
    bool standing = false;
    constexpr bool kStandingFirst = !Thumb || Policy::kChecksEachStep;
    // After a jump `base` changes only where the target's page is taken
    // (room_at); the forced run's registers come out better with it found
    // again from the window each time room_at is asked (measured).
    constexpr bool kBaseKept = !Policy::kChecksEachStep;
    // After a tick with work that followed the instruction at pc with no
    // interrupt entered, a policy with kGoesOnPastTick may go on at R15 where
    // its loop would only start the next straight run there (not in the
    // BIOS): the state and the status word beyond the flags as they were,
    // the instruction fell through or jumped where a quiet jump would go on
    // (noted by the policy as the loop would note it, and the end says so),
    // the count below the limit, the next instruction inside the bounds, and
    // goes_on_after_tick making its loop's own tests and what that loop does
    // before its next run. The run then goes on as that run would begin: the
    // queue as the tick left it where it holds the next opcodes at this very
    // moment, else filled from the page; the status word in g_cpu.
    constexpr bool kGoesOnPastTick = Policy::kGoesOnPastTick && !kBios;
    const auto goes_on_past_tick = [&](StraightEnd & end) __attribute__((always_inline)) {
        if constexpr (kGoesOnPastTick) {
            const uint32_t next = cpu.R[15];
            if (g_runtime_irq_entries != end.irq_before || cpu.thumb != (Thumb ? 1 : 0) ||
                ((cpu.psr ^ published_psr) & kPsrBeyondFlags) != 0)
                return false;
            if (end.result != armv4t::ExecResult::Continue) {
                if (end.result != armv4t::ExecResult::Branch) return false;
                if (Policy::kNotesJumps && next != pc + size) {
                    if (!policy.jump_goes_on(end.op)) return false;
                    policy.note_jump(pc, next & ~1u, end.op, cpu.R[14], stop - room);
                    end.jump_noted = true;
                }
            } else if (next != pc + size) {
                return false;
            }
            const uint64_t count = stop - room;
            // (Both before goes_on_after_tick, which does the loop's work.)
            if (count >= bounds.limit) return false;
            if (!Policy::kWholeSpace && next - bounds.begin >= bounds.length) return false;
            if (!policy.goes_on_after_tick(data_bus, window)) return false;
            const uint64_t more = straight_detail::room_at<size, Policy::kWholeSpace>(
                next, console, window, bounds, count, kBaseKept ? &base : nullptr, kept_for);
            if (more == 0) return false;
            room = more;
            stop = count + more;
            if constexpr (!kBaseKept)
                base = reinterpret_cast<uintptr_t>(window.bytes) - window.begin;
            slot = &g_decoded.slot_of(next);
            if (q.valid != 0 && q.thumb == (Thumb ? 1 : 0) && q.next_pc == next &&
                q.bus == data_bus.inner && q.at_cycles == g_runtime_cycles) {
                queued = Pair{q.opcode[0]} | Pair{q.opcode[1]} << half;
                filled_at = ~uint64_t{0};
            } else {
                q.valid = 0;
                queued = pair_of(code_at(next));
                filled_at = count;
                q.thumb = Thumb ? 1 : 0;
                q.bus = data_bus.inner;
            }
            q.unmapped = 0;
            pc = next;
            data_bus.unsynced = &cpu;
            data_bus.left_plain = data_bus.wrote_cartridge;
            standing = false;
            g_cpu.cpsr = cpu.cpsr();
            published_psr = cpu.psr;
            return true;
        } else {
            (void)end;
            return false;
        }
    };
    for (;;) {
        if constexpr (Policy::kChecksEachStep) {
            // Of runtime_poll_may_act (R15) only the gate is left: outside
            // the BIOS that is all it asks, and in the BIOS the poll with the
            // gate clear notes the BIOS latch (made at the fetch below) and
            // tests the host-stack guard, which the forced run's start tested
            // with a margin in the same frame.
            if ((native_pc_hooks_any_enabled() | (g_runtime_poll_gate != 0)) != 0) [[unlikely]] {
                // Nothing fetched at R15: the queue as the instruction
                // before left it (its next_pc is R15 where it fell through).
                q.opcode[0] = static_cast<Opcode>(queued);
                q.opcode[1] = static_cast<Opcode>(queued >> half);
                q.next_pc = cpu.R[15];
                q.valid = stop - room != filled_at ? 1 : 0;
                if (stop - room != bounds.count) q.at_cycles = g_runtime_cycles;
                bounds.count = stop - room;
                return StraightEnd{};
            }
        }
        // An instruction that fell through with a tick of no work comes back
        // here, past the check: neither the gate nor a hook can have moved
        // (only a tick's work, an access beyond plain memory or an exception
        // sets them on this thread, and none of those came; a setter on
        // another thread is met at the next jump or tick with work, as if it
        // had come a little later).
    unchecked:
        const uint32_t at = cpu.R[15];
        g_cpu.R[15] = at;
        // The queue holds the opcode at `at`; the page holds the one it
        // takes in.
        const Opcode ahead = load_code<Opcode>(code_at(at) + 2 * size);
        const uint32_t opcode = straight_detail::take_and_shift_in<Pair>(queued, ahead);
        if constexpr (kBios) {
            // (The bus's view of the BIOS fetches at `at`: open_bus_value.)
            if constexpr (!Thumb) console.last_bios_word = ahead;
            if constexpr (Policy::kChecksEachStep)
                console.bios_latch = Thumb ? load_code<uint32_t>(code_at((at + 4) & ~3u)) : ahead;
        }
        // The entry lies in the slot, filled there where it missed. (The
        // slot's key is `at` itself in Thumb state, at | 1 in ARM state,
        // which is at + 1 where bit 0 is clear, as in every ARM fetch; one
        // with it set would only decode again.)
        if (slot->opcode != opcode || slot->at != at + (Thumb ? 0u : 1u)) [[unlikely]]
            straight_detail::decode_into<Thumb>(*slot, opcode, at);
        // (`room` counts this instruction off after the call, on each path:
        // the one that goes on tests the flags of that subtraction.)
        const auto [result, cycles] = slot->entry(cpu, data_bus);
#if defined(__GNUC__)
        // In the forced run `filled_at` and `room` wait in the run's frame:
        // the first is read only where the check ends the run, the second
        // counted off there in place, and the loop keeps its registers for
        // the rest (`base` above all).
        if constexpr (Policy::kChecksEachStep) asm("" : "+m"(filled_at), "+m"(room));
#endif
            // After the call the entry is found from the slot again, and where
            // the run ends or does more than go on, pc from the entry's decode:
            // neither needs a register of its own across the call (the compiler
            // is kept from holding them).
#if defined(__GNUC__)
        asm volatile("" : "+r"(slot));
#endif
        const DecodedStep& step = slot->entry;
        // The common case first, with the fewest tests: the instruction fell
        // through within plain memory (in ARM state with the status word
        // beyond the flags as it was).
        const bool fell_through =
            (static_cast<uint8_t>(result) | static_cast<uint8_t>(data_bus.left_plain)) == 0 &&
            (Thumb || ((cpu.psr ^ published_psr) & kPsrBeyondFlags) == 0);
        if (fell_through) [[likely]] {
            // complete_in_place: the interrupt mask stood still, so no mask
            // lag. A tick whose settle takes no register (a masked request)
            // goes on. A settle that found an enabled request standing
            // answers the ticks after it alike while the run's instructions
            // reach nothing beyond themselves (masked_settle.h).
            // (note_prefetch_after for an instruction that fell through: the
            // queue already holds the next opcode.)
            const auto went_on = [&]() __attribute__((always_inline)) {
                return finish(
                    completed_end(armv4t::ExecResult::Continue, step.insn.op, true, false, 0), true,
                    true);
            };
            int rest = 0;
            if constexpr (Policy::kChecksEachStep) {
                static_assert(kStandingFirst);
                // A tick that used the budget up settles, which may set the
                // gate: the next step is checked.
                if (tick_used_up(cycles)) [[unlikely]] {
                    rest = straight_detail::tick_rest_used_up(cycles, standing, cpu);
                    if (rest == 0) {
                        if (--room == 0) [[unlikely]] {
                            pc = step.insn.address;
                            return went_on();
                        }
                        slot += size / 2;
                        continue;
                    }
                }
            } else {
                rest = straight_detail::tick_rest<kStandingFirst>(cycles, standing, cpu);
            }
            if (rest != 0) [[unlikely]] {
                room -= 1;
                pc = step.insn.address;
                StraightEnd end =
                    tick_with_work(armv4t::ExecResult::Continue, step.insn.op, cycles, rest);
                if (goes_on_past_tick(end)) continue;
                return end;
            }
            if (--room == 0) [[unlikely]] {
                pc = step.insn.address;
                return went_on();
            }
            slot += size / 2;
            goto unchecked;
        }
        // (The tests below read the bus's byte and the status word again:
        // the fast test above then needs no copy of them kept for here.)
        room -= 1;
#if defined(__GNUC__)
        asm volatile("" ::: "memory");
#endif
        pc = step.insn.address;
        // In Thumb state an instruction that falls through leaves the status
        // word beyond the flags as it was: Thumb has no MSR, BX jumps and an
        // exception is a result beyond Branch. There only a jump is tested.
        const bool may_move_psr = !Thumb || result != armv4t::ExecResult::Continue;
        if ((result > armv4t::ExecResult::Branch) | data_bus.left_plain |
            (may_move_psr && ((cpu.psr ^ published_psr) & kPsrBeyondFlags) != 0)) [[unlikely]] {
            // An instruction that fell through after an access beyond plain
            // memory (which wrote g_cpu and forgot the file) is completed
            // here where the policy goes on past it, with the caller's own
            // tests after it and before the next one; any other that did more
            // than itself is the caller's.
            const bool reached = Policy::kGoesOnPastReach &&
                                 result == armv4t::ExecResult::Continue && cpu.R[15] == pc + size &&
                                 data_bus.unsynced == nullptr &&
                                 ((cpu.psr ^ published_psr) & kPsrBeyondFlags) == 0;
            if (!reached) {
                StraightEnd end;
                end.kind = StraightEnd::Ran;
                end.step = &step;
                end.result = result;
                end.pc = pc;
                end.cycles = cycles;
                return finish(end, false, false);
            }
            const uint64_t irq_before = g_runtime_irq_entries;
            // The access may have changed the request: its own tick settles
            // in full.
            standing = false;
            const uint16_t op = step.insn.op;
            if (const int rest = straight_detail::tick_rest<kStandingFirst>(cycles, standing, cpu);
                rest != 0) {
                StraightEnd tick_end = tick_with_work(result, op, cycles, rest);
                if (goes_on_past_tick(tick_end)) continue;
                return tick_end;
            }
            // It fell through: the queue holds the next instruction's opcode.
            // The caller's loop goes on with it where nothing its tests read
            // moved: no interrupt entry, and the policy's own tests.
            const StraightEnd end = completed_end(result, op, false, false, irq_before);
            // The forced run's caller takes a completed end that was not
            // quiet with g_cpu holding the whole file, as a tick with work
            // leaves it; its watch is asked with R15 there.
            const auto reach_end = [&]() __attribute__((always_inline)) {
                if constexpr (Policy::kChecksEachStep) runtime_cpu_from_interp(cpu, g_cpu);
                return finish(end, true, true);
            };
            if (g_runtime_irq_entries != irq_before ||
                !policy.goes_on_after_reach(data_bus, window))
                return reach_end();
            data_bus.unsynced = &cpu;
            data_bus.left_plain = false;
            const uint64_t count = stop - room;
            uint64_t more;
            if constexpr (kBios) {
                // (The policy took the code for code past the BIOS.)
                console.bios_readable = 1;
                more = straight_detail::bios_room_at<size, Policy::kWholeSpace>(pc + size, bounds,
                                                                                count);
            } else {
                more = straight_detail::room_at<size, Policy::kWholeSpace>(
                    pc + size, console, window, bounds, count, nullptr, kept_for);
            }
            // (None where the next instruction lies outside the bounds: the
            // caller's loop tests it, as after any instruction that did more
            // than itself.)
            if (more == 0 || (!Policy::kWholeSpace && (pc + size) - bounds.begin >= bounds.length))
                return reach_end();
            room = more;
            stop = count + more;
            if constexpr (!kBios) base = reinterpret_cast<uintptr_t>(window.bytes) - window.begin;
            slot = &g_decoded.slot_of(pc + size);
            continue;
        }
        // What is left is a jump in the same state (the status word beyond
        // the flags stood still), completed as above: the queue is flushed
        // even where it lands on the next instruction.
        if (const int rest = straight_detail::tick_rest<kStandingFirst>(cycles, standing, cpu);
            rest != 0) [[unlikely]] {
            StraightEnd end = tick_with_work(result, step.insn.op, cycles, rest);
            if (goes_on_past_tick(end)) continue;
            return end;
        }
        const uint32_t next = cpu.R[15];
        const uint16_t op = step.insn.op;
        if constexpr (kBios) {
            if (next >= gba::GbaBiosImage::kSize)
                return finish(completed_end(result, op, true, false, 0), false, true);
        }
        bool noted = false;
        if (Policy::kNotesJumps && next != pc + size) {
            if (!policy.jump_goes_on(op))
                return finish(completed_end(result, op, true, false, 0), false, true);
            policy.note_jump(pc, next & ~1u, op, cpu.R[14], stop - room);
            noted = true;
        }
        // The bounds as after an instruction that went on to the next one:
        // the target inside them (or inside the bounds the policy finds for
        // it, asking what the caller's loop would ask there) and the count
        // below the limit.
        const uint64_t count = stop - room;
        if (count >= bounds.limit)
            return finish(completed_end(result, op, true, noted, 0), false, true);
        uint64_t more;
        if (kKeptJumps && kept.template room<Policy::kWholeSpace, Policy::kOtherPiece>(
                              next, bounds, more)) [[likely]] {
            // The target lies in the page held and in the bounds: room_at's
            // answer, found from what was kept of both.
            if (more > bounds.limit - count) more = bounds.limit - count;
        } else {
            if (!Policy::kWholeSpace && next - bounds.begin >= bounds.length) {
                if (Policy::kOtherPiece && next - bounds.other_begin < bounds.other_length) {
                    bounds.swap_intervals();
                } else if (!policy.reach(next, bounds)) {
                    return finish(completed_end(result, op, true, noted, 0), false, true);
                }
                if constexpr (kKeptJumps) kept.take_bounds(bounds);
            }
            // (The count was found below the limit above; neither the swap
            // nor Policy::reach moves the limit.)
            if constexpr (kBios)
                more = straight_detail::bios_room_at<size, Policy::kWholeSpace, true>(next, bounds,
                                                                                      count);
            else
                more = straight_detail::room_at<size, Policy::kWholeSpace, true>(
                    next, console, window, bounds, count, kBaseKept ? &base : nullptr, kept_for);
            if (more == 0) return finish(completed_end(result, op, true, noted, 0), false, true);
            if constexpr (!kBios && !kBaseKept)
                base = reinterpret_cast<uintptr_t>(window.bytes) - window.begin;
        }
        room = more;
        stop = count + more;
        slot = &g_decoded.slot_of(next);
        queued = pair_of(code_at(next));
        filled_at = count;
    }
}
template <class Policy>
[[gnu::always_inline]] inline StraightEnd run_straight(armv4t::CpuState& cpu,
                                                       ForceInterpBus& data_bus, CodeWindow& window,
                                                       uint32_t published_psr,
                                                       StraightBounds& bounds, Policy& policy,
                                                       const char* tag) {
    if (cpu.R[15] < gba::GbaBiosImage::kSize) [[unlikely]] {
        return cpu.thumb ? run_straight<true, Policy, true>(cpu, data_bus, window, published_psr,
                                                            bounds, policy, tag)
                         : run_straight<false, Policy, true>(cpu, data_bus, window, published_psr,
                                                             bounds, policy, tag);
    }
    return cpu.thumb
               ? run_straight<true>(cpu, data_bus, window, published_psr, bounds, policy, tag)
               : run_straight<false>(cpu, data_bus, window, published_psr, bounds, policy, tag);
}

}  // namespace gbaostrel::exec
