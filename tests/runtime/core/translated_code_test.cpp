// Hand-written translated functions run through runtime_dispatch against a
// real bus: a loop, a call and its return, a conditional branch, a store and
// a load, with the cycles each charges.
#include "runtime/core/translated_code.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "machine_fixture.h"
#include "runtime/core/dispatch_gate.h"
#include "runtime/core/idle_switches.h"
#include "runtime/core/pending_services.h"
#include "thread_stack.h"

extern "C" void gf_tfunc_08000100(void);

namespace {

std::vector<uint32_t> g_misses;
std::vector<uint32_t> g_entries;

class TranslatedCode : public ActiveMachine {
protected:
    void SetUp() override {
        ActiveMachine::SetUp();
        g_misses.clear();
        g_entries.clear();
        g_runtime_dispatch_miss_handler = [](uint32_t target) { g_misses.push_back(target); };
        g_runtime_fn_entry_hook = [](uint32_t pc) { g_entries.push_back(pc); };
        g_cpu.cpsr = 0x1F | CPSR_T_BIT;
        g_runtime_last_yield_vblank = g_runtime_vblank_count;
    }
    void TearDown() override {
        g_runtime_dispatch_miss_handler = nullptr;
        g_runtime_fn_entry_hook = nullptr;
        ActiveMachine::TearDown();
    }
};

TEST_F(TranslatedCode, CallLoopReturnStoreLoadAndJumpChargeTheirCycles) {
    g_cpu.R[1] = 0x03000100;
    g_cpu.R[3] = 0x08000301;
    bus_write_u32(0x03000104, 0xCAFEF00D);
    const uint64_t start = g_runtime_cycles;
    runtime_dispatch(0x08000201);

    EXPECT_EQ(bus_read_u32(0x03000100), 0u) << "R0 counted down to 0 and was stored";
    EXPECT_EQ(g_cpu.R[2], 0xCAFEF00Du);
    EXPECT_EQ(g_cpu.R[14], 0x08000207u);
    EXPECT_EQ(g_cpu.R[15], 0x08000300u);
    EXPECT_TRUE(g_cpu.cpsr & CPSR_Z_BIT);
    ASSERT_EQ(g_misses.size(), 1u);
    EXPECT_EQ(g_misses[0], 0x08000301u);
    EXPECT_EQ(runtime_call_depth(), 0u) << "the call's entry was popped by its return";
    EXPECT_EQ(g_entries, (std::vector<uint32_t>{0x08000200, 0x08000100, 0x08000206}))
        << "loops do not re-enter the function";
    // Waits after reset: n16[8] 4, s16[8] 2; IWRAM words cost 1.
    //   movs 3, bl 3 + 11, 3 x subs 3, 2 x taken bne 11, bne 3, bx lr 11,
    //   str 6, ldr 7, bx r3 11.
    EXPECT_EQ(g_runtime_cycles - start, 86u);
}

// The instruction trace and a break point elsewhere send every poll down the
// full path: the program runs as without them, cycle for cycle, and the
// trace holds each executed instruction once, in order, before it ran.
TEST_F(TranslatedCode, TraceAndABreakPointElsewhereKeepTheRunAndTraceEachInstruction) {
    struct Case {
        const char* what;
        int trace;
        uint32_t break_pc;
    };
    const Case cases[] = {{"plain", 0, 0},
                          {"instruction trace", 1, 0},
                          {"break point never reached", 0, 0x08000400},
                          {"both", 1, 0x08000400}};
    const std::vector<uint32_t> executed = {
        0x08000200, 0x08000202, 0x08000204, 0x08000100, 0x08000102, 0x08000100, 0x08000102,
        0x08000100, 0x08000102, 0x08000104, 0x08000206, 0x08000208, 0x0800020A};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_misses.clear();
        g_entries.clear();
        g_cpu.cpsr = 0x1F | CPSR_T_BIT;
        g_cpu.R[1] = 0x03000100;
        g_cpu.R[3] = 0x08000301;
        bus_write_u32(0x03000104, 0xCAFEF00D);
        runtime_insn_fp_reset();
        runtime_set_insn_trace(c.trace);
        runtime_set_break_pc(c.break_pc);
        const uint64_t start = g_runtime_cycles;
        runtime_dispatch(0x08000201);
        runtime_set_insn_trace(0);
        runtime_set_break_pc(0);
        EXPECT_EQ(g_runtime_cycles - start, 86u);
        EXPECT_EQ(g_cpu.R[15], 0x08000300u);
        EXPECT_EQ(g_cpu.R[2], 0xCAFEF00Du);
        ASSERT_EQ(g_misses.size(), 1u);
        std::vector<uint32_t> traced;
        uint64_t last_cycles = 0;
        for (uint32_t i = 0; i < runtime_insn_fp_count(); ++i) {
            const InsnFingerprint& r = g_runtime_insn_fp_ring.records[i];
            traced.push_back(r.pc);
            EXPECT_GE(r.cycles, last_cycles);
            last_cycles = r.cycles;
        }
        EXPECT_EQ(traced, c.trace ? executed : std::vector<uint32_t>{});
        if (c.trace) {
            EXPECT_EQ(g_runtime_insn_fp_ring.records[0].cycles, start)
                << "recorded before the first instruction was charged";
        }
    }
}

TEST_F(TranslatedCode, ResumeEntersMidFunctionWithoutTheEntryHook) {
    g_cpu.R[14] = 0x08000401;
    runtime_dispatch(0x08000104);
    EXPECT_TRUE(g_entries.empty());
    EXPECT_EQ(g_runtime_resume_pc, 0u);
    ASSERT_EQ(g_misses.size(), 1u) << "bx lr with no matching entry dispatches";
    EXPECT_EQ(g_misses[0], 0x08000401u);
}

TEST_F(TranslatedCode, FailedConditionChargesTheSequentialFetchOnly) {
    g_cpu.R[0] = 1;  // subs gives 0: bne falls through
    g_cpu.R[14] = 0x08000501;
    const uint64_t start = g_runtime_cycles;
    gf_tfunc_08000100();
    EXPECT_EQ(g_runtime_cycles - start, 3u + 3u + 11u);
}

TEST_F(TranslatedCode, YieldStopsBeforeTheInstructionAndResumesThere) {
    // A new VBlank with no present hook makes the next poll return 1.
    g_cpu.R[0] = 5;
    g_cpu.R[14] = 0x08000601;
    g_runtime_vblank_count += 1;
    runtime_poll_gate_refresh();
    runtime_call_push_return(0x08000206);
    gf_tfunc_08000100();
    EXPECT_EQ(g_cpu.R[15], 0x08000100u);
    EXPECT_EQ(g_cpu.R[0], 5u) << "the instruction did not run";
    runtime_call_cancel_return(0x08000206);
    EXPECT_EQ(runtime_call_depth(), 0u);
}

// The inline poll reads one gate word; each thing that can make the poll act
// must reach it through the path that really sets it.
TEST_F(TranslatedCode, TheInlinePollSeesEverySourceThroughItsOwnPath) {
    g_cpu.R[15] = 0x08000100;
    ASSERT_EQ(runtime_should_yield_inline(), 0);
    auto run_to_vblank = [] {
        const uint64_t frames = g_runtime_vblank_count;
        while (g_runtime_vblank_count == frames) runtime_tick(1000);
    };

    run_to_vblank();
    EXPECT_EQ(runtime_should_yield_inline(), 1) << "a new frame without a present hook";
    EXPECT_EQ(runtime_should_yield_inline(), 0) << "that frame is handled";

    bus_write_u8(0x04000301, 0);  // HALTCNT
    EXPECT_EQ(runtime_should_yield_inline(), 1) << "a halted CPU";
    bus().io.halted = 0;
    runtime_poll_gate_refresh();
    EXPECT_EQ(runtime_should_yield_inline(), 0);

    runtime_set_present_hook([] { return true; });
    run_to_vblank();
    EXPECT_EQ(runtime_should_yield_inline(), 1) << "the present hook stopped the guest";
    EXPECT_EQ(runtime_should_yield_inline(), 1) << "stopped until a new hook";
    runtime_set_present_hook({});
    EXPECT_EQ(runtime_should_yield_inline(), 0);

    runtime_set_break_pc(0x08000100);  // as the debug server sets it
    EXPECT_EQ(runtime_should_yield_inline(), 1) << "a break point at this instruction";
    runtime_set_break_pc(0);
    EXPECT_EQ(runtime_should_yield_inline(), 0);

    // The trace and a break point stay in the gate across the refreshes of
    // the other sources (a frame handled, a halt ended).
    runtime_set_insn_trace(1);
    runtime_set_break_pc(0x08000400);
    run_to_vblank();
    EXPECT_EQ(runtime_should_yield_inline(), 1) << "a new frame with the trace on";
    runtime_poll_gate_refresh();
    EXPECT_EQ(runtime_poll_may_act(0x08000100), RUNTIME_POLL_GATE_TRACE | RUNTIME_POLL_GATE_BREAK);
    runtime_set_insn_trace(0);
    EXPECT_EQ(runtime_poll_may_act(0x08000100), RUNTIME_POLL_GATE_BREAK);
    runtime_set_break_pc(0);
    EXPECT_EQ(runtime_poll_may_act(0x08000100), 0u);
}

// The inline poll's frame test: on a thread without a guard it answers in
// place; once the guard's floor lies above the caller's frame it takes the
// full poll, which unwinds. A forced-interpretation hook installed without a
// gate refresh tells the two paths apart (only the full poll asks it).
TEST_F(TranslatedCode, TheInlinePollTakesTheFullPathOnlyForAFrameNearTheStackEnd) {
    static int asked;
    asked = 0;
    g_cpu.R[15] = 0x08000100;
    ASSERT_EQ(runtime_should_yield_inline(), 0);
    uint8_t unguarded = 1, near_end = 0;
    int asked_unguarded = -1;
    std::string err;
    std::thread t([&] {
        runtime_set_force_interp_hook([](uint32_t, uint32_t, void*) {
            ++asked;
            return 0;
        });
        unguarded = runtime_should_yield_inline();
        asked_unguarded = asked;
        const size_t size = this_thread_stack_size();
        host_stack_guard_init(size - 1024);  // all but the top 1 KiB reserved
        testing::internal::CaptureStderr();
        near_end = runtime_should_yield_inline();
        err = testing::internal::GetCapturedStderr();
        host_stack_guard_init(0);
        runtime_set_force_interp_hook(nullptr);
    });
    t.join();
    EXPECT_EQ(unguarded, 0);
    EXPECT_EQ(asked_unguarded, 0) << "answered in place, without the full poll";
    EXPECT_EQ(near_end, 1);
    EXPECT_NE(err.find("runtime: host-stack guard unwind"), std::string::npos) << err;
}

// Data-access cycles read in place equal the function's answer (the name in
// parentheses escapes translated code's macro) in every region, width and
// kind, after a WAITCNT write changes the tables, and with no active machine.
TEST_F(TranslatedCode, InlineDataAccessCyclesEqualTheFunction) {
    const uint32_t addresses[] = {0x00000100u, 0x02000000u, 0x03000000u, 0x04000000u, 0x05000000u,
                                  0x06000000u, 0x07000000u, 0x08000000u, 0x0A000000u, 0x0C000000u,
                                  0x0E000000u, 0x0F000000u, 0x10000000u, 0xFFFFFFFCu};
    const auto agree = [&](const char* when) {
        SCOPED_TRACE(when);
        for (uint32_t a : addresses) {
            for (uint32_t width : {1u, 2u, 4u}) {
                for (uint32_t seq : {0u, 1u}) {
                    EXPECT_EQ(runtime_mem_cycles_inline(a, width, seq),
                              (runtime_mem_cycles)(a, width, seq))
                        << std::hex << a << " width " << width << " seq " << seq;
                }
            }
        }
    };
    agree("reset waits");
    const uint32_t before = runtime_mem_cycles_inline(0x08000000u, 2, 0);
    bus_write_u16(0x04000204, 0x4317);  // WAITCNT: other cartridge and SRAM waits
    ASSERT_NE(runtime_mem_cycles_inline(0x08000000u, 2, 0), before);
    agree("after a WAITCNT write");
    runtime_set_active_bus(nullptr);
    agree("no active machine");
    EXPECT_EQ(runtime_mem_cycles_inline(0x08000000u, 4, 0), 1u);
    runtime_set_active_bus(&bus());
}

// An object VRAM or OAM access waits one cycle more while the sprite unit
// reads, both through the inline path and the function, placed by the
// devices' time plus the cycles not yet given to them; background VRAM,
// palette RAM and a line without sprites pay no wait. With OAM all zero,
// every entry is an 8x8 sprite at Y 0: the reads for lines 0-7 fill their
// whole stretch, up to cycle 39 of the line itself, and those for any other
// line take the 256 cycles of the OAM entries, cycles 40-295 of the line
// before.
TEST_F(TranslatedCode, VideoAccessCyclesAddTheSpriteUnitsWait) {
    struct Case {
        const char* name;
        uint16_t dispcnt;
        uint32_t line, dot, remainder;
        uint64_t pending;
        uint32_t address;
        uint32_t wait;
    };
    const Case cases[] = {
        {"object_vram_in_window", 1u << 12, 16, 50, 0, 0, 0x06010000u, 1},
        {"oam_in_window", 1u << 12, 16, 50, 0, 0, 0x07000000u, 1},
        {"background_vram", 1u << 12, 16, 50, 0, 0, 0x0600FFFEu, 0},
        // The mirrors: the upper 32 KiB mirror object VRAM, and each 128 KiB
        // block repeats the layout.
        {"object_vram_upper_mirror", 1u << 12, 16, 50, 0, 0, 0x06018000u, 1},
        {"object_vram_next_block", 1u << 12, 16, 50, 0, 0, 0x06030000u, 1},
        {"background_vram_next_block", 1u << 12, 16, 50, 0, 0, 0x06020000u, 0},
        {"bitmap_frame_below_objects", (1u << 12) | 3u, 16, 50, 0, 0, 0x06010000u, 0},
        {"palette", 1u << 12, 16, 50, 0, 0, 0x05000000u, 0},
        {"sprites_off", 0, 16, 50, 0, 0, 0x06010000u, 0},
        {"after_the_work", 1u << 12, 16, 100, 0, 0, 0x07000000u, 0},
        // Dot 73, remainder 3 is cycle 295, the last of the work for line 17.
        {"last_of_work", 1u << 12, 16, 73, 3, 0, 0x07000000u, 1},
        {"pending_moves_past_work", 1u << 12, 16, 73, 3, 1, 0x07000000u, 0},
        // Dot 9, remainder 3 is cycle 39 of line 7, the last read for it.
        {"last_cycle_of_full_line", 1u << 12, 7, 9, 3, 0, 0x07000000u, 1},
        {"pending_moves_into_window", 1u << 12, 15, 300, 0, 100, 0x07000000u, 1},
    };
    std::memset(bus().oam, 0, sizeof bus().oam);
    ppu().forget_sprite_work();
    const uint64_t kept_pending = g_runtime_pending_cycles;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bus().io.store16(gba::io_reg::kDispcnt, c.dispcnt);
        ppu().line = c.line;
        ppu().vcount = static_cast<uint16_t>(c.line);
        ppu().dot = c.dot;
        ppu().cycle_remainder = c.remainder;
        g_runtime_pending_cycles = c.pending;
        const uint32_t plain = gba_access_cycles(&g_runtime_waits, c.address, 2, 0);
        EXPECT_EQ(runtime_mem_cycles_inline(c.address, 2, 0), plain + c.wait);
        EXPECT_EQ((runtime_mem_cycles)(c.address, 4, 1),
                  gba_access_cycles(&g_runtime_waits, c.address, 4, 1) + c.wait);
    }
    g_runtime_pending_cycles = kept_pending;
}

// States of the prefetch buffer, one of each kind.
struct BufferState {
    const char* name;
    uint32_t state;
};
const BufferState kBufferStates[] = {
    {"steady", GBA_PREFETCH_STEADY},
    {"one held, two cycles into the next", 0x21u},
    {"two held", 0x02u},
    {"full", GBA_PREFETCH_CAPACITY},
    {"a read under way, none held", 0x10u},
    {"stopped by a data access", GBA_PREFETCH_STOPPED},
    {"reading, none held", GBA_PREFETCH_READING},
    {"reading wait state 2's code", GBA_PREFETCH_READING | (2u << GBA_PREFETCH_READING_AREA_SHIFT)},
    {"paused full", GBA_PREFETCH_PAUSED | GBA_PREFETCH_CAPACITY},
    {"paused, two held", GBA_PREFETCH_PAUSED | 2u},
    {"paused, one held", GBA_PREFETCH_PAUSED | 1u},
};

// The tick that asks the prefetch buffer about the next fetch counts what
// the tick of the cycles plus the buffer's separate answer counts, and leaves
// the buffer alike, from every kind of state, in both states and at both
// sequentialities, with the buffer off, on a detached clock (bound as the
// sidecar binds it) and with a tick that ends the budget. On an attached
// clock both count the buffer's own answer (gba_prefetch_fetch_change, as
// the interpreter's bus asks it), so the inline test of the state lets no
// state through that the buffer would answer differently.
TEST_F(TranslatedCode, TickWithTheFetchCountsAsTheTickAfterTheFetchAnswer) {
    bus_write_u16(0x04000204, 0x4014);  // WAITCNT: cartridge 3/1, buffer on
    const uint32_t kCycles = 6u;
    for (const bool buffer_on : {true, false}) {
        for (const bool detached : {false, true}) {
            for (const bool ends_budget : {false, true}) {
                for (const BufferState& st : kBufferStates) {
                    for (const uint32_t thumb : {0u, 1u}) {
                        for (const uint32_t sequential : {0u, 1u}) {
                            SCOPED_TRACE(std::string(st.name) + (buffer_on ? "" : ", buffer off") +
                                         (detached ? ", detached" : "") +
                                         (ends_budget ? ", budget ends" : "") +
                                         (thumb ? ", thumb" : ", arm") +
                                         (sequential ? ", sequential" : ", non-sequential"));
                            uint64_t counted[2];
                            uint32_t after[2];
                            for (int form = 0; form < 2; ++form) {
                                g_runtime_waits.prefetch_enabled = buffer_on ? 1u : 0u;
                                g_runtime_waits.prefetch_state = st.state;
                                runtime_set_detached_clock(detached ? 1 : 0);
                                if (ends_budget) g_runtime_event_budget = 1;
                                const uint64_t before = g_runtime_cycles;
                                if (form == 0) {
                                    runtime_tick_fetch(kCycles, 0x08000100u, thumb, sequential);
                                } else {
                                    runtime_tick(kCycles + (uint32_t)runtime_prefetch_fetch(
                                                               0x08000100u, thumb, sequential));
                                }
                                counted[form] = g_runtime_cycles - before;
                                after[form] = g_runtime_waits.prefetch_state;
                                runtime_set_detached_clock(0);
                            }
                            EXPECT_EQ(counted[0], counted[1]);
                            EXPECT_EQ(after[0], after[1]);
                            if (!detached) {
                                gba::GbaWaitStates rule = g_runtime_waits;
                                rule.prefetch_enabled = buffer_on ? 1u : 0u;
                                rule.prefetch_state = st.state;
                                const int32_t change = gba_prefetch_fetch_change(&rule, 0x08000100u,
                                                                                 thumb, sequential);
                                EXPECT_EQ(counted[1], kCycles + static_cast<uint64_t>(
                                                                    static_cast<int64_t>(change)));
                                EXPECT_EQ(after[1], rule.prefetch_state);
                            }
                        }
                    }
                }
            }
        }
    }
    g_runtime_waits.prefetch_enabled = 0;
    g_runtime_waits.prefetch_state = GBA_PREFETCH_STEADY;
}

// The closing ticks ending in _pc count what their plain forms count and
// leave the buffer alike; on the fast path they store nothing, and after any
// slow path (a budget that ends, a buffer state the inline test sends out)
// R15 holds the next address. R15 starts elsewhere to tell the paths apart.
TEST_F(TranslatedCode, TheTicksEndingInPcLeaveR15AtTheNextAddressAfterASlowPath) {
    bus_write_u16(0x04000204, 0x4014);  // WAITCNT: cartridge 3/1, buffer on
    g_runtime_waits.prefetch_enabled = 1u;
    constexpr uint32_t kCycles = 5u, kAt = 0x08000100u, kNext = 0x08000104u, kTail = 0x203u;
    constexpr uint32_t kElsewhere = 0x0BADC0DEu;
    struct Form {
        const char* name;
        void (*keeps)(void);
        void (*plain)(void);
    };
    const Form forms[] = {
        {"tick", [] { runtime_tick_pc(kCycles, kNext); }, [] { runtime_tick(kCycles); }},
        {"tick with a tail", [] { runtime_tick_tail_pc(kCycles, kTail, kNext); },
         [] { runtime_tick_tail(kCycles, kTail); }},
        {"tick with the fetch", [] { runtime_tick_fetch_pc(kCycles, kAt, 0u, 1u, kNext); },
         [] { runtime_tick_fetch(kCycles, kAt, 0u, 1u); }},
        {"tick with the fetch and a tail",
         [] { runtime_tick_fetch_tail_pc(kCycles, kAt, 0u, 1u, kTail, kNext); },
         [] { runtime_tick_fetch_tail(kCycles, kAt, 0u, 1u, kTail); }},
    };
    struct Path {
        const char* name;
        bool ends_budget;
        uint32_t state;
        bool slow_for_fetch_forms_only;
    };
    const Path paths[] = {
        {"fast", false, GBA_PREFETCH_STEADY, false},
        {"budget ends", true, GBA_PREFETCH_STEADY, false},
        {"two held", false, 0x02u, true},
    };
    for (const Form& form : forms) {
        for (const Path& path : paths) {
            SCOPED_TRACE(std::string(form.name) + ", " + path.name);
            uint64_t counted[2];
            uint32_t after[2], pc[2];
            for (int which = 0; which < 2; ++which) {
                g_runtime_waits.prefetch_state = path.state;
                if (path.ends_budget) g_runtime_event_budget = 1;
                g_cpu.R[15] = kElsewhere;
                const uint64_t before = g_runtime_cycles;
                (which == 0 ? form.keeps : form.plain)();
                counted[which] = g_runtime_cycles - before;
                after[which] = g_runtime_waits.prefetch_state;
                pc[which] = g_cpu.R[15];
            }
            EXPECT_EQ(counted[0], counted[1]);
            EXPECT_EQ(after[0], after[1]);
            EXPECT_EQ(pc[1], kElsewhere);
            const bool fetch_form = form.keeps == forms[2].keeps || form.keeps == forms[3].keeps;
            const bool slow = path.ends_budget || (path.slow_for_fetch_forms_only && fetch_form);
            EXPECT_EQ(pc[0], slow ? kNext : kElsewhere);
        }
    }
    g_runtime_waits.prefetch_enabled = 0;
    g_runtime_waits.prefetch_state = GBA_PREFETCH_STEADY;
}

// A call's frame test sets the gate only for a frame near the stack's end,
// and the poll after it then takes the full path, which unwinds; an
// in-frame poll with the gate clear answers in place.
TEST_F(TranslatedCode, TheFrameTestSendsTheNextPollToTheFullPathNearTheStackEnd) {
    g_cpu.R[15] = 0x08000100;
    g_runtime_poll_gate = 0u;  // nothing due: the frame test's part alone shows
    runtime_poll_frame_check();
    EXPECT_EQ(g_runtime_poll_gate, 0u) << "an unguarded frame leaves the gate";
    EXPECT_EQ(runtime_should_yield_in_frame(0x08000100u), 0);
    uint32_t gate_near_end = 0;
    g_runtime_poll_gate = 0u;
    uint8_t near_end = 0;
    std::string err;
    std::thread t([&] {
        host_stack_guard_init(this_thread_stack_size() - 1024);  // all but the top 1 KiB
        runtime_poll_frame_check();
        gate_near_end = g_runtime_poll_gate;
        testing::internal::CaptureStderr();
        near_end = runtime_should_yield_in_frame(0x08000100u);
        err = testing::internal::GetCapturedStderr();
        host_stack_guard_init(0);
    });
    t.join();
    EXPECT_NE(gate_near_end & RUNTIME_POLL_GATE_DUE, 0u);
    EXPECT_EQ(near_end, 1);
    EXPECT_NE(err.find("runtime: host-stack guard unwind"), std::string::npos) << err;
    runtime_poll_gate_refresh();
}

// A branch to a constant target in every buffer state: translated code's
// entry (with its fast path for the steady and the reading buffer) answers
// and leaves the buffer as the buffer's own rule does.
TEST_F(TranslatedCode, BranchChangeAnswersAsTheBufferRuleInEveryState) {
    bus_write_u16(0x04000204, 0x4014);  // WAITCNT: cartridge 3/1, buffer on
    const uint32_t pc = 0x08000100u;
    for (const bool buffer_on : {true, false}) {
        for (const BufferState& st : kBufferStates) {
            for (const uint32_t thumb : {0u, 1u}) {
                const uint32_t w = thumb ? 2u : 4u;
                const uint32_t targets[] = {pc - 0x20u,  pc,          pc + w,     pc + 2u * w,
                                            pc + 3u * w, pc + 4u * w, pc + 0x40u, 0x08020000u,
                                            0x0A000100u, 0x03000100u, 0x00000100u};
                for (const uint32_t target : targets) {
                    SCOPED_TRACE(std::string(st.name) + (buffer_on ? "" : ", buffer off") +
                                 (thumb ? ", thumb" : ", arm") + ", target 0x" +
                                 std::to_string(target));
                    g_runtime_waits.prefetch_enabled = buffer_on ? 1u : 0u;
                    g_runtime_waits.prefetch_state = st.state;
                    gba::GbaWaitStates rule = g_runtime_waits;
                    const int32_t want =
                        static_cast<int32_t>(gba_take_branch(&rule, pc, thumb, target, thumb)) -
                        static_cast<int32_t>(gba_jump_waits(&rule, target, thumb));
                    EXPECT_EQ(runtime_prefetch_branch(pc, thumb, target), want);
                    EXPECT_EQ(g_runtime_waits.prefetch_state, rule.prefetch_state);
                }
            }
        }
    }
    g_runtime_waits.prefetch_enabled = 0;
    g_runtime_waits.prefetch_state = GBA_PREFETCH_STEADY;
}

// A fall-through into a function of the same text enters it only while the
// tables alone would answer the dispatch; a watched pc (or any other source
// of the gate) takes the whole dispatch, which here calls the watch hook and
// misses (the pc has no table entry).
int g_fallen_into = 0;
std::vector<uint32_t> g_watched;
void fall_target() { ++g_fallen_into; }
void falls_through() {
    g_cpu.R[15] = 0x08000F00u;
    GBAOSTREL_TAIL_FALL_THROUGH(fall_target);
}

TEST_F(TranslatedCode, FallThroughEntersTheFunctionOnlyWhileTheTablesAloneAnswer) {
    const RuntimeWatchPcs watched = {1, {0x08000F00u, 0, 0, 0}};
    const RuntimeWatchPcs none = {0, {0, 0, 0, 0}};
    for (const bool watch : {false, true}) {
        SCOPED_TRACE(watch ? "watched" : "tables only");
        g_fallen_into = 0;
        g_watched.clear();
        g_misses.clear();
        runtime_set_watch([](uint32_t pc, uint32_t) { g_watched.push_back(pc); },
                          watch ? &watched : &none);
        falls_through();
        EXPECT_EQ(g_fallen_into, watch ? 0 : 1);
        EXPECT_EQ(g_watched, watch ? std::vector<uint32_t>{0x08000F00u} : std::vector<uint32_t>{});
        EXPECT_EQ(g_misses, watch ? std::vector<uint32_t>{0x08000F00u} : std::vector<uint32_t>{});
    }
    runtime_set_watch(nullptr, &none);
}

TEST_F(TranslatedCode, OutOfLineBxReturnsOrDispatchesWithExchange) {
    runtime_call_push_return(0x08000206);
    g_cpu.R[14] = 0x08000207;
    g_cpu.cpsr = 0x1F;
    uint64_t start = g_runtime_cycles;
    runtime_bx_lr();
    EXPECT_EQ(runtime_call_depth(), 0u);
    EXPECT_EQ(g_cpu.R[15], 0x08000206u);
    EXPECT_TRUE(g_cpu.cpsr & CPSR_T_BIT);
    EXPECT_EQ(g_runtime_cycles - start, 3u + 8u) << "3 + n16[8] + s16[8] + s16[8]";
    EXPECT_TRUE(g_misses.empty());

    // BX R12 never matches the stack: it dispatches, here into ARM state.
    runtime_call_push_return(0x03000010);
    g_cpu.R[12] = 0x03000010;
    start = g_runtime_cycles;
    runtime_bx_r12();
    EXPECT_FALSE(g_cpu.cpsr & CPSR_T_BIT);
    EXPECT_EQ(runtime_call_depth(), 1u);
    ASSERT_EQ(g_misses.size(), 1u);
    EXPECT_EQ(g_misses[0], 0x03000010u);
    EXPECT_EQ(g_runtime_cycles - start, 3u) << "IWRAM refill is free";
}

}  // namespace
