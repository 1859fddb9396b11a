// The interpreter bridge: runs guest code that has no translation in the
// reference interpreter until control reaches a place where translated code
// can take over again (the return address of the call that missed, native
// code, or the IRQ handler's own exception return), or the CPU halts.
#include <cinttypes>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "armv4t/interpreter/execute_on.h"
#include "gba/bus/gba_bus.h"
#include "runtime/bridge/bridge_impl.h"
#include "runtime/bridge/bridge_settings.h"
#include "runtime/bridge/dispatch_miss_log.h"
#include "runtime/bridge/force_interp.h"
#include "runtime/bridge/force_interp_bus.h"
#include "runtime/bridge/interp_step.h"
#include "runtime/bridge/local_returns.h"
#include "runtime/bridge/miss_reports.h"
#include "runtime/bridge/straight_run.h"
#include "runtime/core/dispatch.h"
#include "runtime/core/memory_entry.h"
#include "runtime/core/native_code_run.h"
#include "runtime/core/pending_services.h"
#include "runtime/core/runtime_clock.h"
#include "runtime/core/runtime_support.h"
#include "runtime/core/runtime_trace.h"
#include "runtime/core/yield_hooks.h"
#include "runtime/exceptions/exception_state.h"

namespace {

enum class BridgeMode { IrqContinuation, Call, TopLevel };

const char* mode_text(BridgeMode m) {
    switch (m) {
        case BridgeMode::IrqContinuation:
            return "irq-continuation";
        case BridgeMode::Call:
            return "call";
        case BridgeMode::TopLevel:
            return "top-level";
    }
    return "top-level";
}

struct BridgeTransfer {
    uint32_t from;
    uint32_t to;
    uint64_t index;
    char kind;
};

// Whether an instruction's op is a call (it writes the return address).
bool is_call_op(uint16_t op) { return op == armv4t::Bl || op == armv4t::Blx || op == armv4t::BlLo; }

// The last 32 control transfers of one bridge run: one count of every
// transfer added, the records at its low bits (added on every jump, read
// only by the state report). Each part of a record has its own array, so
// that adding one is a store into each at the same index. A jump keeps the
// op that made it (its kind, call or branch, is told from the op only when
// the report reads it, so that the jump's path makes no test for it); an SWI
// and an interrupt entry keep an op value no instruction has.
struct TransferRing {
    static constexpr uint16_t kSwi = 0xFFFF;
    static constexpr uint16_t kIrq = 0xFFFE;
    uint64_t moves[32];  // from in the low half, to in the high half
    uint64_t indices[32];
    uint16_t ops[32];
    uint64_t added = 0;

    void add(uint32_t from, uint32_t to, uint64_t index, uint16_t op) {
        const uint64_t at = added & 31;
        moves[at] = uint64_t{from} | uint64_t{to} << 32;
        indices[at] = index;
        ops[at] = op;
        ++added;
    }
    void clear() { added = 0; }
    uint32_t count() const { return added < 32 ? static_cast<uint32_t>(added) : 32u; }
    // The k-th of the records held, oldest first.
    BridgeTransfer held(uint32_t k) const {
        const uint64_t at = (added - count() + k) & 31;
        return {static_cast<uint32_t>(moves[at]), static_cast<uint32_t>(moves[at] >> 32),
                indices[at], kind_of(ops[at])};
    }
    static char kind_of(uint16_t op) {
        if (op == kSwi) return 'S';
        if (op == kIrq) return 'I';
        return is_call_op(op) ? 'C' : 'B';
    }
};

enum class Leave { Normal, ByHook, PastFrame };

// run()'s answer where the bridge goes on in place: a fresh run at the
// register file's R15, as the slice runner's next dispatch miss would enter
// it (go_on_in_place).
constexpr int32_t kGoesOn = 2;

class BridgeRun {
public:
    // The last run without native code found in each state, below 0x4000
    // and from there on (empty: none), at 2 * thumb + (below 0x4000).
    struct KeptRun {
        uint32_t begin = 0;
        uint32_t end = 0;
    };
    struct KeptRuns {
        KeptRun runs[4];
    };

    BridgeRun(uint32_t pc, uint8_t thumb, uint32_t stop_override, uint64_t budget_override,
              const gbaostrel::exec::SliceWatch* watch)
        : entry_pc_(pc),
          entry_thumb_(thumb),
          stop_override_(stop_override),
          budget_override_(budget_override),
          watch_(watch) {}

    int32_t run(bool registers_held = false);
    // After run() answered kGoesOn: the next run, entered at the register
    // file's R15 as a fresh one would be from g_cpu, which holds only R15
    // and the CPSR since the last run left (nothing between the two reads
    // the rest). The runs found without native code stay known (the bridge
    // goes on only where nothing but the tables, which never change,
    // answers); the rest of the per-run state starts as at construction.
    int32_t go_on_in_place();

private:
    bool enter(bool registers_held);
    // The entry of a run that goes on in place (registers held): what a top
    // level entry finds the same as at the run before it is left as that
    // run's entry set it; enter(true) where anything it reads says otherwise.
    bool enter_in_place();
    // The last step of both entries: the register file at the entry pc in
    // its state, and the counts the run's end is measured from. (The call
    // floor, which only a run with calls nested below its entry reads, is
    // taken by enter() alone: a run that goes on in place is at top level.)
    void start_at_entry() {
        cpu_.R[15] = entry_pc_;
        cpu_.psr = static_cast<uint16_t>((cpu_.psr & ~armv4t::psr_bits::kT) |
                                         (entry_thumb_ ? armv4t::psr_bits::kT : 0));
        cpu_.thumb = entry_thumb_ ? 1 : 0;
        cycles0_ = g_runtime_cycles;
        vblanks0_ = g_runtime_vblank_count;
    }
    // g_cpu written whole from the register file, where a run that left in
    // place (holding only R15 and the CPSR) hands back to the slice runner
    // or to code that reads g_cpu.
    void hand_back_registers() { runtime_cpu_from_interp(cpu_, g_cpu); }
    int32_t leave(Leave how, uint32_t past_frame = 0);
    int32_t next_slice_here();
    void state_report() const;
    [[noreturn]] void unsupported(armv4t::ExecResult result, uint32_t pc);
    [[noreturn]] void runaway();
    // After an instruction that ran more than itself: a halted CPU executes
    // nothing (the slice runner or the IRQ entry lets time pass until an
    // interrupt ends the halt). At top level nothing waits for the bridge to
    // return: like translated code at its yield poll, it hands a new frame
    // back to the slice runner, which bounds the run by frames and comes
    // back through the miss. So does an interrupt handler's run once a frame
    // is overdue: the IRQ entry shows it between two steps of the handler
    // and comes back.
    bool leave_for_time() const {
        if (bus_->io.halted) return true;
        if (g_runtime_vblank_count == vblanks0_) return false;
        return mode_ == BridgeMode::TopLevel ||
               (mode_ == BridgeMode::IrqContinuation && runtime_frame_overdue_in_handler());
    }
    // runtime_has_native_code (pc, thumb), asked of the dispatcher only when
    // pc lies outside the runs of addresses without native code that earlier
    // answers covered: the current run, and the last one found in pc's state
    // on pc's side of 0x4000 (code that calls between the BIOS and the
    // cartridge, or switches state, comes back to the run it left). Inside
    // the current run the straight interval is made the part of it that
    // holds pc: the run less the stop is two pieces, and code on the far
    // side of the stop from the run's start (a function the loop calls) runs
    // straight too.
    [[gnu::always_inline]] bool native_code_at(uint32_t pc, uint8_t thumb) {
        if (pc - per_.run_begin < per_.run_end - per_.run_begin && thumb == per_.run_thumb) {
            if (pc - straight_begin_ >= straight_end_ - straight_begin_) note_straight_run(pc);
            return false;
        }
        KeptRun& kept = kept_.runs[(thumb != 0 ? 2u : 0u) + (pc <= 0x3FFF ? 1u : 0u)];
        if (pc - kept.begin >= kept.end - kept.begin) {
            if (runtime_native_code_run(pc, thumb, &kept.begin, &kept.end) != 0) return true;
        }
        per_.run_begin = kept.begin;
        per_.run_end = kept.end;
        per_.run_thumb = thumb;
        note_straight_run(pc);
        return false;
    }
    // The addresses (and the state) where an instruction that went on to
    // the next one needs none of should_leave's tests: not the stop pc (where
    // it applies) and, where native code is asked for, inside the run known
    // to have none. An interval from straight_begin_ up to straight_end_
    // (exclusive, going round past 0xFFFFFFFF), so that the loop's test after
    // most instructions is one comparison: where the stop lies inside the
    // run, the piece before it or the piece after it, whichever holds pc.
    void note_straight_run(uint32_t pc) {
        other_begin_ = 0;
        other_end_ = 0;
        if (native_checked_) {
            straight_begin_ = per_.run_begin;
            straight_end_ = per_.run_end;
            straight_thumb_ = per_.run_thumb;
            if (stop_applies_ && stop_ - per_.run_begin < per_.run_end - per_.run_begin) {
                // (The stop itself, where the bridge enters at it, takes the
                // piece after it: the one its next instruction lies in.)
                if (pc - per_.run_begin >= stop_ - per_.run_begin) {
                    straight_begin_ = stop_ + 2;
                    other_begin_ = per_.run_begin;
                    other_end_ = stop_;
                } else {
                    straight_end_ = stop_;
                    other_begin_ = stop_ + 2;
                    other_end_ = per_.run_end;
                }
            }
        } else if (stop_applies_) {
            // Everything but the stop (both even), in either state.
            straight_begin_ = stop_ + 2;
            straight_end_ = stop_;
            straight_thumb_ = kEitherState;
        } else {
            straight_begin_ = 0;
            straight_end_ = 0xFFFFFFFFu;
            straight_thumb_ = kEitherState;
        }
    }
    bool straight_on(uint32_t next) const {
        return next - straight_begin_ < straight_end_ - straight_begin_ &&
               (straight_thumb_ == kEitherState || cpu_.thumb == straight_thumb_);
    }

public:
    // The straight run's policy (straight_run.h). A quiet jump inside the
    // straight interval needs none of should_leave's tests but where calls
    // nest: there a jump that is no call may return past the run's frame.
    static constexpr bool kChecksEachStep = false;
    static constexpr bool kGoesOnPastReach = true;
    static constexpr bool kOtherPiece = true;
    static constexpr bool kWholeSpace = false;
    static constexpr bool kNotesJumps = true;
    // After an instruction that reached beyond plain memory and fell through
    // inside the straight interval (where should_leave finds nothing): the
    // loop's test for time, then checks_before for the next instruction,
    // which finds the hooks and the trace off; false where either stops the
    // straight run.
    bool goes_on_after_reach(ForceInterpBus& data_bus, gbaostrel::exec::CodeWindow& window) {
        if (leave_for_time() || native_pc_hooks_any_enabled() || g_runtime_insn_trace != 0)
            return false;
        if (data_bus.wrote_cartridge) window.forget();
        data_bus.wrote_cartridge = false;
        bus_->bios_readable = 0;  // the straight run's code lies past the BIOS
        window.forget_if_stale();
        return true;
    }
    // After a tick with work that left an instruction fallen through or
    // jumped inside the straight interval with no interrupt entered (where
    // should_leave finds nothing): the loop's test for time, then
    // checks_before for the next instruction, which finds the hooks and the
    // trace off; false where either stops the straight run, or where the
    // instruction wrote into the cartridge's space (the loop takes the page
    // again). g_cpu holds the whole file as the tick left it.
    static constexpr bool kGoesOnPastTick = true;
    bool goes_on_after_tick(const ForceInterpBus& data_bus, gbaostrel::exec::CodeWindow& window) {
        if (data_bus.wrote_cartridge || leave_for_time() || native_pc_hooks_any_enabled() ||
            g_runtime_insn_trace != 0)
            return false;
        if (cpu_.psr != per_.published_psr) {
            per_.published_psr = cpu_.psr;
            per_.published_cpsr = cpu_.cpsr();
        }
        g_cpu.cpsr = per_.published_cpsr;
        bus_->bios_readable = 0;  // the straight run's code lies past the BIOS
        window.forget_if_stale();
        return true;
    }
    bool jump_goes_on(uint16_t op) const { return jumps_stay_ || is_call_op(op); }
    // What the loop does after a jump (next != fallthrough), as a straight
    // run makes it. The run's own calls are kept only where should_leave asks
    // about them: where not every jump stays in the run.
    void note_jump(uint32_t pc, uint32_t next, uint16_t op, uint32_t lr, uint64_t index) {
        if (!jumps_stay_) local_returns_.pop_returns_to(next);
        ring_.add(pc, next, index, op);
        if (!jumps_stay_ && is_call_op(op)) local_returns_.push(lr);
    }
    // After a quiet jump to next outside the straight interval: should_leave
    // for it where the native code ahead is what it asks (at top level and
    // in irq-continuation mode; elsewhere the interval holds all but the
    // stop), with the interval for next where the bridge goes on.
    [[gnu::noinline]] bool reach(uint32_t next, gbaostrel::exec::StraightBounds& bounds) {
        if (!native_checked_ || (stop_applies_ && next == stop_) || next == entry_pc_) return false;
        if (native_code_at(next, cpu_.thumb)) return false;
        fill_bounds(bounds);
        return true;
    }
    // The straight interval and the run's other piece as the bounds of a
    // straight run in the register file's state (none in the other state).
    void fill_bounds(gbaostrel::exec::StraightBounds& bounds) const {
        const bool in_state = straight_thumb_ == kEitherState || cpu_.thumb == straight_thumb_;
        bounds.begin = straight_begin_;
        bounds.length = in_state ? straight_end_ - straight_begin_ : 0;
        bounds.other_begin = other_begin_;
        bounds.other_length = in_state ? other_end_ - other_begin_ : 0;
    }

private:
    // The checks before an instruction at pc after one that was not quiet,
    // with g_cpu holding pc and the CPSR: the page stays held unless the
    // instruction wrote into the cartridge's space (and the fetch asks
    // whether its check still stands); the native-pc hooks (false where one
    // takes over: the bridge leaves) and the instruction trace; checks_off
    // tells whether both were off.
    bool checks_before(uint32_t pc, ForceInterpBus& data_bus, gbaostrel::exec::CodeWindow& window,
                       bool& checks_off) {
        g_cpu.R[15] = pc;
        if (cpu_.psr != per_.published_psr) {
            per_.published_psr = cpu_.psr;
            per_.published_cpsr = cpu_.cpsr();
        }
        g_cpu.cpsr = per_.published_cpsr;
        if (data_bus.wrote_cartridge) window.forget();
        data_bus.wrote_cartridge = false;
        const bool hooks = native_pc_hooks_any_enabled();
        if (hooks) {
            runtime_cpu_from_interp(cpu_, g_cpu);
            if (native_pc_hooks_invoke(pc, cpu_.thumb ? 1u : 0u, &g_cpu) != 0) return false;
        }
        bus_->bios_readable = pc <= 0x3FFF ? 1 : 0;
        const bool trace = g_runtime_insn_trace != 0;
        if (trace) {
            runtime_cpu_from_interp(cpu_, g_cpu);
            runtime_insn_fp();
        }
        checks_off = !hooks && !trace;
        window.forget_if_stale();
        return true;
    }
    // Whether the prefetch queue holds the opcodes at pc as the fetch there
    // would take them (fetch_checked_in): filled by this bus at this very
    // moment by the instruction that fell through to pc.
    bool queue_holds(uint32_t pc) const {
        const gbaostrel::exec::PrefetchQueue& q = gbaostrel::exec::g_prefetch;
        return q.valid && q.thumb == cpu_.thumb && q.next_pc == pc && q.bus == bus_ &&
               q.at_cycles == g_runtime_cycles;
    }
    // Stop tests after the instruction at pc (its op given); true with `how`
    // set when the bridge must leave.
    bool should_leave(armv4t::ExecResult result, uint32_t pc, uint32_t mode_before, uint32_t next,
                      uint32_t fallthrough, uint16_t op, Leave& how, uint32_t& past_frame);

    uint32_t entry_pc_;
    uint8_t entry_thumb_;
    uint32_t stop_override_;
    uint64_t budget_override_;
    // The slice runner's watch where this run is its dispatch's own miss at
    // top level with neither override, else null.
    const gbaostrel::exec::SliceWatch* watch_;
    // The process's miss log and the bridge's settings (one object each for
    // the process's life).
    DispatchMissLog& miss_log_ = dispatch_miss_log();
    const gbaostrel::exec::BridgeSettings& settings_ = gbaostrel::exec::bridge_settings();
    // The members without an initializer are set by enter() before anything
    // reads them (the straight interval and the other piece by its
    // note_straight_run), so the entry does not clear them first.
    uint64_t budget_;
    bool verbose_;
    gba::GbaBus* bus_;
    uint32_t depth_;
    uint32_t stop_;
    BridgeMode mode_;
    std::vector<uint32_t> entries_;
    uint32_t floor_;
    armv4t::CpuState cpu_{};
    // What a run counts and notes as it goes, as every run starts it: by
    // these initializers at construction, by assignment of a fresh one (with
    // the two lists below emptied) where a run goes on in place.
    struct PerRun {
        uint64_t run = 0;  // instructions run
        uint64_t swis = 0, irqs = 0;
        uint32_t published_psr = 0x10000;  // no psr value: the first instruction builds the word
        uint32_t published_cpsr = 0;
        // Addresses run_begin up to run_end (exclusive) have no native code
        // in the state run_thumb (empty at entry).
        uint32_t run_begin = 0;
        uint32_t run_end = 0;
        uint8_t run_thumb = 0;
    };
    PerRun per_;
    // The run's own calls (kept only where jumps_stay_ is false) and its
    // last transfers, emptied with per_ (kept apart from it: assigning their
    // slots would copy them all).
    gbaostrel::exec::LocalReturns local_returns_;
    TransferRing ring_;
    uint64_t cycles0_, vblanks0_;
    // What the stop tests of should_leave ask after an instruction that went
    // on to the next one: the stop pc (not in irq-continuation mode) and,
    // at top level and in irq-continuation mode, native code ahead.
    bool stop_applies_;
    bool native_checked_;
    // (Empty at the first entry.)
    KeptRuns kept_;
    static constexpr uint8_t kEitherState = 2;
    uint32_t straight_begin_;
    uint32_t straight_end_;
    uint8_t straight_thumb_;
    // Where the stop splits the run in two, the piece that is not the
    // straight interval (in the same state), else empty. A straight run
    // takes it as its bounds after a jump into it, as native_code_at would
    // (both pieces lie inside the run without native code, so should_leave
    // finds nothing there: the entry pc aside, which it does not ask about).
    uint32_t other_begin_;
    uint32_t other_end_;
    // Where should_leave cannot stop the bridge after a jump inside the
    // straight interval, whatever the jump: not in call mode with calls
    // nested below the entry and no given stop.
    bool jumps_stay_;
};

bool BridgeRun::enter(bool registers_held) {
    // The guest registers as they stand: g_cpu's, or the register file's
    // where a run goes on in place (g_cpu then holds R15 and the CPSR only).
    const uint32_t* const regs = registers_held ? cpu_.R : g_cpu.R;
    const gbaostrel::exec::BridgeSettings& settings = settings_;
    if (settings.strict_static) runtime_strict_static_fatal(entry_pc_, "bridge");
    budget_ = budget_override_ != 0 ? budget_override_ : gbaostrel::exec::kBridgeBudget;
    bus_ = runtime_active_bus();
    if (bus_ == nullptr) {
        runtime_fatal(
            "runtime_arm: bridge interpret for pc=0x%08X with no active bus \u2014 "
            "cannot bridge.\n",
            entry_pc_);
    }
    verbose_ = settings.selfheal_verbose;
    depth_ = runtime_call_depth();
    const bool top_level = depth_ == 0;
    bool irq_continuation = false;
    if (stop_override_ != 0) {
        stop_ = stop_override_ & ~1u;
    } else if (depth_ > 0) {
        stop_ = runtime_call_entries()[depth_ - 1] & ~1u;
        irq_continuation = g_runtime_irq_depth != 0;
    } else {
        stop_ = regs[14] & ~1u;
        bool inserted = false;
        const bool notice = miss_log_.note_top_level_entry(entry_pc_, entry_thumb_, &inserted);
        if (inserted) miss_log_write_reports("running");
        if (notice && verbose_) {
            std::fprintf(stderr,
                         "runtime_arm: SELF-HEAL bridge entered at top level (empty call-return "
                         "stack) for pc=0x%08X; LR=0x%08X (fallback stop) - will heal to the next "
                         "static entry. [logged once/PC; see exit miss-report for counts]\n",
                         entry_pc_, stop_);
        }
        irq_continuation = g_runtime_irq_depth != 0;
    }
    mode_ = irq_continuation ? BridgeMode::IrqContinuation
                             : (depth_ > 0 ? BridgeMode::Call : BridgeMode::TopLevel);
    if (mode_ != BridgeMode::TopLevel || stop_override_ != 0 || budget_override_ != 0)
        watch_ = nullptr;
    stop_applies_ = mode_ != BridgeMode::IrqContinuation;
    native_checked_ = mode_ == BridgeMode::IrqContinuation || depth_ == 0;
    // Where native code is asked for, the run without it that holds the
    // entry is looked up here, as should_leave would look it up after the
    // first instruction: the first straight run then goes on past that
    // instruction instead of ending at it. (Where the entry has native code
    // the interval starts empty, as before.)
    if (!native_checked_ || native_code_at(entry_pc_, entry_thumb_)) note_straight_run(entry_pc_);
    jumps_stay_ = mode_ != BridgeMode::Call || depth_ == 1 || stop_override_ != 0;
    if (verbose_) {
        std::fprintf(stderr,
                     "runtime_arm: bridge entry pc=0x%08X thumb=%u stop=0x%08X lr=0x%08X sp=0x%08X "
                     "cpsr=0x%08X depth=%u top_level=%u\n",
                     entry_pc_, entry_thumb_, stop_, regs[14], regs[13], g_cpu.cpsr, depth_,
                     top_level ? 1u : 0u);
    }
    if (!settings.entry_fp.empty()) {
        const char* fp = settings.entry_fp.c_str();
        const uint32_t records = runtime_insn_fp_dump(fp);
        std::fprintf(
            stderr, "runtime_arm: bridge entry \u2014 instruction ring dumped to %s (%u records)\n",
            fp, records);
    }
    const uint32_t* live = runtime_call_entries();
    if (depth_ != 0) entries_.assign(live, live + depth_);
    if (!registers_held) runtime_cpu_to_interp(g_cpu, cpu_);
    floor_ = runtime_call_floor();
    start_at_entry();
    return true;
}

bool BridgeRun::enter_in_place() {
    // Only a top-level run with neither override goes on in place (its watch
    // is kept): the budget, the watch, the mode and what follows from it stay
    // as the first entry set them while no call or handler is under way, the
    // settings ask for no report at entry, and a bus is active.
    const gbaostrel::exec::BridgeSettings& settings = settings_;
    bus_ = runtime_active_bus();
    depth_ = runtime_call_depth();
    if (settings.strict_static || settings.selfheal_verbose || !settings.entry_fp.empty() ||
        bus_ == nullptr || depth_ != 0 || g_runtime_irq_depth != 0 || mode_ != BridgeMode::TopLevel)
        return enter(true);
    stop_ = cpu_.R[14] & ~1u;
    bool inserted = false;
    miss_log_.note_top_level_entry(entry_pc_, entry_thumb_, &inserted);
    if (inserted) miss_log_write_reports("running");
    if (native_code_at(entry_pc_, entry_thumb_)) note_straight_run(entry_pc_);
    start_at_entry();
    return true;
}

// The CpuState is the register file while the loop runs. g_cpu holds its R15
// and CPSR at every instruction boundary (the memory entry points publish
// them) and the rest only where something may read or change it: native
// hooks, the instruction trace, accesses beyond plain memory, an SWI, an
// exception return, a tick with work to do, and leaving.
int32_t BridgeRun::run(bool registers_held) {
    if (registers_held)
        enter_in_place();
    else
        enter(false);
    // Data accesses go through the memory entry points, which catch the
    // devices up before I/O as translated code does.
    ForceInterpBus data_bus(bus_);
    // The last instruction was quiet (below) and the native hooks and the
    // instruction trace were off at the last instruction that asked: then
    // nothing can have turned them on, and the fetch keeps its page.
    bool after_quiet = false;
    bool checks_off = false;
    gbaostrel::exec::CodeWindow window;
    for (;;) {
        // After a quiet instruction that went on to the next one, the
        // instructions that do the same run straight (straight_run.h) up to
        // the first that did more, the end of the page, the end of the run
        // known to have no native code (or the stop) and the budget; the
        // loop below takes over with that last instruction.
        gbaostrel::exec::StraightEnd straight;
        const bool straight_thumb = cpu_.thumb != 0;
        // After an instruction that was not quiet, the checks before the
        // next one (the hooks, the trace, the page's check) come first; where
        // they find nothing on, the straight run starts there as after a
        // quiet one. So it does at the run's first instruction, whose end
        // asks leave_for_time, where the CPU is not halted: a quiet first
        // instruction leaves the halt and the frame count as they were at
        // entry, where leave_for_time finds nothing.
        bool checked = false;
        if (!after_quiet) {
            if (!checks_before(cpu_.R[15], data_bus, window, checks_off))
                return leave(Leave::ByHook);
            checked = true;
        }
        if ((after_quiet || (checked && checks_off && (per_.run != 0 || !bus_->io.halted))) &&
            gbaostrel::exec::straight_may_start(cpu_.R[15])) {
            gbaostrel::exec::PrefetchQueue& q = gbaostrel::exec::g_prefetch;
            if (checked) {
                // The queue holds pc's opcodes only where it was filled for
                // pc at this very moment; else the run fetches from the page,
                // as the fetch after the checks would.
                if (!queue_holds(cpu_.R[15])) q.valid = 0;
            } else if (q.valid == 0) {
                // After a quiet jump: g_cpu and the bus as the fetch at the
                // target has them (the jump may have left the BIOS or
                // changed the state).
                g_cpu.R[15] = cpu_.R[15];
                if (cpu_.psr != per_.published_psr) {
                    per_.published_psr = cpu_.psr;
                    per_.published_cpsr = cpu_.cpsr();
                }
                g_cpu.cpsr = per_.published_cpsr;
                bus_->bios_readable = 0;
            }
            gbaostrel::exec::StraightBounds bounds;
            fill_bounds(bounds);
            bounds.count = per_.run;
            bounds.limit = budget_;
            straight = gbaostrel::exec::run_straight(cpu_, data_bus, window, per_.published_psr,
                                                     bounds, *this, "bridge");
            per_.run = bounds.count;
            // The run's bounds end in the other piece after an odd number of
            // jumps between the two (reach sets both alike).
            if (bounds.begin != straight_begin_) {
                std::swap(straight_begin_, other_begin_);
                std::swap(straight_end_, other_end_);
            }
        }
        // The mode the instruction began in, asked only after the few that
        // end otherwise than plainly (per_.published_psr holds the status word as
        // the instruction began until the next one, beyond the condition
        // flags in a straight run).
        const auto mode_before = [this] {
            return (per_.published_psr & armv4t::psr_bits::kModeMask) >>
                   armv4t::psr_bits::kModeShift;
        };
        uint32_t pc;
        bool was_thumb;
        uint16_t op;
        armv4t::ExecResult result;
        uint64_t irq_before;
        // A quiet instruction ran nothing but itself: the halt, the frame
        // count and the interrupt handlers stay as they were.
        bool quiet = false;
        if (straight.kind == gbaostrel::exec::StraightEnd::Completed) {
            pc = straight.pc;
            was_thumb = straight_thumb;
            op = straight.op;
            result = straight.result;
            irq_before = straight.irq_before;
            quiet = straight.quiet;
        } else {
            const gbaostrel::exec::DecodedStep* fetched;
            uint32_t cycles = 1;
            if (straight.kind == gbaostrel::exec::StraightEnd::Ran) {
                pc = straight.pc;
                was_thumb = straight_thumb;
                fetched = straight.step;
                cycles = straight.cycles;
                result = straight.result;
            } else {
                pc = cpu_.R[15];
                was_thumb = cpu_.thumb != 0;
                g_cpu.R[15] = pc;
                // The CPSR word is rebuilt only when the status changed.
                if (cpu_.psr != per_.published_psr) {
                    per_.published_psr = cpu_.psr;
                    per_.published_cpsr = cpu_.cpsr();
                }
                g_cpu.cpsr = per_.published_cpsr;
                if (after_quiet) {
                    // The hooks and the trace were off at the last instruction
                    // that checked them, and only quiet instructions ran since.
                    bus_->bios_readable = pc <= 0x3FFF ? 1 : 0;
                    fetched = &gbaostrel::exec::fetch_after_quiet(*bus_, pc, was_thumb, window);
                } else {
                    // checks_before ran for pc at the top of the loop.
                    fetched = &gbaostrel::exec::fetch_checked(*bus_, pc, was_thumb, window);
                }
                data_bus.unsynced = &cpu_;
                const armv4t::Stepped stepped = (*fetched)(cpu_, data_bus);
                result = stepped.result;
                cycles = stepped.cycles;
                ++per_.run;
            }
            const armv4t::DecodedInstruction& insn = fetched->insn;
            // The decode table may be reused by code that the SWI or an
            // interrupt runs: what is needed afterwards is taken now.
            op = insn.op;
            irq_before = g_runtime_irq_entries;
            if (result <= armv4t::ExecResult::Branch) [[likely]] {
                // Only accesses beyond plain memory (which catch the devices
                // up) and a tick with work run anything besides the
                // instruction.
                const bool reached_out = data_bus.unsynced == nullptr;
                quiet = !gbaostrel::exec::complete_in_place(cpu_, result, cycles, "bridge") &&
                        !reached_out;
            } else if (result == armv4t::ExecResult::NotImplemented) {
                unsupported(result, pc);
            } else if (result == armv4t::ExecResult::Undefined) {
                // The exception entry ticks its own cycles; the loop goes on
                // at the vector like after any other jump.
                runtime_cpu_from_interp(cpu_, g_cpu);
                runtime_undefined_enter(pc);
                gbaostrel::exec::flush_prefetch();
                runtime_cpu_to_interp(g_cpu, cpu_);
                result = armv4t::ExecResult::Branch;
            } else {  // Swi, PsrRestored
                gbaostrel::exec::complete_interpreted(cpu_, result, insn, pc, mode_before(), cycles,
                                                      "bridge", true);
                runtime_cpu_to_interp(g_cpu, cpu_);
            }
        }
        // (A write into the cartridge's space may have changed what its code
        // reads as: the next fetch checks again.)
        after_quiet = quiet && checks_off && !data_bus.wrote_cartridge;
        if (!quiet) {
            if (result == armv4t::ExecResult::Swi) {
                ++per_.swis;
                ring_.add(pc, cpu_.R[15], per_.run, TransferRing::kSwi);
            } else if (g_runtime_irq_entries != irq_before) {
                per_.irqs += g_runtime_irq_entries - irq_before;
                ring_.add(pc, cpu_.R[15], per_.run, TransferRing::kIrq);
            }
        }

        const uint32_t next = cpu_.R[15] & ~1u;
        const uint32_t fallthrough = (pc + (was_thumb ? 2u : 4u)) & ~1u;
        // Most instructions are quiet and go on to the next one inside the
        // run checked for native code: none of the tests below can stop the
        // bridge there but the stop pc and the budget.
        // (per_.run from 2 up to the budget; the budget is at least 1.)
        if (quiet && next == fallthrough && per_.run - 2 < budget_ - 1 && straight_on(next))
            continue;
        if (next != fallthrough && !straight.jump_noted) {
            // The BIOS reads, once the CPU has left it, as the opcodes
            // fetched at its last instruction: the poll before each BIOS
            // instruction notes them in translated code and forced steps,
            // and the bridge makes no poll, so it notes them where a jump
            // leaves the BIOS.
            if (pc <= 0x3FFF && next > 0x3FFF) [[unlikely]] {
                bus_->bios_latch = bus_->open_bus_value(pc, was_thumb);
            }
            if (result == armv4t::ExecResult::Swi) {
                if (!jumps_stay_) local_returns_.pop_returns_to(next);
            } else {
                note_jump(pc, next, op, cpu_.R[14], per_.run);
            }
        }

        // (The first instruction also for a CPU that halted before the entry.)
        if ((!quiet || per_.run == 1) && leave_for_time()) return leave(Leave::Normal);

        Leave how = Leave::Normal;
        uint32_t past_frame = 0;
        if (should_leave(result, pc, mode_before(), next, fallthrough, op, how, past_frame)) {
            return leave(how, past_frame);
        }
        if (per_.run > budget_) {
            if (budget_override_ != 0) {
                runtime_cpu_from_interp(cpu_, g_cpu);
                miss_log_.add_interpreted(per_.run);
                return 0;
            }
            runaway();
        }
    }
}

bool BridgeRun::should_leave(armv4t::ExecResult result, uint32_t pc, uint32_t mode_before,
                             uint32_t next, uint32_t fallthrough, uint16_t op, Leave& how,
                             uint32_t& past_frame) {
    const auto native_ahead = [&] { return next != entry_pc_ && native_code_at(next, cpu_.thumb); };
    if (mode_ == BridgeMode::IrqContinuation) {
        if (result == armv4t::ExecResult::PsrRestored && mode_before == ARM_MODE_IRQ &&
            g_runtime_irq_return_depth == g_runtime_irq_depth && !runtime_has_session_context()) {
            return true;
        }
        return native_ahead();
    }
    if (next == stop_) return true;
    if (depth_ == 0) return native_ahead();
    if (stop_override_ != 0 || depth_ == 1) return false;
    // (Whether the instruction was a call matters only where it jumped.)
    if (next == fallthrough || is_call_op(op)) return false;
    if (local_returns_.contains(next)) return false;
    for (int64_t i = static_cast<int64_t>(depth_) - 2; i >= static_cast<int64_t>(floor_); --i) {
        if ((entries_[static_cast<size_t>(i)] & ~1u) != next) continue;
        if (verbose_) {
            std::fprintf(stderr,
                         "runtime_arm: SELF-HEAL bridge for 0x%08X returned past its frame from "
                         "pc=0x%08X to 0x%08X (outer frame %u of %u, stop_pc=0x%08X)\n",
                         entry_pc_, pc, next, static_cast<uint32_t>(i), depth_, stop_);
        }
        how = Leave::PastFrame;
        past_frame = static_cast<uint32_t>(i);
        return true;
    }
    return false;
}

int32_t BridgeRun::leave(Leave how, uint32_t past_frame) {
    miss_log_.add_interpreted(per_.run);
    if (how == Leave::Normal && watch_ != nullptr) {
        // A top-level run (the call-return stack stays as it is): the end of
        // the slice asks g_cpu for R15 and the CPSR only, and the rest is
        // written where the bridge hands back.
        g_cpu.R[15] = cpu_.R[15];
        g_cpu.cpsr = cpu_.cpsr();
        bus_->bios_readable = g_cpu.R[15] <= 0x3FFF ? 1 : 0;
        return next_slice_here();
    }
    if (how != Leave::ByHook) runtime_cpu_from_interp(cpu_, g_cpu);
    bus_->bios_readable = g_cpu.R[15] <= 0x3FFF ? 1 : 0;
    if (how == Leave::PastFrame) {
        runtime_call_restore(entries_.data(), past_frame);
    } else if (mode_ == BridgeMode::Call) {
        runtime_call_restore(entries_.data(), depth_ - 1);
    }
    return 1;
}

// After a top-level run left normally (g_cpu holding R15 and the CPSR):
// where the slice runner would find nothing to do between this slice and the
// next, and the next slice's dispatch at R15 would go straight to the miss,
// the slice ends and the next one begins here, and its miss is made here.
// Else the bridge returns and the slice runner goes on as ever. What runs in
// between reads no more of g_cpu: the miss test (R15's state), the watch (the
// session's state), the recompiler's results taken in, the miss record with
// its first-miss reports, and the recompiler's request. Before anything else
// g_cpu is written whole.
int32_t BridgeRun::next_slice_here() {
    const uint32_t at = g_cpu.R[15];
    if (runtime_dispatch_goes_to_miss(at, 0) == 0 ||
        !watch_->next_slice_if_unchanged(watch_->context)) {
        hand_back_registers();
        return 1;
    }
    // The recompiler (with the results the next slice took in) may have a
    // healed function at `at`: then it runs from here, as from the slice
    // runner's dispatch, and the bridge returns when it yields. The rest of
    // the miss test stands as asked above: taking the results in changes
    // neither the tables nor the gate word.
    const uint32_t pc = at & ~1u;
    const uint32_t thumb = (g_cpu.cpsr & CPSR_T_BIT) ? 1u : 0u;
    if (self_heal_healed_count() != 0 &&
        self_heal_lookup(pc, static_cast<uint8_t>(thumb), nullptr)) {
        hand_back_registers();
        runtime_dispatch(at);
        return 1;
    }
    if (gbaostrel::exec::miss_recorded_heal_asked(pc, thumb)) {
        hand_back_registers();
        if (self_heal_dispatch(pc, thumb)) return 1;
    }
    return kGoesOn;
}

int32_t BridgeRun::go_on_in_place() {
    entry_pc_ = cpu_.R[15] & ~1u;
    entry_thumb_ = cpu_.flag(armv4t::psr_bits::kT) ? 1 : 0;
    // As a register file filled from g_cpu has them: no carried status bits
    // and no instruction tail.
    cpu_.psr = static_cast<uint16_t>(cpu_.psr & ~armv4t::psr_bits::kCarried);
    cpu_.internal_tail = 0;
    // (Copied from a constant: a temporary PerRun{} is built aside first.)
    static constexpr PerRun kFresh{};
    per_ = kFresh;
    local_returns_.clear();
    ring_.clear();
    return run(true);
}

void BridgeRun::state_report() const {
    std::fprintf(
        stderr,
        "runtime_arm: bridge state for 0x%08X: mode=%s entry_depth=%u floor=%u irq_nest=%u "
        "cpsr=0x%08X halted=%d insns=%" PRIu64 " vblanks=+%" PRIu64 " cycles=+%" PRIu64
        " swis=%" PRIu64 " irqs=%" PRIu64 "\n",
        entry_pc_, mode_text(mode_), depth_, runtime_call_floor(), g_runtime_irq_depth, g_cpu.cpsr,
        bus_ != nullptr ? bus_->io.halted : 0, per_.run, g_runtime_vblank_count - vblanks0_,
        g_runtime_cycles - cycles0_, per_.swis, per_.irqs);
    std::fprintf(stderr, "  last %u bridged control transfers (oldest first):\n", ring_.count());
    for (uint32_t k = 0; k < ring_.count(); ++k) {
        const BridgeTransfer t = ring_.held(k);
        std::fprintf(stderr, "    #%" PRIu64 " %c 0x%08X -> 0x%08X\n", t.index, t.kind, t.from,
                     t.to);
    }
    IrqLogEntry irq[8];
    const uint32_t n = runtime_irq_log_copy(irq, 8);
    std::fprintf(stderr, "  last %u IRQ vectors:\n", n);
    for (uint32_t k = 0; k < n; ++k) {
        std::fprintf(stderr, "    cyc=%" PRIu64 " src=0x%04X ret=0x%08X cpsr=0x%08X from_halt=%u\n",
                     irq[k].cycles, irq[k].src, irq[k].ret, irq[k].cpsr, irq[k].from_halt);
    }
}

void BridgeRun::unsupported(armv4t::ExecResult result, uint32_t pc) {
    runtime_cpu_from_interp(cpu_, g_cpu);
    miss_log_.add_interpreted(per_.run);
    state_report();
    runtime_trace_dump(96);
    runtime_fatal(
        "runtime_arm: SELF-HEAL bridge hit interpreter %s at pc=0x%08X while bridging dispatch "
        "miss 0x%08X. The reference interpreter cannot execute this op; add its lowering in "
        "src/armv4t/interpreter.\n",
        gbaostrel::exec::exec_result_name(result), pc, entry_pc_);
}

void BridgeRun::runaway() {
    runtime_cpu_from_interp(cpu_, g_cpu);
    if (const std::string& abort_fp = gbaostrel::exec::bridge_settings().abort_fp;
        !abort_fp.empty()) {
        const char* fp = abort_fp.c_str();
        const uint32_t records = runtime_insn_fp_dump(fp);
        std::fprintf(
            stderr,
            "runtime_arm: bridge runaway \u2014 instruction ring dumped to %s (%u records)\n", fp,
            records);
    }
    runtime_trace_dump(96);
    miss_log_.add_interpreted(per_.run);
    state_report();
    runtime_fatal("runtime_arm: SELF-HEAL bridge for 0x%08X exceeded %" PRIu64
                  " instructions without "
                  "returning to stop_pc=0x%08X (current pc=0x%08X). Aborting rather than spinning "
                  "silently.\n",
                  entry_pc_, budget_, stop_, cpu_.R[15]);
}

}  // namespace

namespace gbaostrel::exec {

int32_t interp_bridge(uint32_t pc, uint8_t thumb, uint32_t stop_override,
                      uint64_t budget_override) {
    BridgeRun bridge(pc & ~1u, thumb ? 1 : 0, stop_override, budget_override, take_slice_watch());
    int32_t result = bridge.run();
    // Going on in place: each next run keeps the watch (it exists only with
    // neither override).
    while (result == kGoesOn) result = bridge.go_on_in_place();
    return result;
}

}  // namespace gbaostrel::exec
