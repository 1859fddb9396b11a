// Lookup of the host function for a guest address (and the dispatch that
// calls it): the dispatch tables behind a direct-mapped cache, and native RAM
// blocks found by the bytes live in guest memory.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "gba/bus/gba_bus.h"
#include "runtime/core/cpu_continuation.h"
#include "runtime/core/dispatch.h"
#include "runtime/core/dispatch_gate.h"
#include "runtime/core/dispatch_state.h"
#include "runtime/core/guest_cpu.h"
#include "runtime/core/memory_entry.h"
#include "runtime/core/memory_entry_ram.h"
#include "runtime/core/native_code_run.h"
#include "runtime/core/pending_services.h"
#include "runtime/core/runtime_trace.h"

using gbaostrel::core::g_yield;

uint32_t g_runtime_resume_pc = 0;
GBAOSTREL_THREAD_LOCAL uint32_t g_runtime_native_ram_base = 0;

RuntimeWatchHookFn g_runtime_watch_hook = nullptr;
RuntimeWatchPcs g_runtime_watch_pcs = {0, {0, 0, 0, 0}};
RuntimeForceInterpHookFn g_runtime_force_interp_hook = nullptr;
RuntimeRamDispatchHookFn g_runtime_ram_dispatch_hook = nullptr;
RuntimeMemoryViewFn g_runtime_memory_view = nullptr;
uint32_t g_runtime_dispatch_gate = 0;

namespace {

struct DispatchCacheSlot {
    const NativeDispatchEntry* table;
    const NativeDispatchEntry* entry;
};
DispatchCacheSlot g_dispatch_cache[4096];

struct NativeRamCacheSlot {
    uint32_t pc;
    uint32_t base;
    const NativeRamInsnKey* entry;
};
NativeRamCacheSlot g_native_ram_cache[256];

// A pc and state the dispatch table (the first `count` entries of `table`)
// has no entry for (runtime_has_native_code), and the run of addresses
// around pc that the table has no entry for either.
struct NoEntrySlot {
    const NativeDispatchEntry* table;
    uint32_t count;
    uint32_t pc;
    uint32_t thumb;
    uint32_t run_begin;
    uint32_t run_end;
};
NoEntrySlot g_no_entry_cache[256];

struct NativeRamTables {
    const NativeRamBlock* blocks = nullptr;
    uint32_t block_count = 0;
    const NativeRamInsnKey* index = nullptr;
    uint32_t index_count = 0;
    // Whether a block has a cartridge form: without one, no cartridge pc
    // is native RAM code's (native_ram_entry_matches).
    bool rom_forms = false;
} g_native_ram;

template <typename Entry>
struct NameTable {
    const Entry* table = nullptr;
    uint32_t count = 0;
};
NameTable<GuestFunctionName> g_function_names;
NameTable<GuestFunctionName> g_bios_function_names;
NameTable<GuestDataSymbol> g_data_symbols;

thread_local NativeDispatchEntry t_native_ram_result;

bool is_ram_or_cart_region(uint32_t region) {
    return region == 0x02 || region == 0x03 || (region >= 0x08 && region <= 0x0D);
}

bool is_cart_region(uint32_t region) { return region >= 0x08 && region <= 0x0D; }

// EWRAM and IWRAM with their mirrors: where the RAM hook and native RAM
// code answer.
bool is_ram_pc(uint32_t pc) { return pc >= 0x02000000 && pc <= 0x03FFFFFF; }

// First index entry whose key is not below `key`.
uint32_t lower_bound_key(uint64_t key) {
    uint32_t lo = 0, hi = g_native_ram.index_count;
    while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        if (g_native_ram.index[mid].key < key)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

// Checks a candidate index entry against the block placed at `base`.
bool native_ram_entry_matches(uint32_t pc, uint32_t thumb, uint32_t base,
                              const NativeRamInsnKey& e) {
    if (e.block >= g_native_ram.block_count) return false;
    const NativeRamBlock& b = g_native_ram.blocks[e.block];
    if ((b.thumb != 0) != (thumb != 0) || e.offset >= b.length) return false;
    const bool rom = is_cart_region(pc >> 24);
    if ((rom ? b.rom_fn : b.ram_fn) == nullptr) return false;
    const uint8_t* live = g_runtime_memory_view(base, b.length);
    if (live == nullptr) return false;
    for (uint32_t i = 0; i < b.length; ++i) {
        const uint8_t m = b.mask ? b.mask[i] : 0xFF;
        if (((live[i] ^ b.bytes[i]) & m) != 0) {
            if (g_runtime_trace_on) {
                runtime_trace_event(RUNTIME_TRACE_CODE_MISMATCH, pc, base + i, live[i], b.bytes[i]);
            }
            return false;
        }
    }
    return true;
}

// Whether the memory view may hold an instruction outside RAM. The bus's own
// view (GbaBus::code_view) holds none there unless the bus has an image and
// its matrix mapper is on; no view holds none; any other view may. Read from
// its sources at every dispatch (the mapper turns on or off with an image or
// a loaded state), so it needs no keeping in step.
[[gnu::always_inline]] inline bool view_may_hold_code_outside_ram() {
    if (g_runtime_memory_view == runtime_bus_memory_view) {
        const gba::GbaBus* bus = runtime_active_bus();
        return bus != nullptr && bus->rom != nullptr && bus->matrix.enabled != 0;
    }
    return g_runtime_memory_view != nullptr;
}

// A pc outside RAM has its answer without the view's call where the view
// cannot hold code there (the dispatch asks this for every cartridge pc
// while native RAM code is registered).
[[gnu::always_inline]] inline bool memory_view_has_instruction(uint32_t pc, uint32_t thumb) {
    if (g_native_ram.block_count == 0 || g_runtime_memory_view == nullptr) return false;
    if (!is_ram_pc(pc) && !view_may_hold_code_outside_ram()) return false;
    return g_runtime_memory_view(pc, thumb ? 2 : 4) != nullptr;
}

// Restores the multi-machine yield-allowed flag when the RAM hook returns or throws.
struct YieldsForbidden {
    uint8_t saved = g_yield.allowed;
    YieldsForbidden() { g_yield.allowed = 0; }
    ~YieldsForbidden() { g_yield.allowed = saved; }
};

template <typename Entry, typename Key>
const Entry* last_not_above(const NameTable<Entry>& t, uint32_t addr, Key key) {
    uint32_t lo = 0, hi = t.count;
    while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        if (key(t.table[mid]) <= addr)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo == 0 ? nullptr : &t.table[lo - 1];
}

// The cache slot of a pc in one state.
uint32_t dispatch_cache_slot(uint32_t pc, uint32_t thumb) {
    return ((pc >> 1) ^ (pc >> 12) ^ (thumb & 0xFF)) & 0xFFF;
}

// The index of the table's (sorted by pc) first entry at pc or above.
uint32_t first_entry_from(const NativeDispatchEntry* table, uint32_t count, uint32_t pc) {
    return static_cast<uint32_t>(
        std::lower_bound(table, table + count, pc,
                         [](const NativeDispatchEntry& e, uint32_t at) { return e.pc < at; }) -
        table);
}

// The binary search behind the cache of runtime_dispatch_table_find, kept
// apart so that a cache hit pays no register saves.
__attribute__((noinline)) const NativeDispatchEntry* dispatch_table_search(
    const NativeDispatchEntry* table, uint32_t count, uint32_t pc, uint32_t thumb) {
    const bool want_thumb = thumb != 0;
    for (uint32_t i = first_entry_from(table, count, pc); i < count && table[i].pc == pc; ++i) {
        if ((table[i].thumb != 0) == want_thumb) {
            g_dispatch_cache[dispatch_cache_slot(pc, thumb)] = {table, &table[i]};
            return &table[i];
        }
    }
    return nullptr;
}

// The first address above pc at which the table (sorted by pc) has an entry
// in either state, at most region_end: every address from pc up to it has no
// entry but possibly pc's own in the other state.
uint32_t table_run_end(const NativeDispatchEntry* table, uint32_t count, uint32_t pc,
                       uint32_t region_end) {
    const uint32_t lo = static_cast<uint32_t>(
        std::upper_bound(table, table + count, pc,
                         [](uint32_t at, const NativeDispatchEntry& e) { return at < e.pc; }) -
        table);
    if (lo == count) return region_end;
    return table[lo].pc < region_end ? table[lo].pc : region_end;
}

// The first address past the table's last entry below pc, at least
// region_begin: every address from it up to pc has no entry in either state.
uint32_t table_run_begin(const NativeDispatchEntry* table, uint32_t count, uint32_t pc,
                         uint32_t region_begin) {
    const uint32_t lo = first_entry_from(table, count, pc);
    if (lo == 0) return region_begin;
    const uint32_t past = table[lo - 1].pc + 1;
    return past > region_begin ? past : region_begin;
}

// runtime_dispatch_table_find: the cache probe in line (a translated loop
// that returns to the dispatcher on every pass is served from it), the search
// behind it out of line.
inline const NativeDispatchEntry* cached_table_find(const NativeDispatchEntry* table,
                                                    uint32_t count, uint32_t pc, uint32_t thumb) {
    const DispatchCacheSlot& c = g_dispatch_cache[dispatch_cache_slot(pc, thumb)];
    if (c.table == table && c.entry != nullptr && c.entry->pc == pc &&
        (c.entry->thumb != 0) == (thumb != 0)) {
        return c.entry;
    }
    return dispatch_table_search(table, count, pc, thumb);
}

// The last answers of the lookup's fast path, direct-mapped by pc and keyed
// by pc | state. Translated code dispatches a few pcs over and over (the
// returns of the same calls, a loop that leaves its function at every pass,
// which the slice runner dispatches again), which are answered here without
// the cache probe of the tables. The game and BIOS tables are linked in and
// never change, so a pc and state name one entry for the life of the
// process; misses are never kept here. Every key starts above every
// pc | state, so a matching key always has its entry.
struct TableHit {
    uint64_t key = UINT64_MAX;
    const NativeDispatchEntry* entry = nullptr;
};
constexpr uint32_t kTableHitSlots = 256;
TableHit g_table_hits[kTableHitSlots];

// The front slot of a pc (halfword aligned: the state is in the key).
[[gnu::always_inline]] inline TableHit& table_hit_slot(uint32_t pc) {
    return g_table_hits[(pc >> 1) & (kTableHitSlots - 1)];
}

[[gnu::always_inline]] inline const NativeDispatchEntry* table_entry(uint32_t pc, uint32_t thumb) {
    if (pc <= 0x3FFF) {
        return cached_table_find(g_runtime_bios_dispatch_table, g_runtime_bios_dispatch_count, pc,
                                 thumb);
    }
    return cached_table_find(g_runtime_game_dispatch_table, g_runtime_game_dispatch_count, pc,
                             thumb);
}

// The cached and indexed search of runtime_native_ram_find once the cheap
// tests passed, kept apart so that those tests pay no register saves.
__attribute__((noinline)) const NativeRamInsnKey* native_ram_search(uint32_t pc, uint32_t thumb,
                                                                    uint32_t* base_out) {
    const uint32_t region = pc >> 24;
    NativeRamCacheSlot& slot = g_native_ram_cache[((pc >> 1) ^ (pc >> 11)) & 0xFF];
    if (slot.pc == pc && slot.entry != nullptr &&
        native_ram_entry_matches(pc, thumb, slot.base, *slot.entry)) {
        if (base_out) *base_out = slot.base;
        return slot.entry;
    }

    const uint8_t* live = g_runtime_memory_view(pc, thumb ? 2 : 4);
    if (live == nullptr) return nullptr;
    uint64_t keys[2];
    int key_count = 1;
    if (thumb) {
        const uint32_t half = live[0] | (uint32_t{live[1]} << 8);
        keys[0] = (uint64_t{half} << 1) | 1;
    } else {
        const uint32_t word = live[0] | (uint32_t{live[1]} << 8) | (uint32_t{live[2]} << 16) |
                              (uint32_t{live[3]} << 24);
        keys[0] = uint64_t{word} << 1;
        if ((word & 0xFFF) != 0) keys[key_count++] = uint64_t{word & 0xFFFFF000u} << 1;
    }
    for (int k = 0; k < key_count; ++k) {
        for (uint32_t i = lower_bound_key(keys[k]);
             i < g_native_ram.index_count && g_native_ram.index[i].key == keys[k]; ++i) {
            const NativeRamInsnKey& e = g_native_ram.index[i];
            if (pc < e.offset) continue;
            const uint32_t base = pc - e.offset;
            if ((base >> 24) != region) continue;
            if (!native_ram_entry_matches(pc, thumb, base, e)) continue;
            slot = {pc, base, &e};
            if (base_out) *base_out = base;
            return &e;
        }
    }
    return nullptr;
}

}  // namespace

extern "C" {

const NativeDispatchEntry* runtime_dispatch_table_find(const NativeDispatchEntry* table,
                                                       uint32_t count, uint32_t pc,
                                                       uint32_t thumb) {
    return cached_table_find(table, count, pc, thumb);
}

const NativeRamInsnKey* runtime_native_ram_find(uint32_t pc, uint32_t thumb, uint32_t* base_out) {
    const uint32_t region = pc >> 24;
    if (!is_ram_or_cart_region(region) || (pc & (thumb ? 1u : 3u)) != 0) return nullptr;
    if (g_runtime_memory_view == nullptr || g_native_ram.index_count == 0) return nullptr;
    return native_ram_search(pc, thumb, base_out);
}

}  // extern "C"

namespace {

// The whole lookup, in its order: yield, trace, watch, forced interpretation,
// native RAM, the RAM hook, the tables, then the miss.
__attribute__((noinline)) const NativeDispatchEntry* full_lookup(uint32_t target) {
    if (gbaostrel::core::yield_pending_restore_pc()) return nullptr;
    const uint32_t pc = target & ~1u;
    if (g_runtime_trace_on) runtime_trace_event(RUNTIME_TRACE_DISPATCH, pc, target, 0, 0);
    const uint32_t thumb = (g_cpu.cpsr & CPSR_T_BIT) ? 1u : 0u;

    const uint32_t watch_count = g_runtime_watch_pcs.count < 4 ? g_runtime_watch_pcs.count : 4;
    for (uint32_t i = 0; i < watch_count; ++i) {
        if (g_runtime_watch_pcs.pcs[i] == pc) {
            if (g_runtime_watch_hook) g_runtime_watch_hook(pc, thumb);
            break;
        }
    }

    if (g_runtime_force_interp_hook && g_runtime_force_interp_hook(pc, thumb, &g_cpu)) {
        if (g_yield.context)
            throw std::logic_error("multiplayer requires native dispatch coverage");
        runtime_interp_bridge(pc, static_cast<uint8_t>(thumb), 0, 0);
        return nullptr;
    }

    uint32_t base = 0;
    if (const NativeRamInsnKey* e = runtime_native_ram_find(pc, thumb, &base)) {
        const NativeRamBlock& b = g_native_ram.blocks[e->block];
        const bool ram = pc < 0x08000000;
        g_runtime_native_ram_base = base;
        t_native_ram_result.pc = pc;
        t_native_ram_result.thumb = static_cast<uint8_t>(thumb);
        t_native_ram_result.fn = ram ? b.ram_fn : b.rom_fn;
        t_native_ram_result.resume = e->offset != 0;
        g_runtime_resume_pc = e->offset == 0 ? 0 : e->offset + (ram ? 0x03000000u : 0x08000000u);
        return &t_native_ram_result;
    }

    if (is_ram_pc(pc) && g_runtime_ram_dispatch_hook) {
        if (g_yield.context && g_yield.context->ram_notification) {
            g_yield.context->ram_notification(pc);
            if (g_yield.pending) return nullptr;  // the gate ended the slice
        }
        int handled;
        {
            YieldsForbidden guard;
            handled = g_runtime_ram_dispatch_hook(pc, thumb);
        }
        if (handled) return nullptr;
    }

    if (!memory_view_has_instruction(pc, thumb)) {
        if (const NativeDispatchEntry* e = table_entry(pc, thumb)) {
            g_runtime_resume_pc = e->resume ? pc : 0;
            return e;
        }
    }

    if (self_heal_dispatch(pc, thumb)) return nullptr;
    if (g_yield.context) {
        char message[96];
        std::snprintf(message, sizeof message,
                      "multiplayer native dispatch entry is missing: %08x (%s)", pc,
                      thumb ? "Thumb" : "ARM");
        throw std::logic_error(message);
    }
    runtime_dispatch_miss(target);
    return nullptr;
}

// The fast path's table search when its last hit is another pc or state,
// kept apart so that a repeated pc pays no register saves; the whole lookup
// when the tables have nothing.
__attribute__((noinline)) const NativeDispatchEntry* table_lookup(uint32_t target, uint32_t thumb) {
    const uint32_t pc = target & ~1u;
    const NativeDispatchEntry* e = table_entry(pc, thumb);
    if (e == nullptr) return full_lookup(target);
    table_hit_slot(pc) = {pc | thumb, e};
    g_runtime_resume_pc = e->resume ? pc : 0;
    return e;
}

// A table hit's answer: the front slot's entry when it is pc's in this
// state, else the tables' (table_lookup). In line in the fast path and in
// gated_lookup.
[[gnu::always_inline]] inline const NativeDispatchEntry* table_hit(uint32_t target, uint32_t pc) {
    const uint32_t thumb = (g_cpu.cpsr & CPSR_T_BIT) ? 1u : 0u;
    const TableHit& hit = table_hit_slot(pc);
    const NativeDispatchEntry* e = hit.entry;
    if (hit.key == (pc | thumb)) {
        g_runtime_resume_pc = e->resume ? pc : 0;
        return e;
    }
    return table_lookup(target, thumb);
}

// The lookup while the gate word is set: a pc that only the tables can
// answer still takes the table path. That is so while nothing but the RAM
// hook and native RAM code without a cartridge form stands beside the
// tables, pc is not a RAM pc (the only pcs those answer), and the memory
// view holds no instruction at pc (where it does, the full lookup leaves
// the tables out too). Out of line, so that the fast path saves no
// registers for it.
__attribute__((noinline)) const NativeDispatchEntry* gated_lookup(uint32_t target) {
    const uint32_t pc = target & ~1u;
    const uint32_t gate = g_runtime_dispatch_gate;
    if ((gate & RUNTIME_DISPATCH_GATE_OTHER) != 0 || is_ram_pc(pc)) return full_lookup(target);
    if ((gate & RUNTIME_DISPATCH_GATE_NATIVE_RAM) != 0 &&
        memory_view_has_instruction(pc, (g_cpu.cpsr & CPSR_T_BIT) ? 1u : 0u))
        return full_lookup(target);
    return table_hit(target, pc);
}

// While nothing but the tables can answer (no yield pending, no trace, watch,
// forced-interpretation hook, no RAM hook or native RAM code for the pc: the
// gate word) a table hit is the whole lookup's answer: it is served here
// without the register saves of the full path, which takes everything else.
// The RAM hook and native RAM code without a cartridge form answer RAM pcs
// only; beside native RAM code a pc outside RAM is the tables' too while the
// memory view cannot hold an instruction there (full_lookup asks the view
// first). In line in runtime_dispatch_lookup and runtime_dispatch.
[[gnu::always_inline]] inline const NativeDispatchEntry* lookup(uint32_t target) {
    const uint32_t pc = target & ~1u;
    const uint32_t gate = g_runtime_dispatch_gate;
    if (gate == 0) return table_hit(target, pc);
    if ((gate & ~(RUNTIME_DISPATCH_GATE_RAM_HOOK | RUNTIME_DISPATCH_GATE_NATIVE_RAM)) == 0 &&
        !is_ram_pc(pc) &&
        ((gate & RUNTIME_DISPATCH_GATE_NATIVE_RAM) == 0 || !view_may_hold_code_outside_ram()))
        return table_hit(target, pc);
    return gated_lookup(target);
}

// The last pc and state found without an entry, with the table and count
// they came from (runtime_dispatch_goes_to_miss).
struct NoEntry {
    const NativeDispatchEntry* table = nullptr;
    uint32_t count = 0;
    uint64_t key = UINT64_MAX;
};
NoEntry g_no_entry;

// 0 when the recompiler has a healed function for pc in this state, else 1:
// the miss test's answer past the tables when the recompiler is asked.
[[gnu::noinline]] int miss_unless_healed(uint32_t pc, uint32_t thumb) {
    return self_heal_healed_count() != 0 &&
                   self_heal_lookup(pc, static_cast<uint8_t>(thumb), nullptr)
               ? 0
               : 1;
}

// The miss test where the kept answer is another pc's: the tables are
// searched, and a pc without an entry is kept. Out of line and ending the
// test (both are tail calls), so that a repeated pc pays no register saves.
[[gnu::noinline]] int searched_goes_to_miss(uint32_t pc, uint32_t thumb,
                                            const NativeDispatchEntry* table, uint32_t count,
                                            int ask_recompiler) {
    // A pc in the fast path's front slots (translated code dispatched slice
    // after slice) has its entry.
    if (table_hit_slot(pc).key == (pc | thumb)) return 0;
    if (table_entry(pc, thumb) != nullptr) return 0;
    g_no_entry = {table, count, pc | thumb};
    if (ask_recompiler == 0) return 1;
    return miss_unless_healed(pc, thumb);
}

}  // namespace

extern "C" {

const NativeDispatchEntry* runtime_dispatch_lookup(uint32_t target) { return lookup(target); }

// Beside the lookup so that a repeated pc's dispatch is one function: the
// slice runner dispatches a loop that leaves its function at every pass
// again and again.
void runtime_dispatch(uint32_t target) {
    const NativeDispatchEntry* e = lookup(target);
    if (e != nullptr && e->fn != nullptr) e->fn();
}

uint32_t runtime_native_ram_base(void) { return g_runtime_native_ram_base; }

int runtime_dispatch_goes_to_miss(uint32_t target, int ask_recompiler) {
    const uint32_t pc = target & ~1u;
    const uint32_t gate = g_runtime_dispatch_gate;
    const bool ram = is_ram_pc(pc);
    if (gate != 0 && (gate != RUNTIME_DISPATCH_GATE_RAM_HOOK || ram)) return 0;
    if (g_yield.context != nullptr) return 0;
    const uint32_t thumb = (g_cpu.cpsr & CPSR_T_BIT) ? 1u : 0u;
    // (The fast path asks the tables whatever the memory view holds; a miss
    // there leaves the caches as they were.) The bridge asks about the same
    // return address again and again, so the kept answer is tested first.
    const bool bios = pc <= 0x3FFF;
    const NativeDispatchEntry* table =
        bios ? g_runtime_bios_dispatch_table : g_runtime_game_dispatch_table;
    const uint32_t count = bios ? g_runtime_bios_dispatch_count : g_runtime_game_dispatch_count;
    const NoEntry& kept = g_no_entry;
    if (kept.key != (pc | thumb) || kept.table != table || kept.count != count)
        return searched_goes_to_miss(pc, thumb, table, count, ask_recompiler);
    if (ask_recompiler == 0) return 1;
    return miss_unless_healed(pc, thumb);
}

int runtime_has_native_code(uint32_t pc, uint32_t thumb) {
    uint32_t run_begin = 0, run_end = 0;
    return runtime_native_code_run(pc, thumb, &run_begin, &run_end);
}

int runtime_native_code_run(uint32_t pc, uint32_t thumb, uint32_t* run_begin, uint32_t* run_end) {
    pc &= ~1u;
    const uint32_t t = thumb ? 1u : 0u;
    *run_begin = pc;
    *run_end = pc;
    if (g_native_ram.block_count == 0 && g_native_ram.index_count == 0) {
        // Only the tables answer: the interpreter bridge asks about code
        // that mostly has no entry, so those answers are kept (for the table
        // and count they came from), with the run of addresses around them.
        const bool bios = pc <= 0x3FFF;
        const NativeDispatchEntry* table =
            bios ? g_runtime_bios_dispatch_table : g_runtime_game_dispatch_table;
        const uint32_t count = bios ? g_runtime_bios_dispatch_count : g_runtime_game_dispatch_count;
        // Below 0x4000 the BIOS table answers, from there on the game's.
        const uint32_t region_begin = bios ? 0u : 0x4000u;
        const uint32_t region_end = bios ? 0x4000u : 0xFFFFFFFFu;
        // An empty table (a program without translated code) has nothing.
        if (count == 0) {
            *run_begin = region_begin;
            *run_end = region_end;
            return 0;
        }
        NoEntrySlot& slot = g_no_entry_cache[((pc >> 1) ^ (pc >> 11) ^ t) & 0xFF];
        if (slot.table == table && slot.count == count && slot.pc == pc && slot.thumb == t) {
            *run_begin = slot.run_begin;
            *run_end = slot.run_end;
            return 0;
        }
        if (table_entry(pc, t) != nullptr) return 1;
        const uint32_t begin = table_run_begin(table, count, pc, region_begin);
        const uint32_t end = table_run_end(table, count, pc, region_end);
        slot = {table, count, pc, t, begin, end};
        *run_begin = begin;
        *run_end = end;
        return 0;
    }
    // Native RAM code is found by the bytes in memory, which any store can
    // change: no run is known beyond the answer for pc itself.
    uint32_t base = 0;
    if (runtime_native_ram_find(pc, t, &base)) return 1;
    if (memory_view_has_instruction(pc, t)) return 0;
    return table_entry(pc, t) != nullptr ? 1 : 0;
}

void runtime_register_native_ram(const NativeRamBlock* blocks, uint32_t block_count,
                                 const NativeRamInsnKey* index, uint32_t index_count) {
    bool rom_forms = false;
    for (uint32_t i = 0; i < block_count; ++i) rom_forms = rom_forms || blocks[i].rom_fn != nullptr;
    g_native_ram = {blocks, block_count, index, index_count, rom_forms};
    for (auto& slot : g_native_ram_cache) slot = {0, 0, nullptr};
    runtime_dispatch_gate_refresh();
}

void runtime_dispatch_gate_refresh(void) {
    const bool native = g_native_ram.block_count != 0 || g_native_ram.index_count != 0;
    const bool other = gbaostrel::core::g_yield.pending != 0 || g_runtime_trace_on != 0 ||
                       g_runtime_watch_pcs.count != 0 || g_runtime_force_interp_hook != nullptr ||
                       (native && g_native_ram.rom_forms);
    g_runtime_dispatch_gate =
        (other ? RUNTIME_DISPATCH_GATE_OTHER : 0u) |
        (g_runtime_ram_dispatch_hook != nullptr ? RUNTIME_DISPATCH_GATE_RAM_HOOK : 0u) |
        (native && !g_native_ram.rom_forms ? RUNTIME_DISPATCH_GATE_NATIVE_RAM : 0u);
}

void runtime_set_watch(RuntimeWatchHookFn hook, const RuntimeWatchPcs* pcs) {
    g_runtime_watch_hook = hook;
    if (pcs != nullptr) g_runtime_watch_pcs = *pcs;
    runtime_dispatch_gate_refresh();
}

void runtime_set_force_interp_hook(RuntimeForceInterpHookFn hook) {
    g_runtime_force_interp_hook = hook;
    runtime_dispatch_gate_refresh();
}

void runtime_set_ram_dispatch_hook(RuntimeRamDispatchHookFn hook) {
    g_runtime_ram_dispatch_hook = hook;
    runtime_dispatch_gate_refresh();
}

void runtime_register_function_names(const GuestFunctionName* table, uint32_t count) {
    g_function_names = {table, count};
}

void runtime_register_bios_function_names(const GuestFunctionName* table, uint32_t count) {
    g_bios_function_names = {table, count};
}

void runtime_register_data_symbols(const GuestDataSymbol* table, uint32_t count) {
    g_data_symbols = {table, count};
}

const char* runtime_symbolize_code(uint32_t pc, uint32_t* offset_out) {
    if (offset_out) *offset_out = 0;
    auto key = [](const GuestFunctionName& e) { return e.pc; };
    if (pc <= 0x3FFF && g_bios_function_names.count != 0) {
        if (const GuestFunctionName* e = last_not_above(g_bios_function_names, pc, key)) {
            if (offset_out) *offset_out = pc - e->pc;
            if (e->name != nullptr) return e->name;
        }
    }
    const GuestFunctionName* e = last_not_above(g_function_names, pc, key);
    if (e == nullptr) return nullptr;
    if (offset_out) *offset_out = pc - e->pc;
    return e->name;
}

const char* runtime_symbolize_data(uint32_t addr, uint32_t* offset_out) {
    if (offset_out) *offset_out = 0;
    const GuestDataSymbol* e =
        last_not_above(g_data_symbols, addr, [](const GuestDataSymbol& s) { return s.address; });
    if (e == nullptr) return nullptr;
    const uint32_t size = e->size == 0 ? 32 : e->size;
    if (addr - e->address >= size) return nullptr;
    if (offset_out) *offset_out = addr - e->address;
    return e->name;
}


// Translated units serve this check in place where the bus's RAM array
// holds the bytes (translated_code.h) and call it for everything else:
// here every answer is the memory view's.
int runtime_native_ram_instruction_matches_masked(uint32_t addr, uint32_t expected, uint32_t len,
                                                  uint32_t mask) {
    if (g_runtime_memory_view == nullptr || (len != 2 && len != 4)) return 0;
    const uint8_t* live = g_runtime_memory_view(addr, len);
    if (live == nullptr) return 0;
    uint32_t v = 0;
    for (uint32_t i = 0; i < len; ++i) v |= uint32_t{live[i]} << (8 * i);
    return ((expected ^ v) & mask) == 0 ? 1 : 0;
}

int runtime_native_ram_instruction_matches(uint32_t addr, uint32_t expected, uint32_t len) {
    return runtime_native_ram_instruction_matches_masked(addr, expected, len, 0xFFFFFFFFu);
}

uint32_t runtime_native_arm_immediate(uint32_t addr) {
    const uint8_t* live = g_runtime_memory_view ? g_runtime_memory_view(addr, 4) : nullptr;
    if (live == nullptr) runtime_unimplemented_op("native immediate view", addr);
    const uint32_t word = live[0] | (uint32_t{live[1]} << 8);
    const uint32_t imm8 = word & 0xFF;
    const uint32_t rotate = 2 * ((word >> 8) & 0xF);
    return rotate == 0 ? imm8 : (imm8 >> rotate) | (imm8 << (32 - rotate));
}

}  // extern "C"
