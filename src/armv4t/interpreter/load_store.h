// Single loads and stores of words, bytes and halfwords, and the swaps.
#pragma once

#include <cassert>

#include "armv4t/interpreter/cpu_state.h"
#include "armv4t/interpreter/shifter.h"
#include "armv4t/interpreter/step_form.h"

namespace armv4t {

namespace load_store_detail {

inline uint32_t rotate_right(uint32_t value, uint32_t amount) {
    amount &= 31;
    return amount == 0 ? value : (value >> amount) | (value << (32 - amount));
}

constexpr uint8_t access_width(uint16_t op) {
    switch (op) {
        case Ldr:
        case Str:
            return 4;
        case Ldrh:
        case Strh:
        case Ldrsh:
            return 2;
        default:
            return 1;
    }
}

// The address a halfword or word transfer puts on the bus: aligned to its
// width, except on the 8-bit save bus (0x0E000000-0x0FFFFFFF), which sees
// every address line and takes the byte lane the low bits select.
inline uint32_t transfer_address(uint32_t address, uint32_t width) {
    return (address >> 25) == 7u ? address : address & ~(width - 1);
}

constexpr bool is_load(uint16_t op) {
    return op == Ldr || op == Ldrb || op == Ldrh || op == Ldrsb || op == Ldrsh;
}

// A bus whose transfers can be quiet: quiet_bytes<load> (a, width, pc) gives
// the host bytes of an access of `width` bytes at the aligned address a made
// by the instruction at pc where that access changes nothing but those bytes
// and the bus's own notes (quiet_load (p, pc, thumb), quiet_store), takes quiet_cycles
// (a, width), leaves the prefetch buffer alone and is followed by the fetch
// steady_fetch_waits answers; null where any of that may not hold.
template <class BusT>
concept QuietTransfers = requires(BusT& bus, uint32_t a) {
    bus.template quiet_bytes<true>(a, a, a);
    bus.quiet_cycles(a, a);
    bus.steady_fetch_waits(a, true, true);
};

// The reads and writes of one quiet transfer: its bytes at p, which hold the
// access aligned to kWidth. A transfer of kWidth bytes reads and writes
// there whatever address it names (the aligned one or, for a word, the one
// it rotates by); a halfword load from an odd address reads its own byte.
template <class BusT, class Bytes, uint32_t kWidth>
struct QuietAccess {
    BusT& bus;
    Bytes p;
    // The pc and state of the instruction that transfers, for the bus's notes.
    uint32_t pc;
    bool thumb;
    [[gnu::always_inline]] uint32_t read32(uint32_t) {
        return bus.template quiet_load<uint32_t>(p, pc, thumb);
    }
    [[gnu::always_inline]] uint16_t read16(uint32_t) {
        return bus.template quiet_load<uint16_t>(p, pc, thumb);
    }
    [[gnu::always_inline]] uint8_t read8(uint32_t a) {
        return bus.template quiet_load<uint8_t>(p + (a & (kWidth - 1)), pc, thumb);
    }
    [[gnu::always_inline]] void write32(uint32_t, uint32_t v) { bus.quiet_store(p, v); }
    [[gnu::always_inline]] void write16(uint32_t, uint16_t v) { bus.quiet_store(p, v); }
    [[gnu::always_inline]] void write8(uint32_t, uint8_t v) { bus.quiet_store(p, v); }
};

}  // namespace load_store_detail

template <StepForm kForm>
[[gnu::always_inline]] inline CpuState::TransferAt CpuState::single_transfer_at(
    const DecodedInstruction& insn) const {
    using F = Form<kForm>;
    const MemoryOperand& mem = insn.mem;
    // R15 reads the instruction's address + 4 in Thumb state, + 8 in ARM
    // state (the state taken from the form where it fixes one).
    uint32_t base =
        F::base_is_pc(mem) ? insn.address + (F::thumb(insn) ? 4u : 8u) : R[register_index(mem.rn)];
    if (F::thumb(insn) && F::base_is_pc(mem)) base &= ~3u;
    uint32_t offset = mem.offset;
    if (kForm.thumb == 1 && F::register_offset(insn)) {
        offset = R[register_index(mem.offset_shift.rm)];  // a Thumb register offset is not shifted
    } else if (F::register_offset(insn)) {
        const RegisterShift& shift = mem.offset_shift;
        offset = barrel_shift(F::shift_type(shift), R[register_index(shift.rm)],
                              immediate_shift_amount(shift), true, flag(psr_bits::kC))
                     .value;
    }
    // A Thumb load from R15 names a word offset (a multiple of 4) from a
    // word-aligned base: the compiler is told so, and drops the rotation of
    // a misaligned word and the alignment of the address.
    if constexpr (kForm.operand == static_cast<uint8_t>(OperandForm::PcRelative) &&
                  kForm.thumb == 1) {
        assert((offset & 3u) == 0);
        if ((offset & 3u) != 0) __builtin_unreachable();
    }
    const uint32_t moved = F::up(mem) ? base + offset : base - offset;
    // A Thumb load from R15 reaches at most 1020 bytes past the word after
    // the instruction: in the region of its code or the next one. The
    // compiler is told so where the handler is compiled for one region, and
    // drops the tests of the regions below.
    if constexpr (kForm.operand == static_cast<uint8_t>(OperandForm::PcRelative) &&
                  kForm.thumb == 1 && kForm.region != kFromDecode) {
        assert(offset <= 1020u && (moved >> 24) - kForm.region <= 1u);
        if ((moved >> 24) - kForm.region > 1u) __builtin_unreachable();
    }
    return {F::pre_index(mem) ? moved : base, moved};
}

template <class BusT, uint16_t kOp, StepForm kForm>
[[gnu::always_inline]] inline ExecResult CpuState::exec_single_transfer(
    BusT& bus, const DecodedInstruction& insn, StepCost& cost) {
    using F = Form<kForm>;
    const TransferAt at = single_transfer_at<kForm>(insn);
    const uint32_t address = at.address;

    constexpr bool load = load_store_detail::is_load(kOp);
    cost.data = bus.mem_cycles(address, load_store_detail::access_width(kOp), false);
    if (detail::in_cartridge(address)) {
        cost.correction += static_cast<int32_t>(bus.prefetch_cartridge_access(insn.address));
    } else {
        const uint32_t c = load ? cost.data + 1 : cost.data;
        cost.correction +=
            bus.prefetch_adjust(c, insn.address, F::thumb(insn)) - static_cast<int32_t>(c);
    }
    return single_transfer_data<kOp, kForm>(bus, insn, at);
}

template <uint16_t kOp, StepForm kForm, class Access>
[[gnu::always_inline]] inline ExecResult CpuState::single_transfer_data(
    Access& bus, const DecodedInstruction& insn, TransferAt at) {
    using F = Form<kForm>;
    const MemoryOperand& mem = insn.mem;
    constexpr uint16_t op = kOp;
    constexpr bool load = load_store_detail::is_load(op);
    const uint32_t address = at.address;
    const uint32_t written_back = at.written_back;

    if constexpr (!load) {
        const uint32_t value = F::is_pc(insn.rd) ? insn.address + 12 : R[register_index(insn.rd)];
        switch (op) {
            case Str:
                bus.write32(load_store_detail::transfer_address(address, 4), value);
                break;
            case Strb:
                bus.write8(address, static_cast<uint8_t>(value));
                break;
            default:
                bus.write16(load_store_detail::transfer_address(address, 2),
                            static_cast<uint16_t>(value));
                break;  // Strh
        }
        if (F::writeback(mem)) R[register_index(mem.rn)] = written_back;
        return ExecResult::Continue;
    }

    uint32_t value;
    switch (op) {
        case Ldr:
            value = load_store_detail::rotate_right(
                bus.read32(load_store_detail::transfer_address(address, 4)), 8 * (address & 3));
            break;
        case Ldrb:
            value = bus.read8(address);
            break;
        case Ldrh:
            value = (address & 1)
                        ? load_store_detail::rotate_right(
                              bus.read16(load_store_detail::transfer_address(address, 2)), 8)
                        : bus.read16(address);
            break;
        case Ldrsb:
            value = static_cast<uint32_t>(
                static_cast<int32_t>(static_cast<int8_t>(bus.read8(address))));
            break;
        default:  // Ldrsh: an odd address loads the byte alone
            if (address & 1) {
                value = static_cast<uint32_t>(
                    static_cast<int32_t>(static_cast<int8_t>(bus.read8(address))));
            } else {
                value = static_cast<uint32_t>(
                    static_cast<int32_t>(static_cast<int16_t>(bus.read16(address))));
            }
            break;
    }

    ExecResult result = ExecResult::Continue;
    if (F::is_pc(insn.rd)) {
        R[15] = value & (F::thumb(insn) ? ~1u : ~3u);
        result = ExecResult::Branch;
    } else {
        R[register_index(insn.rd)] = value;
    }
    if (F::writeback(mem) && mem.rn != insn.rd) R[register_index(mem.rn)] = written_back;
    return result;
}

template <class BusT>
ExecResult CpuState::exec_swap(BusT& bus, const DecodedInstruction& insn, StepCost& cost) {
    const uint32_t address = R[insn.rn & 15];
    const bool word = insn.op == Swp;
    const uint32_t access = word ? address & ~3u : address;
    const uint32_t d = bus.mem_cycles(access, word ? 4 : 1, false);
    cost.data = 2 * d;
    if (detail::in_cartridge(address)) {
        cost.correction += static_cast<int32_t>(bus.prefetch_cartridge_access(insn.address));
    } else {
        cost.correction +=
            bus.prefetch_adjust(d + 1, insn.address, insn.thumb != 0) - static_cast<int32_t>(d + 1);
        cost.correction +=
            bus.prefetch_adjust(d, insn.address, insn.thumb != 0) - static_cast<int32_t>(d);
    }
    uint32_t loaded;
    if (word) {
        loaded = load_store_detail::rotate_right(bus.read32(access), 8 * (address & 3));
        bus.write32(access, R[insn.rm & 15]);
    } else {
        loaded = bus.read8(address);
        bus.write8(address, static_cast<uint8_t>(R[insn.rm & 15]));
    }
    R[insn.rd & 15] = loaded;
    return ExecResult::Continue;
}

}  // namespace armv4t
