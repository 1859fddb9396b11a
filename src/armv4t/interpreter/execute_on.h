// The frame of one instruction: condition, dispatch by operation class, R15
// advance and the cycle count, for a bus of any type BusT. With a final BusT every
// access and timing answer is a direct call; the frame itself is a condition
// test and one indirect jump into the handler of the operation, which is
// compiled for that one operation id.
//
// Cycles of an executed instruction = data + class + shift + refill + fetch
// + prefetch wait, never below zero:
//   data        memory-access or multiply cycles the operation reports
//   class       op_timing_class (1, 2 or 3)
//   shift       1 for a register shifted by a register
//   refill      2 when R15 was written by anything but a branch operation
//   fetch       the fetch that follows the instruction: fetch_waits at the
//               instruction (non-sequential for ops whose cycles depend on
//               run-time values), which a prefetch-buffer model answers from
//               its state; after a write to R15 instead the refill's
//               non-sequential and sequential fetch at the new R15 and the
//               sequential fetch after them
//   prefetch wait  cycles a cartridge data access waits for the buffer
// The buffer hears of the cycles in the order they happen: a register
// shift's internal cycle, the operation's own data and internal cycles
// (asked by the operations), then the fetch or the refill; whether or not
// cycles are wanted.
#pragma once

#include <array>
#include <bit>
#include <cassert>
#include <concepts>
#include <cstddef>
#include <iterator>
#include <utility>

#include "armv4t/interpreter/block_transfer.h"
#include "armv4t/interpreter/branch_and_psr.h"
#include "armv4t/interpreter/cpu_state.h"
#include "armv4t/interpreter/data_processing.h"
#include "armv4t/interpreter/load_store.h"
#include "armv4t/interpreter/multiply.h"

namespace armv4t {

namespace detail {

// A register shifted by a register, which spends one internal cycle. Only
// data processing has one: the decoders give no other operation that
// operand form.
template <uint16_t kOp, StepForm kForm>
[[gnu::always_inline]] inline bool shifts_by_register(const DecodedInstruction& insn) {
    if constexpr (kOp >= And && kOp <= Mvn)
        return Form<kForm>::by_register(insn);
    else
        return false;
}

// A bus that answers the fetch after an instruction for code of one region
// known when the handler is compiled (StepForm::region): fetch_waits_in and
// steady_fetch_waits_in<region> (pc, thumb, sequential), as
// prefetch_fetch_waits and steady_fetch_waits answer for pc there.
template <class BusT>
concept RegionFetchBus = requires(BusT& bus, uint32_t a) {
    bus.template fetch_waits_in<8>(a, true, true);
    bus.template steady_fetch_waits_in<8>(a, true, true);
};

// A RegionFetchBus that also tells apart, before anything is counted, the
// closing fetch and the B or BL refill it answers with no call from those it
// answers by the buffer's whole rule: fetch_counted_in<region>() (the buffer
// counts for the fetch after code of that region) and
// branch_is_plain_jump(pc, thumb, target) (then plain_jump_waits(target,
// thumb) answers the branch). A handler on it leaves the latter
// to a finish out of line, so the common one calls nothing and keeps no
// register across a call.
template <class BusT>
concept SplitFetchBus = RegionFetchBus<BusT> && requires(BusT& bus, uint32_t a) {
    { bus.template fetch_counted_in<8>() } -> std::same_as<bool>;
    { bus.branch_is_plain_jump(a, true, a) } -> std::same_as<bool>;
    { bus.plain_jump_waits(a, true) } -> std::same_as<uint32_t>;
};

template <class BusT, StepForm kForm>
inline constexpr bool kSplitsFetch = (kForm.region != kFromDecode) && SplitFetchBus<BusT>;

// A handler compiled for a region runs only decodes whose address lies
// there (handler_for chooses it by that address); the compiler is told so,
// and folds what depends on the pc's region (a load's BIOS test, for one).
template <StepForm kForm>
[[gnu::always_inline]] inline void assume_region(const DecodedInstruction& insn) {
    if constexpr (kForm.region != kFromDecode) {
        assert((insn.address >> 24) == kForm.region);
        if ((insn.address >> 24) != kForm.region) __builtin_unreachable();
    }
}

// The fetch after the instruction at pc: kSteady where the caller knows that
// the prefetch buffer counts nothing for it.
template <StepForm kForm, bool kSteady, class BusT>
[[gnu::always_inline]] inline uint32_t fetch_after(BusT& bus, uint32_t pc, bool thumb,
                                                   bool sequential) {
    if constexpr (kForm.region != kFromDecode) {
        if constexpr (kSteady)
            return bus.template steady_fetch_waits_in<kForm.region>(pc, thumb, sequential);
        else
            return bus.template fetch_waits_in<kForm.region>(pc, thumb, sequential);
    } else if constexpr (kSteady) {
        return bus.steady_fetch_waits(pc, thumb, sequential);
    } else {
        return bus.prefetch_fetch_waits(pc, thumb, sequential);
    }
}

// A handler's Stepped, made as the one 64-bit word it is returned in: built
// field by field, GCC packed the two words through SSE registers.
[[gnu::always_inline]] inline Stepped stepped(ExecResult result, uint32_t cycles) {
    static_assert(sizeof(Stepped) == 8 && offsetof(Stepped, cycles) == 4);
    return std::bit_cast<Stepped>((uint64_t{cycles} << 32) | static_cast<uint32_t>(result));
}

// The regions whose code gets handlers of its own on a RegionFetchBus
// (handler_for): IWRAM, where the wait is fixed and the buffer never works,
// and the cartridge's first wait region, where most cartridge code runs.
inline constexpr uint8_t kRegionForms[] = {3, 8};

}  // namespace detail

template <class BusT, uint16_t kOp, StepForm kForm, bool kSteadyFetch, bool kWhole>
[[gnu::always_inline]] inline Stepped CpuState::finish(CpuState& s, BusT& bus,
                                                       const DecodedInstruction& insn,
                                                       ExecResult result, const StepCost& cost) {
    constexpr uint16_t op = kOp;
    using F = Form<kForm>;
    const bool thumb = F::thumb(insn);
    const bool wrote_pc = result == ExecResult::Branch || result == ExecResult::PsrRestored;
    // Where the bus answers the closing fetch (or a B's refill) by the
    // buffer's whole rule, the whole finish runs out of line; what is left
    // here asks nothing but the region's waits. So for a B or BL and for
    // data processing of a plain form (which never writes R15): the common
    // path then calls nothing and keeps no register across a call.
    constexpr bool kSplit = !kWhole && detail::kSplitsFetch<BusT, kForm> &&
                            (op == B || op == Bl || (kForm.plain != 0 && op >= And && op <= Mvn));
    if constexpr (kSplit) {
        const bool whole = wrote_pc ? (op == B || op == Bl) &&
                                          !bus.branch_is_plain_jump(insn.address, thumb, s.R[15])
                                    : bus.template fetch_counted_in<kForm.region>();
        if (whole) [[unlikely]]
            return finish_whole<BusT, op, kForm>(s, bus, insn, result, cost);
    }
    if (!wrote_pc) s.R[15] += thumb ? 2 : 4;
    // The prefetch buffer answers the fetch that follows the instruction;
    // a jump empties it, and the refill and the fetch after it read the bus
    // at the target.
    uint32_t fetch;
    if (!wrote_pc) {
        if constexpr (kSteadyFetch)
            fetch = cost.steady_fetch;
        else
            fetch = detail::fetch_after<kForm, kSplit>(bus, insn.address, thumb,
                                                       !op_has_dynamic_cycles(op));
    } else if constexpr ((op == B || op == Bl) && kSplit) {
        // A B or BL reaches at most 32 MiB from its code: from code in
        // regions 2-13 its target lies below 0x10000000, where the waits
        // are found by region alone; the compiler is told so.
        if constexpr (kForm.region >= 2 && kForm.region <= 13) {
            assert(s.R[15] < 0x10000000u);
            if (s.R[15] >= 0x10000000u) __builtin_unreachable();
        }
        fetch = bus.plain_jump_waits(s.R[15], thumb);  // the state stays
    } else if constexpr (op == B || op == Bl)
        fetch = bus.branch_waits(insn.address, thumb, s.R[15], thumb);  // the state stays
    else if constexpr (op == BlLo)
        fetch = bus.bl_second_half_waits(insn.address, s.R[15]);
    else if constexpr (op == Bx)
        fetch = bus.exchange_waits(insn.address, thumb, s.R[15], s.thumb != 0);
    else
        fetch = bus.refill_waits(s.R[15], s.thumb != 0);
    // A jump's refill follows whatever internal cycles it had, so only an
    // instruction that goes on keeps its tail. A branch operation's count is
    // its refill alone, which the clock reads at the new R15.
    if constexpr (op_internal_tail(op, true) != 0) {
        const uint32_t internal = op_internal_tail(op, detail::shifts_by_register<op, kForm>(insn));
        s.internal_tail = wrote_pc ? 0 : internal_tail_word(internal, 1 + fetch);
    } else if constexpr (op == B || op == Bl || op == BlLo || op == Bx) {
        s.internal_tail = wrote_pc ? kRefillTail : 0;
    } else {
        s.internal_tail = wrote_pc ? 0 : internal_tail_word(0, 1 + fetch);
    }

    uint32_t total = cost.data + op_timing_class(op);
    if (detail::shifts_by_register<op, kForm>(insn)) total += 1;
    if (wrote_pc && !(op >= B && op <= BlLo)) total += 2;
    total += fetch;
    // The correction is asked with the waits before the operation, the
    // fetch with the waits after it: a store that lowers them (WAITCNT)
    // can bring the sum below zero, which must not wrap.
    // (Only a negative correction can: the sum of the counts is far below
    // 2^31.)
    if (cost.correction >= 0)
        return detail::stepped(result, total + static_cast<uint32_t>(cost.correction));
    const int32_t count = static_cast<int32_t>(total) + cost.correction;
    return detail::stepped(result, count > 0 ? static_cast<uint32_t>(count) : 0u);
}

template <class BusT, uint16_t kOp, StepForm kForm>
Stepped CpuState::step(CpuState& s, BusT& bus, const DecodedInstruction& insn) {
    constexpr uint16_t op = kOp;
    using F = Form<kForm>;
    detail::assume_region<kForm>(insn);
    StepCost cost;
    ExecResult result;
    if (detail::shifts_by_register<op, kForm>(insn))
        bus.prefetch_adjust(1, insn.address, F::thumb(insn));
    if constexpr (op >= And && op <= Mvn) {
        result = s.exec_data_processing<op, kForm>(insn);
    } else if constexpr (op == B || op == Bl || op == Bx || op == BlHi || op == BlLo) {
        result = s.exec_branch<op>(insn);
    } else if constexpr (op >= Ldr && op <= Ldrsh && kForm.plain != 0 &&
                         load_store_detail::QuietTransfers<BusT>) {
        // A quiet access (RAM or the plain cartridge, nothing watching, the
        // prefetch buffer idle for this code) runs here with no call; any
        // other runs apart, from the start: nothing has changed before the
        // test.
        constexpr uint32_t width = load_store_detail::access_width(op);
        const TransferAt at = s.single_transfer_at<kForm>(insn);
        auto* bytes = bus.template quiet_bytes<load_store_detail::is_load(op), kForm.region>(
            at.address & ~(width - 1), width, insn.address);
        if (bytes == nullptr) [[unlikely]]
            return step_transfer_apart<BusT, op, kForm>(s, bus, insn);
        cost.data = bus.quiet_cycles(at.address, width);
        cost.steady_fetch = detail::fetch_after<kForm, true>(bus, insn.address, F::thumb(insn),
                                                             !op_has_dynamic_cycles(op));
        load_store_detail::QuietAccess<BusT, decltype(bytes), width> access{
            bus, bytes, insn.address, F::thumb(insn)};
        result = s.single_transfer_data<op, kForm>(access, insn, at);
        return finish<BusT, op, kForm, true>(s, bus, insn, result, cost);
    } else if constexpr (op >= Ldr && op <= Ldrsh) {
        result = s.exec_single_transfer<BusT, op, kForm>(bus, insn, cost);
    } else if constexpr ((op == Ldm || op == Stm) && kForm.plain != 0 && QuietBlockBus<BusT>) {
        // A load of R15 runs apart from the start (nothing has changed
        // before the test).
        if constexpr (op == Ldm) {
            if ((insn.block.register_list & 0x8000u) != 0) [[unlikely]]
                return step_block_load_pc<BusT, kForm>(s, bus, insn);
        }
        return step_block<BusT, op, kForm>(s, bus, insn);
    } else if constexpr (op == Ldm || op == Stm) {
        result = s.exec_block_transfer<BusT, op, kForm>(bus, insn, cost);
    } else if constexpr (op == Swp || op == Swpb) {
        result = s.exec_swap(bus, insn, cost);
    } else if constexpr (op >= Mul && op <= Smlal) {
        result = s.exec_multiply<BusT, op>(bus, insn, cost);
    } else if constexpr (op == Mrs || op == Msr) {
        result = s.exec_status_transfer(insn);
    } else if constexpr (op == Swi) {
        s.internal_tail = 0;
        return {ExecResult::Swi,
                op_timing_class(op) + bus.fetch_waits(insn.address, insn.thumb != 0, true)};
    } else {  // Und without the undefined mark, Blx
        s.internal_tail = 0;
        return {ExecResult::NotImplemented, 1};
    }
    return finish<BusT, op, kForm>(s, bus, insn, result, cost);
}

template <class BusT, uint16_t kOp, StepForm kForm>
[[gnu::always_inline]] inline Stepped CpuState::step_block(CpuState& s, BusT& bus,
                                                           const DecodedInstruction& insn) {
    // A quiet block (its words in RAM or, for a load, the plain cartridge,
    // nothing watching, the prefetch buffer idle for this code) runs here
    // with no call; any other block runs apart, from the start: nothing has
    // changed before the test. (An empty list has the generic form.)
    using F = Form<kForm>;
    StepCost cost;
    const BlockAt at = s.block_transfer_at<kForm>(insn);
    auto* bytes =
        bus.template quiet_block<kOp == Ldm, kForm.region>(at.address & ~3u, at.span, insn.address);
    if (bytes == nullptr) [[unlikely]]
        return step_transfer_apart<BusT, kOp, kForm>(s, bus, insn);
    const uint32_t word_address = at.address & ~3u;
    cost.data = bus.quiet_cycles(word_address, 4, false) +
                (at.span / 4 - 1) * bus.quiet_cycles(word_address, 4, true);
    cost.steady_fetch = detail::fetch_after<kForm, true>(bus, insn.address, F::thumb(insn),
                                                         !op_has_dynamic_cycles(kOp));
    const ExecResult result = s.block_transfer_bytes<kOp, kForm>(bus, bytes, insn, at);
    return finish<BusT, kOp, kForm, true>(s, bus, insn, result, cost);
}

template <class BusT, StepForm kForm>
Stepped CpuState::step_block_load_pc(CpuState& s, BusT& bus, const DecodedInstruction& insn) {
    return step_block<BusT, Ldm, kForm>(s, bus, insn);
}

template <class BusT, uint16_t kOp, StepForm kForm>
Stepped CpuState::finish_whole(CpuState& s, BusT& bus, const DecodedInstruction& insn,
                               ExecResult result, StepCost cost) {
    return finish<BusT, kOp, kForm, false, true>(s, bus, insn, result, cost);
}

template <class BusT, uint16_t kOp, StepForm kForm>
Stepped CpuState::step_transfer_apart(CpuState& s, BusT& bus, const DecodedInstruction& insn) {
    StepCost cost;
    ExecResult result;
    if constexpr (kOp == Ldm || kOp == Stm)
        result = s.exec_block_transfer<BusT, kOp, kForm>(bus, insn, cost);
    else
        result = s.exec_single_transfer<BusT, kOp, kForm>(bus, insn, cost);
    return finish<BusT, kOp, kForm>(s, bus, insn, result, cost);
}

template <class BusT>
Stepped CpuState::step_undefined(CpuState& s, BusT&, const DecodedInstruction&) {
    s.internal_tail = 0;
    return {ExecResult::Undefined, 1};
}

template <class BusT, StepForm kForm, bool kWhole>
[[gnu::always_inline]] inline Stepped CpuState::skip(CpuState& s, BusT& bus,
                                                     const DecodedInstruction& insn) {
    constexpr bool kSplit = !kWhole && detail::kSplitsFetch<BusT, kForm>;
    if constexpr (kSplit) {
        if (bus.template fetch_counted_in<kForm.region>()) [[unlikely]]
            return skip_whole<BusT, kForm>(s, bus, insn);
    }
    const bool thumb = Form<kForm>::thumb(insn);
    s.R[15] += thumb ? 2 : 4;
    s.internal_tail = 0;
    const uint32_t fetch = detail::fetch_after<kForm, kSplit>(bus, insn.address, thumb, true);
    return detail::stepped(ExecResult::Continue, 1 + fetch);
}

template <class BusT, StepForm kForm>
Stepped CpuState::skip_whole(CpuState& s, BusT& bus, const DecodedInstruction& insn) {
    return skip<BusT, kForm, true>(s, bus, insn);
}

template <class BusT, CpuState::Handler<BusT> kRun, StepForm kForm>
Stepped CpuState::when_passes(CpuState& s, BusT& bus, const DecodedInstruction& insn) {
    detail::assume_region<kForm>(insn);
    if (!condition_passes(insn.cond, static_cast<uint8_t>(s.psr & 0xFF)))
        return skip<BusT, kForm>(s, bus, insn);
    return kRun(s, bus, insn);
}

// The handler of each operation id, and past them the one of an encoding
// the decoder marked undefined; each also behind its condition test.
template <class BusT, uint8_t kRegion, uint8_t kThumb>
struct CpuState::HandlerTable {
    static constexpr uint32_t kUndefinedSlot = kOpCount;
    static constexpr uint32_t kSlots = kOpCount + 1;
    // The generic form, for code of kRegion in state kThumb.
    static constexpr StepForm kForm{kThumb, kFromDecode, kFromDecode, 0, kRegion};

    template <size_t... kOps>
    static constexpr std::array<Handler<BusT>, kSlots> build(std::index_sequence<kOps...>) {
        return {&step<BusT, static_cast<uint16_t>(kOps), kForm>..., &step_undefined<BusT>};
    }
    template <size_t... kOps>
    static constexpr std::array<Handler<BusT>, kSlots> build_conditional(
        std::index_sequence<kOps...>) {
        return {&when_passes<BusT, &step<BusT, static_cast<uint16_t>(kOps), kForm>, kForm>...,
                &when_passes<BusT, &step_undefined<BusT>, kForm>};
    }

    static constexpr std::array<Handler<BusT>, kSlots> kHandlers =
        build(std::make_index_sequence<kOpCount>{});
    static constexpr std::array<Handler<BusT>, kSlots> kConditional =
        build_conditional(std::make_index_sequence<kOpCount>{});

    static uint32_t slot(const DecodedInstruction& insn) {
        return insn.is_undefined ? kUndefinedSlot
                                 : (insn.op < kOpCount ? uint32_t{insn.op} : uint32_t{Und});
    }
};

// The handlers of the forms form_of gives other than the generic one, by
// operation id, state, operand form and flag setting (a single transfer's
// slots with the flags bit 0 only; its forms leave the flags to the decode;
// a block transfer's by state, addressing and writeback), each also behind
// its condition test. Null where form_of gives no such form.
template <class BusT, uint8_t kRegion>
struct CpuState::FormTable {
    static constexpr uint32_t kPerOp = 2 * kOperandForms * 2;
    static constexpr uint32_t kSlots = kOpCount * kPerOp;

    static constexpr uint32_t slot(uint16_t op, StepForm form) {
        const uint32_t flags = form.set_flags == 1 ? 1u : 0u;
        return ((uint32_t{op} * 2 + form.thumb) * kOperandForms + form.operand) * 2 + flags;
    }
    static constexpr uint16_t op_at(size_t i) { return static_cast<uint16_t>(i / kPerOp); }
    static constexpr uint8_t thumb_at(size_t i) {
        return static_cast<uint8_t>((i / (2 * kOperandForms)) % 2);
    }
    static constexpr uint8_t operand_at(size_t i) {
        return static_cast<uint8_t>((i / 2) % kOperandForms);
    }
    static constexpr bool transfer(uint16_t op) { return op >= Ldr && op <= Ldrsh; }
    static constexpr bool used(size_t i) {
        const uint16_t op = op_at(i);
        const uint8_t operand = operand_at(i);
        if (op >= And && op <= Mvn) return operand != static_cast<uint8_t>(OperandForm::PcRelative);
        if (op == Ldm || op == Stm) return operand <= (kBlockUp | kBlockPreIndex);
        return transfer(op) && (i % 2) == 0 &&
               operand != static_cast<uint8_t>(OperandForm::ByRegister);
    }
    static constexpr StepForm form_at(size_t i) {
        const uint8_t flags = transfer(op_at(i)) ? kFromDecode : static_cast<uint8_t>(i % 2);
        return {thumb_at(i), operand_at(i), flags, 1, kRegion};
    }
    template <size_t kI>
    static constexpr Handler<BusT> plain() {
        if constexpr (used(kI))
            return &step<BusT, op_at(kI), form_at(kI)>;
        else
            return nullptr;
    }
    template <size_t kI>
    static constexpr Handler<BusT> conditional() {
        if constexpr (used(kI))
            return &when_passes<BusT, &step<BusT, op_at(kI), form_at(kI)>, form_at(kI)>;
        else
            return nullptr;
    }
    template <size_t... kI>
    static constexpr std::array<Handler<BusT>, kSlots> build(std::index_sequence<kI...>) {
        return {plain<kI>()...};
    }
    template <size_t... kI>
    static constexpr std::array<Handler<BusT>, kSlots> build_conditional(
        std::index_sequence<kI...>) {
        return {conditional<kI>()...};
    }

    static constexpr std::array<Handler<BusT>, kSlots> kHandlers =
        build(std::make_index_sequence<kSlots>{});
    static constexpr std::array<Handler<BusT>, kSlots> kConditional =
        build_conditional(std::make_index_sequence<kSlots>{});
};

template <class BusT>
inline ExecResult CpuState::execute_on(BusT& bus, const DecodedInstruction& insn,
                                       uint32_t* cycles_out) {
    const Stepped stepped =
        condition_passes(insn.cond, static_cast<uint8_t>(psr & 0xFF))
            ? HandlerTable<BusT>::kHandlers[HandlerTable<BusT>::slot(insn)](*this, bus, insn)
            : skip(*this, bus, insn);
    if (cycles_out) *cycles_out = stepped.cycles;
    return stepped.result;
}

template <class BusT, uint8_t kRegion>
CpuState::Handler<BusT> CpuState::handler_in(const DecodedInstruction& insn) {
    using Forms = FormTable<BusT, kRegion>;
    // The condition "always" passes whatever the flags hold.
    const bool always = (insn.cond & 0xF) == 0xE;
    const StepForm form = form_of(insn);
    if (form.plain != 0) {
        const uint32_t at = Forms::slot(insn.op, form);
        return always ? Forms::kHandlers[at] : Forms::kConditional[at];
    }
    // A region's generic handlers are compiled for each state too.
    const auto generic = [&]<class Generic>(Generic*) {
        const uint32_t slot = Generic::slot(insn);
        return always ? Generic::kHandlers[slot] : Generic::kConditional[slot];
    };
    if constexpr (kRegion == kFromDecode)
        return generic(static_cast<HandlerTable<BusT>*>(nullptr));
    else if (insn.thumb)
        return generic(static_cast<HandlerTable<BusT, kRegion, 1>*>(nullptr));
    else
        return generic(static_cast<HandlerTable<BusT, kRegion, 0>*>(nullptr));
}

template <class BusT, uint32_t kI>
CpuState::Handler<BusT> CpuState::handler_in_region(const DecodedInstruction& insn) {
    if constexpr (kI == std::size(detail::kRegionForms)) {
        return handler_in<BusT, kFromDecode>(insn);
    } else {
        constexpr uint8_t region = detail::kRegionForms[kI];
        if ((insn.address >> 24) == region) return handler_in<BusT, region>(insn);
        return handler_in_region<BusT, kI + 1>(insn);
    }
}

template <class BusT>
CpuState::Handler<BusT> CpuState::handler_for(const DecodedInstruction& insn) {
    // A bus that answers for one region gets handlers compiled for the
    // region of the decode's address where it has them.
    if constexpr (detail::RegionFetchBus<BusT>)
        return handler_in_region<BusT>(insn);
    else
        return handler_in<BusT, kFromDecode>(insn);
}

// A decode with the handler that runs it on a bus of type BusT, chosen when
// the decode is made (an entry of DecodeTable): running it is one call, with
// no choice made on the operation or the condition.
template <class BusT>
struct DecodedStep {
    DecodedInstruction insn;
    CpuState::Handler<BusT> run;

    static DecodedStep make(const DecodedInstruction& d) {
        return {d, CpuState::handler_for<BusT>(d)};
    }
    // execute_on (bus, insn, &cycles) on the register file s, its result
    // with the cycle count.
    [[gnu::always_inline]] Stepped operator()(CpuState& s, BusT& bus) const {
        return run(s, bus, insn);
    }
};

}  // namespace armv4t
