// Execution contexts: what capture copies, that restore loads it back
// exactly, and the contexts restore must refuse without changing anything.
#include <cstring>
#include <stdexcept>
#include <string>

#include "exec_fixture.h"
#include "runtime/core/cpu_continuation.h"
#include "runtime/core/dispatch_gate.h"

namespace {

int value_hook(uint32_t, uint32_t, uint32_t*) { return 0; }
int read_hook(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t*) { return 0; }
int ram_hook(uint32_t, uint32_t) { return 0; }
int force_hook(uint32_t, uint32_t, void*) { return 0; }
void entry_hook(uint32_t) {}
int swi_hook(uint32_t) { return 0; }

class Context : public ExecMachineTest {
protected:
    // These hooks are globals and outlive the test. The base class clears only the SWI hook, so
    // the others are taken out here first.
    void TearDown() override {
        g_runtime_value_hook = nullptr;
        g_runtime_read_hook = nullptr;
        runtime_set_ram_dispatch_hook(nullptr);
        runtime_set_force_interp_hook(nullptr);
        g_runtime_fn_entry_hook = nullptr;
        ExecMachineTest::TearDown();
    }

    // A core state in which every captured field has a value of its own.
    void fill_core_state() {
        // Every group has its own range (0x1000 for the registers, 0x2000 for the banked stack
        // pointers and so on), so a value restored into the wrong bank or field shows.
        for (int i = 0; i < 16; ++i) g_cpu.R[i] = 0x1000 + i;
        g_cpu.cpsr = 0x6000001F;
        for (int b = 0; b < 6; ++b) {
            g_cpu.banked_sp[b] = 0x2000 + b;
            g_cpu.banked_lr[b] = 0x3000 + b;
            g_cpu.spsr[b] = 0x4000 + b;
        }
        for (int i = 0; i < 5; ++i) {
            g_cpu.usr_r8_r12[i] = 0x5000 + i;
            g_cpu.fiq_r8_r12[i] = 0x6000 + i;
        }
        runtime_call_push_return(0x08000100);
        runtime_call_push_return(0x08000200);
        runtime_call_push_return(0x08000300);
        // Must not exceed the number of entries pushed above (3), or restore() would refuse the
        // captured context.
        g_runtime_call_return_stack.floor = 1;
        g_runtime_swi_ledger.depth = 2;
        // The second value is the SWI's own address, the first the address to return to. They lie
        // 4 bytes apart here and 2 in the next entry, as after an ARM and a Thumb instruction.
        g_runtime_swi_ledger.entries[0] = {0x08000104, 0x08000100};
        g_runtime_swi_ledger.entries[1] = {0x0800020A, 0x08000208};
        // capture() does not fill irq_frames, so a context taken from this state can be restored
        // only after the test has added one frame to match this depth.
        g_runtime_irq_depth = 1;
        g_runtime_irq_return_depth = 7;
        g_runtime_resume_pc = 0x08000204;
        g_runtime_irq_from_halt = 1;
        g_runtime_irq_entries = 99;
        g_runtime_value_hook = value_hook;
        g_runtime_read_hook = read_hook;
        runtime_set_ram_dispatch_hook(ram_hook);
        runtime_set_force_interp_hook(force_hook);
        g_runtime_fn_entry_hook = entry_hook;
        g_runtime_swi_hook = swi_hook;
    }
};

TEST_F(Context, CaptureAndRestoreAreExact) {
    fill_core_state();
    CpuContinuation c;
    // The sixth value is the frame's floor and the seventh its depth, here 0 and 2. The depth has
    // to lie between that floor and the 3 call-return entries.
    c.irq_frames.push_back({1, 2, 3, 4, 12, 0, 2, 0});
    c.capture();
    EXPECT_EQ(c.call_return_entries, (std::vector<uint32_t>{0x08000100, 0x08000200, 0x08000300}));
    // Each ledger entry is packed into one word with the SWI address in the high half:
    // {0x08000104, 0x08000100} becomes 0x0800010008000104.
    EXPECT_EQ(c.swi_ledger, (std::vector<uint64_t>{0x0800010008000104ull, 0x080002080800020Aull}));
    EXPECT_EQ(c.irq_frames.size(), 1u) << "capture leaves the IRQ frames alone";
    const GuestCpuState cpu = g_cpu;

    runtime_reset_stacks();
    std::memset(&g_cpu, 0, sizeof g_cpu);
    // runtime_reset_stacks() leaves the floor and the IRQ depth as they are, so they are cleared
    // by hand.
    g_runtime_call_return_stack.floor = 0;
    g_runtime_irq_depth = 0;
    g_runtime_irq_return_depth = 0;
    g_runtime_resume_pc = 0;
    g_runtime_irq_from_halt = 0;
    g_runtime_irq_entries = 0;
    g_runtime_value_hook = nullptr;
    g_runtime_swi_hook = nullptr;
    runtime_set_force_interp_hook(nullptr);
    // Not part of the captured context: restore() has to clear it, whatever it was before.
    g_runtime_interp_active = 1;

    c.restore();
    EXPECT_EQ(std::memcmp(&g_cpu, &cpu, sizeof cpu), 0);
    EXPECT_EQ(runtime_call_depth(), 3u);
    EXPECT_EQ(g_runtime_call_return_stack.hostless_top, 3u) << "every restored entry is host-less";
    EXPECT_EQ(runtime_call_entries()[2], 0x08000300u);
    EXPECT_EQ(runtime_call_floor(), 1u);
    ASSERT_EQ(g_runtime_swi_ledger.depth, 2u);
    EXPECT_EQ(g_runtime_swi_ledger.entries[1].swi_pc, 0x08000208u);
    EXPECT_EQ(g_runtime_irq_depth, 1u);
    EXPECT_EQ(g_runtime_irq_return_depth, 7u);
    EXPECT_EQ(g_runtime_resume_pc, 0x08000204u);
    EXPECT_EQ(g_runtime_irq_from_halt, 1u);
    EXPECT_EQ(g_runtime_irq_entries, 99u);
    EXPECT_EQ(g_runtime_value_hook, value_hook);
    EXPECT_EQ(g_runtime_read_hook, read_hook);
    EXPECT_EQ(g_runtime_ram_dispatch_hook, ram_hook);
    EXPECT_EQ(g_runtime_force_interp_hook, force_hook);
    EXPECT_EQ(g_runtime_fn_entry_hook, entry_hook);
    EXPECT_EQ(g_runtime_swi_hook, swi_hook);
    EXPECT_EQ(g_runtime_interp_active, 0);
    // No interrupt is really under way, so the made-up depth is taken back before TearDown.
    g_runtime_irq_depth = 0;
}

// The dispatch's fast path tests one word for its hooks: the hooks a restore
// or a reset writes in place reach it.
TEST_F(Context, ARestoredOrResetContextKeepsTheDispatchGate) {
    runtime_set_ram_dispatch_hook(ram_hook);
    runtime_set_force_interp_hook(force_hook);
    CpuContinuation c;
    c.capture();
    runtime_set_ram_dispatch_hook(nullptr);
    runtime_set_force_interp_hook(nullptr);
    // The setters have emptied the gate, so the bits expected below can only come from restore().
    ASSERT_EQ(g_runtime_dispatch_gate, 0u);
    c.restore();
    EXPECT_EQ(g_runtime_dispatch_gate,
              RUNTIME_DISPATCH_GATE_OTHER | RUNTIME_DISPATCH_GATE_RAM_HOOK);
    runtime_execution_context_reset();
    EXPECT_EQ(g_runtime_dispatch_gate, 0u);
}

TEST_F(Context, ARestoredForcedInterpretationHookReachesTheInlinePoll) {
    g_cpu.R[15] = 0x08000000;
    g_cpu.cpsr = 0x1F;
    // Makes the last yield current, so a passed VBlank gives the poll no reason to yield and the
    // answer depends on the hook alone.
    g_runtime_last_yield_vblank = g_runtime_vblank_count;
    runtime_set_force_interp_hook([](uint32_t, uint32_t, void*) { return 1; });
    CpuContinuation c;
    c.capture();
    runtime_set_force_interp_hook(nullptr);
    runtime_poll_gate_refresh();
    EXPECT_EQ(runtime_should_yield_inline(), 0);
    // No gate refresh follows, unlike after the setter above: restore() itself must make the
    // inline poll see the hook.
    c.restore();
    EXPECT_EQ(runtime_should_yield_inline(), 1)
        << "the hook sends the instruction to the interpreter";
}

// The rules restore() checks: the floor is not above the number of entries, there is exactly one
// frame for each level of IRQ depth, and each frame's depth lies between its own floor and the
// number of entries. All checks come before the first write to the globals.
TEST_F(Context, InconsistentContextsAreRefusedAndChangeNothing) {
    struct Case {
        const char* what;
        // How many ledger words and call-return entries the context gets; their contents are the
        // same in each case.
        size_t ledger, entries;
        uint32_t floor, irq_depth;
        std::vector<IrqContinuation> frames;
        const char* message;
    };
    const Case cases[] = {
        {"65 ledger entries", 65, 0, 0, 0, {}, "invalid SWI continuation depth"},
        {"1,025 call-return entries", 0, 1025, 0, 0, {}, "invalid runtime execution context"},
        {"floor above the entries", 0, 4, 5, 0, {}, "invalid runtime execution context"},
        {"IRQ depth without its frame", 0, 2, 0, 1, {}, "invalid runtime execution context"},
        {"frame without IRQ depth",
         0,
         2,
         0,
         0,
         {{0, 0, 0, 0, 0, 0, 1, 0}},
         "invalid runtime execution context"},
        {"frame depth below its floor",
         0,
         4,
         0,
         1,
         {{0, 0, 0, 0, 0, 4, 3, 0}},
         "invalid IRQ continuation"},
        {"frame depth above the entries",
         0,
         4,
         0,
         1,
         {{0, 0, 0, 0, 0, 0, 5, 0}},
         "invalid IRQ continuation"},
    };
    fill_core_state();
    const GuestCpuState cpu = g_cpu;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CpuContinuation bad;
        // A marker: a restore that copied the registers before checking the lists would leave
        // 0xBAD in R0 and fail the comparison below.
        bad.cpu.R[0] = 0xBAD;
        bad.swi_ledger.assign(c.ledger, 0x0800000408000000ull);
        bad.call_return_entries.assign(c.entries, 0x08000000);
        bad.floor = c.floor;
        bad.irq_depth = c.irq_depth;
        bad.irq_frames = c.frames;
        // Written out instead of EXPECT_THROW, because the message tells which check refused the
        // context.
        try {
            bad.restore();
            ADD_FAILURE() << "restored";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        // The cases share one filled state that is not set up again, so it must hold after each
        // refusal.
        EXPECT_EQ(std::memcmp(&g_cpu, &cpu, sizeof cpu), 0);
        EXPECT_EQ(runtime_call_depth(), 3u);
        EXPECT_EQ(g_runtime_swi_ledger.depth, 2u);
        EXPECT_EQ(g_runtime_value_hook, value_hook);
    }
    g_runtime_irq_depth = 0;
}

TEST_F(Context, LedgerWordsRoundTripAndOverlongListsAreRefused) {
    // The two halves of each word differ, so a save or restore that swapped them would show.
    const std::vector<uint64_t> words = {0x0000000400000000ull, 0x0300010203000100ull};
    runtime_swi_ledger_restore(words);
    std::vector<uint64_t> back;
    runtime_swi_ledger_save(back);
    EXPECT_EQ(back, words);
    EXPECT_THROW(runtime_swi_ledger_restore(std::vector<uint64_t>(65, 1)), std::invalid_argument);
    // The vector still holds the two words of the first save, so this also shows that saving
    // replaces its contents and does not append.
    runtime_swi_ledger_save(back);
    EXPECT_EQ(back, words) << "a refused list changes nothing";
}

TEST_F(Context, StackResetEmptiesTheLedgerAndTheCallReturnStackOnly) {
    fill_core_state();
    runtime_reset_stacks();
    EXPECT_EQ(g_runtime_swi_ledger.depth, 0u);
    EXPECT_EQ(runtime_call_depth(), 0u);
    EXPECT_EQ(g_runtime_call_return_stack.hostless_top, 0u);
    // The floor and the IRQ depth keep the values from fill_core_state(), even though no entry is
    // left above the floor.
    EXPECT_EQ(runtime_call_floor(), 1u);
    EXPECT_EQ(g_runtime_irq_depth, 1u);
    g_runtime_irq_depth = 0;
}

// Every row of the execution context and the clock, taken from the list
// itself, so that a row added there is covered here without a word changed.
template <class T>
bool is_zero(const T& value) {
    const T zero{};
    return std::memcmp(&value, &zero, sizeof value) == 0;
}

template <class T>
bool same(const T& a, const T& b) {
    return a == b;
}
// Overload resolution prefers this to the template for the CPU state, which is compared as bytes.
bool same(const GuestCpuState& a, const GuestCpuState& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Nonzero bytes in every listed global: what a restore must overwrite.
void scramble_every_row() {
// A row that holds a hook becomes an invalid pointer here, so nothing may dispatch or poll until a
// restore or a reset has replaced it.
#define SCRAMBLE_ROW(kind, type, member, global) std::memset(&global, 0xA5, sizeof global);
    RUNTIME_EXECUTION_CONTEXT(SCRAMBLE_ROW)
#undef SCRAMBLE_ROW
#define SCRAMBLE_CLOCK(field, global) std::memset(&global, 0x5A, sizeof global);
    RUNTIME_CLOCK_STATE(SCRAMBLE_CLOCK)
#undef SCRAMBLE_CLOCK
}

TEST_F(Context, EveryListedRowSurvivesCaptureScrambleRestore) {
    fill_core_state();
    g_runtime_cycles = 0x123456789ull;
    g_runtime_vblank_count = 41;
    g_runtime_last_yield_vblank = 40;
    g_runtime_pending_cycles = 300;
    // Negative on purpose: the snapshot holds the budget in an unsigned 64-bit field, and the sign
    // must survive the way there and back.
    g_runtime_event_budget = -12;
// Stops a row from being added to the list without a value in fill_core_state(): a zero would say
// little about whether the row was carried.
#define FILLED(kind, type, member, global) \
    EXPECT_FALSE(is_zero(global)) << #global " needs a value of its own in fill_core_state";
    RUNTIME_EXECUTION_CONTEXT(FILLED)
#undef FILLED
    CpuContinuation before;
    before.irq_frames.push_back({1, 2, 3, 4, 12, 0, 2, 0});  // the IRQ depth of 1 needs it
    before.capture();
    RuntimeClockState clock_before{};
    runtime_clock_capture(&clock_before);

    scramble_every_row();
    before.restore();
    runtime_clock_restore(&clock_before);

    // The comparison is between two captures, member by member, so the list that drives capture
    // and restore also drives the check.
    CpuContinuation after;
    after.capture();
#define SAME_ROW(kind, type, member, global) \
    EXPECT_TRUE(same(before.member, after.member)) << #global " did not come back";
    RUNTIME_EXECUTION_CONTEXT(SAME_ROW)
#undef SAME_ROW
    EXPECT_EQ(g_runtime_call_return_stack.hostless_top, g_runtime_call_return_stack.depth);
    RuntimeClockState clock_after{};
    runtime_clock_capture(&clock_after);
#define SAME_CLOCK(field, global) EXPECT_EQ(clock_before.field, clock_after.field) << #global;
    RUNTIME_CLOCK_STATE(SAME_CLOCK)
#undef SAME_CLOCK
    // The value, read as the clock reads it (the tick may hold it folded).
    EXPECT_EQ(runtime_budget_unfolded(g_runtime_event_budget), -12)
        << "the budget keeps its sign through the u64 field";
    g_runtime_irq_depth = 0;
}

TEST_F(Context, ResetAfterADirtyRunLeavesNoListedStateBehind) {
    // Dirty: every row and the clock scrambled, a forced-interpretation step
    // marked as under way, then a real stretch of guest time on top.
    fill_core_state();
    // Covers values that no real run would leave; the stretch of guest time further down covers
    // those that one does.
    scramble_every_row();
    g_runtime_interp_active = 1;
    runtime_execution_context_reset();
    // The reset has zeroed the CPU state, so the mode is set again as SetUp does before guest time
    // runs.
    g_cpu.cpsr = 0x1F;
    runtime_tick(1000);
    runtime_call_push_return(0x08000100);
    fill_core_state();
    g_runtime_interp_active = 1;

    // The reset under test. The earlier one only made the scrambled globals usable again, so that
    // the clock could tick.
    runtime_execution_context_reset();
#define RESET_ROW(kind, type, member, global) EXPECT_TRUE(is_zero(global)) << #global;
    RUNTIME_EXECUTION_CONTEXT(RESET_ROW)
#undef RESET_ROW
#define RESET_CLOCK(field, global) EXPECT_TRUE(is_zero(global)) << #global;
    RUNTIME_CLOCK_STATE(RESET_CLOCK)
#undef RESET_CLOCK
    EXPECT_EQ(g_runtime_call_return_stack.hostless_top, 0u);
    EXPECT_EQ(g_runtime_interp_active, 0);

    // A context taken now is the empty one a new machine starts from.
    CpuContinuation fresh;
    fresh.capture();
    // Default-constructed and not captured: after a reset, capture() must produce this same
    // content in each listed member.
    const CpuContinuation empty;
#define EMPTY_ROW(kind, type, member, global) \
    EXPECT_TRUE(same(empty.member, fresh.member)) << #member;
    RUNTIME_EXECUTION_CONTEXT(EMPTY_ROW)
#undef EMPTY_ROW
}

}  // namespace
