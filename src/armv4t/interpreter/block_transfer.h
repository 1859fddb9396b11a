// ldm and stm (also Thumb push, pop, ldmia, stmia), with the user-bank forms
// and the exception return of ldm with R15 and the S bit.
#pragma once

#include <array>
#include <bit>
#include <concepts>
#include <cstring>

#include "armv4t/interpreter/cpu_state.h"

namespace armv4t {

// A bus that can hand a block transfer its words as plain host bytes:
// plain_block (address, length) gives the bytes of `length` bytes from the
// word address where every word access there would read or write them as
// they are and do nothing else, or null; plain_read_block the same for word
// reads alone (read-only memory as well); both only where every word waits
// as the first one does (one region). note_block_read (last word, the
// instruction's pc and state) and note_block_written (words) then do what
// those accesses leave behind.
template <class BusT>
concept PlainBlockBus = requires(BusT& bus, uint32_t a) {
    { bus.plain_block(a, a) } -> std::same_as<uint8_t*>;
    { bus.plain_read_block(a, a) } -> std::same_as<const uint8_t*>;
    bus.note_block_read(a, a, true);
    bus.note_block_written(a);
};

namespace block_detail {

inline uint32_t load_word(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The set bits of each byte value.
inline constexpr std::array<uint8_t, 256> kByteBits = [] {
    std::array<uint8_t, 256> bits{};
    for (uint32_t b = 1; b < 256; ++b) bits[b] = static_cast<uint8_t>(bits[b >> 1] + (b & 1));
    return bits;
}();

// The number of registers in a list, inline and by its two bytes: without
// a population-count instruction in the target, std::popcount is a library
// call.
inline uint32_t register_count(uint32_t list) {
    return uint32_t{kByteBits[list & 0xFFu]} + kByteBits[(list >> 8) & 0xFFu];
}

}  // namespace block_detail

// A bus whose block transfers can be quiet: quiet_block<load> (a, length, pc)
// gives the host bytes of `length` bytes from the word address a for a
// block transfer made by the instruction at pc where its word accesses
// change nothing but those bytes and what note_block_read and
// note_block_written record, each wait as quiet_cycles (a, 4, sequential)
// says, leave the prefetch buffer alone and are followed by the fetch
// steady_fetch_waits answers; null where any of that may not hold.
template <class BusT>
concept QuietBlockBus = PlainBlockBus<BusT> && requires(BusT& bus, uint32_t a) {
    bus.template quiet_block<true>(a, a, a);
    bus.quiet_cycles(a, a, true);
    bus.steady_fetch_waits(a, true, true);
};

template <StepForm kForm>
[[gnu::always_inline]] inline CpuState::BlockAt CpuState::block_transfer_at(
    const DecodedInstruction& insn) const {
    using F = Form<kForm>;
    const BlockTransfer& block = insn.block;
    const uint32_t base = R[register_index(block.rn)];
    // An empty list moves R15 alone but steps the base as if all sixteen
    // registers moved.
    const uint32_t span = F::block_list_empty(block) ? 0x40 : 4u * block.register_count;
    if (F::block_up(block)) return {F::block_pre_index(block) ? base + 4 : base, span, base + span};
    return {F::block_pre_index(block) ? base - span : base - span + 4, span, base - span};
}

template <uint16_t kOp, StepForm kForm, class BusT, class Bytes>
[[gnu::always_inline]] inline ExecResult CpuState::block_transfer_bytes(
    BusT& bus, Bytes bytes, const DecodedInstruction& insn, BlockAt at) {
    using F = Form<kForm>;
    const BlockTransfer& block = insn.block;
    const bool writeback = F::block_writeback(block);
    const uint32_t rn = block.rn & 15;
    const uint32_t list = block.register_list;
    const bool in_list = (list >> rn) & 1;
    if constexpr (kOp == Ldm) {
        // What the reads leave and the written-back base come first: the
        // loop then needs nothing of the instruction but its list. (The
        // loop writes no register outside the list and reads none; the last
        // word, R15's where R15 is in the list, is the one the bus keeps.)
        const uint32_t last = block_detail::load_word(bytes + at.span - 4);
        bus.note_block_read(last, insn.address, F::thumb(insn));
        if (writeback && !in_list) R[rn] = at.final_base;
        const uint8_t* from = bytes;
        for (uint32_t bits = list & 0x7FFFu; bits != 0; bits &= bits - 1) {
            R[std::countr_zero(bits)] = block_detail::load_word(from);
            from += 4;
        }
        if (list & 0x8000u) {
            R[15] = last & ~1u;
            return ExecResult::Branch;
        }
        return ExecResult::Continue;
    } else {
        uint8_t* to = bytes;
        for (uint32_t bits = list & 0x7FFFu; bits != 0; bits &= bits - 1) {
            const uint32_t value = R[std::countr_zero(bits)];
            std::memcpy(to, &value, sizeof value);
            to += 4;
        }
        if (list & 0x8000u) {
            const uint32_t value = stored_pc_value(insn);
            std::memcpy(to, &value, sizeof value);
        }
        // A base stored after the first register is already the
        // written-back value: its word is replaced afterwards.
        const uint32_t below_base = list & ((1u << rn) - 1u);
        if (writeback && in_list && below_base != 0) {
            const uint32_t where = 4 * block_detail::register_count(below_base);
            std::memcpy(bytes + where, &at.final_base, sizeof at.final_base);
        }
        bus.note_block_written(at.span / 4);
        if (writeback) R[rn] = at.final_base;
        return ExecResult::Continue;
    }
}

// kOp is Ldm or Stm; the decoders give Ldm exactly for the loads. kForm
// fixes the state, the addressing and the writeback, and leaves out the user
// bank, where it is not the generic form.
template <class BusT, uint16_t kOp, StepForm kForm>
[[gnu::always_inline]] inline ExecResult CpuState::exec_block_transfer(
    BusT& bus, const DecodedInstruction& insn, StepCost& cost) {
    constexpr bool load = kOp == Ldm;
    using F = Form<kForm>;
    const BlockTransfer& block = insn.block;
    const bool writeback = F::block_writeback(block);
    const bool user_bank = F::block_user_bank(block);
    const uint32_t rn = block.rn & 15;
    const uint32_t list = block.register_list;
    const bool empty = F::block_list_empty(block);
    const BlockAt at = block_transfer_at<kForm>(insn);
    const uint32_t span = at.span;
    const uint32_t final_base = at.final_base;
    uint32_t address = at.address;
    const uint32_t transfer_list = empty ? 0x8000u : list;
    const uint32_t first_address = address;
    const bool in_list = (list >> rn) & 1;
    const bool privileged = mode_has_spsr(mode());
    const bool thumb_insn = F::thumb(insn);

    auto adjust_prefetch = [&]() __attribute__((always_inline)) {
        if (detail::in_cartridge(first_address)) {
            cost.correction += static_cast<int32_t>(bus.prefetch_cartridge_access(insn.address));
            return;
        }
        const uint32_t c = load ? cost.data + 1 : cost.data;
        cost.correction +=
            bus.prefetch_adjust(c, insn.address, thumb_insn) - static_cast<int32_t>(c);
    };

    bool sequential = false;
    if (empty) {
        cost.data = bus.mem_cycles(address & ~3u, 4, false);
        adjust_prefetch();
    }

    // The words as plain bytes, for a list without R15 or the user bank:
    // the same cycles (every word of one region waits alike) and the same
    // registers as the word-by-word loops below.
    if constexpr (PlainBlockBus<BusT>) {
        const bool plain_list = !empty && !user_bank && (!load || !(list & 0x8000u));
        const uint32_t words = span / 4;
        const uint32_t word_address = address & ~3u;
        if constexpr (load) {
            const uint8_t* from = plain_list ? bus.plain_read_block(word_address, span) : nullptr;
            if (from != nullptr) {
                cost.data = bus.mem_cycles(word_address, 4, false) +
                            (words - 1) * bus.mem_cycles(word_address, 4, true);
                const ExecResult result = block_transfer_bytes<kOp, kForm>(bus, from, insn, at);
                adjust_prefetch();
                return result;
            }
        } else {
            uint8_t* bytes = plain_list ? bus.plain_block(word_address, span) : nullptr;
            if (bytes != nullptr) {
                cost.data = bus.mem_cycles(word_address, 4, false) +
                            (words - 1) * bus.mem_cycles(word_address, 4, true);
                const ExecResult result = block_transfer_bytes<kOp, kForm>(bus, bytes, insn, at);
                adjust_prefetch();
                return result;
            }
        }
    }

    if constexpr (load) {
        const bool user_load = user_bank && !(transfer_list & 0x8000u);
        // Registers move from the lowest up: one pass per set bit.
        for (uint32_t bits = transfer_list; bits != 0; bits &= bits - 1) {
            const uint32_t r = static_cast<uint32_t>(std::countr_zero(bits));
            if (!empty) {
                cost.data += bus.mem_cycles(address & ~3u, 4, sequential);
                sequential = true;
            }
            const uint32_t value = bus.read32(address & ~3u);
            address += 4;
            if (r == 15) {
                if (!empty) adjust_prefetch();
                // The base is written back in the mode that made the transfer,
                // before an exception return switches the register bank.
                if (writeback && !in_list) R[rn] = final_base;
                if (user_bank && privileged) {
                    exception_return(value & ~1u);
                    return ExecResult::PsrRestored;
                }
                R[15] = value & ~1u;
                return ExecResult::Branch;
            }
            if (user_load) {
                user_register(r) = value;
            } else {
                R[r] = value;
            }
        }
        adjust_prefetch();
        if (writeback && !in_list) R[rn] = final_base;
        return ExecResult::Continue;
    } else {
        const uint32_t lowest = static_cast<uint32_t>(std::countr_zero(transfer_list));
        for (uint32_t bits = transfer_list; bits != 0; bits &= bits - 1) {
            const uint32_t r = static_cast<uint32_t>(std::countr_zero(bits));
            if (!empty) {
                cost.data += bus.mem_cycles(address & ~3u, 4, sequential);
                sequential = true;
            }
            uint32_t value;
            if (r == 15) {
                value = stored_pc_value(insn);
            } else if (user_bank) {
                value = user_register(r);
            } else {
                value = R[r];
            }
            // A base stored after the first register is already the written-back
            // value, provided the stored register is the live base.
            const bool live_base = !user_bank || &user_register(r) == &R[r];
            if (r == rn && writeback && r != lowest && live_base) value = final_base;
            // The buffer runs beside the data cycles at the waits they start
            // with, as for a single store: a last word written to WAITCNT sets
            // only the fetch after the instruction.
            if (!empty && (bits & (bits - 1)) == 0) adjust_prefetch();
            bus.write32(address & ~3u, value);
            address += 4;
        }
        if (writeback) R[rn] = final_base;
        return ExecResult::Continue;
    }
}

}  // namespace armv4t
