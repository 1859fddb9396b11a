// The per-instruction steps that the interpreter bridge and the forced run
// share, inline in both loops: the fetch through the CPU's prefetch queue and
// the table of recent decodes, and the completion of an instruction whose
// tick has nothing to do. The slow paths are out of line in force_interp.cpp.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "armv4t/decoded_instruction.h"
#include "armv4t/interpreter/cpu_state.h"
#include "armv4t/interpreter/decode_cache.h"
#include "armv4t/interpreter/execute_on.h"
#include "gba/bus/gba_bus.h"
#include "gba/bus/plain_rom_bytes.h"
#include "runtime/bridge/cpu_exchange.h"
#include "runtime/bridge/force_interp_bus.h"
#include "runtime/core/guest_cpu.h"
#include "runtime/core/masked_settle.h"
#include "runtime/core/memory_entry_ram.h"
#include "runtime/core/runtime_clock.h"

namespace gbaostrel::exec {

// The CPU's prefetch: while an instruction executes, the next one is
// already decoded and the one after it fetched, so a store into either
// does not change what runs. The queue holds those two opcodes; it is used
// only when the previous interpreted instruction fell through to this pc
// and no cycles passed since (no interrupt, halt or translated code ran in
// between), and is refilled after every other change of flow.
struct PrefetchQueue {
    // The opcodes at next_pc and the instruction after it.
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

extern PrefetchQueue g_prefetch;

template <typename T>
T load_code(const uint8_t* bytes) {
    T v;
    std::memcpy(&v, bytes, sizeof v);
    return v;
}

// The bytes of `length` bytes of code from an aligned address, where the
// fetch reads every one of them straight from the bus's arrays: one region
// check for the fetch at pc and the two prefetched after it (or for a single
// opcode). Null where any of them needs more.
[[gnu::always_inline]] inline const uint8_t* plain_code_run(const gba::GbaBus& bus,
                                                            uint32_t address, uint32_t length) {
    switch (address >> 24) {
        case 0x02:
        case 0x03:
            return gbaostrel::memory_entry::ram_bytes(bus, address, length);
        default:
            // Past its first byte a run of plain cartridge bytes stays inside
            // the image, which ends within one 32 MiB window.
            return gba::plain_rom_bytes(bus, address, length);
    }
}

// A decode with the handler that runs it on the interpreter's data bus,
// chosen once per decode: a step runs it with one call.
using DecodedStep = armv4t::DecodedStep<ForceInterpBus>;

// Recent decodes (armv4t::DecodeTable): checked against the fetched opcode,
// so code written since decodes again. 64 KiB of code before two addresses
// share a slot: a game's hot code lies farther apart than 16 KiB, and each
// decode again costs far more than the fetch.
using StepTable = armv4t::DecodeTable<DecodedStep, 32768>;
extern StepTable g_decoded;

[[gnu::always_inline]] inline const DecodedStep& decoded(uint32_t opcode, uint32_t pc, bool thumb) {
    return g_decoded.get(opcode, pc, thumb);
}

// The prefetch queue after an instruction: a branch flushes it even when it
// lands on the next instruction.
inline void note_prefetch_after(armv4t::ExecResult result, uint32_t next_pc, uint8_t thumb) {
    PrefetchQueue& q = g_prefetch;
    q.valid = (result == armv4t::ExecResult::Continue && next_pc == q.next_pc && q.thumb == thumb)
                  ? 1
                  : 0;
    q.at_cycles = g_runtime_cycles;
}

const DecodedStep& fetch_and_decode_general(gba::GbaBus& bus, uint32_t pc, bool thumb,
                                            bool from_queue, bool same_moment);

// The queue's shift at a fetch from plain code: the opcode at pc comes from
// the queue when it holds it (the instruction before fell through), else from
// `code`, the bytes at pc; the queue then holds the two opcodes after it.
template <class Opcode>
[[gnu::always_inline]] inline uint32_t shift_code_queue(PrefetchQueue& q, const uint8_t* code,
                                                        bool from_queue) {
    constexpr uint32_t size = sizeof(Opcode);
    uint32_t opcode;
    if (from_queue) [[likely]] {
        opcode = q.opcode[0];
        q.opcode[0] = q.opcode[1];
    } else {
        opcode = load_code<Opcode>(code);
        q.opcode[0] = load_code<Opcode>(code + size);
    }
    q.opcode[1] = load_code<Opcode>(code + 2 * size);
    return opcode;
}

// The fetch at pc from `run`, the bytes of pc and the two opcodes after it
// in plain memory, read as the general path reads them (the queue's next_pc
// is the address after pc whichever way it was filled).
template <bool Thumb>
[[gnu::always_inline]] inline const DecodedStep& fetch_from_run(gba::GbaBus& bus, uint32_t pc,
                                                                const uint8_t* run,
                                                                bool from_queue) {
    using Opcode = std::conditional_t<Thumb, uint16_t, uint32_t>;
    constexpr uint32_t size = sizeof(Opcode);
    PrefetchQueue& q = g_prefetch;
    const uint32_t opcode = shift_code_queue<Opcode>(q, run, from_queue);
    q.thumb = Thumb ? 1 : 0;
    q.unmapped = 0;
    q.next_pc = pc + size;
    q.bus = &bus;
    q.valid = 0;  // until the instruction is seen to fall through
    return decoded(opcode, pc, Thumb);
}

// fetch_and_decode in one state, so that the sizes and widths are constants.
template <bool Thumb>
[[gnu::always_inline]] inline const DecodedStep& fetch_and_decode_in(gba::GbaBus& bus,
                                                                     uint32_t pc) {
    constexpr uint32_t size = Thumb ? 2u : 4u;
    PrefetchQueue& q = g_prefetch;
    const bool same_moment = q.bus == &bus && q.at_cycles == g_runtime_cycles;
    const bool from_queue = q.valid && q.thumb == (Thumb ? 1 : 0) && q.next_pc == pc && same_moment;
    const uint8_t* run = (pc & (size - 1)) == 0 ? plain_code_run(bus, pc, 3 * size) : nullptr;
    if (run == nullptr) [[unlikely]]
        return fetch_and_decode_general(bus, pc, Thumb, from_queue, same_moment);
    return fetch_from_run<Thumb>(bus, pc, run, from_queue);
}

// A page of code in plain memory (or the part of a page past the
// cartridge's head) that a run of quiet instructions fetches from. A quiet instruction
// (interp_bridge.cpp, force_interp_run.cpp) runs nothing but itself on the registers, plain memory
// and the cycle count, so nothing that decides whether a fetch reads plain bytes (the region, the
// cartridge's read hooks and page mapper, the image) can change during a
// run of them: the page's check holds until the run ends, and the fetches
// inside it skip theirs. The loops forget the page at every instruction that
// was not quiet whose work may have changed what the check read
// (forget_if_stale: the plain code generation moved).
struct CodeWindow {
    // A page in the cartridge where its 32 KiB page is not all plain.
    static constexpr uint32_t kPage = 0x1000;
    // In EWRAM and IWRAM, where every byte reads as plain code, a page is
    // 32 KiB (all of IWRAM); in the cartridge it is 64 KiB where all of
    // those are plain (the most the decode table's slots follow each other
    // for), else 32 KiB where those are: calls and returns between the
    // functions there keep the page held.
    static constexpr uint32_t kWidePage = 0x8000;
    static constexpr uint32_t kCartridgePage = 0x10000;
    const uint8_t* bytes = nullptr;  // the host bytes of `begin`
    uint32_t begin = 0;
    uint32_t span = 0;        // up to the page's end, or 0 while no page is held
    uint32_t generation = 0;  // gba::g_plain_code_generation when the page was held

    void forget() { span = 0; }
    void forget_if_stale() {
        if (generation != gba::g_plain_code_generation) span = 0;
    }
    // The window holds the fetch at pc and the two after it.
    template <uint32_t kSize>
    bool holds(uint32_t pc) const {
        const uint32_t offset = pc - begin;
        return (uint64_t{offset} + 3 * kSize <= span) & ((offset & (kSize - 1)) == 0);
    }
};

// Takes pc's page of `size` bytes into the window where pc's fetch and the
// two after it read plain bytes there: the whole page, or, where the page's
// own start is not plain code (the cartridge's first 256 bytes, where its
// GPIO port may answer), the page past that head. False, the window
// unchanged, where neither holds (or pc is unaligned or too near the page's
// end).
template <uint32_t kSize>
[[gnu::always_inline]] inline bool hold_page_of(gba::GbaBus& bus, uint32_t pc, CodeWindow& window,
                                                uint32_t size) {
    constexpr uint32_t kHead = 0x100;
    const uint32_t page = pc & ~(size - 1);
    const uint32_t offset = pc - page;
    if (((pc & (kSize - 1)) != 0) | (offset + 3 * kSize > size)) return false;
    uint32_t begin = page;
    const uint8_t* bytes = plain_code_run(bus, page, size);
    if (bytes == nullptr) [[unlikely]] {
        if (offset < kHead) return false;
        begin = page + kHead;
        bytes = plain_code_run(bus, begin, size - kHead);
        if (bytes == nullptr) return false;
    }
    window.bytes = bytes;
    window.begin = begin;
    window.span = size - (begin - page);
    window.generation = gba::g_plain_code_generation;
    return true;
}

// Takes pc's page into the window (hold_page_of): 32 KiB, or in the
// cartridge 64 KiB, 32 KiB or, where neither is all plain (the image ends
// inside them, or a mapper's window lies there), the 4 KiB page around pc.
template <uint32_t kSize>
[[gnu::always_inline]] inline bool hold_page(gba::GbaBus& bus, uint32_t pc, CodeWindow& window) {
    if ((pc >> 24) - 0x02u < 2u) return hold_page_of<kSize>(bus, pc, window, CodeWindow::kWidePage);
    return hold_page_of<kSize>(bus, pc, window, CodeWindow::kCartridgePage) ||
           hold_page_of<kSize>(bus, pc, window, CodeWindow::kWidePage) ||
           hold_page_of<kSize>(bus, pc, window, CodeWindow::kPage);
}

// fetch_and_decode_in after a quiet instruction: the queue, if valid, was
// filled at this very moment by the same bus, and pc's fetch and the two
// after it read plain bytes whenever they lie in the page held.
template <bool Thumb>
[[gnu::always_inline]] inline const DecodedStep& fetch_after_quiet_in(gba::GbaBus& bus, uint32_t pc,
                                                                      CodeWindow& window) {
    constexpr uint32_t size = Thumb ? 2u : 4u;
    uint32_t offset = pc - window.begin;
    if ((uint64_t{offset} + 3 * size > window.span) | ((offset & (size - 1)) != 0)) [[unlikely]] {
        if (!hold_page<size>(bus, pc, window)) {
            window.forget();
            return fetch_and_decode_in<Thumb>(bus, pc);
        }
        offset = pc - window.begin;
    }
    return fetch_from_run<Thumb>(bus, pc, window.bytes + offset, g_prefetch.valid != 0);
}

// fetch_and_decode_in after an instruction that was not quiet: the queue is
// checked as always, and pc's fetch reads the page held where the page's
// check still stands (forget_if_stale) and pc lies in it, or the page pc
// lies in where that is plain.
template <bool Thumb>
[[gnu::always_inline]] inline const DecodedStep& fetch_checked_in(gba::GbaBus& bus, uint32_t pc,
                                                                  CodeWindow& window) {
    constexpr uint32_t size = Thumb ? 2u : 4u;
    window.forget_if_stale();
    // (Below EWRAM, in the BIOS and I/O space, no page is plain.)
    if (!window.holds<size>(pc) && (pc < 0x02000000u || !hold_page<size>(bus, pc, window)))
        [[unlikely]] {
        window.forget();
        return fetch_and_decode_in<Thumb>(bus, pc);
    }
    PrefetchQueue& q = g_prefetch;
    const bool same_moment = q.bus == &bus && q.at_cycles == g_runtime_cycles;
    const bool from_queue = q.valid && q.thumb == (Thumb ? 1 : 0) && q.next_pc == pc && same_moment;
    return fetch_from_run<Thumb>(bus, pc, window.bytes + (pc - window.begin), from_queue);
}

[[gnu::always_inline]] inline const DecodedStep& fetch_checked(gba::GbaBus& bus, uint32_t pc,
                                                               bool thumb, CodeWindow& window) {
    return thumb ? fetch_checked_in<true>(bus, pc, window)
                 : fetch_checked_in<false>(bus, pc, window);
}

[[gnu::always_inline]] inline const DecodedStep& fetch_after_quiet(gba::GbaBus& bus, uint32_t pc,
                                                                   bool thumb, CodeWindow& window) {
    return thumb ? fetch_after_quiet_in<true>(bus, pc, window)
                 : fetch_after_quiet_in<false>(bus, pc, window);
}

// Fetches the instruction at pc from the console bus itself and decodes it
// (EWRAM, IWRAM and plain cartridge code straight from the bus's arrays,
// which is what the bus's own read returns there).
// Like the CPU it has the next two instructions in its prefetch queue by
// then: when the previous interpreted instruction fell through to pc with
// no time passing in between, pc's opcode comes from the queue, so stores
// into the two instructions after a store do not change what runs.
// The decoded form comes from a table of recent decodes kept by address and
// state and checked against the opcode, valid until the next fetch.
// Inline: the bridge and the forced run fetch at every instruction.
[[gnu::always_inline]] inline const DecodedStep& fetch_and_decode(gba::GbaBus& bus, uint32_t pc,
                                                                  bool thumb) {
    return thumb ? fetch_and_decode_in<true>(bus, pc) : fetch_and_decode_in<false>(bus, pc);
}

// runtime_tick_in_place with one test: the three counts moved and the budget
// alone asked. Whatever the attention byte stands for folds the budget far
// below zero (runtime_clock.h), so a tick with work always finds the budget
// used up; runtime_tick_in_place's answer, (budget <= 0) | attention, is
// then 1 | attention, built only on that side (as translated code's tick
// builds it). On x86-64 with GCC the counts are added in memory and the
// test takes the flags of the budget's subtraction: four instructions, where
// the compiler loads, adds and stores each count apart.
// tick_used_up is the counting and the test alone: true where the budget is
// used up (tick_in_place's answer is then 1 | attention).
[[gnu::always_inline]] inline bool tick_used_up(uint32_t cycles) {
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
    const uint64_t wide = cycles;
    asm goto(
        "addq %[c], %[cycles]\n\t"
        "addq %[c], %[pending]\n\t"
        "subq %[c], %[budget]\n\t"
        "jle %l[used_up]"
        : [cycles] "+m"(g_runtime_cycles), [pending] "+m"(g_runtime_pending_cycles),
          [budget] "+m"(g_runtime_event_budget)
        : [c] "r"(wide)
        : "cc"
        : used_up);
    return false;
used_up:
    return true;
#else
    g_runtime_cycles += cycles;
    g_runtime_pending_cycles += cycles;
    g_runtime_event_budget -= static_cast<int64_t>(cycles);
    return g_runtime_event_budget <= 0;
#endif
}
[[gnu::always_inline]] inline int tick_in_place(uint32_t cycles) {
    if (tick_used_up(cycles)) [[unlikely]]
        return 1 | g_runtime_tick_attention;
    return 0;
}

// complete_interpreted for a result other than Swi and PsrRestored, with
// `cpu` the live register file and g_cpu holding only its R15 and CPSR as
// they were before the instruction: g_cpu is written in full, and `cpu`
// reloaded from it after the tick, only when the tick has work to do (device
// events, DMA, an interrupt) that may read or change the registers. True
// when it was written. Inline, like the fetch.
// `psr_kept` (the forced run's own loop, where the step left the status word
// beyond the flags as it was published): g_cpu's CPSR, which a settle reads
// the state from (the fetch's hold on the pipeline), then holds it, so a
// tick whose settle takes no register (a masked request) is quiet there too,
// as it is in a straight run, and the next run starts on the word published.
[[gnu::always_inline]] inline bool complete_in_place(armv4t::CpuState& cpu,
                                                     armv4t::ExecResult result, uint32_t cycles,
                                                     const char* tag, bool psr_kept = false) {
    if ((g_cpu.cpsr & CPSR_I_BIT) == 0 && cpu.flag(armv4t::psr_bits::kI) &&
        result == armv4t::ExecResult::Continue) {
        g_runtime_irq_mask_lag = 1;
        runtime_tick_attend();
    }
    const uint8_t thumb_after = cpu.thumb;
    // runtime_tick itself makes a tick of nothing (it ends the mask lag).
    // The file is written whole for whatever follows a tick with work; a
    // settle that takes no register (a masked request) gives none back.
    const int rest = tick_in_place(cycles);
    bool written = false;
    if (rest != 0) {
        if (!psr_kept) runtime_cpu_from_interp(cpu, g_cpu);
        if (!(rest == 1 && cycles != 0 && runtime_tick_settle_masked(cpu))) {
            if (psr_kept) runtime_cpu_from_interp(cpu, g_cpu);
            g_runtime_probe_tag = tag;
            runtime_tick_finish_tail(cycles, rest, cpu.internal_tail);
            g_runtime_probe_tag = "gen";
            runtime_cpu_to_interp(g_cpu, cpu);
            written = true;
        } else {
            written = !psr_kept;
        }
    }
    note_prefetch_after(result, cpu.R[15], thumb_after);
    return written;
}

}  // namespace gbaostrel::exec
