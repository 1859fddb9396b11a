// The SWI entry: high-level BIOS first, else the Supervisor-mode entry at
// the SWI vector, recorded in the SWI-return ledger.
#include <cstring>
#include <stdexcept>

#include "gba/bus/runtime_waits.h"
#include "runtime/core/guest_cpu.h"
#include "runtime/core/memory_entry.h"
#include "runtime/core/runtime_clock.h"
#include "runtime/core/runtime_trace.h"
#include "runtime/exceptions/exception_state.h"

namespace {

// A full ledger loses its oldest entry, not the new one: at depth 64, entries 1 to 63 move down to
// 0 to 62 and the new one lands at 63. Returns pop from the top, so the newest calls must survive.
void ledger_push(uint32_t return_pc, uint32_t swi_pc) {
    SwiReturnLedger& l = g_runtime_swi_ledger;
    if (l.depth >= RUNTIME_SWI_LEDGER_CAPACITY) {
        std::memmove(&l.entries[0], &l.entries[1],
                     (RUNTIME_SWI_LEDGER_CAPACITY - 1) * sizeof(SwiReturnEntry));
        l.depth = RUNTIME_SWI_LEDGER_CAPACITY - 1;
    }
    l.entries[l.depth++] = {return_pc, swi_pc};
}

}  // namespace

extern "C" int runtime_swi_enter(uint32_t comment) {
    const uint32_t ret = g_cpu.R[15];
    const uint32_t old = g_cpu.cpsr;
    if (g_runtime_trace_on) runtime_trace_event(RUNTIME_TRACE_SWI, ret, comment, old, 0);
    const uint32_t iwflags = bus_read_u32(0x03007FF8);
    runtime_swi_log_record(comment, ret, g_cpu.R[0], g_cpu.R[1], g_cpu.R[2], g_cpu.R[14], iwflags);

    const bool thumb = (old & CPSR_T_BIT) != 0;
    // R15 is already past the SWI: in Thumb state, ret 0x08000102 gives swi_pc 0x08000100.
    const uint32_t swi_pc = ret - (thumb ? 2u : 4u);
    // An ARM comment field holds the number in bits 16 to 23, so 0x060000 gives 6.
    const uint32_t number = thumb ? (comment & 0xFFu) : ((comment >> 16) & 0xFFu);
    // Taken before the prefetch state is overwritten below, because the call is handed that state.
    const uint32_t w = gba_fetch_waits(&g_runtime_waits, swi_pc, thumb, 1);
    // The exception is a jump: it empties the game-pak prefetch buffer, also
    // when a hook answers the call in place of the BIOS.
    g_runtime_waits.prefetch_state = GBA_PREFETCH_STEADY;

    if (g_runtime_swi_hook != nullptr && g_runtime_swi_hook(number) != 0) {
        runtime_tick(w + 1);
        return 0;
    }

    const uint32_t mode = old & CPSR_MODE_MASK;
    // Must come before cpsr is replaced; modes already on bank 3 need no register swap.
    if (runtime_mode_bank(mode) != 3) runtime_rebank(mode, ARM_MODE_SUPERVISOR);
    g_cpu.cpsr = (old & 0xFFFFFF00u) | (old & CPSR_F_BIT) | 0x93u;
    g_cpu.spsr[3] = old;
    g_cpu.R[14] = ret;
    g_cpu.R[15] = 8;
    runtime_tick(w + 3);
    ledger_push(ret, swi_pc);
    return 1;
}

void runtime_swi_ledger_save(std::vector<uint64_t>& words) {
    const SwiReturnLedger& l = g_runtime_swi_ledger;
    words.clear();
    // The second bound keeps the read inside the array whatever depth says.
    for (uint32_t i = 0; i < l.depth && i < RUNTIME_SWI_LEDGER_CAPACITY; ++i) {
        words.push_back(gbaostrel::exec::swi_ledger_word(l.entries[i]));
    }
}

void runtime_swi_ledger_restore(const std::vector<uint64_t>& words) {
    if (words.size() > RUNTIME_SWI_LEDGER_CAPACITY) {
        throw std::invalid_argument("invalid SWI continuation depth");
    }
    SwiReturnLedger& l = g_runtime_swi_ledger;
    for (size_t i = 0; i < words.size(); ++i) {
        l.entries[i] = {static_cast<uint32_t>(words[i]), static_cast<uint32_t>(words[i] >> 32)};
    }
    // Entries beyond the new depth keep old contents, which pops and saves don't reach; an empty
    // vector empties the ledger.
    l.depth = static_cast<uint32_t>(words.size());
}
