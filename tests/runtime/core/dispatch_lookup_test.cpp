// Dispatch lookup against small hand-written tables: cache hits, Thumb/ARM
// pairs, resume points, misses, native RAM blocks found in live memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gba/bus/gba_bus.h"
#include "runtime/core/cpu_continuation.h"
#include "runtime/core/dispatch.h"
#include "runtime/core/dispatch_gate.h"
#include "runtime/core/guest_cpu.h"
#include "runtime/core/memory_entry.h"
#include "runtime/core/native_code_run.h"
#include "runtime/core/pending_services.h"
#include "runtime/core/runtime_trace.h"

namespace {

void fn_a() {}
void fn_b() {}
void fn_c() {}
void fn_ram() {}
void fn_rom() {}

std::vector<uint32_t> g_misses;
void record_miss(uint32_t target) { g_misses.push_back(target); }

// Guest memory for the native RAM tests: 64 KiB of EWRAM at 0x02000000 and
// 32 KiB of IWRAM at 0x03000000.
uint8_t g_ewram[0x10000];
uint8_t g_iwram[0x8000];
const uint8_t* view(uint32_t addr, uint32_t len) {
    if ((addr >> 24) == 0x02 && (addr & 0xFFFFFF) + len <= sizeof g_ewram)
        return g_ewram + (addr & 0xFFFFFF);
    if ((addr >> 24) == 0x03 && (addr & 0xFFFFFF) + len <= sizeof g_iwram)
        return g_iwram + (addr & 0xFFFFFF);
    return nullptr;
}

// The same with the first KiB of a cartridge window held as well, as a
// mapped cartridge page is.
uint8_t g_rom[0x400];
const uint8_t* view_with_rom(uint32_t addr, uint32_t len) {
    if ((addr >> 24) == 0x08 && (addr & 0xFFFFFF) + len <= sizeof g_rom)
        return g_rom + (addr & 0xFFFFFF);
    return view(addr, len);
}

}  // namespace

extern "C" {
// The program's game and BIOS tables for this test.
const NativeDispatchEntry g_runtime_game_dispatch_table[] = {
    {0x03001000, 1, 0, fn_c},  // IWRAM code known to the game table
    {0x08000100, 1, 0, fn_a}, {0x08000102, 1, 1, fn_a},
    {0x08000104, 1, 1, fn_a}, {0x08000200, 0, 0, fn_b},
};
const uint32_t g_runtime_game_dispatch_count = 5;
const NativeDispatchEntry g_runtime_bios_dispatch_table[] = {
    {0x00000100, 0, 0, fn_a},
    {0x00000100, 0, 1, fn_b},  // ARM start entry comes before the resume entry
    {0x00000100, 1, 0, fn_c},
};
const uint32_t g_runtime_bios_dispatch_count = 3;
}

namespace {

uint32_t cache_slot(uint32_t pc, uint32_t thumb) {
    return ((pc >> 1) ^ (pc >> 12) ^ (thumb & 0xFF)) & 0xFFF;
}

class DispatchLookup : public ::testing::Test {
protected:
    void SetUp() override {
        std::memset(&g_cpu, 0, sizeof g_cpu);
        g_cpu.cpsr = 0x1F;
        g_misses.clear();
        g_runtime_dispatch_miss_handler = record_miss;
        g_runtime_memory_view = nullptr;
        runtime_register_native_ram(nullptr, 0, nullptr, 0);
        g_runtime_resume_pc = 0xDEAD;
        runtime_set_trace_on(0);
    }
    void TearDown() override {
        g_runtime_dispatch_miss_handler = nullptr;
        const RuntimeWatchPcs none = {0, {0, 0, 0, 0}};
        runtime_set_watch(nullptr, &none);
    }
    static void thumb() { g_cpu.cpsr |= CPSR_T_BIT; }
};

TEST_F(DispatchLookup, StartsAndResumePointsSetTheResumePc) {
    thumb();
    const NativeDispatchEntry* e = runtime_dispatch_lookup(0x08000101);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->fn, fn_a);
    EXPECT_EQ(g_runtime_resume_pc, 0u);
    e = runtime_dispatch_lookup(0x08000104);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->fn, fn_a);
    EXPECT_EQ(g_runtime_resume_pc, 0x08000104u);
}

TEST_F(DispatchLookup, StateComesFromCpsrNotTheTargetBit) {
    // A Thumb entry looked up in ARM state misses, with bit 0 handed on.
    EXPECT_EQ(runtime_dispatch_lookup(0x08000101), nullptr);
    ASSERT_EQ(g_misses.size(), 1u);
    EXPECT_EQ(g_misses[0], 0x08000101u);
    thumb();
    EXPECT_EQ(runtime_dispatch_lookup(0x08000200), nullptr);
    EXPECT_EQ(g_misses.size(), 2u);
}

TEST_F(DispatchLookup, BiosTablePairsByState) {
    const NativeDispatchEntry* arm = runtime_dispatch_lookup(0x100);
    ASSERT_NE(arm, nullptr);
    EXPECT_EQ(arm->fn, fn_a) << "the start entry is found before the resume entry";
    EXPECT_EQ(g_runtime_resume_pc, 0u);
    thumb();
    const NativeDispatchEntry* t = runtime_dispatch_lookup(0x100);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->fn, fn_c);
}

TEST_F(DispatchLookup, CacheServesHitsAndMissesLeaveItAlone) {
    const NativeDispatchEntry* table = g_runtime_game_dispatch_table;
    const NativeDispatchEntry* e = runtime_dispatch_table_find(table, 5, 0x08000102, 1);
    ASSERT_EQ(e, &table[2]);
    // A hit is served from the cache without searching (count 0 here).
    EXPECT_EQ(runtime_dispatch_table_find(table, 0, 0x08000102, 1), &table[2]);
    // Same slot, other table: the slot's table pointer tells them apart.
    EXPECT_EQ(runtime_dispatch_table_find(g_runtime_bios_dispatch_table, 0, 0x08000102, 1),
              nullptr);
    // A miss on another pc of the same slot does not evict the entry.
    uint32_t other = 0x08000104;
    while (cache_slot(other, 1) != cache_slot(0x08000102, 1)) other += 2;
    EXPECT_EQ(runtime_dispatch_table_find(table, 5, other, 1), nullptr);
    EXPECT_EQ(runtime_dispatch_table_find(table, 0, 0x08000102, 1), &table[2]);
    // Wrong state on the cached pc misses too.
    EXPECT_EQ(runtime_dispatch_table_find(table, 5, 0x08000102, 0), nullptr);
}

// One lookup after another, as the slice runner and translated code make
// them: a pc asked again (in either state, after another pc, after a miss)
// gets its own entry and resume pc every time, never the one before.
TEST_F(DispatchLookup, RepeatedLookupsAnswerEachPcAndStateAfresh) {
    struct Step {
        uint32_t target;
        bool thumb;
        void (*fn)();  // nullptr: a miss
        uint32_t resume;
    };
    const Step steps[] = {
        {0x100, false, fn_a, 0},
        {0x100, false, fn_a, 0},
        {0x100, true, fn_c, 0},
        {0x100, false, fn_a, 0},
        {0x08000104, true, fn_a, 0x08000104},
        {0x08000104, true, fn_a, 0x08000104},
        {0x08000104, false, nullptr, 0},
        {0x08000104, true, fn_a, 0x08000104},
        {0x08000100, true, fn_a, 0},
        {0x08000200, false, fn_b, 0},
        {0x08000200, true, nullptr, 0},
        {0x08000200, false, fn_b, 0},
        {0x08000102, true, fn_a, 0x08000102},
        {0x08000100, true, fn_a, 0},
        // 0x100 and 0x08000100 share a slot of the fast path's front cache:
        // each in turn, in both states, evicts the other's answer.
        {0x100, false, fn_a, 0},
        {0x08000100, true, fn_a, 0},
        {0x100, true, fn_c, 0},
        {0x08000100, false, nullptr, 0},
        {0x100, false, fn_a, 0},
        {0x08000100, true, fn_a, 0},
    };
    size_t misses = 0;
    for (size_t i = 0; i < std::size(steps); ++i) {
        const Step& s = steps[i];
        SCOPED_TRACE(i);
        g_cpu.cpsr = 0x1F | (s.thumb ? CPSR_T_BIT : 0u);
        g_runtime_resume_pc = 0xDEAD;
        const NativeDispatchEntry* e = runtime_dispatch_lookup(s.target);
        if (s.fn == nullptr) {
            EXPECT_EQ(e, nullptr);
            EXPECT_EQ(g_misses.size(), ++misses);
            continue;
        }
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->fn, s.fn);
        EXPECT_EQ(e->pc, s.target);
        EXPECT_EQ(e->thumb != 0, s.thumb);
        EXPECT_EQ(g_runtime_resume_pc, s.resume);
        EXPECT_EQ(g_misses.size(), misses);
    }
}

// The bridge's question whether a dispatch would end in the miss, asked
// for pcs with and without entries in turn: a kept answer (the last pc
// without an entry, a pc the fast path answered) stands only for its own
// pc and state.
TEST_F(DispatchLookup, GoesToMissAnswersEachPcAndStateAfresh) {
    struct Step {
        uint32_t target;
        bool thumb;
        bool looked_up_first;  // the fast path answered it just before
        int expected;          // 1: the dispatch would miss
    };
    const Step steps[] = {
        {0x08000101, true, false, 0},  {0x08000300, false, false, 1}, {0x08000300, false, false, 1},
        {0x08000100, true, false, 0},  {0x08000100, false, false, 1}, {0x08000104, true, true, 0},
        {0x08000104, false, false, 1}, {0x08000104, true, false, 0},  {0x100, false, false, 0},
        {0x100, true, false, 0},       {0x102, true, false, 1},       {0x100, true, true, 0},
        {0x08000100, true, true, 0},   {0x08000100, false, false, 1},
    };
    for (size_t i = 0; i < std::size(steps); ++i) {
        const Step& s = steps[i];
        SCOPED_TRACE(i);
        g_cpu.cpsr = 0x1F | (s.thumb ? CPSR_T_BIT : 0u);
        if (s.looked_up_first) {
            ASSERT_NE(runtime_dispatch_lookup(s.target), nullptr);
        }
        EXPECT_EQ(runtime_dispatch_goes_to_miss(s.target, 0), s.expected);
    }
    EXPECT_TRUE(g_misses.empty()) << "the question itself never reaches the miss";
}

TEST_F(DispatchLookup, WatchHookRunsOnceAndTheTargetIsStillDispatched) {
    static int calls;
    calls = 0;
    const RuntimeWatchPcs pcs = {2, {0x08000100, 0x08000100, 0, 0}};
    runtime_set_watch([](uint32_t, uint32_t) { ++calls; }, &pcs);
    thumb();
    EXPECT_NE(runtime_dispatch_lookup(0x08000100), nullptr);
    EXPECT_EQ(calls, 1);
}

TEST_F(DispatchLookup, RamHookRunsWithYieldsForbidden) {
    static bool threw;
    threw = false;
    runtime_set_ram_dispatch_hook([](uint32_t pc, uint32_t) {
        try {
            runtime_request_yield();
        } catch (const gbaostrel::RuntimeDispatchYield&) {
            threw = true;
        }
        return pc == 0x02000000 ? 1 : 0;
    });
    runtime_set_yield_allowed(1);
    thumb();
    EXPECT_EQ(runtime_dispatch_lookup(0x02000000), nullptr);
    EXPECT_TRUE(threw) << "a yield under the hook always throws";
    EXPECT_TRUE(g_misses.empty()) << "the hook ran the code";
    EXPECT_EQ(runtime_request_yield(), 1) << "yields allowed again afterwards";
    runtime_set_yield_allowed(0);
    runtime_set_ram_dispatch_hook(nullptr);
}

// A linked session's RAM gate that ends the slice leaves a yield pending:
// the lookup returns at once, and the RAM hook does not run the code.
TEST_F(DispatchLookup, ARamGateThatEndsTheSliceStopsTheLookupBeforeTheHook) {
    static int hook_calls;
    hook_calls = 0;
    runtime_set_ram_dispatch_hook([](uint32_t, uint32_t) {
        ++hook_calls;
        return 1;
    });
    CpuContinuation context;
    context.ram_notification = [](uint32_t pc) {
        g_cpu.R[15] = pc;
        runtime_request_yield();
    };
    runtime_set_session_context(&context);
    runtime_set_yield_allowed(1);
    thumb();
    g_cpu.R[15] = 0x08000100;
    EXPECT_EQ(runtime_dispatch_lookup(0x02000000), nullptr);
    EXPECT_EQ(hook_calls, 0);
    EXPECT_EQ(runtime_yield_pending(), 1);
    EXPECT_EQ(g_cpu.R[15], 0x02000000u) << "the slice ends at the RAM code";
    EXPECT_TRUE(g_misses.empty());
    runtime_set_session_context(nullptr);
    runtime_set_ram_dispatch_hook(nullptr);
}

// Every pc here has a table entry (and is cached after the first round):
// a pending yield, the trace, a watched pc, the forced-interpretation hook
// and the RAM hook still come before the table's answer. The RAM hook leaves
// a cartridge pc to the table.
TEST_F(DispatchLookup, TableHitsGiveWayToAPendingYieldTheTraceAndTheHooks) {
    static std::vector<uint32_t> bridged, ram_hooked, watched;
    struct Case {
        const char* what;
        uint32_t target;  // Thumb state
        void (*arrange)();
        void (*restore)();
        bool hit;
    };
    const Case cases[] = {
        {"plain hit", 0x08000101, [] {}, [] {}, true},
        {"pending yield", 0x08000101,
         [] {
             runtime_set_yield_allowed(1);
             g_cpu.R[15] = 0x08000300;
             runtime_request_yield();
             g_cpu.R[15] = 0x08000100;
         },
         [] { runtime_set_yield_allowed(0); }, false},
        {"trace on", 0x08000101, [] { runtime_set_trace_on(1); }, [] { runtime_set_trace_on(0); },
         true},
        {"forced interpretation claims the pc", 0x08000101,
         [] {
             runtime_set_force_interp_hook(
                 [](uint32_t pc, uint32_t, void*) { return pc == 0x08000100 ? 1 : 0; });
             g_runtime_interp_bridge_impl = [](uint32_t pc, uint8_t, uint32_t, uint64_t) {
                 bridged.push_back(pc);
                 return int32_t{1};
             };
         },
         [] {
             runtime_set_force_interp_hook(nullptr);
             g_runtime_interp_bridge_impl = nullptr;
         },
         false},
        {"RAM hook runs IWRAM code the table knows", 0x03001000,
         [] {
             runtime_set_ram_dispatch_hook([](uint32_t pc, uint32_t) {
                 ram_hooked.push_back(pc);
                 return 1;
             });
         },
         [] { runtime_set_ram_dispatch_hook(nullptr); }, false},
        {"RAM hook leaves a cartridge pc to the table", 0x08000101,
         [] {
             runtime_set_ram_dispatch_hook([](uint32_t pc, uint32_t) {
                 ram_hooked.push_back(pc);
                 return 1;
             });
         },
         [] { runtime_set_ram_dispatch_hook(nullptr); }, true},
        {"watched pc", 0x08000101,
         [] {
             const RuntimeWatchPcs pcs = {1, {0x08000100, 0, 0, 0}};
             runtime_set_watch([](uint32_t pc, uint32_t) { watched.push_back(pc); }, &pcs);
         },
         [] {
             const RuntimeWatchPcs none = {0, {0, 0, 0, 0}};
             runtime_set_watch(nullptr, &none);
         },
         true},
    };
    for (int round = 0; round < 2; ++round) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            bridged.clear();
            ram_hooked.clear();
            watched.clear();
            g_cpu.cpsr = 0x1F | CPSR_T_BIT;
            g_cpu.R[15] = c.target & ~1u;
            const uint64_t trace_seq = g_runtime_trace_ring.seq;
            c.arrange();
            const NativeDispatchEntry* e = runtime_dispatch_lookup(c.target);
            const bool traced = g_runtime_trace_ring.seq != trace_seq;
            c.restore();
            EXPECT_EQ(e != nullptr, c.hit) << "round " << round;
            EXPECT_EQ(traced, std::string(c.what) == "trace on");
            EXPECT_TRUE(g_misses.empty());
            if (std::string(c.what) == "pending yield") {
                EXPECT_EQ(g_cpu.R[15], 0x08000300u) << "the yield's pc is put back";
            }
            EXPECT_EQ(bridged.size(), std::string(c.what).starts_with("forced") ? 1u : 0u);
            EXPECT_EQ(ram_hooked.size(),
                      std::string(c.what).starts_with("RAM hook runs") ? 1u : 0u);
            EXPECT_EQ(watched.size(), std::string(c.what) == "watched pc" ? 1u : 0u);
        }
    }
}

TEST_F(DispatchLookup, SymbolizersFindNamesAndDataExtents) {
    static const GuestFunctionName names[] = {{0x08000100, "gf_tfunc_08000100"},
                                              {0x08000200, "gf_afunc_08000200"}};
    static const GuestDataSymbol data[] = {{0x03000000, 0, "gIwramFlag"},
                                           {0x03000100, 8, "gTable"}};
    runtime_register_function_names(names, 2);
    runtime_register_data_symbols(data, 2);
    uint32_t off = 99;
    EXPECT_EQ(runtime_symbolize_code(0x080000FE, &off), nullptr);
    EXPECT_EQ(off, 0u);
    EXPECT_STREQ(runtime_symbolize_code(0x08000150, &off), "gf_tfunc_08000100");
    EXPECT_EQ(off, 0x50u);
    EXPECT_STREQ(runtime_symbolize_code(0x09000000, &off), "gf_afunc_08000200");
    EXPECT_STREQ(runtime_symbolize_data(0x0300001F, &off), "gIwramFlag");
    EXPECT_EQ(off, 31u);
    EXPECT_EQ(runtime_symbolize_data(0x03000020, &off), nullptr);
    EXPECT_STREQ(runtime_symbolize_data(0x03000107, nullptr), "gTable");
    EXPECT_EQ(runtime_symbolize_data(0x03000108, nullptr), nullptr);
    runtime_register_function_names(nullptr, 0);
    runtime_register_data_symbols(nullptr, 0);
}

// Native RAM: one Thumb block of 0x14 bytes, one masked ARM block.
const uint8_t kThumbBlock[0x14] = {0x01, 0x20, 0x02, 0x21, 0x03, 0x22, 0x04, 0x23, 0x05, 0x24,
                                   0x06, 0x25, 0x07, 0x26, 0x08, 0x27, 0x70, 0x47, 0x00, 0x00};
const uint8_t kArmBlock[8] = {0x2A, 0x00, 0xA0, 0xE3, 0x1E, 0xFF, 0x2F, 0xE1};  // mov r0,#42; bx lr
const uint8_t kArmMask[8] = {0x00, 0xF0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
const NativeRamBlock kBlocks[] = {
    {kThumbBlock, sizeof kThumbBlock, 1, fn_ram, nullptr, nullptr},
    {kArmBlock, sizeof kArmBlock, 0, fn_ram, nullptr, kArmMask},
};

std::vector<NativeRamInsnKey> build_index() {
    std::vector<NativeRamInsnKey> index;
    for (uint32_t o = 0; o < sizeof kThumbBlock; o += 2) {
        const uint32_t half = kThumbBlock[o] | (kThumbBlock[o + 1] << 8);
        index.push_back({(uint64_t{half} << 1) | 1, 0, o});
    }
    index.push_back({uint64_t{0xE3A00000u} << 1, 1, 0});
    index.push_back({uint64_t{0xE12FFF1Eu} << 1, 1, 4});
    std::sort(index.begin(), index.end(),
              [](const NativeRamInsnKey& a, const NativeRamInsnKey& b) { return a.key < b.key; });
    return index;
}

TEST_F(DispatchLookup, NativeCodeAnswersKeptForTheTablesOnly) {
    // Asked twice each: the second answer may come from the kept misses.
    struct Case {
        uint32_t pc;
        uint32_t thumb;
        int expected;
    } const cases[] = {
        {0x08000100, 1, 1}, {0x08000100, 0, 0}, {0x08000102, 1, 1}, {0x08000300, 1, 0},
        {0x08000200, 0, 1}, {0x08000200, 1, 0}, {0x00000100, 0, 1}, {0x00000100, 1, 1},
        {0x00000102, 0, 0}, {0x03001000, 1, 1}, {0x03001000, 0, 0},
    };
    for (int round = 0; round < 2; ++round) {
        for (const Case& c : cases) {
            EXPECT_EQ(runtime_has_native_code(c.pc, c.thumb), c.expected)
                << std::hex << c.pc << " thumb " << c.thumb << " round " << round;
        }
    }
    // A kept miss does not hide native RAM code registered afterwards.
    EXPECT_EQ(runtime_has_native_code(0x02000040, 1), 0);
    std::memcpy(g_ewram + 0x40, kThumbBlock, sizeof kThumbBlock);
    std::vector<NativeRamInsnKey> index = build_index();
    g_runtime_memory_view = view;
    runtime_register_native_ram(kBlocks, 2, index.data(), static_cast<uint32_t>(index.size()));
    EXPECT_EQ(runtime_has_native_code(0x02000040, 1), 1);
    runtime_register_native_ram(nullptr, 0, nullptr, 0);
    g_runtime_memory_view = nullptr;
    std::memset(g_ewram, 0, sizeof g_ewram);
}

TEST_F(DispatchLookup, NativeCodeRunLiesBetweenTableEntries) {
    // The run around pc holds from past the entry before it up to the next
    // entry in either state, or the ends of the table's region; asked twice
    // each (the second from the kept answers).
    struct Case {
        uint32_t pc;
        uint32_t thumb;
        int expected;
        uint32_t run_begin;
        uint32_t run_end;
    } const cases[] = {
        {0x08000100, 1, 1, 0x08000100, 0x08000100},  // an entry: no run
        // The other state's entry at pc itself is passed.
        {0x08000100, 0, 0, 0x03001001, 0x08000102},
        {0x08000106, 1, 0, 0x08000105, 0x08000200},
        {0x08000101, 0, 0, 0x03001001, 0x08000102},
        {0x08000200, 1, 0, 0x08000105, 0xFFFFFFFF},  // after the last entry
        {0x04000000, 1, 0, 0x03001001, 0x08000100},
        // Before the first entry: the game table's region starts at 0x4000.
        {0x03000000, 0, 0, 0x00004000, 0x03001000},
        {0x00000102, 0, 0, 0x00000101, 0x00004000},  // the BIOS table's region ends at 0x4000
        {0x00000000, 1, 0, 0x00000000, 0x00000100},
    };
    for (int round = 0; round < 2; ++round) {
        for (const Case& c : cases) {
            uint32_t begin = 0xBEEF, end = 0xDEAD;
            EXPECT_EQ(runtime_native_code_run(c.pc, c.thumb, &begin, &end), c.expected)
                << std::hex << c.pc << " thumb " << c.thumb << " round " << round;
            EXPECT_EQ(begin, c.run_begin) << std::hex << c.pc << " thumb " << c.thumb;
            EXPECT_EQ(end, c.run_end) << std::hex << c.pc << " thumb " << c.thumb;
        }
    }
    // Every address inside a run answers as pc does; the addresses just
    // outside it have code.
    uint32_t begin = 0, end = 0;
    ASSERT_EQ(runtime_native_code_run(0x08000106, 1, &begin, &end), 0);
    for (uint32_t pc = begin & ~1u; pc < end; pc += 2) {
        if (pc < begin) continue;
        EXPECT_EQ(runtime_has_native_code(pc, 1), 0) << std::hex << pc;
        EXPECT_EQ(runtime_has_native_code(pc, 0), 0) << std::hex << pc;
    }
    EXPECT_EQ(runtime_has_native_code(begin - 1, 1), 1);
    EXPECT_EQ(runtime_has_native_code(end, 0), 1);
}

class NativeRam : public DispatchLookup {
protected:
    void SetUp() override {
        DispatchLookup::SetUp();
        std::memset(g_ewram, 0, sizeof g_ewram);
        std::memset(g_iwram, 0, sizeof g_iwram);
        index_ = build_index();
        g_runtime_memory_view = view;
        runtime_register_native_ram(kBlocks, 2, index_.data(),
                                    static_cast<uint32_t>(index_.size()));
    }
    void TearDown() override {
        runtime_register_native_ram(nullptr, 0, nullptr, 0);
        g_runtime_memory_view = nullptr;
        DispatchLookup::TearDown();
    }
    std::vector<NativeRamInsnKey> index_;
};

TEST_F(NativeRam, BlockFoundWhereverItLiesWithItsLabelNumber) {
    std::memcpy(g_iwram + 0x1000, kThumbBlock, sizeof kThumbBlock);
    thumb();
    const NativeDispatchEntry* e = runtime_dispatch_lookup(0x03001000);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->fn, fn_ram);
    EXPECT_EQ(e->resume, 0);
    EXPECT_EQ(g_runtime_resume_pc, 0u);
    EXPECT_EQ(g_runtime_native_ram_base, 0x03001000u);
    e = runtime_dispatch_lookup(0x03001010);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->resume, 1);
    EXPECT_EQ(g_runtime_resume_pc, 0x03000010u);
    EXPECT_EQ(g_runtime_native_ram_base, 0x03001000u);

    std::memcpy(g_ewram + 0x40, kThumbBlock, sizeof kThumbBlock);
    uint32_t base = 0;
    EXPECT_NE(runtime_native_ram_find(0x02000046, 1, &base), nullptr);
    EXPECT_EQ(base, 0x02000040u);
    EXPECT_EQ(runtime_has_native_code(0x02000047, 1), 1);
    // Native RAM answers come from the bytes in memory: no run is known.
    uint32_t begin = 0, end = 0;
    EXPECT_EQ(runtime_native_code_run(0x02000100, 1, &begin, &end), 0);
    EXPECT_EQ(begin, 0x02000100u);
    EXPECT_EQ(end, 0x02000100u);
}

TEST_F(NativeRam, LiveMemoryThatMatchesNoBlockMissesEvenWithATableEntry) {
    thumb();
    // 0x03001000 is in the game table, but the bytes there match no block.
    EXPECT_EQ(runtime_dispatch_lookup(0x03001000), nullptr);
    EXPECT_EQ(g_misses.size(), 1u);
    EXPECT_EQ(runtime_has_native_code(0x03001000, 1), 0);
    // Without blocks registered the table entry is reached.
    runtime_register_native_ram(nullptr, 0, nullptr, 0);
    const NativeDispatchEntry* e = runtime_dispatch_lookup(0x03001000);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->fn, fn_c);
}

// With native RAM code registered, a pc outside RAM is still the tables'
// (served by the lookup's fast path) unless a block's cartridge form lies
// there or the memory view holds its instruction. Each case is asked twice,
// after the others, so a kept answer of one case cannot stand for another.
TEST_F(NativeRam, PcsOutsideRamAreTheTablesUnlessTheViewHoldsThem) {
    static const NativeRamBlock kWithRomForm[] = {
        {kThumbBlock, sizeof kThumbBlock, 1, fn_ram, fn_rom, nullptr},
    };
    struct Case {
        const char* what;
        uint32_t target;
        uint32_t cpsr_t;
        bool rom_form;       // the blocks registered have a cartridge form
        bool view_holds;     // the view holds the cartridge window's first KiB
        void (*expected)();  // null: a miss
    };
    const Case cases[] = {
        {"cartridge pc", 0x08000101, CPSR_T_BIT, false, false, fn_a},
        {"BIOS pc", 0x00000100, 0, false, false, fn_a},
        {"cartridge pc the view holds", 0x08000101, CPSR_T_BIT, false, true, nullptr},
        {"cartridge form's bytes at the pc", 0x08000101, CPSR_T_BIT, true, true, fn_rom},
        {"cartridge form, bytes elsewhere", 0x08000200, 0, true, false, fn_b},
        {"RAM pc", 0x03001001, CPSR_T_BIT, false, false, fn_ram},
    };
    std::memset(g_rom, 0, sizeof g_rom);
    std::memcpy(g_rom + 0x100, kThumbBlock, sizeof kThumbBlock);
    std::memcpy(g_iwram + 0x1000, kThumbBlock, sizeof kThumbBlock);
    for (int round = 0; round < 2; ++round) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            g_misses.clear();
            g_cpu.cpsr = 0x1F | c.cpsr_t;
            g_runtime_memory_view = c.view_holds ? view_with_rom : view;
            if (c.rom_form)
                runtime_register_native_ram(kWithRomForm, 1, index_.data(),
                                            static_cast<uint32_t>(index_.size()));
            else
                runtime_register_native_ram(kBlocks, 2, index_.data(),
                                            static_cast<uint32_t>(index_.size()));
            const NativeDispatchEntry* e = runtime_dispatch_lookup(c.target);
            EXPECT_EQ(e != nullptr ? e->fn : nullptr, c.expected) << "round " << round;
            EXPECT_EQ(g_misses.size(), c.expected == nullptr ? 1u : 0u) << "round " << round;
        }
    }
}

// The bus's own view holds a cartridge pc only through a matrix mapper that
// is on; the lookup knows that without asking the view, and asks again once
// the mapper is switched on or off.
TEST_F(NativeRam, TheBusViewHoldsCartridgeCodeOnlyThroughItsMatrixWindow) {
    auto bus = std::make_unique<gba::GbaBus>();
    std::memset(g_rom, 0, sizeof g_rom);
    std::memcpy(g_rom + 0x100, kThumbBlock, sizeof kThumbBlock);
    bus->rom = g_rom;
    bus->rom_size = sizeof g_rom;
    bus->matrix.rom_size = sizeof g_rom;  // page 0 of the window shows image offset 0
    runtime_set_active_bus(bus.get());
    g_runtime_memory_view = runtime_bus_memory_view;
    struct Case {
        bool matrix_on;
        void (*expected)();  // null: a miss (the view holds the instruction)
    };
    const Case cases[] = {{false, fn_a}, {true, nullptr}, {false, fn_a}, {true, nullptr}};
    thumb();
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        g_misses.clear();
        bus->matrix.enabled = cases[i].matrix_on ? 1 : 0;
        const NativeDispatchEntry* e = runtime_dispatch_lookup(0x08000101);
        EXPECT_EQ(e != nullptr ? e->fn : nullptr, cases[i].expected);
        EXPECT_EQ(g_misses.size(), cases[i].expected == nullptr ? 1u : 0u);
        EXPECT_EQ(runtime_has_native_code(0x08000100, 1), cases[i].matrix_on ? 0 : 1);
    }
    runtime_set_active_bus(nullptr);
}

// Whether a pc outside RAM may be the view's is read afresh at each dispatch:
// the view, the active bus, its image and its mapper may each change between
// two dispatches of the same pc (whose table answer the fast path keeps), and
// the RAM hook beside native RAM code changes nothing for such pcs. A BIOS pc
// is the tables' whatever the view.
TEST_F(NativeRam, PcsOutsideRamFollowTheViewAndBusOfEachDispatch) {
    std::memset(g_rom, 0, sizeof g_rom);
    std::memcpy(g_rom + 0x100, kThumbBlock, sizeof kThumbBlock);
    auto with_image = std::make_unique<gba::GbaBus>();
    with_image->rom = g_rom;
    with_image->rom_size = sizeof g_rom;
    with_image->matrix.rom_size = sizeof g_rom;  // page 0 of the window shows image offset 0
    auto without_image = std::make_unique<gba::GbaBus>();
    without_image->matrix.enabled = 1;
    static int hook_calls;
    hook_calls = 0;
    enum ViewKind { BusView, RamOnlyView, RomView, NoView };
    struct Case {
        const char* what;
        ViewKind view;
        gba::GbaBus* bus;
        bool matrix_on;  // of the bus with an image
        bool ram_hook;
        void (*expected)();  // for the cartridge pc; null: a miss
    };
    const Case cases[] = {
        {"bus view, mapper off", BusView, with_image.get(), false, false, fn_a},
        {"bus view, mapper on", BusView, with_image.get(), true, false, nullptr},
        {"no active bus", BusView, nullptr, true, false, fn_a},
        {"mapper on again", BusView, with_image.get(), true, false, nullptr},
        {"a bus without an image", BusView, without_image.get(), true, false, fn_a},
        {"another view that holds the pc", RomView, without_image.get(), false, false, nullptr},
        {"another view without it", RamOnlyView, with_image.get(), true, false, fn_a},
        {"no view", NoView, with_image.get(), true, false, fn_a},
        {"RAM hook, mapper on", BusView, with_image.get(), true, true, nullptr},
        {"RAM hook, mapper off", BusView, with_image.get(), false, true, fn_a},
        {"RAM hook, view that holds the pc", RomView, with_image.get(), false, true, nullptr},
        {"RAM hook, bus view without an image", BusView, without_image.get(), false, true, fn_a},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_misses.clear();
        with_image->matrix.enabled = c.matrix_on ? 1 : 0;
        runtime_set_active_bus(c.bus);
        const RuntimeMemoryViewFn views[] = {runtime_bus_memory_view, view, view_with_rom, nullptr};
        g_runtime_memory_view = views[c.view];
        runtime_set_ram_dispatch_hook(c.ram_hook ? +[](uint32_t, uint32_t) {
            ++hook_calls;
            return 0;
        }
                                                 : nullptr);
        g_cpu.cpsr = 0x1F | CPSR_T_BIT;
        const NativeDispatchEntry* e = runtime_dispatch_lookup(0x08000101);
        EXPECT_EQ(e != nullptr ? e->fn : nullptr, c.expected);
        EXPECT_EQ(g_misses.size(), c.expected == nullptr ? 1u : 0u);
        g_cpu.cpsr = 0x1F;
        e = runtime_dispatch_lookup(0x00000100);
        EXPECT_EQ(e != nullptr ? e->fn : nullptr, fn_a);
        EXPECT_EQ(g_runtime_resume_pc, 0u);
    }
    EXPECT_EQ(hook_calls, 0) << "the RAM hook is asked about RAM pcs only";
    runtime_set_ram_dispatch_hook(nullptr);
    runtime_set_active_bus(nullptr);
}

TEST_F(NativeRam, RewrittenBytesAreComparedEveryTime) {
    std::memcpy(g_iwram + 0x200, kThumbBlock, sizeof kThumbBlock);
    uint32_t base = 0;
    ASSERT_NE(runtime_native_ram_find(0x03000204, 1, &base), nullptr);  // now cached
    g_iwram[0x200 + 0x0C] ^= 0x01;
    EXPECT_EQ(runtime_native_ram_find(0x03000204, 1, &base), nullptr) << "cached, yet compared";
    runtime_set_trace_on(1);
    const uint32_t seq = g_runtime_trace_ring.seq;
    EXPECT_EQ(runtime_native_ram_find(0x03000206, 1, &base), nullptr);
    ASSERT_EQ(g_runtime_trace_ring.seq, seq + 1) << "one comparison, one event";
    const RuntimeTraceEntry& ev =
        g_runtime_trace_ring.ring[(g_runtime_trace_ring.head + RUNTIME_TRACE_RING_SIZE - 1) %
                                  RUNTIME_TRACE_RING_SIZE];
    EXPECT_EQ(ev.kind, static_cast<uint32_t>(RUNTIME_TRACE_CODE_MISMATCH));
    EXPECT_EQ(ev.addr, 0x0300020Cu);
    EXPECT_EQ(ev.value, uint32_t{kThumbBlock[0x0C] ^ 1u});
    EXPECT_EQ(ev.aux, uint32_t{kThumbBlock[0x0C]});
    runtime_set_trace_on(0);
}

TEST_F(NativeRam, MaskedArmImmediateMatchesUnderTheSecondKey) {
    std::memcpy(g_ewram + 0x100, kArmBlock, sizeof kArmBlock);
    g_ewram[0x100] = 0x07;  // mov r0, #7: masked-out byte differs
    uint32_t base = 0;
    EXPECT_NE(runtime_native_ram_find(0x02000100, 0, &base), nullptr);
    EXPECT_EQ(runtime_native_arm_immediate(0x02000100), 7u);
    g_ewram[0x101] = 0x0F;  // rotate field: #7 ror 30 = 28
    EXPECT_EQ(runtime_native_arm_immediate(0x02000100), 28u);
    EXPECT_NE(runtime_native_ram_find(0x02000100, 0, &base), nullptr) << "rotate is masked out";
    g_ewram[0x102] = 0xB0;  // a compared byte differs
    EXPECT_EQ(runtime_native_ram_find(0x02000100, 0, &base), nullptr);
    EXPECT_EQ(runtime_native_ram_find(0x02000102, 0, &base), nullptr) << "misaligned ARM pc";
}

TEST_F(NativeRam, InstructionChecksOfNativeFunctions) {
    std::memcpy(g_iwram, kArmBlock, sizeof kArmBlock);
    EXPECT_EQ(runtime_native_ram_instruction_matches(0x03000004, 0xE12FFF1E, 4), 1);
    EXPECT_EQ(runtime_native_ram_instruction_matches(0x03000004, 0xE12FFF1F, 4), 0);
    EXPECT_EQ(runtime_native_ram_instruction_matches_masked(0x03000000, 0xE3A00FFF, 4, 0xFFFFF000),
              1);
    EXPECT_EQ(runtime_native_ram_instruction_matches(0x03000004, 0xFF1E, 2), 1);
    EXPECT_EQ(runtime_native_ram_instruction_matches(0x03000004, 0xFF1E, 3), 0);
    EXPECT_EQ(runtime_native_ram_instruction_matches(0x0A000000, 0, 4), 0);
}

}  // namespace
